#include "analysis/view_parts.hpp"

namespace tessary {

py::object positive_size(const Ctx& ctx, py::handle symbol) {
    py::object size = kv::int_form(ctx.attr<"size">(symbol));
    long long small = 0;
    if (kv::int64_value(size.ptr(), &small)) return small > 0 ? size : py::object();
    // Beyond a machine word: only the sign matters.
    return kv::gt(size, kv::integer(0)) ? size : py::object();
}

py::object stripped_or_empty(const Ctx& ctx, py::handle value) {
    if (!is_truthy(value)) return kv::steal(PyUnicode_New(0, 0));
    return kv::strip(ctx, value);
}

Py_ssize_t cut_length(py::handle cap, Py_ssize_t n) {
    py::object slice = kv::steal(PySlice_New(nullptr, cap.ptr(), nullptr));
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) kv::raise();
    return PySlice_AdjustIndices(n, &start, &stop, step);
}

py::object as_text(py::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return kv::borrow(value.ptr());
    return kv::format_form(value);
}

py::object prefixed(py::handle prefix, py::handle name) {
    py::object text = as_text(name);
    return kv::steal(PyUnicode_Concat(prefix.ptr(), text.ptr()));
}

py::dict view_node(const Ctx& ctx, py::handle id, py::handle display_name, py::handle kind, py::handle value) {
    py::dict node;
    kv::dict_set(node, ctx.name<"id">(), id);
    kv::dict_set(node, ctx.name<"name">(), id);
    kv::dict_set(node, ctx.name<"display_name">(), display_name);
    kv::dict_set(node, ctx.name<"kind">(), kind);
    kv::dict_set(node, ctx.name<"value_bytes">(), value);
    return node;
}

}  // namespace tessary
