// The host's own value forms and operations, as thin wrappers that raise on error.
//
// Every helper returns owned references (py::object) and throws py::error_already_set when the
// host reports an error, so the error propagates unchanged with nothing leaked.
#pragma once

#include "common/binding.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace kv {

// Ownership helpers: `steal` takes a new reference (raising when it is null), `borrow` adds one.
inline py::object steal(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
inline py::object borrow(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }
[[noreturn]] inline void raise() { throw py::error_already_set(); }

inline py::object none() { return borrow(Py_None); }
inline py::object boolean(bool b) { return borrow(b ? Py_True : Py_False); }
inline py::object integer(long long v) { return steal(PyLong_FromLongLong(v)); }
inline py::object real(double v) { return steal(PyFloat_FromDouble(v)); }
py::object text(std::string_view utf8);

// int(), float(), str(), format(x, ""), repr(): exact host types even for subclasses.
inline py::object int_form(py::handle v) { return steal(PyNumber_Long(v.ptr())); }
inline py::object float_form(py::handle v) { return steal(PyNumber_Float(v.ptr())); }
// An exact text is its own str() and format(); an exact int in a machine word is written here,
// and str() of a float, a bool or None is made by its type directly. The host's PyObject_Str first
// polls for signals, which runs the cyclic collector (and with it finalizers) and signal handlers:
// for these values the two forms run neither, like the operations beside them.
py::object str_form(py::handle v);
py::object format_form(py::handle v);

// The host's truth test.
inline bool truthy(py::handle v) {
    PyObject* p = v.ptr();
    if (p == Py_True) return true;
    if (p == Py_False || p == Py_None) return false;
    if (PyUnicode_CheckExact(p)) return PyUnicode_GET_LENGTH(p) != 0;
    int r = PyObject_IsTrue(p);
    if (r < 0) raise();
    return r != 0;
}

// The comparison operators of the host (`a < b`, `a == b`, ...): reflected operations,
// NotImplemented and errors as in Python code, then the truth test of the result. Unlike
// PyObject_RichCompareBool there is no identity shortcut, as for the operators in Python code.
inline bool compare(py::handle a, py::handle b, int op) {
    py::object r = steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
    if (r.ptr() == Py_True) return true;
    if (r.ptr() == Py_False) return false;
    return truthy(r);
}
inline bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
inline bool le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
inline bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
inline bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }
inline bool eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
inline bool ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }

// Arithmetic through the number protocol.
inline py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object truediv(py::handle a, py::handle b) { return steal(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object neg(py::handle a) { return steal(PyNumber_Negative(a.ptr())); }
inline py::object absolute(py::handle a) { return steal(PyNumber_Absolute(a.ptr())); }

// max(value, 0): the value itself unless 0 is greater, so its type is kept.
py::object floor0(py::handle v);
// `value or default` as the host reads it: the default when the value is falsy.
inline py::object or_default(py::handle v, py::handle fallback) {
    return truthy(v) ? borrow(v.ptr()) : borrow(fallback.ptr());
}

// Container tests of the host: dict and its subclasses; the abstract Mapping test.
inline bool is_dict(py::handle v) { return PyDict_Check(v.ptr()); }
inline bool is_exact_str(py::handle v) { return PyUnicode_CheckExact(v.ptr()); }
inline Py_ssize_t length(py::handle v) {
    Py_ssize_t n = PyObject_Size(v.ptr());
    if (n < 0) raise();
    return n;
}
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) raise();
    return r != 0;
}

// mapping.get(key) / mapping.get(key, default), through the object's own `get` (an exact dict is
// read directly: its `get` cannot be replaced).
py::object get(const Ctx& ctx, py::handle mapping, py::handle key);
py::object get(const Ctx& ctx, py::handle mapping, py::handle key, py::handle fallback);

// text.strip() and text.lower() through the object's own methods (exact texts take a fast path
// with the same result).
py::object strip(const Ctx& ctx, py::handle v);
py::object lower(const Ctx& ctx, py::handle v);
// Substring test of the host (`needle in haystack` for texts).
bool text_contains(py::handle haystack, py::handle needle);

// New containers.
inline py::dict new_dict() { return py::dict(); }
inline void set_item(py::handle mapping, py::handle key, py::handle value) {
    if (PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr()) < 0) raise();
}
inline void dict_set(py::handle dict, py::handle key, py::handle value) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) raise();
}
inline void append(py::handle list, py::handle value) {
    if (PyList_Append(list.ptr(), value.ptr()) < 0) raise();
}

// A hint that the attributes of `obj` will be read soon: large models are walked object by
// object, and waiting for memory dominates. The instances of most classes keep their attributes
// in storage that the word three places before the object points to (tagged in its lowest bit);
// that word belongs to the object's own allocation whenever the type has a managed dict.
// Prefetching never faults, so a stale hint costs nothing but the hint.
inline void prefetch_instance(PyObject* obj) {
    __builtin_prefetch(obj);
    if (Py_TYPE(obj)->tp_flags & Py_TPFLAGS_MANAGED_DICT)
        __builtin_prefetch(static_cast<char*>(reinterpret_cast<void**>(obj)[-3]) + 1);
}

// Walks any iterable with the host's iterator protocol; each item is held strongly while `f`
// runs, so the callback may do anything to the container. Exact lists and tuples are walked by
// position exactly as their own iterators do (the size is read again before each item), with the
// items a few places ahead announced to the memory system.
template <typename F>
void for_each(py::handle iterable, F&& f) {
    PyObject* seq = iterable.ptr();
    if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq)) {
        const py::object hold = borrow(seq);
        PyObject** items = PySequence_Fast_ITEMS(seq);
        constexpr Py_ssize_t kAhead = 8;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
            items = PySequence_Fast_ITEMS(seq);  // a callback may have resized the list
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
            if (i + 2 * kAhead < n) __builtin_prefetch(items[i + 2 * kAhead]);
            if (i + kAhead < n) prefetch_instance(items[i + kAhead]);
            py::object item = borrow(items[i]);
            f(item);
        }
        return;
    }
    py::object it = steal(PyObject_GetIter(seq));
    while (true) {
        PyObject* raw = PyIter_Next(it.ptr());
        if (!raw) {
            if (PyErr_Occurred()) raise();
            return;
        }
        py::object item = py::reinterpret_steal<py::object>(raw);
        f(item);
    }
}

// `a, b = item` with the host's errors for items that are not pairs.
std::pair<py::object, py::object> unpack_pair(py::handle item);

// list(iterable) and sorted(iterable) of the host.
inline py::list to_list(py::handle iterable) {
    return py::reinterpret_steal<py::list>(steal(PySequence_List(iterable.ptr())).release());
}
py::list sorted_list(py::handle iterable);

// Unicode text of an exact str (for building output); raises on error.
std::string_view utf8(py::handle text);

}  // namespace kv
