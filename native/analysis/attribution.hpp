// Who owns a symbol: its object name and the component that lists that object.
#pragma once

#include "analysis/tessary.hpp"
#include "common/keyed_table.hpp"

namespace tessary {

// The host's truth test, with texts, None and booleans answered without a call.
inline bool is_truthy(py::handle v) {
    PyObject* p = v.ptr();
    if (PyUnicode_CheckExact(p)) return PyUnicode_GET_LENGTH(p) != 0;
    if (p == Py_None || p == Py_False) return false;
    if (p == Py_True) return true;
    return kv::truthy(v);
}

// text.strip(): an ASCII text without white space at either end is returned as it is without a
// call (the host returns the same object); anything else goes through kv::strip.
inline py::object stripped(const Ctx& ctx, py::handle v) {
    PyObject* s = v.ptr();
    if (PyUnicode_CheckExact(s) && PyUnicode_IS_ASCII(s)) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        const Py_UCS1* text = PyUnicode_1BYTE_DATA(s);
        auto space = [](Py_UCS1 c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
        if (n == 0 || (!space(text[0]) && !space(text[n - 1]))) return kv::borrow(s);
    }
    return kv::strip(ctx, v);
}

// Whether testing and stripping a value runs none of the caller's code: an exact text, None or a
// boolean.
inline bool quiet_value(py::handle v) {
    PyObject* p = v.ptr();
    return PyUnicode_CheckExact(p) || p == Py_None || PyBool_Check(p);
}

// The object name of a symbol: the first truthy of its object_file, archive, compilation_unit and
// source_file (read in this order, up to the first truthy one), else "unknown_object"; then
// stripped, so a value of only white space gives the empty name. `quiet`, when given, is cleared
// when a value read is not a quiet_value.
py::object object_key(const Ctx& ctx, py::handle symbol, bool* quiet = nullptr);

// Object name -> component name, from the component groups in their given order: a group's name
// is stripped ("Unassigned" when that leaves it empty); each of its objects is turned into its
// text form and stripped, blanks are skipped, and the first group that lists an object keeps it.
using ComponentByObject = kv::KeyedTable<py::object>;
ComponentByObject component_by_object(const Ctx& ctx, py::handle components);

}  // namespace tessary
