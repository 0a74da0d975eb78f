// Placeholder until this concern is built.
#include "config/validator.hpp"

namespace validator {

py::object _validate_policies(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_validate_policies is not built yet");
    throw py::error_already_set();
}

}  // namespace validator
