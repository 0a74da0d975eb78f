// build_visualization_contract: the one public entry point of the module.
#include "analysis/symbol_table.hpp"

#include "common/sorting.hpp"

#include <optional>
#include <vector>

namespace tessary {

namespace {

// section name (unchanged) -> placement; a repeated name keeps its first position, last value.
py::dict section_map_of(const Ctx& ctx, py::handle model) {
    py::dict map;
    kv::for_each(ctx.attr<"sections">(model), [&](py::handle section) {
        kv::set_item(map, ctx.attr<"name">(section), section);
    });
    return map;
}

// section name (unchanged) -> stripped execution region, for sections with a non-blank name.
py::dict section_to_region_of(const Ctx& ctx, py::handle model) {
    py::dict map;
    py::object empty = kv::text("");
    kv::for_each(ctx.attr<"sections">(model), [&](py::handle section) {
        // The blank test uses the stripped name, but the key stays the unstripped name so lookups
        // by a section's own name hit; a falsy execution region maps to the empty string.
        if (!kv::truthy(kv::strip(ctx, ctx.attr<"name">(section)))) return;
        py::object key = ctx.attr<"name">(section);
        py::object region = kv::or_default(ctx.attr<"execution_region">(section), empty);
        kv::set_item(map, key, kv::strip(ctx, region));
    });
    return map;
}

// model.memory_regions sorted by (start_address, end_address, name), values compared as they are.
std::vector<py::object> regions_in_order(const Ctx& ctx, py::handle model) {
    return kv::sorted_by_attributes<"start_address", "end_address", "name">(ctx, ctx.attr<"memory_regions">(model));
}

// The sections whose execution region (empty when falsy) equals the region's name exactly.
py::list sections_of_region(const Ctx& ctx, py::handle model, py::handle region) {
    py::list result;
    py::object empty = kv::text("");
    kv::for_each(ctx.attr<"sections">(model), [&](py::handle section) {
        py::object execution_region = kv::or_default(ctx.attr<"execution_region">(section), empty);
        // Compares the raw, unstripped execution region with the region name, unlike
        // section_to_region_of, which strips it.
        if (kv::eq(execution_region, ctx.attr<"name">(region))) kv::append(result, section);
    });
    return result;
}

py::list notes() {
    py::list n;
    n.append(py::str("All ranges are normalized for renderer consumption."));
    n.append(py::str("Address values are absolute and toolchain-agnostic after normalization."));
    n.append(py::str("Detailed attribution is included on section ranges for side-panel drilldown."));
    return n;
}

}  // namespace

py::object build_visualization_contract(Ctx& ctx, const Args& args) {
    py::handle model = args[0], region_usage = args[1], padding_waste = args[2], components = args[3],
               issues = args[4], regressions = args[5], features = args[6];

    // Flags are normalized first because the relationship views receive them and the contract
    // echoes them under features.
    py::object feature_flags = ctx.call<"_normalize_feature_flags">(features);

    // When nothing below can run the caller's code, every symbol is read once, here, and the
    // helpers up to the relationship views take their symbol reads from that table.
    std::unique_ptr<SymbolTable> table;
    if (quiet_contract(ctx, model, region_usage, padding_waste, components, issues, regressions))
        table = SymbolTable::read(ctx, ctx.attr<"symbols">(model));
    // table_calls counts only the builds that got a table; _table_contracts reports it.
    if (table) ++ctx.st->table_calls;
    // Constructed even without a table and held in an optional so it can be ended early at
    // active.reset(); read_symbols in the graph view uses ActiveTable::of and takes the table only
    // when model.symbols is the very list it was read from.
    std::optional<ActiveTable> active(std::in_place, ctx, table.get());

    py::object section_symbols = ctx.call<"_symbols_by_section">(ctx.attr<"symbols">(model));
    py::dict section_map = section_map_of(ctx, model);
    py::dict section_to_region = section_to_region_of(ctx, model);
    py::object issues_by_entity = ctx.call<"_issues_by_entity">(issues);
    py::object baseline_deltas = ctx.call<"_section_baseline_deltas">(regressions);

    std::vector<py::object> layouts;
    py::object zero = kv::integer(0);
    // Regions are laid out in sorted order, and for each region every section is scanned again, so
    // the work grows with regions times sections.
    for (const py::object& region : regions_in_order(ctx, model)) {
        py::object usage = kv::get(ctx, region_usage, ctx.attr<"name">(region));
        py::list sections = sections_of_region(ctx, model, region);
        py::object stack_heap_hints = ctx.attr<"stack_heap_hints">(model);
        py::object padding_bytes =
            kv::get(ctx, ctx.attr<"by_region">(padding_waste), ctx.attr<"name">(region), zero);
        layouts.push_back(ctx.call<"_build_region_layout", "region", "sections", "section_symbols",
                                   "issues_by_entity", "section_baseline_deltas", "stack_heap_hints",
                                   "usage", "padding_bytes">(region, sections, section_symbols,
                                                             issues_by_entity, baseline_deltas,
                                                             stack_heap_hints, usage, padding_bytes));
    }

    if (table) {
        // The section lists only stood for their sections (see SymbolTable::members): they go
        // before any code of the caller's can run.
        table->forget_sections();
        section_symbols = py::object();
    }

    // The grand total must be known before any render hint is built, so layouts are first all
    // built, then summed, then given hints; each size_bytes (0 when missing) is made an int and
    // passed through floor0 before adding.
    py::object total_region_bytes = zero;
    py::object size_key = kv::text("size_bytes");
    for (const py::object& layout : layouts) {
        py::object size = kv::int_form(kv::get(ctx, layout, size_key, zero));
        total_region_bytes = kv::add(total_region_bytes, kv::floor0(size));
    }
    // The count passed to every render hint is the number of layouts, which equals the number of
    // memory regions.
    py::object regions_count = kv::integer(static_cast<long long>(layouts.size()));
    py::list regions;
    for (const py::object& layout : layouts) {
        py::object hints = ctx.call<"_build_region_render_hints", "region", "total_region_bytes", "regions_count">(
            layout, total_region_bytes, regions_count);
        // The hints are written into the layout dictionary itself, so the regions list holds the
        // same objects as layouts.
        kv::set_item(layout, ctx.name<"render_hints">(), hints);
        regions.append(layout);
    }

    py::object ownership = ctx.call<"_build_ownership_views", "symbols", "section_map", "section_to_region",
                                    "components">(ctx.attr<"symbols">(model), section_map, section_to_region,
                                                  components);
    // Owner data in the table is no longer needed after the ownership views and is dropped before
    // the diff view runs.
    if (table) table->forget_owners();
    py::object diff = ctx.call<"_build_diff_view">(regressions);
    py::object relationships =
        ctx.call<"_build_relationship_views", "model", "section_map", "section_to_region", "components",
                 "feature_flags">(model, section_map, section_to_region, components, feature_flags);
    // Ends the table's use before the schema global and the policy index are read, so nothing
    // after this point sees the table.
    active.reset();

    py::object schema_version = ctx.global<"VISUALIZATION_SCHEMA_VERSION">();
    py::object policy_issue_index = ctx.call<"_policy_issue_index">(issues);

    // The key order of the returned dictionary is fixed by these assignments.
    py::dict contract;
    contract["schema_version"] = schema_version;
    contract["address_units"] = "bytes";
    contract["address_format"] = "hex";
    contract["features"] = feature_flags;
    contract["regions"] = regions;
    contract["ownership"] = ownership;
    contract["diff"] = diff;
    contract["relationships"] = relationships;
    contract["policy_issue_index"] = policy_issue_index;
    contract["notes"] = notes();
    return contract;
}

// Reports the table_calls counter from the module state as a Python int.
py::object _table_contracts(Ctx& ctx, const Args&) {
    return kv::steal(PyLong_FromSize_t(ctx.st->table_calls));
}

}  // namespace tessary
