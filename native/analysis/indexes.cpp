// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _symbols_by_section(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_symbols_by_section is not built yet");
    throw py::error_already_set();
}

py::object _issues_by_entity(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_issues_by_entity is not built yet");
    throw py::error_already_set();
}

py::object _section_baseline_deltas(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_section_baseline_deltas is not built yet");
    throw py::error_already_set();
}

py::object _merge_issue_ids(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_merge_issue_ids is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
