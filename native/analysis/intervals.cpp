// Inclusive address intervals: `_Interval.size`, `_clip_interval` and `_free_intervals`.
#include "analysis/symbol_table.hpp"

#include "common/sorting.hpp"

#include <utility>
#include <vector>

namespace tessary {

namespace {

// _Interval(start=..., end=...), with the class read from the module at each use.
py::object new_interval(Ctx& ctx, py::handle start, py::handle end) {
    if (py::object made = native_interval(ctx, start, end)) return made;
    return ctx.call<"_Interval", "start", "end">(start, end);
}

void set_end(Ctx& ctx, py::handle interval, py::handle value) {
    if (PyObject_SetAttr(interval.ptr(), ctx.name<"end">(), value.ptr()) < 0) kv::raise();
}

}  // namespace

// max(0, end - start + 1)
py::object interval_size(Ctx& ctx, py::handle interval) {
    py::object span = kv::add(kv::sub(ctx.attr<"end">(interval), ctx.attr<"start">(interval)), kv::integer(1));
    py::object zero = kv::integer(0);
    if (kv::gt(span, zero)) return span;
    return zero;
}

// The interval cut to lower ... upper, or None when nothing of it is left.
py::object _clip_interval(Ctx& ctx, const Args& args) {
    py::handle interval = args[0], lower = args[1], upper = args[2];
    // max(interval.start, lower), min(interval.end, upper)
    py::object start = ctx.attr<"start">(interval);
    if (kv::gt(lower, start)) start = kv::borrow(lower.ptr());
    py::object end = ctx.attr<"end">(interval);
    if (kv::lt(upper, end)) end = kv::borrow(upper.ptr());
    if (kv::lt(end, start)) return kv::none();
    return new_interval(ctx, start, end);
}

// The gaps of start ... end around the occupied intervals, as (interval, is_inter_section_gap)
// pairs in address order: a gap after an occupied interval and before the next one is an
// inter-section gap; the head and tail gaps are not.
py::object _free_intervals(Ctx& ctx, const Args& args) {
    py::handle start = args[0], end = args[1], occupied = args[2];
    py::list result;
    if (kv::lt(end, start)) return result;
    if (!kv::truthy(occupied)) {
        result.append(py::make_tuple(new_interval(ctx, start, end), false));
        return result;
    }

    std::vector<py::object> intervals = kv::sorted_by_attributes<"start", "end">(ctx, occupied);

    // Merge overlapping and directly adjacent intervals into new copies.
    const py::object one = kv::integer(1);
    std::vector<py::object> merged;
    merged.reserve(intervals.size());
    for (const py::object& interval : intervals) {
        if (merged.empty()) {
            merged.push_back(new_interval(ctx, ctx.attr<"start">(interval), ctx.attr<"end">(interval)));
            continue;
        }
        py::object last = merged.back();
        py::object interval_start = ctx.attr<"start">(interval);
        if (kv::le(interval_start, kv::add(ctx.attr<"end">(last), one))) {
            py::object last_end = ctx.attr<"end">(last);
            py::object interval_end = ctx.attr<"end">(interval);
            set_end(ctx, last, kv::gt(interval_end, last_end) ? interval_end : last_end);
        } else {
            merged.push_back(new_interval(ctx, ctx.attr<"start">(interval), ctx.attr<"end">(interval)));
        }
    }

    std::vector<std::pair<py::object, bool>> gaps;
    py::object cursor = kv::borrow(start.ptr());
    bool previous_occupied = false;
    for (const py::object& interval : merged) {
        if (kv::gt(ctx.attr<"start">(interval), cursor))
            gaps.emplace_back(new_interval(ctx, cursor, kv::sub(ctx.attr<"start">(interval), one)),
                              previous_occupied);
        py::object after = kv::add(ctx.attr<"end">(interval), one);
        if (kv::gt(after, cursor)) cursor = std::move(after);
        previous_occupied = true;
    }
    if (kv::le(cursor, end)) gaps.emplace_back(new_interval(ctx, cursor, end), false);

    const py::object zero = kv::integer(0);
    for (const auto& [interval, is_gap] : gaps)
        if (kv::gt(ctx.attr<"size">(interval), zero)) result.append(py::make_tuple(interval, is_gap));
    return result;
}

}  // namespace tessary
