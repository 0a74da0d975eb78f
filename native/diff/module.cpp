// The module body of korvane.diff.quellam: imports, then the functions in order.
#include "diff/quellam.hpp"

namespace quellam {
namespace {

using kv::Default;
using kv::kw;
using kv::pos;

const kv::Function kFunctions[] = {
    {"rank_top_regressions", rank_top_regressions, {pos("entries"), kw("limit", Default::Int, 10)}},
    {"rank_top_reductions", rank_top_reductions, {pos("entries"), kw("limit", Default::Int, 10)}},
    {"added_large_symbols", added_large_symbols, {pos("entries"), kw("min_size_bytes", Default::Int, 1024)}},
    {"render_diff_console_summary", render_diff_console_summary,
     {pos("diff_payload"), kw("output_paths", Default::None)}},
    {"render_diff_html", render_diff_html, {pos("diff_payload")}},
    {"_render_comparison_card", _render_comparison_card, {pos("current"), pos("baseline")}},
    {"_safe_script_json", _safe_script_json, {pos("value")}},
    {"_render_region_delta_strip", _render_region_delta_strip, {pos("regions")}},
    {"_render_diff_table_rows", _render_diff_table_rows, {pos("entries")}},
    {"_build_diff_chart_entries", _build_diff_chart_entries, {pos("regressions"), pos("reductions")}},
    {"_as_list", _as_list, {pos("value")}},
    {"_as_mapping", _as_mapping, {pos("value")}},
    {"_as_number", _as_number, {pos("value")}},
};
constexpr std::size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

void module_body(kv::Body& b) {
    b.import_module("html");
    b.import_module("json");
    // The host's own escaper and encoder (with the encoder class its `dumps` instantiates), so that the
    // page can tell when they were replaced.
    kv::Ctx ctx = b.ctx();
    b.remember<"html">(ctx.global<"html">());
    b.remember<"html.escape">(ctx.attr<"escape">(ctx.global<"html">()));
    b.remember<"json">(ctx.global<"json">());
    b.remember<"json.dumps">(ctx.attr<"dumps">(ctx.global<"json">()));
    b.remember<"json.JSONEncoder">(ctx.attr<"JSONEncoder">(ctx.global<"json">()));
    b.import_from("korvane.diff.model", {"DiffEntry"});
    b.functions({"rank_top_regressions", "rank_top_reductions", "added_large_symbols",
                 "render_diff_console_summary", "render_diff_html", "_render_comparison_card",
                 "_safe_script_json", "_render_region_delta_strip", "_render_diff_table_rows",
                 "_build_diff_chart_entries", "_as_list", "_as_mapping", "_as_number"});
}

kv::ModuleTable kModule{"korvane.diff.quellam", kFunctions, kFunctionCount, &module_body, nullptr};

}  // namespace
}  // namespace quellam

PyMODINIT_FUNC PyInit_quellam() { return kv::init_module<quellam::kModule, quellam::kFunctionCount>(); }
