/*
 * Out-of-line helpers that give the host's results for text forms, dict reads, strip, pair
 * unpacking and sorting. Exact built-in types take fast paths, and other objects go through their
 * own methods or protocols. Every result is an owned reference, and host errors leave as
 * py::error_already_set through steal or raise.
 */
#include "common/values.hpp"

#include <charconv>

namespace kv {

py::object text(std::string_view utf8_text) {
    // Bytes that are not valid UTF-8 make the host call fail, and steal raises.
    return steal(PyUnicode_FromStringAndSize(utf8_text.data(), static_cast<Py_ssize_t>(utf8_text.size())));
}

namespace {

// The text of an exact int that fits a machine word, or null.
py::object small_int_text(PyObject* v) {
    // Only exact ints are handled; subclasses may define their own text form.
    if (!PyLong_CheckExact(v)) return {};
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    // An int beyond long long gives null with the error cleared, so the caller uses the host's
    // conversion instead.
    if (overflow || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return {};
    }
    // 24 characters hold the 20 of the longest long long text, -9223372036854775808.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, x).ptr;
    return steal(PyUnicode_FromStringAndSize(digits, end - digits));
}

}  // namespace

py::object str_form(py::handle v) {
    PyObject* p = v.ptr();
    if (PyUnicode_CheckExact(p)) return borrow(p);
    // For example, 42 becomes "42" with no call to PyObject_Str.
    if (py::object text = small_int_text(p)) return text;
    // The host's own text forms of these types call nothing else.
    if (PyFloat_CheckExact(p) || PyBool_Check(p) || p == Py_None) return steal(Py_TYPE(p)->tp_str(p));
    return steal(PyObject_Str(p));
}

py::object format_form(py::handle v) {
    if (PyUnicode_CheckExact(v.ptr())) return borrow(v.ptr());
    if (py::object text = small_int_text(v.ptr())) return text;
    // format(x, "") is called with an empty format spec.
    py::object empty = steal(PyUnicode_FromStringAndSize("", 0));
    return steal(PyObject_Format(v.ptr(), empty.ptr()));
}

py::object floor0(py::handle v) {
    py::object zero = integer(0);
    // max(v, 0) keeps v unless `0 > v`.
    if (gt(zero, v)) return zero;
    return borrow(v.ptr());
}

py::object get(const Ctx& ctx, py::handle mapping, py::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        // The reference returned is borrowed. A missing key returns null with no error, which
        // gives None; an error from the key's hash or __eq__ is raised.
        PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (found) return borrow(found);
        if (PyErr_Occurred()) raise();
        return none();
    }
    return ctx.method<"get">(mapping, key);
}

py::object get(const Ctx& ctx, py::handle mapping, py::handle key, py::handle fallback) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (found) return borrow(found);
        if (PyErr_Occurred()) raise();
        return borrow(fallback.ptr());
    }
    return ctx.method<"get">(mapping, key, fallback);
}

py::object strip(const Ctx& ctx, py::handle v) {
    PyObject* s = v.ptr();
    // Other objects, including str subclasses, use their own strip.
    if (!PyUnicode_CheckExact(s)) return ctx.method<"strip">(v);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    Py_ssize_t first = 0;
    Py_ssize_t last = n;
    while (first < last && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, first))) ++first;
    while (last > first && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, last - 1))) --last;
    if (first == 0 && last == n) return borrow(s);  // the host returns the text itself
    return steal(PyUnicode_Substring(s, first, last));
}

py::object lower(const Ctx& ctx, py::handle v) { return ctx.method<"lower">(v); }

bool text_contains(py::handle haystack, py::handle needle) { return contains(haystack, needle); }

std::pair<py::object, py::object> unpack_pair(py::handle item) {
    PyObject* v = item.ptr();
    // Exact pairs are unpacked without creating an iterator.
    if ((PyTuple_CheckExact(v) && PyTuple_GET_SIZE(v) == 2))
        return {borrow(PyTuple_GET_ITEM(v, 0)), borrow(PyTuple_GET_ITEM(v, 1))};
    PyObject* raw_it = PyObject_GetIter(v);
    if (!raw_it) {
        // The host's unpack message replaces the TypeError only when the type is neither iterable
        // nor a sequence. A TypeError raised inside a real __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        raise();
    }
    py::object it = py::reinterpret_steal<py::object>(raw_it);
    py::object values[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* next = PyIter_Next(it.ptr());
        if (!next) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            raise();
        }
        values[i] = py::reinterpret_steal<py::object>(next);
    }
    // A third item is read, released, and reported as too many values.
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        raise();
    }
    // A null from the check for a third item may also mean the iterator raised.
    if (PyErr_Occurred()) raise();
    return {std::move(values[0]), std::move(values[1])};
}

py::list sorted_list(py::handle iterable) {
    py::list items = to_list(iterable);
    // The new list is sorted in place with the host's `<`, so the iterable itself is left
    // unchanged.
    if (PyList_Sort(items.ptr()) < 0) raise();
    return items;
}

std::string_view utf8(py::handle t) {
    Py_ssize_t size = 0;
    // The UTF-8 buffer belongs to the str object and stays valid only while that object lives.
    const char* data = PyUnicode_AsUTF8AndSize(t.ptr(), &size);
    if (!data) raise();
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace kv
