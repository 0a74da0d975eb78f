"""The sample firmware: two builds laid out consistently, and every figure derived from them agrees
with the others, in the contract, the diff payload, the page and the console summary."""

from collections import defaultdict

import pytest
from sample_firmware import GROWTH_LIMITS, REGION_BUDGETS, sample_build

from korvane.analysis import tessary
from korvane.diff import quellam


@pytest.fixture(scope="module", params=[300, 3000, 30000])
def build(request):
    return sample_build(request.param)


@pytest.fixture(scope="module")
def contract(build):
    return tessary.build_visualization_contract(build.model, **build.contract_kwargs())


def used_bytes(model):
    used = {r.name: 0 for r in model.memory_regions}
    for s in model.sections:
        if s.execution_region in used:
            used[s.execution_region] += s.size
    return used


def totals(model, used):
    """Flash and RAM bytes: the used bytes of the flash regions and of the RAM regions."""
    return tuple(sum(used[r.name] for r in model.memory_regions if r.category.value == kind) for kind in ("flash", "ram"))


def test_both_builds_are_laid_out_consistently(build):
    assert [(s.name, s.vma, s.size) for s in build.baseline.sections] == \
        [(s.name, s.vma, s.size) for s in build.baseline_sections]
    for model in (build.model, build.baseline):
        sections = {s.name: s for s in model.sections}
        for region in model.memory_regions:
            spans = sorted((s.vma, s.vma + s.size) for s in model.sections if s.execution_region == region.name)
            assert all(end <= start for (_, end), (start, _) in zip(spans, spans[1:]))
            assert all(region.start_address <= start and end <= region.end_address + 1 for start, end in spans)
        named = defaultdict(int)
        for symbol in model.symbols:
            if symbol.section_name:
                section = sections[symbol.section_name]
                named[section.name] += symbol.size
                if symbol.address is not None:
                    assert section.vma <= symbol.address <= symbol.address + symbol.size <= section.vma + section.size
        assert all(size <= sections[name].size for name, size in named.items())
        assert all(s.size == 0 for s in model.symbols if s.section_name in (".heap", ".stack"))


def test_usage_comparison_and_issues_follow_from_the_builds(build, contract):
    model = build.model
    used, base_used = used_bytes(model), used_bytes(build.baseline)
    for layout in contract["regions"]:
        name, size = layout["name"], layout["size_bytes"]
        free_rows = sum(r["end_address"] - r["start_address"] + 1 for r in layout["ranges"] if r["kind"] == "free")
        assert (layout["used_bytes"], layout["free_bytes"], layout["overflow_bytes"]) == (used[name], free_rows, 0)
        assert layout["utilization_ratio"] == used[name] / size
        assert layout["stats"]["padding_bytes"] == sum(s.padding_before + s.padding_after for s in model.sections
                                                      if s.execution_region == name)

    flash, ram = totals(model, used)
    base_flash, base_ram = totals(model, base_used)
    diff = contract["diff"]
    assert (diff["status"], diff["flash_delta_bytes"], diff["ram_delta_bytes"]) == \
        ("ok", flash - base_flash, ram - base_ram)
    sizes = {r.name: r.size for r in model.memory_regions}
    assert {row["region_name"]: (row["current_ratio"], row["baseline_ratio"]) for row in diff["regions"]} == \
        {name: (used[name] / size, base_used[name] / size) for name, size in sizes.items()}

    issues = {issue.id: issue for issue in build.issues}
    over_budget = [name for name, budget in REGION_BUDGETS.items() if used[name] / sizes[name] > budget]
    budget_issues = [issue for issue in build.issues if issue.category.value == "budget"]
    assert [issue.affected_entities for issue in budget_issues] == [[name] for name in over_budget]
    for issue, name in zip(budget_issues, over_budget):
        assert f"uses {used[name]:,} of {sizes[name]:,} B ({used[name] / sizes[name]:.1%})" in issue.description
    growth = [(kind, delta) for kind, delta in (("flash", flash - base_flash), ("RAM", ram - base_ram))
              if delta > GROWTH_LIMITS[kind.lower()]]
    growth_issues = [issue for issue in build.issues if issue.category.value == "regression"]
    assert len(growth_issues) == len(growth)
    for issue, (kind, delta) in zip(growth_issues, growth):
        assert f"uses {delta:,} B more {kind} than its baseline" in issue.description
    padding = contract["regions"][0]["stats"]["padding_bytes"]
    assert contract["regions"][0]["name"] == "FLASH" and f"{padding:,} B of FLASH" in issues["PAD-001"].description


def test_the_diff_report_agrees_with_the_contract(build, contract):
    entries = build.diff_entries()
    payload = build.diff_payload()
    layouts = {layout["name"]: layout for layout in contract["regions"]}
    base_used = used_bytes(build.baseline)

    # Regions in use, in bytes: the contract's figures now, the baseline's before.
    assert [row["name"] for row in payload["regions"]] == [r.name for r in build.model.memory_regions
                                                           if layouts[r.name]["used_bytes"] or base_used[r.name]]
    for row in payload["regions"]:
        assert (row["kind"], row["current"], row["baseline"]) == \
            ("region", layouts[row["name"]]["used_bytes"], base_used[row["name"]])
        assert row["delta"] == row["current"] - row["baseline"]
    flash = sum(r["current"] for r in payload["regions"] if layouts[r["name"]]["category"] == "flash")
    base_flash = sum(r["baseline"] for r in payload["regions"] if layouts[r["name"]]["category"] == "flash")
    ram = sum(r["current"] for r in payload["regions"] if layouts[r["name"]]["category"] == "ram")
    base_ram = sum(r["baseline"] for r in payload["regions"] if layouts[r["name"]]["category"] == "ram")
    current, baseline = payload["current_build"], payload["baseline_build"]
    assert (current["total_flash"], current["total_ram"], baseline["total_flash"], baseline["total_ram"]) == \
        (flash, ram, base_flash, base_ram)
    assert (payload["flash_delta_bytes"], payload["ram_delta_bytes"]) == \
        (contract["diff"]["flash_delta_bytes"], contract["diff"]["ram_delta_bytes"]) == (flash - base_flash, ram - base_ram)

    # A region changes by its sections, a section by its named symbols.
    section_rows = payload["sections"]
    for name, layout in layouts.items():
        assert sum(s["delta"] for s in section_rows if s["region"] == name) == layout["used_bytes"] - base_used[name]
    symbol_deltas = defaultdict(int)
    for s in payload["symbols"]:
        assert s["delta"] == s["current"] - s["baseline"]
        symbol_deltas[s["section"]] += s["delta"]
    sizes = {s.name: s.size for s in build.model.sections}
    for s in section_rows:
        assert (s["current"], s["delta"]) == (sizes[s["name"]], s["current"] - s["baseline"])
        assert symbol_deltas[s["name"]] == s["delta"]
    ranges = {r["section_name"]: r for layout in layouts.values() for r in layout["ranges"] if not r["is_synthetic"]}
    assert {s["name"]: s["delta"] for s in section_rows} == \
        {name: r["baseline_delta_bytes"] for name, r in ranges.items() if r["baseline_delta_bytes"]}
    assert payload["top_regressions"] == quellam.rank_top_regressions(entries)
    assert payload["top_reductions"] == quellam.rank_top_reductions(entries)
    # A component changes by the symbols of its object files, in flash or in RAM by their region.
    objects = {s.name: s.object_file for model in (build.baseline, build.model) for s in model.symbols}
    component_of = {obj: c.name for c in build.components if c.name.strip() for obj in c.objects}
    category = {s.name: layouts[s.execution_region]["category"] for s in build.model.sections
                if s.execution_region in layouts}
    expected = {}
    for s in payload["symbols"]:
        component = component_of.get(objects[s["name"]])
        if component:
            row = expected.setdefault(component, {"name": component, "flash_delta": 0, "ram_delta": 0})
            row[f"{category[s['section']]}_delta"] += s["delta"]
    assert payload["components"] == [expected[c.name] for c in build.components if c.name in expected]

    # The page and the summary show those figures.
    page = quellam.render_diff_html(payload)
    for label, delta in (("Flash", flash - base_flash), ("RAM", ram - base_ram)):
        assert f"{label} delta: {delta:+,} B" in page
    for row in payload["regions"]:
        assert f"{row['current']:,} B vs {row['baseline']:,} B baseline" in page
    for label, value in (("Total FLASH", flash), ("Total RAM", ram), ("Total FLASH", base_flash)):
        assert f'{label}</span><span class="kv-diff-meta-value is-mono">{value:,} B' in page
    summary = quellam.render_diff_console_summary(payload).split("\n")
    assert summary[4:6] == [f"Flash delta: {flash - base_flash} B", f"RAM delta: {ram - base_ram} B"]
