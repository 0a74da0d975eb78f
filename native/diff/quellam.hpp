// korvane.diff.quellam: diff entry rankings, the console summary and the HTML diff report.
#pragma once

#include "common/binding.hpp"
#include "common/values.hpp"

namespace quellam {

namespace py = pybind11;
using kv::Args;
using kv::Ctx;

// Each function is a module attribute of the same name; see module.cpp for the signatures.
#define QUELLAM_FUNCTION(name) py::object name(Ctx& ctx, const Args& args)
QUELLAM_FUNCTION(rank_top_regressions);
QUELLAM_FUNCTION(rank_top_reductions);
QUELLAM_FUNCTION(added_large_symbols);
QUELLAM_FUNCTION(render_diff_console_summary);
QUELLAM_FUNCTION(render_diff_html);
QUELLAM_FUNCTION(_render_comparison_card);
QUELLAM_FUNCTION(_safe_script_json);
QUELLAM_FUNCTION(_render_region_delta_strip);
QUELLAM_FUNCTION(_render_diff_table_rows);
QUELLAM_FUNCTION(_build_diff_chart_entries);
QUELLAM_FUNCTION(_as_list);
QUELLAM_FUNCTION(_as_mapping);
QUELLAM_FUNCTION(_as_number);
#undef QUELLAM_FUNCTION

}  // namespace quellam
