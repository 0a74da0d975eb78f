// Render hints of a region layout: layout mode, heights and the readability flag.
#include "analysis/tessary.hpp"

#include <cmath>

namespace tessary {

namespace {

// round(value) of the host: a float rounds to the nearest integer, ties to even (the host's own
// errors for NaN and infinities); any other value answers through its own __round__.
py::object round_to_int(py::handle value) {
    // Ties go to even: 2.5 gives std::round 3, which is off by 0.5, so 2 * round(1.25) = 2; 3.5
    // gives 4 either way. PyLong_FromDouble raises for NaN and infinities.
    if (PyFloat_CheckExact(value.ptr())) {
        const double x = PyFloat_AS_DOUBLE(value.ptr());
        double rounded = std::round(x);
        if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
        return kv::steal(PyLong_FromDouble(rounded));
    }
    // Other values, such as ints or Decimals, go through the builtin round so their own __round__
    // answers; without one a NameError is raised.
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* round = builtins ? PyDict_GetItemString(builtins, "round") : nullptr;
    if (!round) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'round' is not defined");
        kv::raise();
    }
    return kv::steal(PyObject_CallOneArg(round, value.ptr()));
}

// max(int(value or 0), 0)
py::object count_form(py::handle value) {
    // None, 0 or another falsy value becomes 0, and negatives floor to 0, e.g. -5 gives 0.
    py::object v = kv::truthy(value) ? kv::borrow(value.ptr()) : kv::integer(0);
    return kv::floor0(kv::int_form(v));
}

}  // namespace

// Lower is tested first, so when lower exceeds upper the result is lower; the original objects
// come back unconverted, and a NaN value fails both tests and is returned as is.
py::object _clamp(Ctx& ctx, const Args& args) {
    py::handle value = args[0], lower = args[1], upper = args[2];
    if (kv::gt(lower, value)) return kv::borrow(lower.ptr());
    if (kv::lt(upper, value)) return kv::borrow(upper.ptr());
    return kv::borrow(value.ptr());
}

py::object _build_region_render_hints(Ctx& ctx, const Args& args) {
    py::handle region = args[0], total_region_bytes = args[1], regions_count = args[2];

    py::object range_count = count_form(kv::get(ctx, region, ctx.name<"range_count">(), kv::integer(0)));
    py::object density_raw = kv::get(ctx, region, ctx.name<"density_score">(), kv::real(0.0));
    // A density of None or 0 becomes 0.0 before the float conversion.
    py::object density = kv::float_form(kv::truthy(density_raw) ? density_raw : kv::real(0.0));
    py::object size = count_form(kv::get(ctx, region, ctx.name<"size_bytes">(), kv::integer(0)));

    // Worked example: 100 ranges give (100 - 40) * 1.2 = 72, and density 2.5 gives (2.5 - 1.0) *
    // 140 = 210, each within its clamp.
    py::object range_excess = kv::mul(kv::sub(range_count, kv::integer(40)), kv::real(1.2));
    py::object range_bonus = ctx.call<"_clamp">(range_excess, kv::real(0.0), kv::real(360.0));
    py::object density_excess = kv::mul(kv::sub(density, kv::real(1.0)), kv::real(140.0));
    py::object density_bonus = ctx.call<"_clamp">(density_excess, kv::real(0.0), kv::real(220.0));

    py::object height = kv::add(kv::add(ctx.global<"_RENDER_BASE_HEIGHT_PX">(), range_bonus), density_bonus);
    py::object min_height = kv::float_form(ctx.global<"_RENDER_MIN_HEIGHT_PX">());
    py::object max_height = kv::float_form(ctx.global<"_RENDER_MAX_HEIGHT_PX">());
    // The bounds are floats, so the clamped height is rounded back to an int.
    py::object preferred = round_to_int(ctx.call<"_clamp">(height, min_height, max_height));

    // max(regions_count * base, base)
    py::object stacked = kv::mul(regions_count, ctx.global<"_RENDER_BASE_HEIGHT_PX">());
    py::object base = ctx.global<"_RENDER_BASE_HEIGHT_PX">();
    // At least one base height, even when regions_count is 0.
    py::object available = kv::gt(base, stacked) ? base : stacked;

    // max(total_region_bytes, 1)
    py::object one = kv::integer(1);
    // A total of 0 or less divides by 1 instead of failing.
    py::object divisor = kv::gt(one, total_region_bytes) ? one : kv::borrow(total_region_bytes.ptr());
    // The region's byte share of the stacked height: 500 of 1000 bytes with 600 available gives
    // 300.
    py::object proportional = round_to_int(kv::mul(kv::truediv(size, divisor), available));

    py::dict hints;
    kv::dict_set(hints, ctx.name<"layout_mode">(), ctx.global<"_RENDER_LAYOUT_MODE">());
    kv::dict_set(hints, ctx.name<"min_height_px">(), ctx.global<"_RENDER_MIN_HEIGHT_PX">());
    kv::dict_set(hints, ctx.name<"preferred_height_px">(), preferred);
    // True when the preferred height exceeds the region's byte-proportional height.
    kv::dict_set(hints, ctx.name<"scaled_for_readability">(),
                 kv::steal(PyObject_RichCompare(preferred.ptr(), proportional.ptr(), Py_GT)));
    return hints;
}

}  // namespace tessary
