// Placeholder until this concern is built.
#include "diff/quellam.hpp"

namespace quellam {

py::object rank_top_regressions(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "rank_top_regressions is not built yet");
    throw py::error_already_set();
}

py::object rank_top_reductions(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "rank_top_reductions is not built yet");
    throw py::error_already_set();
}

py::object added_large_symbols(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "added_large_symbols is not built yet");
    throw py::error_already_set();
}

}  // namespace quellam
