"""A plain Python model of the contract entry point and the small builders it assembles, used as an oracle.

Covered here: the symbol, issue and baseline indexes, the merged issue ids, the policy issue index,
the render hints, the diff view, the feature flags, the relationship view dispatch and the
contract's own assembly. The region layout, ownership, sankey and graph builders are taken from the
module itself (they have their own oracles), the two section maps from the sample build's helper;
everything else is written for clarity, not speed.
Limits and fixed texts are read from the module at each use, so a test that rebinds them changes
both sides.
"""

from collections import defaultdict

from exact import assert_same  # noqa: F401  (the tests take it from here)
from layout_model import clamp
from sample_firmware import section_maps

from korvane.analysis import tessary


def symbols_by_section(symbols):
    index = defaultdict(list)
    for symbol in symbols:
        key = (symbol.section_name or "").strip()
        if not key:
            continue
        index[key].append(symbol)
    for key in list(index):
        index[key] = sorted(index[key], key=lambda s: (-s.size, s.address or 0, s.name))
    return index


def issues_by_entity(issues):
    ids = defaultdict(list)
    for issue in issues:
        for entity in issue.affected_entities:
            name = str(entity).strip()
            if not name:
                continue
            ids[name].append(issue.id)
    return {name: sorted(set(values)) for name, values in ids.items()}


def section_baseline_deltas(regressions):
    sections = regressions.get("sections")
    if not isinstance(sections, dict):
        return {}
    deltas = {}
    for key, payload in sections.items():
        if not isinstance(payload, dict):
            continue
        delta = payload.get("delta_bytes")
        if isinstance(delta, bool) or not isinstance(delta, (int, float)):
            continue
        deltas[str(key)] = int(delta)
    return deltas


def merge_issue_ids(*groups):
    merged = set()
    for group in groups:
        for item in group:
            merged.add(str(item))
    return sorted(merged)


def policy_issue_index(issues):
    index = {}
    for issue in sorted(issues, key=lambda i: i.id):
        key = issue.id
        index[key] = {
            "id": issue.id,
            "severity": issue.severity.value,
            "category": issue.category.value,
            "title": issue.title,
            "description": issue.description,
            "affected_entities": list(issue.affected_entities),
            "is_policy_violation": is_policy_violation(issue.category),
        }
    return index


def is_policy_violation(category):
    categories = tessary.IssueCategory
    return bool(category == categories.POLICY or category == categories.RESERVED or category == categories.OVERFLOW)


def render_hints(*, region, total_region_bytes, regions_count):
    range_count = max(int(region.get("range_count", 0) or 0), 0)
    density = float(region.get("density_score", 0.0) or 0.0)
    size = max(int(region.get("size_bytes", 0) or 0), 0)
    range_bonus = clamp(float((range_count - 40) * 1.2), 0.0, 360.0)
    density_bonus = clamp((density - 1.0) * 140.0, 0.0, 220.0)
    base = tessary._RENDER_BASE_HEIGHT_PX
    preferred = round(clamp(base + range_bonus + density_bonus, float(tessary._RENDER_MIN_HEIGHT_PX),
                            float(tessary._RENDER_MAX_HEIGHT_PX)))
    available = max(regions_count * base, base)
    divisor = total_region_bytes if total_region_bytes >= 1 else 1
    proportional = round(size / divisor * available)
    return {
        "layout_mode": tessary._RENDER_LAYOUT_MODE,
        "min_height_px": tessary._RENDER_MIN_HEIGHT_PX,
        "preferred_height_px": preferred,
        "scaled_for_readability": preferred > proportional,
    }


def diff_view(regressions):
    regions = regressions.get("regions")
    if not isinstance(regions, dict):
        regions = {}
    rows = []
    for name, payload in sorted(regions.items(), key=lambda pair: pair[0]):
        if not isinstance(payload, dict):
            continue
        rows.append({
            "region_name": name,
            "current_ratio": float(payload.get("current", 0.0)),
            "baseline_ratio": float(payload.get("baseline", 0.0)),
            "delta_ratio": float(payload.get("delta", 0.0)),
        })
    impact = [{
        "name": str(row["region_name"]),
        "delta_ratio": row["delta_ratio"],
        "delta_percent": row["delta_ratio"] * 100.0,
        "current_ratio": row["current_ratio"],
        "baseline_ratio": row["baseline_ratio"],
        "direction": "growth" if row["delta_ratio"] >= 0 else "shrink",
        "abs_delta_ratio": abs(row["delta_ratio"]),
    } for row in rows]
    ranked = sorted(impact, key=lambda r: (float(r["abs_delta_ratio"]), str(r["name"])), reverse=True)
    growth = sorted([r for r in ranked if r["delta_ratio"] > 0],
                    key=lambda r: (float(r["delta_ratio"]), str(r["name"])), reverse=True)
    shrink = sorted([r for r in ranked if r["delta_ratio"] < 0],
                    key=lambda r: (float(r["delta_ratio"]), str(r["name"])))
    status = str(regressions.get("status", "not_requested"))
    flash = int(regressions.get("flash_delta_bytes", 0) or 0)
    ram = int(regressions.get("ram_delta_bytes", 0) or 0)
    return {
        "status": status,
        "flash_delta_bytes": flash,
        "ram_delta_bytes": ram,
        "regions": rows,
        "impact_ranking": ranked[:tessary._MAX_OWNERSHIP_ROWS],
        "top_growth": growth[:tessary._MAX_OWNERSHIP_ROWS],
        "top_shrink": shrink[:tessary._MAX_OWNERSHIP_ROWS],
    }


def normalize_feature_flags(features):
    if not isinstance(features, tessary.Mapping):
        return {"sankey_enabled": False, "relationship_graph_enabled": False}
    sankey = features.get("sankey_enabled")
    graph = features.get("relationship_graph_enabled")
    return {"sankey_enabled": type(sankey) is bool and sankey,
            "relationship_graph_enabled": type(graph) is bool and graph}


def relationship_views(*, model, section_map, section_to_region, components, feature_flags):
    views = {}
    if feature_flags.get("sankey_enabled", False):
        views["sankey"] = tessary._build_sankey_view(model=model, section_map=section_map,
                                                     section_to_region=section_to_region)
    if feature_flags.get("relationship_graph_enabled", False):
        views["graph"] = tessary._build_relationship_graph_view(model=model, section_to_region=section_to_region,
                                                                components=components)
    return views


NOTES = [
    "All ranges are normalized for renderer consumption.",
    "Address values are absolute and toolchain-agnostic after normalization.",
    "Detailed attribution is included on section ranges for side-panel drilldown.",
]


def contract(model, *, region_usage, padding_waste, components, issues, regressions, features=None):
    flags = normalize_feature_flags(features)
    section_symbols = symbols_by_section(model.symbols)
    section_map, section_to_region = section_maps(model)
    entity_issues = issues_by_entity(issues)
    deltas = section_baseline_deltas(regressions)
    layouts = []
    for region in sorted(model.memory_regions, key=lambda r: (r.start_address, r.end_address, r.name)):
        usage = region_usage.get(region.name)
        sections = [s for s in model.sections if (s.execution_region or "") == region.name]
        layouts.append(tessary._build_region_layout(
            region=region, sections=sections, section_symbols=section_symbols, issues_by_entity=entity_issues,
            section_baseline_deltas=deltas, stack_heap_hints=model.stack_heap_hints, usage=usage,
            padding_bytes=padding_waste.by_region.get(region.name, 0)))
    total = 0
    for layout in layouts:
        total += max(int(layout.get("size_bytes", 0)), 0)
    for layout in layouts:
        layout["render_hints"] = render_hints(region=layout, total_region_bytes=total, regions_count=len(layouts))
    ownership = tessary._build_ownership_views(symbols=model.symbols, section_map=section_map,
                                               section_to_region=section_to_region, components=components)
    diff = diff_view(regressions)
    relationships = relationship_views(model=model, section_map=section_map, section_to_region=section_to_region,
                                       components=components, feature_flags=flags)
    return {
        "schema_version": tessary.VISUALIZATION_SCHEMA_VERSION,
        "address_units": "bytes",
        "address_format": "hex",
        "features": flags,
        "regions": layouts,
        "ownership": ownership,
        "diff": diff,
        "relationships": relationships,
        "policy_issue_index": policy_issue_index(issues),
        "notes": list(NOTES),
    }
