// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _normalize_feature_flags(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_normalize_feature_flags is not built yet");
    throw py::error_already_set();
}

py::object _build_relationship_views(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_build_relationship_views is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
