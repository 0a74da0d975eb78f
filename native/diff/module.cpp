// The module body of korvane.diff.quellam: imports, then the functions in order.
#include "diff/quellam.hpp"

namespace quellam {
namespace {

using kv::Default;
using kv::kw;
using kv::pos;

// The module docstring, handed to the module table at the end.
constexpr const char* kModuleDoc =
    "Ranking and rendering of a build-to-build comparison.\n"
    "\n"
    "rank_top_regressions(), rank_top_reductions() and added_large_symbols() rank diff entries: objects\n"
    "with the attributes kind, name, delta, delta_pct, status and current (DiffEntry records).\n"
    "render_diff_console_summary() and render_diff_html() render a diff payload, a dict read with get(),\n"
    "as plain text and as one self-contained HTML page. Nothing is kept between calls.\n";

// The tail shared by the two ranking docstrings, joined to each by literal concatenation and
// undefined right after, so the name goes no further.
#define KV_RANKED_ROWS                                                                               \
    "Returns a new list of at most `limit` dicts {\"kind\", \"name\", \"delta\", \"delta_pct\",\n"     \
    "\"status\"} holding the attribute values unchanged; equal deltas are ordered by kind, then name\n" \
    "(limit=None keeps all). A delta without a float() form raises TypeError or ValueError, an entry\n"  \
    "without an attribute AttributeError.\n"

// The regressions and reductions docstrings differ only in the sign of the kept delta and in the
// ordering they describe.
constexpr const char* kRegressionsDoc =
    "The entries that grew, largest delta first.\n"
    "\n"
    "entries: an iterable of objects with the attributes kind, name, delta, delta_pct and status, such\n"
    "    as DiffEntry records; an entry is kept when float(delta) > 0.\n"
    "\n" KV_RANKED_ROWS;

constexpr const char* kReductionsDoc =
    "The entries that shrank, largest decrease first.\n"
    "\n"
    "entries: an iterable of objects with the attributes kind, name, delta, delta_pct and status, such\n"
    "    as DiffEntry records; an entry is kept when float(delta) < 0.\n"
    "\n" KV_RANKED_ROWS;

#undef KV_RANKED_ROWS

// The large-symbols docstring documents its own row shape, not the ranked tail.
constexpr const char* kLargeSymbolsDoc =
    "The added symbols of at least `min_size_bytes`, largest first.\n"
    "\n"
    "entries: an iterable of objects with the attributes kind, status, current and name, such as\n"
    "    DiffEntry records; an entry is kept when kind == \"symbol\", status == \"added\" and\n"
    "    int(current) >= min_size_bytes.\n"
    "\n"
    "Returns a new list of dicts {\"name\", \"size\", \"min_size_bytes\"}, every qualifying symbol. A\n"
    "current without an int() form raises TypeError or ValueError, an entry without an attribute\n"
    "AttributeError.\n";

// Describes the console summary's payload keys and its fallbacks for missing values.
constexpr const char* kConsoleDoc =
    "The plain-text summary of a diff payload.\n"
    "\n"
    "diff_payload: a dict (read with get()) with \"status\", \"current_schema_version\",\n"
    "    \"baseline_schema_version\", \"schema_error\", \"flash_delta_bytes\", \"ram_delta_bytes\",\n"
    "    \"top_regressions\" and \"top_reductions\" (lists of the rows the rankings return).\n"
    "output_paths: an optional dict of output kind -> path written, listed at the end.\n"
    "\n"
    "Returns the lines joined with \"\\n\": the flash and RAM deltas and the top five of each ranking\n"
    "when status is \"ok\", else the schema error. A missing or wrong-typed value reads as empty or 0;\n"
    "a payload without get() raises AttributeError.\n";

// Describes the page's payload keys and its fallbacks for missing or wrong-typed values.
constexpr const char* kPageDoc =
    "The diff report: one self-contained HTML page.\n"
    "\n"
    "diff_payload: a dict (read with get()) with \"status\", \"flash_delta_bytes\",\n"
    "    \"ram_delta_bytes\", \"top_regressions\", \"top_reductions\" (lists of the rows the rankings\n"
    "    return), \"regions\" (rows {\"kind\": \"region\", \"name\", \"delta\", \"current\", \"baseline\"}),\n"
    "    \"sections\", \"symbols\", \"components\" (lists shown as JSON), and \"current_build\" and\n"
    "    \"baseline_build\" (dicts with path, target_name, analysis_timestamp, tool_version,\n"
    "    total_flash, total_ram).\n"
    "\n"
    "Returns the page as text, with its stylesheet, chart data and script inline and every value\n"
    "escaped. A missing or wrong-typed value reads as an empty list, an empty dict or 0; a payload\n"
    "without get() raises AttributeError, a value json cannot encode TypeError.\n";

// Each entry gives the exposed name, the C++ function, its parameters (positional, or keyword with
// a default) and, for the public five, a docstring. The defaults are limit 10, min_size_bytes 1024
// and output_paths None. The helper entries carry no docstring.
const kv::Function kFunctions[] = {
    {"rank_top_regressions", rank_top_regressions, {pos("entries"), kw("limit", Default::Int, 10)},
     kRegressionsDoc},
    {"rank_top_reductions", rank_top_reductions, {pos("entries"), kw("limit", Default::Int, 10)},
     kReductionsDoc},
    {"added_large_symbols", added_large_symbols, {pos("entries"), kw("min_size_bytes", Default::Int, 1024)},
     kLargeSymbolsDoc},
    {"render_diff_console_summary", render_diff_console_summary,
     {pos("diff_payload"), kw("output_paths", Default::None)}, kConsoleDoc},
    {"render_diff_html", render_diff_html, {pos("diff_payload")}, kPageDoc},
    {"_render_comparison_card", _render_comparison_card, {pos("current"), pos("baseline")}},
    {"_safe_script_json", _safe_script_json, {pos("value")}},
    {"_render_region_delta_strip", _render_region_delta_strip, {pos("regions")}},
    {"_render_diff_table_rows", _render_diff_table_rows, {pos("entries")}},
    {"_build_diff_chart_entries", _build_diff_chart_entries, {pos("regressions"), pos("reductions")}},
    {"_as_list", _as_list, {pos("value")}},
    {"_as_mapping", _as_mapping, {pos("value")}},
    {"_as_number", _as_number, {pos("value")}},
};
// Derived from the array, so adding an entry changes the count passed to init_module without a
// separate edit.
constexpr std::size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

// Runs at module load. html and json must be imported before the remember calls, which read those
// module globals. The function names listed at the end match the thirteen entries of kFunctions.
void module_body(kv::Body& b) {
    b.import_module("html");
    b.import_module("json");
    // The host's own escaper and encoder (with the encoder class its `dumps` instantiates), so that the
    // page can tell when they were replaced.
    kv::Ctx ctx = b.ctx();
    // These identities are taken once, right after import. host_escaper and the JSON writers
    // compare the current values against them, so a later replacement of html.escape, json.dumps
    // or JSONEncoder sends the work to the host.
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

// Ties together the function table, its count, the body run at load and the docstring.
kv::ModuleTable kModule{"korvane.diff.quellam", kFunctions, kFunctionCount, &module_body, nullptr, kModuleDoc};

}  // namespace
}  // namespace quellam

// The entry point the interpreter calls on import; the table and the count are passed as template
// arguments.
PyMODINIT_FUNC PyInit_quellam() { return kv::init_module<quellam::kModule, quellam::kFunctionCount>(); }
