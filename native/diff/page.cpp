// Placeholder until this concern is built.
#include "diff/quellam.hpp"
#include "page_assets.inc"

namespace quellam {

py::object render_diff_html(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "render_diff_html is not built yet");
    throw py::error_already_set();
}

}  // namespace quellam
