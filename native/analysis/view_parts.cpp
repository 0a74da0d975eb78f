/*
 * Helpers for the sankey and relationship graph views: reading symbol sizes and names in the
 * host's terms, measuring a capped prefix, and building link and node records. Several helpers
 * check first whether the inputs are exact ints and exact texts; only then do they take a faster
 * path that runs none of the caller's code. sort_links puts the ViewLink entries in descending
 * order. keep_links turns the first `kept` of them into records and collects the ids they use, and
 * view_node builds the matching node records.
 */
#include "analysis/view_parts.hpp"

#include <algorithm>

namespace tessary {

py::object positive_size(const Ctx& ctx, py::handle symbol, bool* quiet) {
    py::object raw = ctx.attr<"size">(symbol);
    // Any size that is not an exact int clears `quiet`, because its int() may run the caller's
    // code. The flag is only ever cleared, so one flag can be shared across many symbols.
    if (quiet && !PyLong_CheckExact(raw.ptr())) *quiet = false;
    py::object size = kv::int_form(raw);
    long long small = 0;
    // A size that fits in 64 bits is compared directly: a size of 0 or -5 gives the null object,
    // and 7 gives the int 7.
    if (kv::int64_value(size.ptr(), &small)) return small > 0 ? size : py::object();
    // Beyond a machine word: only the sign matters.
    return kv::gt(size, kv::integer(0)) ? size : py::object();
}

bool is_text_dict(py::handle mapping) {
    if (!PyDict_CheckExact(mapping.ptr())) return false;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Every key and every value must be an exact text. An empty dict passes.
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
        if (!PyUnicode_CheckExact(key) || !PyUnicode_CheckExact(value)) return false;
    return true;
}

py::object stripped_or_empty(const Ctx& ctx, py::handle value) {
    // Any falsy value, such as None or 0, gives a fresh empty text without calling strip.
    if (!kv::truthy(value)) return kv::steal(PyUnicode_New(0, 0));
    return kv::strip(ctx, value);
}

// Builds slice(None, cap) and lets the host normalise it, so the host's rules apply. With n=10,
// cap=-3 gives 7 and cap=20 gives 10. A cap that is not an index raises through PySlice_Unpack.
Py_ssize_t cut_length(py::handle cap, Py_ssize_t n) {
    py::object slice = kv::steal(PySlice_New(nullptr, cap.ptr(), nullptr));
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) kv::raise();
    return PySlice_AdjustIndices(n, &start, &stop, step);
}

py::object as_text(py::handle value) {
    // Only an exact text is returned as it is. A text subclass goes through format(), as an
    // f-string would.
    if (PyUnicode_CheckExact(value.ptr())) return kv::borrow(value.ptr());
    return kv::format_form(value);
}

py::object prefixed(py::handle prefix, py::handle name) {
    py::object text = as_text(name);
    return kv::steal(PyUnicode_Concat(prefix.ptr(), text.ptr()));
}

void sort_links(const Ctx& ctx, std::vector<ViewLink>& links) {
    // Ids are texts; with values in machine words the order is found without building keys.
    std::vector<long long> values(links.size());
    bool plain = true;
    // The loop stops at the first link whose value does not fit in 64 bits or whose ids are not
    // exact texts. That single link sends the whole list to the keyed sort.
    for (std::size_t i = 0; i < links.size() && plain; ++i)
        plain = kv::int64_value(links[i].value.ptr(), &values[i]) && PyUnicode_CheckExact(links[i].source.ptr()) &&
                PyUnicode_CheckExact(links[i].target.ptr());
    if (plain) {
        std::vector<std::size_t> order(links.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Every comparison is reversed for a descending order, and stable_sort keeps links that
        // tie on all three keys in input order. For example, two links of value 5 from "b" and "a"
        // put "b" first.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (values[a] != values[b]) return values[a] > values[b];
            const int c = kv::compare_texts(links[a].source.ptr(), links[b].source.ptr());
            if (c != 0) return c > 0;
            return kv::compare_texts(links[a].target.ptr(), links[b].target.ptr()) > 0;
        });
        std::vector<ViewLink> sorted;
        sorted.reserve(links.size());
        for (std::size_t i : order) sorted.push_back(std::move(links[i]));
        links = std::move(sorted);
        return;
    }
    // The fallback builds (value, source, target) tuples and lets the host compare them in
    // reverse.
    std::vector<py::object> keys;
    keys.reserve(links.size());
    for (const ViewLink& l : links)
        keys.push_back(kv::steal(PyTuple_Pack(3, l.value.ptr(), l.source.ptr(), l.target.ptr())));
    kv::sort_by_keys(ctx, links, keys, true);
}

namespace {

// total / 1024 as the host divides: below 2**53 the quotient by a power of two is exact in a double.
py::object kib(py::handle total) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(total.ptr(), &overflow);
    // With totals inside ±2**53 the double division is exact: 3072 gives 3.0. Larger totals are
    // divided by the host, so the rounding matches the host's.
    if (!overflow && v > -(1LL << 53) && v < (1LL << 53)) return kv::real(static_cast<double>(v) / 1024.0);
    py::object divisor = kv::integer(1024);
    return kv::truediv(total, divisor);
}

}  // namespace

// `kept` must not exceed links.size(). The list is preallocated, and each slot takes the dict's
// reference through PyList_SET_ITEM. The id table removes repeats, so links A→B and B→C give the
// ids A, B and C.
KeptLinks keep_links(const Ctx& ctx, const std::vector<ViewLink>& links, Py_ssize_t kept, bool with_kib) {
    KeptLinks result{py::list(kept), {}};
    for (Py_ssize_t i = 0; i < kept; ++i) {
        const ViewLink& l = links[static_cast<std::size_t>(i)];
        result.ids.upsert(l.source);
        result.ids.upsert(l.target);
        py::dict d;
        kv::dict_set(d, ctx.name<"source">(), l.source);
        kv::dict_set(d, ctx.name<"target">(), l.target);
        kv::dict_set(d, ctx.name<"value">(), l.value);
        kv::dict_set(d, ctx.name<"value_bytes">(), l.value);
        if (with_kib) kv::dict_set(d, ctx.name<"value_kib">(), kib(l.value));
        kv::dict_set(d, ctx.name<"kind">(), l.kind);
        PyList_SET_ITEM(result.records.ptr(), i, d.release().ptr());
    }
    return result;
}

py::dict view_node(const Ctx& ctx, py::handle id, py::handle display_name, py::handle kind, py::handle value) {
    py::dict node;
    kv::dict_set(node, ctx.name<"id">(), id);
    // The id is also written as the node's name.
    kv::dict_set(node, ctx.name<"name">(), id);
    kv::dict_set(node, ctx.name<"display_name">(), display_name);
    kv::dict_set(node, ctx.name<"kind">(), kind);
    kv::dict_set(node, ctx.name<"value_bytes">(), value);
    return node;
}

}  // namespace tessary
