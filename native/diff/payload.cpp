// Lenient readers of the diff payload: a missing or wrong-typed value reads as empty or 0.0.
#include "diff/quellam.hpp"

namespace quellam {

// The list itself (subclasses included), else a new empty list.
py::object _as_list(Ctx&, const Args& args) {
    py::handle value = args[0];
    if (PyList_Check(value.ptr())) return kv::borrow(value.ptr());
    return py::list();
}

namespace {

// True when every key of the exact dict `d` is an exact text (the scan runs no host code).
bool all_keys_exact_text(py::handle d) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    while (PyDict_Next(d.ptr(), &pos, &key, nullptr))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

}  // namespace

// A dict (or subclass) copied with text keys (non-text keys in their str() form); else {}.
py::object _as_mapping(Ctx& ctx, const Args& args) {
    py::handle value = args[0];
    py::dict result;
    if (!kv::is_dict(value)) return result;
    if (PyDict_CheckExact(value.ptr()) && all_keys_exact_text(value)) {
        // Every key stays itself, so the result is a plain copy.
        return kv::steal(PyDict_Copy(value.ptr()));
    }
    kv::for_each(ctx.method<"items">(value), [&](py::handle item) {
        auto [key, entry] = kv::unpack_pair(item);
        py::object text_key = kv::is_exact_str(key) ? key : kv::str_form(key);
        kv::dict_set(result, text_key, entry);
    });
    return result;
}

// 0.0 for booleans and non-numbers; float() of an int or float (subclasses included).
py::object _as_number(Ctx&, const Args& args) {
    py::handle value = args[0];
    if (PyBool_Check(value.ptr())) return kv::real(0.0);
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) return kv::float_form(value);
    return kv::real(0.0);
}

}  // namespace quellam
