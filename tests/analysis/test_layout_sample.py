"""The region layouts of the sample firmware build, with the module's own helpers and indexes."""

import pytest
from sample_firmware import sample_build

from korvane.analysis import tessary


def region_layouts(build):
    """Every region layout of the model, made as the contract entry point makes them."""
    model = build.model
    section_symbols = tessary._symbols_by_section(model.symbols)
    issues_by_entity = tessary._issues_by_entity(build.issues)
    deltas = tessary._section_baseline_deltas(build.regressions)
    layouts = {}
    for region in sorted(model.memory_regions, key=lambda r: (r.start_address, r.end_address, r.name)):
        layouts[region.name] = tessary._build_region_layout(
            region=region, sections=[s for s in model.sections if (s.execution_region or "") == region.name],
            section_symbols=section_symbols, issues_by_entity=issues_by_entity, section_baseline_deltas=deltas,
            stack_heap_hints=model.stack_heap_hints, usage=build.region_usage.get(region.name),
            padding_bytes=build.padding_waste.by_region.get(region.name, 0))
    return layouts


@pytest.fixture(scope="module")
def sample():
    build = sample_build(3000)
    return build, region_layouts(build)


def test_every_region_is_covered_exactly_by_its_sections_and_free_rows(sample):
    build, layouts = sample
    assert list(layouts) == ["FLASH", "CCMRAM", "RAM", "BACKUP_SRAM"]
    for region in build.model.memory_regions:
        layout = layouts[region.name]
        sections = [s for s in build.model.sections if s.execution_region == region.name]
        ranges = layout["ranges"]
        assert layout["range_count"] == len(ranges)
        assert [(r["start_address"], r["end_address"], r["id"]) for r in ranges] == \
            sorted((r["start_address"], r["end_address"], r["id"]) for r in ranges)
        section_rows = [r for r in ranges if not r["is_synthetic"]]
        assert sorted(r["section_name"] for r in section_rows) == sorted(s.name for s in sections)
        assert layout["stats"]["sections_count"] == len(sections)
        padding = sum((s.padding_before > 0) + (s.padding_after > 0) for s in sections)
        assert sum(r["kind"] == "padding" for r in ranges) == padding

        # Clipped sections and free rows tile the region; no free row overlaps a section.
        clipped = [(max(s.vma, region.start_address), min(s.vma + s.size - 1, region.end_address))
                   for s in sections if s.size > 0]
        spans = [(start, end) for start, end in clipped if start <= end]
        free = [(r["start_address"], r["end_address"], r["is_inter_section_gap"]) for r in ranges
                if r["kind"] == "free"]
        assert layout["stats"]["free_ranges_count"] == len(free)
        cursor = region.start_address
        for start, end in sorted(spans + [(start, end) for start, end, _ in free]):
            assert start <= cursor
            cursor = max(cursor, end + 1)
        assert cursor == region.end_address + 1
        assert not any(s <= fe and e >= fs for fs, fe, _ in free for s, e in spans)
        # A gap between two sections is flagged; the head and tail of the region are not.
        for start, end, gap in free:
            before = any(e < start for _, e in spans)
            after = any(s > end for s, _ in spans)
            assert gap == (before and after)


def test_sample_rows_carry_kind_role_issues_and_deltas(sample):
    build, layouts = sample
    rows = {r["id"].split(":")[1]: r for layout in layouts.values() for r in layout["ranges"]
            if not r["is_synthetic"]}
    assert {name: (rows[name]["kind"], rows[name]["role"]) for name in
            (".isr_vector", ".text", ".rodata", ".secure_keys", ".bss", ".heap", ".stack", "RESERVED_DMA",
             ".ARM.exidx")} == {
        ".isr_vector": ("section", "vectors"), ".text": ("section", "text"), ".rodata": ("section", "rodata"),
        ".secure_keys": ("protected", None), ".bss": ("section", "bss"), ".heap": ("heap", "heap"),
        ".stack": ("stack", "stack"), "RESERVED_DMA": ("reserved", None), ".ARM.exidx": ("section", None)}
    # Section issues, merged with those of the section's region.
    assert rows[".text"]["policy_issue_ids"] == ["PAD-001", "POL-002", "REG-001"]
    assert rows[".text.startup"]["policy_issue_ids"] == ["POL-002", "REG-001"]
    assert rows["RESERVED_DMA"]["policy_issue_ids"] == ["POL-001"]
    assert rows[".data"]["policy_issue_ids"] == ["BUD-001"]
    assert {name: rows[name]["baseline_delta_bytes"] for name in (".text", ".bss", ".rodata", ".heap")} == \
        {".text": -707, ".bss": -2505, ".rodata": 333, ".heap": 0}
    # Every section of the current build has a baseline: its delta is the change of its size.
    baseline = {s.name: s.size for s in build.baseline_sections}
    for name, row in rows.items():
        assert row["panel"]["baseline"] == {"delta_bytes": row["size_bytes"] - baseline[name], "status": "available"}
        assert type(row["baseline_delta_bytes"]) is int
    assert ".debug_trace" not in rows

    text_symbols = sorted((s for s in build.model.symbols if (s.section_name or "").strip() == ".text"),
                          key=lambda s: (-s.size, s.address or 0, s.name))
    assert [t["name"] for t in rows[".text"]["top_symbols"]] == \
        [s.demangled_name or s.name for s in text_symbols[:24]]
    assert rows[".text"]["owners"]["objects"] == sorted({s.object_file for s in text_symbols if s.object_file})[:24]


def test_sample_statistics(sample):
    build, layouts = sample
    ram, ccm, backup = layouts["RAM"], layouts["CCMRAM"], layouts["BACKUP_SRAM"]
    sizes = {s.name: s.size for s in build.model.sections}
    assert (ram["stats"]["stack_bytes"], ram["stats"]["heap_bytes"]) == (sizes[".stack"], sizes[".heap"])
    assert layouts["FLASH"]["stats"]["protected_bytes"] == sizes[".secure_keys"]
    assert ccm["stats"]["reserved_bytes"] == 0
    assert ram["stats"]["padding_bytes"] == build.padding_waste.by_region["RAM"]
    usage = build.region_usage["RAM"]
    assert (ram["used_bytes"], ram["free_bytes"], ram["utilization_ratio"]) == \
        (usage.used_bytes, usage.free_bytes, usage.utilization_ratio)
    # The backup SRAM has no usage entry and no sections: its figures come from its one free row.
    assert [(r["kind"], r["label"]) for r in backup["ranges"]] == [("free", "Free space")]
    assert (backup["used_bytes"], backup["free_bytes"], backup["utilization_ratio"], backup["overflow_bytes"]) == \
        (0, 0x1000, 0.0, 0)
    assert backup["density_score"] == 1.0
