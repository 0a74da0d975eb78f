// Placeholder until this concern is built.
#include "config/validator.hpp"

namespace validator {

py::object _is_mapping(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_is_mapping is not built yet");
    throw py::error_already_set();
}

py::object _validate_section_types(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_section_types is not built yet");
    throw py::error_already_set();
}

py::object _validate_inputs_presence(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_inputs_presence is not built yet");
    throw py::error_already_set();
}

py::object _validate_budgets(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_budgets is not built yet");
    throw py::error_already_set();
}

py::object _validate_groups(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_groups is not built yet");
    throw py::error_already_set();
}

py::object _validate_local_path(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_local_path is not built yet");
    throw py::error_already_set();
}

py::object _validate_local_only_paths(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_local_only_paths is not built yet");
    throw py::error_already_set();
}

py::object _validate_telemetry(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_telemetry is not built yet");
    throw py::error_already_set();
}

py::object validate_config_dict(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "validate_config_dict is not built yet");
    throw py::error_already_set();
}

py::object validate_or_raise(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "validate_or_raise is not built yet");
    throw py::error_already_set();
}

}  // namespace validator
