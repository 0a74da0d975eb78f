"""A plain Python model of the sankey and relationship graph views, used as an oracle.

It is written for clarity, not speed, straight from the behaviour the views promise; the tests
compare the module's views with it on realistic sample builds. The limits are read from the
module, so a test that rebinds them changes both sides.
"""

from attribution_model import component_by_object, object_key

from korvane.analysis import tessary


def _node(node_id, display_name, kind, value):
    return {"id": node_id, "name": node_id, "display_name": display_name, "kind": kind, "value_bytes": value}


def sankey_view(*, model, section_map, section_to_region):
    input_bytes, output_bytes, region_bytes, pair_io, pair_or = {}, {}, {}, {}, {}

    def add(input_name, output_name, region_name, size):
        pair_io[(input_name, output_name)] = pair_io.get((input_name, output_name), 0) + size
        pair_or[(output_name, region_name)] = pair_or.get((output_name, region_name), 0) + size
        input_bytes[input_name] = input_bytes.get(input_name, 0) + size
        output_bytes[output_name] = output_bytes.get(output_name, 0) + size
        region_bytes[region_name] = region_bytes.get(region_name, 0) + size

    basis = "symbols"
    for symbol in model.symbols:
        size = max(int(symbol.size), 0)
        if not size:
            continue
        section = (symbol.section_name or "").strip()
        if not section:
            continue
        region = section_to_region.get(section, "").strip() or "UNASSIGNED_REGION"
        add(section, section, region, size)
    if not pair_io and not pair_or:
        basis = "sections"
        for placement in sorted(section_map.values(), key=lambda p: (p.name, p.vma)):
            size = max(int(placement.size), 0)
            if not size:
                continue
            output_name = placement.name.strip() or "unnamed-output-section"
            input_name = (placement.load_region or placement.name or "unknown-input-section").strip()
            region = (placement.execution_region or "").strip() or "UNASSIGNED_REGION"
            add(input_name, output_name, region, size)

    def top(totals, cap):
        ranked = sorted(totals.items(), key=lambda item: (item[1], item[0]), reverse=True)
        return {name for name, _ in ranked[:cap]}

    top_inputs = top(input_bytes, tessary._MAX_SANKEY_INPUT_NODES)
    top_outputs = top(output_bytes, tessary._MAX_SANKEY_OUTPUT_NODES)
    links = []
    for (i, o), total in pair_io.items():
        if i in top_inputs and o in top_outputs:
            links.append({"source": f"input::{i}", "target": f"output::{o}", "value": total, "value_bytes": total,
                          "value_kib": total / 1024, "kind": "input_to_output"})
    for (o, r), total in pair_or.items():
        if o in top_outputs:
            links.append({"source": f"output::{o}", "target": f"region::{r}", "value": total, "value_bytes": total,
                          "value_kib": total / 1024, "kind": "output_to_region"})
    links.sort(key=lambda link: (int(link["value_bytes"]), str(link["source"]), str(link["target"])), reverse=True)
    links_count = len(links)
    links = links[:tessary._MAX_SANKEY_LINKS]
    linked = {str(link["source"]) for link in links} | {str(link["target"]) for link in links}

    nodes = []
    for totals, prefix, kind in ((input_bytes, "input::", "input_section"), (output_bytes, "output::", "output_section"),
                                 (region_bytes, "region::", "memory_region")):
        for name, total in totals.items():
            if f"{prefix}{name}" in linked:
                nodes.append(_node(f"{prefix}{name}", name, kind, int(total)))
    kind_order = {"input_section": 0, "output_section": 1, "memory_region": 2}
    nodes.sort(key=lambda n: (kind_order[n["kind"]], int(n["value_bytes"]), str(n["display_name"])))
    truncated = (len(input_bytes) > tessary._MAX_SANKEY_INPUT_NODES
                 or len(output_bytes) > tessary._MAX_SANKEY_OUTPUT_NODES
                 or links_count > tessary._MAX_SANKEY_LINKS)
    return {
        "nodes": nodes,
        "links": links,
        "source_basis": basis,
        "truncated": truncated,
        "stats": {"inputs_count": len(input_bytes), "outputs_count": len(output_bytes),
                  "regions_count": len(region_bytes), "links_count": links_count,
                  "rendered_nodes_count": len(nodes), "rendered_links_count": len(links)},
    }


def graph_view(*, model, section_to_region, components):
    owners = component_by_object(components)
    object_bytes, object_region_bytes, symbols_by_object = {}, {}, {}
    for symbol in model.symbols:
        size = max(int(symbol.size), 0)
        if not size:
            continue
        obj = object_key(symbol)
        object_bytes[obj] = object_bytes.get(obj, 0) + size
        section = (symbol.section_name or "").strip()
        region = section_to_region.get(section, "").strip() or "UNASSIGNED_REGION"
        regions = object_region_bytes.setdefault(obj, {})
        regions[region] = regions.get(region, 0) + size
        symbols_by_object.setdefault(obj, []).append(symbol)

    ranked_objects = sorted(object_bytes.items(), key=lambda item: (item[1], item[0]), reverse=True)
    selected_objects = [name for name, _ in ranked_objects[:tessary._MAX_GRAPH_OBJECT_NODES]]
    component_bytes = {}
    for obj in selected_objects:
        component = owners.get(obj, "Unassigned")
        component_bytes[component] = component_bytes.get(component, 0) + int(object_bytes[obj])
    ranked_components = sorted(component_bytes.items(), key=lambda item: (item[1], item[0]), reverse=True)
    selected_components = {name for name, _ in ranked_components[:tessary._MAX_GRAPH_COMPONENT_NODES]}

    candidates = [(obj, symbol) for obj in selected_objects for symbol in symbols_by_object[obj]]
    candidates.sort(key=lambda pair: (int(pair[1].size), pair[0], pair[1].demangled_name or pair[1].name), reverse=True)
    selected_symbols = candidates[:tessary._MAX_GRAPH_SYMBOL_NODES]

    nodes_by_id = {}

    def upsert_node(*, node_id, display_name, kind, value_bytes):
        if node_id not in nodes_by_id:
            nodes_by_id[node_id] = _node(node_id, display_name, kind, int(value_bytes))
        else:
            node = nodes_by_id[node_id]
            node["value_bytes"] = max(int(node.get("value_bytes", 0)), int(value_bytes))

    links = []
    for obj in selected_objects:
        total = int(object_bytes[obj])
        component = owners.get(obj, "Unassigned")
        if component not in selected_components:
            component = "Unassigned"
            selected_components.add("Unassigned")
        object_id, component_id = f"object::{obj}", f"component::{component}"
        upsert_node(node_id=component_id, display_name=component, kind="component",
                    value_bytes=int(component_bytes.get(component, total)))
        upsert_node(node_id=object_id, display_name=obj, kind="object", value_bytes=total)
        links.append({"source": component_id, "target": object_id, "value": total, "value_bytes": total,
                      "kind": "component_to_object"})
        for region, region_total in sorted(object_region_bytes[obj].items(), key=lambda item: (item[1], item[0]),
                                           reverse=True):
            upsert_node(node_id=f"region::{region}", display_name=region, kind="memory_region",
                        value_bytes=region_total)
            links.append({"source": object_id, "target": f"region::{region}", "value": int(region_total),
                          "value_bytes": int(region_total), "kind": "object_to_region"})
    for position, (obj, symbol) in enumerate(selected_symbols):
        size = max(int(symbol.size), 0)
        name = (symbol.demangled_name or symbol.name or "unnamed_symbol").strip()
        symbol_id = f"symbol::{obj}::{name}::{position}"
        upsert_node(node_id=symbol_id, display_name=name, kind="symbol", value_bytes=size)
        links.append({"source": f"object::{obj}", "target": symbol_id, "value": size, "value_bytes": size,
                      "kind": "object_to_symbol"})

    links.sort(key=lambda link: (int(link.get("value_bytes", 0)), str(link.get("source", "")),
                                 str(link.get("target", ""))), reverse=True)
    links_count = len(links)
    rendered_links = links[:tessary._MAX_GRAPH_LINKS]
    referenced = {str(link["source"]) for link in rendered_links} | {str(link["target"]) for link in rendered_links}
    kind_order = {"component": 0, "object": 1, "memory_region": 2, "symbol": 3}
    nodes = [node for node_id, node in nodes_by_id.items() if node_id in referenced]
    nodes.sort(key=lambda n: (kind_order.get(n["kind"], 99), -int(n["value_bytes"]), str(n["display_name"])))
    truncated = (len(ranked_objects) > tessary._MAX_GRAPH_OBJECT_NODES
                 or len(selected_symbols) >= tessary._MAX_GRAPH_SYMBOL_NODES
                 or links_count > tessary._MAX_GRAPH_LINKS)
    return {
        "nodes": nodes,
        "links": rendered_links,
        "truncated": truncated,
        "stats": {"objects_count": len(ranked_objects), "components_count": len(component_bytes),
                  "symbols_count": len(selected_symbols), "links_count": links_count,
                  "rendered_nodes_count": len(nodes), "rendered_links_count": len(rendered_links)},
    }


def section_maps(sections):
    """The section map and the section-to-region map, built from the sections as the contract does."""
    section_map = {}
    for section in sections:
        section_map[section.name] = section
    section_to_region = {}
    for section in sections:
        if section.name.strip():
            section_to_region[section.name] = (section.execution_region or "").strip()
    return section_map, section_to_region
