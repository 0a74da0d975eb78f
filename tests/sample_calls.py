"""Realistic calls of every function of the three modules, private ones included: (function,
args, kwargs) triples on the sample firmware build, the sample comparison and the sample
configuration (with one that has a problem in every section). The safety tests count references
around them and the hostile suites spoil what they read."""

import types

from korvane.analysis import tessary
from korvane.config import validator
from korvane.config.schema import KorvaneConfig
from korvane.diff import quellam
from sample_config import sample_config
from sample_firmware import sample_build, sample_diff_entries, sample_diff_payload, section_maps


def faulty_config():
    """A configuration the schema accepts with at least one problem for every validator."""
    data = sample_config(groups=4, partitions=4)
    data["inputs"] = {"elf": "http://ci/app.elf", "map": "//server/share/app.map"}
    data["reports"]["html"] = "smb://nas/report.html"
    data["budgets"]["flash"]["app"] = 1.5
    data["budgets"]["ram"]["heap"] = 0
    data["policies"].update(warn_on_large_bss_symbol_kb=0, warn_on_near_capacity_ratio=2, max_ram_growth_bytes=-1,
                            ota_slot_a_max_bytes=0, ota_warn_ratio=0, ota_source_regions=[])
    data["policies"]["partition_max_bytes"]["part_00"] = 0
    data["policies"]["cacheable_regions"].append("dtcm")
    data["policies"]["forbidden_component_regions"][" "] = []
    data["policies"]["suppress_categories"].append("nope")
    data["groups"]["empty"] = []
    data["telemetry"] = {"enabled": True}
    return data


def tessary_cases():
    sample = sample_build(120)
    model = sample.model
    section_map, section_to_region = section_maps(model)
    region = next(r for r in model.memory_regions if r.name == "FLASH")
    sections = [s for s in model.sections if s.execution_region == "FLASH"]
    section = next(s for s in sections if s.name == ".text")
    symbols_by_section = tessary._symbols_by_section(model.symbols)
    symbols = symbols_by_section[".text"]
    issues_by_entity = tessary._issues_by_entity(sample.issues)
    deltas = tessary._section_baseline_deltas(sample.regressions)
    layout_kwargs = dict(region=region, sections=sections, section_symbols=symbols_by_section,
                         issues_by_entity=issues_by_entity, section_baseline_deltas=deltas,
                         stack_heap_hints=model.stack_heap_hints, usage=sample.region_usage["FLASH"],
                         padding_bytes=12)
    layout = tessary._build_region_layout(**layout_kwargs)
    owners = tessary._owners_from_symbols(symbols)
    interval = tessary._Interval(start=10, end=40)
    flags = {"sankey_enabled": True, "relationship_graph_enabled": True}
    views = dict(model=model, section_map=section_map, section_to_region=section_to_region)
    return [
        (tessary._build_region_layout, (), layout_kwargs),
        (tessary._build_region_layout, (), {**layout_kwargs, "usage": None}),
        (tessary._build_region_render_hints, (), dict(region=layout, total_region_bytes=10**7, regions_count=4)),
        (tessary._clamp, (5.5, 1.0, 3.0), {}),
        (tessary._section_range_payload, (), dict(
            region_name="FLASH", section=section, section_start=section.vma, section_end=section.vma + section.size - 1,
            region_size=region.size, kind="section", role="text", symbols=symbols, issue_ids=["PAD-001"],
            baseline_delta=3904)),
        (tessary._section_panel_data, (), dict(section=section, symbols=symbols, owners=owners,
                                               issue_ids=["PAD-001"], baseline_delta=None)),
        (tessary._build_ownership_views, (), dict(symbols=model.symbols, section_map=section_map,
                                                  section_to_region=section_to_region, components=sample.components)),
        (tessary._build_diff_view, (sample.regressions,), {}),
        (tessary._normalize_feature_flags, (flags,), {}),
        (tessary._build_relationship_views, (), dict(views, components=sample.components, feature_flags=flags)),
        (tessary._build_sankey_view, (), views),
        (tessary._build_sankey_view, (), dict(views, model=types.SimpleNamespace(symbols=[]))),
        (tessary._build_relationship_graph_view, (), dict(model=model, section_to_region=section_to_region,
                                                          components=sample.components)),
        (tessary._section_kind, (".stack", "RAM"), dict(stack_hint_sections={".stack"}, heap_hint_sections=set())),
        (tessary._section_role, (".bss.net_buffers", "RAM"), {}),
        (tessary._contains_token, (".text.hal", (".rodata", ".text")), {}),
        (tessary._symbols_by_section, (model.symbols,), {}),
        (tessary._owners_from_symbols, (symbols,), {}),
        (tessary._issues_by_entity, (sample.issues,), {}),
        (tessary._policy_issue_index, (sample.issues,), {}),
        (tessary._section_baseline_deltas, (sample.regressions,), {}),
        (tessary._merge_issue_ids, (["b", "a"], ("c", "a"), {"d"}), {}),
        (tessary._free_intervals, (0, 1000, [tessary._Interval(start=5, end=9), tessary._Interval(start=100, end=200),
                                             tessary._Interval(start=150, end=400)]), {}),
        (tessary._clip_interval, (interval,), dict(lower=20, upper=30)),
        (tessary._synthetic_range_payload, (), dict(range_id="FLASH:free:10", kind="free", label="Free space",
                                                    start=10, end=99, region_size=4096, is_inter_section_gap=True)),
        (tessary._boundary_payload, ({0, 10, 99, 4095},), dict(region_start=0, region_end=4095)),
        (tessary._category_for_ownership, (), dict(region_name="RAM", section=section)),
        (type(interval).size.fget, (interval,), {}),
    ]


def quellam_cases():
    entries = sample_diff_entries()
    payload = sample_diff_payload(quellam.rank_top_regressions(entries), quellam.rank_top_reductions(entries))
    return [
        (quellam._render_comparison_card, (payload["current_build"], payload["baseline_build"]), {}),
        (quellam._safe_script_json, ([{"label": "symbol:</script>", "delta": 12.0}],), {}),
        (quellam._render_region_delta_strip, (payload["regions"],), {}),
        (quellam._render_diff_table_rows, (payload["top_regressions"],), {}),
        (quellam._render_diff_table_rows, ([],), {}),
        (quellam._build_diff_chart_entries, (payload["top_regressions"], payload["top_reductions"]), {}),
        (quellam._as_list, (payload["regions"],), {}),
        (quellam._as_mapping, ({1: "one", "two": 2},), {}),
        (quellam._as_number, (7,), {}),
    ]


def validator_cases():
    good = KorvaneConfig.from_dict(sample_config(groups=4, partitions=4))
    bad = KorvaneConfig.from_dict(faulty_config())
    issue = validator.ValidationIssue("policies.ota_warn_ratio", "value must be within (0, 1] when provided")
    cases = [
        (validator._is_mapping, ({"a": 1},), {}),
        (validator._validate_section_types, ({"inputs": [], "groups": "x", "policies": {}},), {}),
        (validator._validate_local_path, ("http://ci/app.elf", "inputs.elf"), {}),
        (issue.render, (), {}),
        (validator.ConfigValidationError, ([issue, issue],), {}),
    ]
    for name in ("_validate_inputs_presence", "_validate_budgets", "_validate_policies", "_validate_groups",
                 "_validate_local_only_paths", "_validate_telemetry"):
        cases += [(getattr(validator, name), (good,), {}), (getattr(validator, name), (bad,), {})]
    return cases


def public_cases():
    """The public functions of the three modules on the samples."""
    sample = sample_build(120)
    both = {"sankey_enabled": True, "relationship_graph_enabled": True}
    entries = sample_diff_entries()
    payload = sample_diff_payload(quellam.rank_top_regressions(entries), quellam.rank_top_reductions(entries))
    output_paths = {"html": "reports/diff.html", "json": "reports/diff.json", "csv": None}
    return [
        (tessary.build_visualization_contract, (sample.model,), sample.contract_kwargs(both)),
        (quellam.rank_top_regressions, (entries,), {"limit": 5}),
        (quellam.rank_top_reductions, (entries,), {}),
        (quellam.added_large_symbols, (entries,), {"min_size_bytes": 1000}),
        (quellam.render_diff_console_summary, (payload,), {"output_paths": output_paths}),
        (quellam.render_diff_html, (payload,), {}),
        (validator.validate_config_dict, (sample_config(groups=4, partitions=4),), {}),
        (validator.validate_config_dict, (faulty_config(),), {}),
        (validator.validate_or_raise, (faulty_config(),), {}),
    ]
