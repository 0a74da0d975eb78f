// Placeholder until this concern is built.
#include "analysis/tessary.hpp"

namespace tessary {

py::object _build_sankey_view(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_build_sankey_view is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
