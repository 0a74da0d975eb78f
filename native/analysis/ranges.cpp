// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _section_range_payload(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_section_range_payload is not built yet");
    throw py::error_already_set();
}

py::object _section_panel_data(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_section_panel_data is not built yet");
    throw py::error_already_set();
}

py::object _owners_from_symbols(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_owners_from_symbols is not built yet");
    throw py::error_already_set();
}

py::object _synthetic_range_payload(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_synthetic_range_payload is not built yet");
    throw py::error_already_set();
}

py::object _boundary_payload(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_boundary_payload is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
