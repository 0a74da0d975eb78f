"""build_visualization_contract: its arguments, the maps it builds, region order and assembly.

The callees are replaced by recording fakes (the module looks them up by name at each call), so
these tests see exactly what the entry point passes on and stores.
"""

from types import SimpleNamespace

import pytest

from korvane.analysis import tessary
from korvane.domain import MemoryRegion, SectionPlacement
from korvane.toolchains.base import NormalizedBuildModel

CALLEES = ["_normalize_feature_flags", "_symbols_by_section", "_issues_by_entity", "_section_baseline_deltas",
           "_build_region_layout", "_build_region_render_hints", "_build_ownership_views", "_build_diff_view",
           "_build_relationship_views", "_policy_issue_index"]

NOTES = [
    "All ranges are normalized for renderer consumption.",
    "Address values are absolute and toolchain-agnostic after normalization.",
    "Detailed attribution is included on section ranges for side-panel drilldown.",
]


class Recorder:
    """Replaces every callee; each call is recorded with its positional values and keywords."""

    def __init__(self, monkeypatch):
        self.calls = []
        self.results = {}
        for name in CALLEES:
            monkeypatch.setattr(tessary, name, self._fake(name))

    def _fake(self, name):
        def fake(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            if name == "_build_region_layout" and name not in self.results:
                region = kwargs["region"]
                return {"id": region.name, "size_bytes": region.size, "sections": kwargs["sections"]}
            result = self.results.get(name, {"from": name})
            return result(*args, **kwargs) if callable(result) else result
        return fake

    def of(self, name):
        return [(args, kwargs) for callee, args, kwargs in self.calls if callee == name]


@pytest.fixture
def rec(monkeypatch):
    return Recorder(monkeypatch)


def region(name, start, end, size=None):
    return MemoryRegion(name, start, end, end - start + 1 if size is None else size)


def build(model, **overrides):
    kwargs = dict(region_usage={}, padding_waste=SimpleNamespace(by_region={}), components=[], issues=[],
                  regressions={})
    kwargs.update(overrides)
    return tessary.build_visualization_contract(model, **kwargs)


def test_contract_shape_and_stored_values(rec):
    model = NormalizedBuildModel(memory_regions=[region("FLASH", 0, 99)])
    contract = build(model, features={"sankey_enabled": True})
    assert list(contract) == ["schema_version", "address_units", "address_format", "features", "regions",
                              "ownership", "diff", "relationships", "policy_issue_index", "notes"]
    assert contract["schema_version"] == "viz-1.0.0"
    assert (contract["address_units"], contract["address_format"]) == ("bytes", "hex")
    assert contract["notes"] == NOTES
    # Values are stored as the callees return them.
    assert contract["features"] == {"from": "_normalize_feature_flags"}
    assert contract["ownership"] == {"from": "_build_ownership_views"}
    assert contract["diff"] == {"from": "_build_diff_view"}
    assert contract["relationships"] == {"from": "_build_relationship_views"}
    assert contract["policy_issue_index"] == {"from": "_policy_issue_index"}
    assert contract["regions"][0]["render_hints"] == {"from": "_build_region_render_hints"}
    assert list(contract["regions"][0])[-1] == "render_hints"


def test_calls_in_order_with_their_keywords(rec):
    flags = {"flags": True}
    rec.results["_normalize_feature_flags"] = flags
    model = NormalizedBuildModel(memory_regions=[region("FLASH", 0, 99)], stack_heap_hints={"h": 1})
    components, issues, regressions = [], [], {}
    build(model, components=components, issues=issues, regressions=regressions, features="on")
    assert [name for name, _, _ in rec.calls] == [
        "_normalize_feature_flags", "_symbols_by_section", "_issues_by_entity", "_section_baseline_deltas",
        "_build_region_layout", "_build_region_render_hints", "_build_ownership_views", "_build_diff_view",
        "_build_relationship_views", "_policy_issue_index"]
    assert rec.of("_normalize_feature_flags") == [(("on",), {})]
    assert rec.of("_symbols_by_section")[0][0][0] is model.symbols
    assert rec.of("_issues_by_entity")[0][0][0] is issues
    assert rec.of("_section_baseline_deltas")[0][0][0] is regressions
    assert rec.of("_build_diff_view")[0][0][0] is regressions
    assert rec.of("_policy_issue_index")[0][0][0] is issues
    (_, layout_kwargs), = rec.of("_build_region_layout")
    assert list(layout_kwargs) == ["region", "sections", "section_symbols", "issues_by_entity",
                                   "section_baseline_deltas", "stack_heap_hints", "usage", "padding_bytes"]
    assert layout_kwargs["section_symbols"] == {"from": "_symbols_by_section"}
    assert layout_kwargs["stack_heap_hints"] is model.stack_heap_hints
    (_, hint_kwargs), = rec.of("_build_region_render_hints")
    assert list(hint_kwargs) == ["region", "total_region_bytes", "regions_count"]
    (_, own_kwargs), = rec.of("_build_ownership_views")
    assert list(own_kwargs) == ["symbols", "section_map", "section_to_region", "components"]
    assert own_kwargs["symbols"] is model.symbols and own_kwargs["components"] is components
    (_, rel_kwargs), = rec.of("_build_relationship_views")
    assert list(rel_kwargs) == ["model", "section_map", "section_to_region", "components", "feature_flags"]
    assert rel_kwargs["feature_flags"] is flags and rel_kwargs["model"] is model


def test_section_maps(rec):
    sections = [
        SectionPlacement(".text", 0, 16, execution_region="FLASH"),
        SectionPlacement(".data", 16, 8, execution_region=" RAM "),
        SectionPlacement("   ", 24, 4, execution_region="FLASH"),
        SectionPlacement(".bss", 28, 4, execution_region=None),
        SectionPlacement(".text", 32, 4, execution_region="ITCM"),
        SectionPlacement(" .pad ", 36, 4, execution_region=""),
    ]
    build(NormalizedBuildModel(sections=sections))
    (_, kwargs), = rec.of("_build_ownership_views")
    section_map, section_to_region = kwargs["section_map"], kwargs["section_to_region"]
    # A repeated name keeps its first position and the value of its last occurrence.
    assert list(section_map) == [".text", ".data", "   ", ".bss", " .pad "]
    assert section_map[".text"] is sections[4]
    assert section_to_region == {".text": "ITCM", ".data": "RAM", ".bss": "", " .pad ": ""}
    assert list(section_to_region) == [".text", ".data", ".bss", " .pad "]
    (_, rel_kwargs), = rec.of("_build_relationship_views")
    assert rel_kwargs["section_map"] is section_map and rel_kwargs["section_to_region"] is section_to_region


def test_region_order_and_region_sections(rec):
    sections = [
        SectionPlacement(".a", 0, 1, execution_region="B"),
        SectionPlacement(".b", 0, 1, execution_region=" B"),
        SectionPlacement(".c", 0, 1, execution_region=None),
        SectionPlacement(".d", 0, 1, execution_region="B"),
    ]
    first_x, second_x = region("X", 0, 9), region("X", 0, 9)
    regions = [region("RAM", 100, 199), region("B", 0, 9), first_x, region("", 0, 9), second_x,
               region("A", 0, 5)]
    contract = build(NormalizedBuildModel(sections=sections, memory_regions=regions))
    assert [layout["id"] for layout in contract["regions"]] == ["A", "", "B", "X", "X", "RAM"]
    laid_out = [kwargs["region"] for _, kwargs in rec.of("_build_region_layout")]
    assert laid_out[3] is first_x and laid_out[4] is second_x
    by_name = {kwargs["region"].name: [s.name for s in kwargs["sections"]]
               for _, kwargs in rec.of("_build_region_layout")}
    # Exact equality with the unstripped execution region; a null one joins only a region named "".
    assert by_name["B"] == [".a", ".d"]
    assert by_name[""] == [".c"]
    assert by_name["A"] == []


def test_usage_padding_and_render_hint_inputs(rec):
    regions = [region("FLASH", 0, 99, size=100), region("RAM", 200, 299, size=7.9), region("NEG", 300, 399, size=-5)]
    usage = {"FLASH": object()}
    padding = SimpleNamespace(by_region={"RAM": 12})
    contract = build(NormalizedBuildModel(memory_regions=regions), region_usage=usage, padding_waste=padding)
    layouts = {kwargs["region"].name: kwargs for _, kwargs in rec.of("_build_region_layout")}
    assert layouts["FLASH"]["usage"] is usage["FLASH"]
    assert layouts["RAM"]["usage"] is None
    assert layouts["RAM"]["padding_bytes"] == 12 and layouts["FLASH"]["padding_bytes"] == 0
    # Sizes enter the total in their integer form, each floored at 0: 100 + 7 + 0.
    hints = [kwargs for _, kwargs in rec.of("_build_region_render_hints")]
    assert [h["total_region_bytes"] for h in hints] == [107] * 3
    assert [h["regions_count"] for h in hints] == [3] * 3
    assert [h["region"] for h in hints] == contract["regions"]


def test_no_regions_still_builds_every_view(rec):
    contract = build(NormalizedBuildModel(), region_usage=None, padding_waste=None)
    assert contract["regions"] == []
    assert rec.of("_build_region_render_hints") == []
    assert contract["ownership"] == {"from": "_build_ownership_views"}
    assert contract["policy_issue_index"] == {"from": "_policy_issue_index"}


@pytest.mark.parametrize(
    "overrides, error",
    [
        ({"region_usage": None}, AttributeError),
        ({"padding_waste": None}, AttributeError),
    ],
)
def test_null_usage_or_padding_fails_only_with_regions(rec, overrides, error):
    with pytest.raises(error):
        build(NormalizedBuildModel(memory_regions=[region("FLASH", 0, 9)]), **overrides)


def test_broken_inputs_surface_as_host_errors(rec):
    with pytest.raises(AttributeError):
        build(NormalizedBuildModel(sections=[SectionPlacement(5, 0, 1)]))
    with pytest.raises(TypeError):
        build(NormalizedBuildModel(memory_regions=[region("A", 0, 9), region("B", None, 9, size=10)]))
    # Names are compared only when start and end addresses are equal.
    with pytest.raises(TypeError):
        build(NormalizedBuildModel(memory_regions=[region("A", 0, 9), region(None, 0, 9)]))
    rec.results["_build_region_layout"] = {"size_bytes": "many"}
    with pytest.raises(ValueError):
        build(NormalizedBuildModel(memory_regions=[region("A", 0, 9)]))


def test_schema_version_is_read_at_assembly(rec, monkeypatch):
    def policy_index(issues):
        tessary.VISUALIZATION_SCHEMA_VERSION = "changed-later"
        return {}

    monkeypatch.setattr(tessary, "VISUALIZATION_SCHEMA_VERSION", "viz-2")
    rec.results["_policy_issue_index"] = policy_index
    assert build(NormalizedBuildModel())["schema_version"] == "viz-2"
    assert build(NormalizedBuildModel())["schema_version"] == "changed-later"


def test_arguments_are_not_changed(rec):
    sections = [SectionPlacement(".text", 0, 16, execution_region="FLASH")]
    regions = [region("RAM", 100, 199), region("FLASH", 0, 99)]
    model = NormalizedBuildModel(sections=list(sections), memory_regions=list(regions))
    build(model)
    assert model.sections == sections and model.memory_regions == regions
