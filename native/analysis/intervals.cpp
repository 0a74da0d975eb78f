// Inclusive address intervals: `_Interval.size`, `_clip_interval` and `_free_intervals`.
#include "analysis/tessary.hpp"

namespace tessary {

// max(0, end - start + 1)
py::object interval_size(Ctx& ctx, py::handle interval) {
    py::object span = kv::add(kv::sub(ctx.attr<"end">(interval), ctx.attr<"start">(interval)), kv::integer(1));
    py::object zero = kv::integer(0);
    if (kv::gt(span, zero)) return span;
    return zero;
}

py::object _free_intervals(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_free_intervals is not built yet");
    throw py::error_already_set();
}

py::object _clip_interval(Ctx&, const Args&) {
    PyErr_SetString(PyExc_NotImplementedError, "_clip_interval is not built yet");
    throw py::error_already_set();
}

}  // namespace tessary
