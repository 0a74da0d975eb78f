// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _build_region_render_hints(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_build_region_render_hints is not built yet");
    throw py::error_already_set();
}

py::object _clamp(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_clamp is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
