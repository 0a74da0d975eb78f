// _build_region_layout: the ranges, boundaries, usage figures and statistics of one memory region.
#include "analysis/symbol_table.hpp"

#include "common/sorting.hpp"
#include "common/texts.hpp"

#include <vector>

namespace tessary {

namespace {

void add_to_set(py::handle set, py::handle value) {
    if (PySet_Add(set.ptr(), value.ptr()) < 0) kv::raise();
}

// {str(name) for name in stack_heap_hints.get(key, ())}
py::object hint_set(Ctx& ctx, py::handle stack_heap_hints, PyObject* key) {
    // A missing key gives the empty tuple, so a region with no hints gets an empty set rather than
    // an error.
    py::object names = kv::get(ctx, stack_heap_hints, key, py::tuple());
    py::object set = kv::steal(PySet_New(nullptr));
    // Each hint is turned into its text form, so the set holds texts only.
    kv::for_each(names, [&](py::handle name) { add_to_set(set, kv::str_form(name)); });
    return set;
}

// sum(values) with the host's own sum (which differs from repeated `+` for floats).
py::object host_sum(Ctx& ctx, py::handle values) {
    // The whole list goes to the host's `sum` in one call rather than being added up here.
    py::object sum = ctx.global<"sum">();
    return kv::steal(PyObject_CallOneArg(sum.ptr(), values.ptr()));
}

// round(value, 4)
py::object round4(Ctx& ctx, py::handle value) {
    py::object round = ctx.global<"round">();
    py::object digits = kv::integer(4);
    // The first slot is left empty and PY_VECTORCALL_ARGUMENTS_OFFSET is set, so the callee may
    // use that slot; the call passes two positional arguments, the value and 4.
    PyObject* argv[] = {nullptr, value.ptr(), digits.ptr()};
    return kv::steal(PyObject_Vectorcall(round.ptr(), argv + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The rows sorted by (int(start_address), int(end_address), str(id)).
void sort_ranges(Ctx& ctx, std::vector<py::object>& rows) {
    py::object zero = kv::integer(0);
    py::object empty = kv::text("");
    std::vector<py::object> keys;
    keys.reserve(rows.size());
    for (const py::object& row : rows) {
        // Missing start or end addresses count as 0 and a missing id as the empty text, so every
        // row gets a full three-part key.
        py::object start = kv::int_form(kv::get(ctx, row, ctx.name<"start_address">(), zero));
        py::object end = kv::int_form(kv::get(ctx, row, ctx.name<"end_address">(), zero));
        py::object id = kv::str_form(kv::get(ctx, row, ctx.name<"id">(), empty));
        keys.push_back(kv::steal(PyTuple_Pack(3, start.ptr(), end.ptr(), id.ptr())));
    }
    kv::sort_by_keys(ctx, rows, keys, false);
}

// Everything one call works with.
struct Layout {
    // The handles are borrowed, not owned: the arguments must outlive the Layout, which lives only
    // within one `_build_region_layout` call.
    Layout(Ctx& c, py::handle r, py::handle symbols, py::handle issues, py::handle deltas)
        : ctx(c), region(r), section_symbols(symbols), issues_by_entity(issues), baseline_deltas(deltas) {}

    Ctx& ctx;
    py::handle region;
    py::handle section_symbols;
    py::handle issues_by_entity;
    py::handle baseline_deltas;
    py::object region_start;
    py::object region_end;
    py::object region_size;
    // A set of every start and end address seen: the region's bounds, each section's bounds and
    // each padding range's bounds.
    py::object boundaries;
    py::object stack_hints;
    py::object heap_hints;
    // Clipped intervals of the sections with a positive size; `_free_intervals` takes the gaps
    // around them.
    py::list occupied;
    std::vector<py::object> rows;
    // Running byte totals per section kind, all started at zero before the first section is added.
    py::object stack_bytes, heap_bytes, reserved_bytes, protected_bytes;

    void add_section(py::handle section);
    void add_padding(py::handle section, py::handle start, py::handle end, PyObject* marker, PyObject* suffix);
    py::object free_rows();
};

void Layout::add_section(py::handle section) {
    const py::object zero = kv::integer(0);
    const py::object one = kv::integer(1);

    py::object start = ctx.attr<"vma">(section);
    py::object size = kv::floor0(ctx.attr<"size">(section));
    // The end is inclusive: vma 0x1000 with size 0x20 gives end 0x101F. A size that is not above
    // zero makes the end equal to the start.
    py::object end = kv::gt(size, zero) ? kv::sub(kv::add(start, size), one) : start;

    py::object kind = ctx.call<"_section_kind", "stack_hint_sections", "heap_hint_sections">(
        ctx.attr<"name">(section), ctx.attr<"name">(region), stack_hints, heap_hints);
    // Only these four kinds add to a total; a section of any other kind is counted in none of
    // them.
    if (kv::eq(kind, ctx.name<"stack">()))
        stack_bytes = kv::add(stack_bytes, size);
    else if (kv::eq(kind, ctx.name<"heap">()))
        heap_bytes = kv::add(heap_bytes, size);
    else if (kv::eq(kind, ctx.name<"reserved">()))
        reserved_bytes = kv::add(reserved_bytes, size);
    else if (kv::eq(kind, ctx.name<"protected">()))
        protected_bytes = kv::add(protected_bytes, size);

    // Bounds are recorded even for sections of size zero, which never become occupied intervals.
    add_to_set(boundaries, start);
    add_to_set(boundaries, end);

    if (kv::gt(size, zero)) {
        py::object interval = native_interval(ctx, start, end);
        if (!interval) interval = ctx.call<"_Interval", "start", "end">(start, end);
        // The interval is cut to the region's bounds, so a section lying partly outside counts
        // only its inner part, and one lying wholly outside (None) is not counted as occupied.
        py::object clipped = ctx.call<"_clip_interval", "lower", "upper">(interval, region_start, region_end);
        if (!clipped.is_none()) kv::append(occupied, clipped);
    }

    py::object role = ctx.call<"_section_role">(ctx.attr<"name">(section), ctx.attr<"name">(region));

    py::object region_name = ctx.attr<"name">(region);
    // Each lookup is by section name with an empty list as default. The section's issue ids and
    // its region's issue ids are merged into one list.
    py::object symbols = kv::get(ctx, section_symbols, ctx.attr<"name">(section), py::list());
    py::object section_issues = kv::get(ctx, issues_by_entity, ctx.attr<"name">(section), py::list());
    py::object region_issues = kv::get(ctx, issues_by_entity, ctx.attr<"name">(region), py::list());
    py::object issue_ids = ctx.call<"_merge_issue_ids">(section_issues, region_issues);
    py::object baseline_delta = kv::get(ctx, baseline_deltas, ctx.attr<"name">(section));
    rows.push_back(ctx.call<"_section_range_payload", "region_name", "section", "section_start", "section_end",
                            "region_size", "kind", "role", "symbols", "issue_ids", "baseline_delta">(
        region_name, section, start, end, region_size, kind, role, symbols, issue_ids, baseline_delta));

    // The padding before a section ends just below its start: start 0x1000 with 16 bytes of
    // padding gives 0x0FF0 ... 0x0FFF.
    if (kv::gt(ctx.attr<"padding_before">(section), zero)) {
        py::object padding_start = kv::sub(start, ctx.attr<"padding_before">(section));
        py::object padding_end = kv::sub(start, one);
        add_padding(section, padding_start, padding_end, ctx.name<":padding-before:">(), ctx.name<" (padding before)">());
    }
    if (kv::gt(ctx.attr<"padding_after">(section), zero)) {
        // The padding after a section starts just above its inclusive end: end 0x101F with 8 bytes
        // gives 0x1020 ... 0x1027.
        py::object padding_start = kv::add(end, one);
        py::object padding_end = kv::add(end, ctx.attr<"padding_after">(section));
        add_padding(section, padding_start, padding_end, ctx.name<":padding-after:">(), ctx.name<" (padding after)">());
    }
}

// A padding row next to a section; padding is never counted as occupied.
void Layout::add_padding(py::handle section, py::handle start, py::handle end, PyObject* marker, PyObject* suffix) {
    add_to_set(boundaries, start);
    add_to_set(boundaries, end);
    // The id joins the region name, ":", the section name, the marker and the start address, for
    // example "RAM:.data:padding-before:4080".
    py::object range_id = kv::concat({kv::str_form(ctx.attr<"name">(region)), ctx.name<":">(),
                                      kv::str_form(ctx.attr<"name">(section)), marker, kv::str_form(start)});
    py::object label = kv::concat({kv::str_form(ctx.attr<"name">(section)), suffix});
    rows.push_back(ctx.call<"_synthetic_range_payload", "range_id", "kind", "label", "start", "end", "region_size">(
        range_id, ctx.name<"padding">(), label, start, end, region_size));
}

// One row per free interval of the region; returns the free intervals.
py::object Layout::free_rows() {
    // Free space comes only from the clipped occupied intervals collected in `add_section`, so
    // this must run after every section has been added.
    py::object free = ctx.call<"_free_intervals">(region_start, region_end, occupied);
    kv::for_each(free, [&](py::handle entry) {
        auto [interval, is_gap] = kv::unpack_pair(entry);
        py::object range_id =
            kv::concat({kv::str_form(ctx.attr<"name">(region)), ctx.name<":free:">(),
                        kv::str_form(ctx.attr<"start">(interval))});
        // A gap between two occupied intervals is labelled as alignment waste; head and tail gaps
        // are plain free space.
        PyObject* label = kv::truthy(is_gap) ? ctx.name<"Inter-section gap (alignment waste)">()
                                             : ctx.name<"Free space">();
        py::object start = ctx.attr<"start">(interval);
        py::object end = ctx.attr<"end">(interval);
        rows.push_back(ctx.call<"_synthetic_range_payload", "range_id", "kind", "label", "start", "end",
                                "region_size", "is_inter_section_gap">(
            range_id, ctx.name<"free">(), label, start, end, region_size, is_gap));
    });
    // The free intervals are handed back so the caller can count them and, when no usage is given,
    // add up their sizes.
    return free;
}

}  // namespace

py::object _build_region_layout(Ctx& ctx, const Args& args) {
    // Arguments: 0 region, 1 sections, 2 symbols by section, 3 issues by entity, 4 baseline
    // deltas, 5 stack and heap hints, 6 usage or None, 7 padding bytes.
    py::handle region = args[0], sections = args[1], usage = args[6], padding_bytes = args[7];
    const py::object zero = kv::integer(0);

    Layout layout(ctx, region, args[2], args[3], args[4]);
    layout.region_start = ctx.attr<"start_address">(region);
    layout.region_end = ctx.attr<"end_address">(region);
    // A falsy size counts as 0 before it is turned into an int.
    layout.region_size = kv::floor0(kv::int_form(kv::or_default(ctx.attr<"size">(region), zero)));

    // sorted by (vma, size, name), the values compared as they are
    std::vector<py::object> ordered = kv::sorted_by_attributes<"vma", "size", "name">(ctx, sections);

    layout.boundaries = kv::steal(PySet_New(nullptr));
    add_to_set(layout.boundaries, layout.region_start);
    add_to_set(layout.boundaries, layout.region_end);
    layout.stack_hints = hint_set(ctx, args[5], ctx.name<"stack_sections">());
    layout.heap_hints = hint_set(ctx, args[5], ctx.name<"heap_sections">());
    // All four totals start from the same zero object; `kv::add` rebinds each total to a new
    // object rather than changing the shared one.
    layout.stack_bytes = layout.heap_bytes = layout.reserved_bytes = layout.protected_bytes = zero;

    // Two rows per section plus one is only a first guess: sections with padding on both sides, or
    // many free gaps, make the vector grow past it.
    layout.rows.reserve(ordered.size() * 2 + 1);
    // Sections are added in sorted order, so rows and occupied intervals are built in that order
    // before `sort_ranges` reorders the rows.
    for (const py::object& section : ordered) layout.add_section(section);
    py::object free = layout.free_rows();

    py::object used_bytes, free_bytes, utilization, overflow_bytes;
    if (usage.is_none()) {
        // Appended one by one: reading `size` runs the caller's code, which must never find the
        // list with empty slots (the collector's list of objects would hand it out).
        py::list sizes;
        for (const py::object& section : ordered) kv::append(sizes, kv::floor0(ctx.attr<"size">(section)));
        used_bytes = host_sum(ctx, sizes);
        py::list free_sizes;
        kv::for_each(free, [&](py::handle entry) {
            kv::append(free_sizes, ctx.attr<"size">(kv::unpack_pair(entry).first));
        });
        free_bytes = host_sum(ctx, free_sizes);
        // A falsy region size gives a ratio of 0.0 rather than dividing by zero; 768 used bytes of
        // a 1024-byte region give 0.75.
        utilization = kv::truthy(layout.region_size) ? kv::truediv(used_bytes, layout.region_size) : kv::real(0.0);
        // Overflow is the excess over the region size: 1200 used bytes in 1024 give 176, and 900
        // give 0.
        overflow_bytes = kv::floor0(kv::sub(used_bytes, layout.region_size));
    } else {
        // Given usage figures are taken as they are and not checked against the layout built here.
        used_bytes = ctx.attr<"used_bytes">(usage);
        free_bytes = ctx.attr<"free_bytes">(usage);
        utilization = ctx.attr<"utilization_ratio">(usage);
        overflow_bytes = ctx.attr<"overflow_bytes">(usage);
    }

    // The count covers every row: section, padding and free rows alike.
    const std::size_t range_count = layout.rows.size();
    // Density is rows per 4096 bytes, with the divisor never below 1. A 65536-byte region with 20
    // rows gives 20 / 16 = 1.25. A 1024-byte region with 20 rows gives 20.0.
    py::object divisor = kv::truediv(layout.region_size, kv::real(4096.0));
    if (kv::lt(divisor, kv::real(1.0))) divisor = kv::real(1.0);
    py::object density = round4(ctx, kv::truediv(kv::integer(static_cast<long long>(range_count)), divisor));

    py::dict stats = kv::dict_for(7);
    kv::dict_set(stats, ctx.name<"stack_bytes">(), layout.stack_bytes);
    kv::dict_set(stats, ctx.name<"heap_bytes">(), layout.heap_bytes);
    // Padding bytes come from the argument, not from the padding rows made here.
    kv::dict_set(stats, ctx.name<"padding_bytes">(), kv::floor0(kv::int_form(padding_bytes)));
    kv::dict_set(stats, ctx.name<"reserved_bytes">(), layout.reserved_bytes);
    kv::dict_set(stats, ctx.name<"protected_bytes">(), layout.protected_bytes);
    kv::dict_set(stats, ctx.name<"sections_count">(), kv::integer(static_cast<long long>(ordered.size())));
    kv::dict_set(stats, ctx.name<"free_ranges_count">(), kv::integer(kv::length(free)));

    py::object boundaries = ctx.call<"_boundary_payload", "region_start", "region_end">(
        layout.boundaries, layout.region_start, layout.region_end);

    // Sorting happens after the count and statistics are taken. Each row's reference is released
    // into the list, which takes it over, so `ranges` must have exactly `range_count` slots.
    sort_ranges(ctx, layout.rows);
    py::list ranges(range_count);
    for (std::size_t i = 0; i < range_count; ++i)
        PyList_SET_ITEM(ranges.ptr(), static_cast<Py_ssize_t>(i), layout.rows[i].release().ptr());

    // The caller adds "render_hints" as the sixteenth key.
    py::dict result = kv::dict_for(16);
    kv::dict_set(result, ctx.name<"id">(), ctx.attr<"name">(region));
    kv::dict_set(result, ctx.name<"name">(), ctx.attr<"name">(region));
    py::object category = ctx.attr<"category">(region);
    // When `native_category_value` gives nothing, the category's `value` attribute is read
    // instead.
    py::object category_value = native_category_value(ctx, category);
    if (!category_value) category_value = ctx.attr<"value">(category);
    kv::dict_set(result, ctx.name<"category">(), category_value);
    kv::dict_set(result, ctx.name<"start_address">(), layout.region_start);
    kv::dict_set(result, ctx.name<"end_address">(), layout.region_end);
    kv::dict_set(result, ctx.name<"size_bytes">(), layout.region_size);
    kv::dict_set(result, ctx.name<"used_bytes">(), used_bytes);
    kv::dict_set(result, ctx.name<"free_bytes">(), free_bytes);
    kv::dict_set(result, ctx.name<"utilization_ratio">(), utilization);
    kv::dict_set(result, ctx.name<"overflow_bytes">(), overflow_bytes);
    kv::dict_set(result, ctx.name<"range_count">(), kv::integer(static_cast<long long>(range_count)));
    kv::dict_set(result, ctx.name<"density_score">(), density);
    kv::dict_set(result, ctx.name<"stats">(), stats);
    kv::dict_set(result, ctx.name<"boundaries">(), boundaries);
    kv::dict_set(result, ctx.name<"ranges">(), ranges);
    return result;
}

}  // namespace tessary
