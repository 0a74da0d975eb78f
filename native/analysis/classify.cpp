// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _section_kind(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_section_kind is not built yet");
    throw py::error_already_set();
}

py::object _section_role(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_section_role is not built yet");
    throw py::error_already_set();
}

py::object _contains_token(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_contains_token is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
