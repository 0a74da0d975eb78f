// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _policy_issue_index(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_policy_issue_index is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
