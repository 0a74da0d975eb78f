// korvane.analysis.tessary: the visualization contract of one build model.
#pragma once

#include "common/binding.hpp"
#include "common/values.hpp"

namespace tessary {

namespace py = pybind11;
using kv::Args;
using kv::Ctx;

// Each function is a module attribute of the same name; see module.cpp for the signatures.
#define TESSARY_FUNCTION(name) py::object name(Ctx& ctx, const Args& args)
TESSARY_FUNCTION(build_visualization_contract);
TESSARY_FUNCTION(_build_region_layout);
TESSARY_FUNCTION(_build_region_render_hints);
TESSARY_FUNCTION(_clamp);
TESSARY_FUNCTION(_section_range_payload);
TESSARY_FUNCTION(_section_panel_data);
TESSARY_FUNCTION(_build_ownership_views);
TESSARY_FUNCTION(_build_diff_view);
TESSARY_FUNCTION(_normalize_feature_flags);
TESSARY_FUNCTION(_build_relationship_views);
TESSARY_FUNCTION(_build_sankey_view);
TESSARY_FUNCTION(_build_relationship_graph_view);
TESSARY_FUNCTION(_section_kind);
TESSARY_FUNCTION(_section_role);
TESSARY_FUNCTION(_contains_token);
TESSARY_FUNCTION(_symbols_by_section);
TESSARY_FUNCTION(_owners_from_symbols);
TESSARY_FUNCTION(_issues_by_entity);
TESSARY_FUNCTION(_policy_issue_index);
TESSARY_FUNCTION(_section_baseline_deltas);
TESSARY_FUNCTION(_merge_issue_ids);
TESSARY_FUNCTION(_free_intervals);
TESSARY_FUNCTION(_clip_interval);
TESSARY_FUNCTION(_synthetic_range_payload);
TESSARY_FUNCTION(_boundary_payload);
TESSARY_FUNCTION(_category_for_ownership);
TESSARY_FUNCTION(_table_contracts);
#undef TESSARY_FUNCTION

// Keeps the host's `re.search` and `re.IGNORECASE`, so that section categories can tell whether
// the module's `re` still searches as the host's does.
void remember_host_regex(kv::Body& body);

// The `size` property of `_Interval` (the class itself is made by the module body).
py::object interval_size(Ctx& ctx, py::handle interval);

}  // namespace tessary
