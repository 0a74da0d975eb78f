// Placeholder until this concern is built.
#include "diff/quellam.hpp"

namespace quellam {

py::object _render_diff_table_rows(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_render_diff_table_rows is not built yet");
    throw py::error_already_set();
}

py::object _build_diff_chart_entries(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_build_diff_chart_entries is not built yet");
    throw py::error_already_set();
}

py::object _safe_script_json(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_safe_script_json is not built yet");
    throw py::error_already_set();
}

}  // namespace quellam
