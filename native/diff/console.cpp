// Placeholder until this concern is built.
#include "diff/quellam.hpp"

namespace quellam {

py::object render_diff_console_summary(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "render_diff_console_summary is not built yet");
    throw py::error_already_set();
}

}  // namespace quellam
