// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _build_ownership_views(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_build_ownership_views is not built yet");
    throw py::error_already_set();
}

py::object _category_for_ownership(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_category_for_ownership is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
