// Placeholder until this concern is built.
#include "diff/quellam.hpp"

namespace quellam {

py::object _render_region_delta_strip(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_render_region_delta_strip is not built yet");
    throw py::error_already_set();
}

}  // namespace quellam
