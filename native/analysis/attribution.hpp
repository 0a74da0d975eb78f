// Who owns a symbol: its object name and the component that lists that object.
#pragma once

#include "analysis/tessary.hpp"
#include "common/keyed_table.hpp"

namespace tessary {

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
