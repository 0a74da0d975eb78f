"""A plain-Python model of the ownership views and the diff view, written for readability.

The tests compare the module against it on realistic and on generated inputs. Limits are passed
in (the module reads its own constants).
"""

from __future__ import annotations

import re
from types import SimpleNamespace

import pytest
from attribution_model import component_by_object, object_key
from exact import assert_same  # noqa: F401  (the tests take it from here)
from sample_firmware import sample_build, section_maps

LIMITS = {"rows": 200, "objects": 80, "symbols": 40}


def category(region_name, section):
    if not section:
        return "other"
    section_name = section.name.lower()
    if section.execution_region and re.search(r"flash|rom", section.execution_region, re.IGNORECASE):
        return "flash"
    if section.execution_region and re.search(r"ram|sram|dtcm|itcm|tcm", section.execution_region, re.IGNORECASE):
        return "ram"
    if "text" in section_name or "rodata" in section_name:
        return "flash"
    if any(token in section_name for token in ("data", "bss", "heap", "stack", "noinit")):
        return "ram"
    return "other"


def treemap(component_tree, limits):
    nodes = []
    for component, objects in component_tree.items():
        ranked = sorted(objects.items(),
                        key=lambda item: (sum(int(row.get("size_bytes", 0)) for row in item[1]), item[0]),
                        reverse=True)[:limits["objects"]]
        children = []
        value = 0
        for name, rows in ranked:
            kept = sorted(rows, key=lambda row: (int(row.get("size_bytes", 0)), str(row.get("name", ""))),
                          reverse=True)[:limits["symbols"]]
            object_value = sum(int(row.get("size_bytes", 0)) for row in kept)
            leaves = [{"name": str(row.get("name", "")), "value": int(row.get("size_bytes", 0)),
                       "section_name": row.get("section_name"), "region_name": row.get("region_name"),
                       "source_file": row.get("source_file")} for row in kept]
            children.append({"name": name, "value": object_value, "children": leaves})
            value += object_value
        nodes.append({"name": component, "value": value, "children": children})
    return sorted(nodes, key=lambda node: (int(node.get("value", 0)), str(node.get("name", ""))), reverse=True)


def ownership_views(symbols, section_map, section_to_region, components, limits=LIMITS):
    owners = component_by_object(components)
    object_totals = {}
    component_tree = {}
    symbol_rows = []
    for symbol in symbols:
        size = max(symbol.size, 0)
        if size <= 0:
            continue
        name = object_key(symbol)
        component = owners.get(name, "Unassigned")
        section_name = (symbol.section_name or "").strip()
        region_name = section_to_region.get(section_name, "")
        section = section_map.get(section_name)
        kind = category(region_name=region_name, section=section)
        totals = object_totals.setdefault(name, {"component_name": "Unassigned", "total_bytes": 0,
                                                 "flash_bytes": 0, "ram_bytes": 0, "other_bytes": 0})
        totals["component_name"] = component
        totals["total_bytes"] = int(totals["total_bytes"] + size)
        totals[f"{kind}_bytes"] = int(totals[f"{kind}_bytes"] + size)
        row = {"name": symbol.demangled_name or symbol.name, "size_bytes": size,
               "section_name": section_name or None, "object_file": symbol.object_file,
               "archive": symbol.archive, "source_file": symbol.source_file,
               "region_name": region_name or None, "component_name": component}
        symbol_rows.append(row)
        component_tree.setdefault(component, {}).setdefault(name, []).append(row)

    symbol_rows.sort(key=lambda row: int(row["size_bytes"]), reverse=True)

    object_rows = [{"name": name, "component_name": str(t["component_name"]), "total_bytes": int(t["total_bytes"]),
                    "flash_bytes": int(t["flash_bytes"]), "ram_bytes": int(t["ram_bytes"]),
                    "other_bytes": int(t["other_bytes"])} for name, t in object_totals.items()]
    object_rows.sort(key=lambda row: int(row["total_bytes"]), reverse=True)

    component_rows = [{"name": group.name, "total_flash_bytes": int(group.total_flash),
                       "total_ram_bytes": int(group.total_ram), "objects_count": len(group.objects),
                       "symbols_count": len(group.symbols)}
                      for group in sorted(components, key=lambda g: g.total_flash + g.total_ram, reverse=True)]
    listed_names = {str(row["name"]) for row in component_rows}
    attributed_bytes = {}
    attributed_objects = {}
    for row in symbol_rows:
        comp = str(row["component_name"])
        attributed_bytes[comp] = attributed_bytes.get(comp, 0) + int(row["size_bytes"])
        label = str(row["object_file"]) if row["object_file"] else (str(row["archive"]) if row["archive"]
                                                                    else "unknown_object")
        attributed_objects.setdefault(comp, set()).add(label)
    for comp, total in attributed_bytes.items():
        if comp in listed_names:
            continue
        component_rows.append({"name": comp, "total_flash_bytes": int(total), "total_ram_bytes": 0,
                               "objects_count": len(attributed_objects[comp]),
                               "symbols_count": sum(1 for r in symbol_rows if str(r["component_name"]) == comp)})
    component_rows.sort(key=lambda row: (int(row.get("total_flash_bytes", 0)) + int(row.get("total_ram_bytes", 0)),
                                         str(row.get("name", ""))), reverse=True)

    cap = limits["rows"]
    return {"by_component": component_rows[:cap], "by_object": object_rows[:cap], "by_symbol": symbol_rows[:cap],
            "treemap_hierarchy": treemap(component_tree, limits)[:cap]}


def diff_view(regressions, cap=LIMITS["rows"]):
    regions = regressions.get("regions")
    if not isinstance(regions, dict):
        regions = {}
    rows = []
    for region_name, payload in sorted(regions.items()):
        if not isinstance(payload, dict):
            continue
        rows.append({"region_name": region_name, "current_ratio": float(payload.get("current", 0.0)),
                     "baseline_ratio": float(payload.get("baseline", 0.0)),
                     "delta_ratio": float(payload.get("delta", 0.0))})
    impact = [{"name": str(row["region_name"]), "delta_ratio": row["delta_ratio"],
               "delta_percent": row["delta_ratio"] * 100.0, "current_ratio": row["current_ratio"],
               "baseline_ratio": row["baseline_ratio"],
               "direction": "growth" if row["delta_ratio"] >= 0 else "shrink",
               "abs_delta_ratio": abs(row["delta_ratio"])} for row in rows]
    ranked = sorted(impact, key=lambda r: (float(r["abs_delta_ratio"]), str(r["name"])), reverse=True)
    growth = sorted([r for r in ranked if float(r["delta_ratio"]) > 0],
                    key=lambda r: (float(r["delta_ratio"]), str(r["name"])), reverse=True)
    shrink = sorted([r for r in ranked if float(r["delta_ratio"]) < 0],
                    key=lambda r: (float(r["delta_ratio"]), str(r["name"])))
    return {"status": str(regressions.get("status", "not_requested")),
            "flash_delta_bytes": int(regressions.get("flash_delta_bytes", 0) or 0),
            "ram_delta_bytes": int(regressions.get("ram_delta_bytes", 0) or 0),
            "regions": rows, "impact_ranking": ranked[:cap], "top_growth": growth[:cap], "top_shrink": shrink[:cap]}


@pytest.fixture(scope="module")
def sample():
    """The sample firmware build with its section maps, as the contract entry point passes them."""
    build = sample_build(3000)
    section_map, section_to_region = section_maps(build.model)
    return SimpleNamespace(model=build.model, components=build.components, regressions=build.regressions,
                           maps={"section_map": section_map, "section_to_region": section_to_region})
