"""The contract entry point and its small builders compared with the plain Python model on generated inputs."""

from collections import OrderedDict
from collections.abc import Mapping
from contextlib import contextmanager
from enum import Enum, IntEnum
from types import MappingProxyType, SimpleNamespace

import contract_model as cm
import pytest
import symbol_ties
from contract_model import assert_same
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import budget
from sample_firmware import sample_build

from korvane.analysis import tessary
from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.analysis.region_usage import RegionUsageResult
from korvane.domain import (ComponentGroup, Issue, IssueCategory, IssueSeverity, MemoryCategory, MemoryRegion,
                            SectionPlacement, SymbolEntry)
from korvane.toolchains.base import NormalizedBuildModel

BUDGET = budget("model")


@contextmanager
def rebound(**constants):
    """Rebinds module constants for the duration of a block (hypothesis bodies cannot take monkeypatch)."""
    saved = {name: getattr(tessary, name) for name in constants}
    try:
        for name, value in constants.items():
            if value is not None:
                setattr(tessary, name, value)
        yield
    finally:
        for name, value in saved.items():
            setattr(tessary, name, value)


def same_outcome(native_call, model_call):
    """Both sides return equal results, or both raise the same type of error."""
    try:
        expected = model_call()
    except Exception as error:  # noqa: BLE001 - the model's error type is the expectation
        with pytest.raises(type(error)):
            native_call()
        return None
    actual = native_call()
    assert_same(actual, expected)
    return actual


# ---------------------------------------------------------------- strategies

class Text(str):
    """A text subclass: its text form is a plain text."""


class Label(str, Enum):
    """A text enumeration whose text form is its qualified member name, not its value."""
    FLASH = "FLASH"
    TEXT = " .text "


class Count(IntEnum):
    FIVE = 5


class Ratio(float):
    pass


SECTION_NAMES = [".text", " .text", ".text ", ".bss", ".data", ".rodata", ".isr_vector", "", "   ", ".heap", "é.x"]
names = (st.sampled_from(SECTION_NAMES) | st.text(alphabet=" ab.\t", max_size=4)
         | st.sampled_from([Text(" .text"), Text(".bss"), Label.TEXT, Label.FLASH]))
symbol_names = st.sampled_from(["main", "isr", "buf", "a", "b", ""]) | st.text(alphabet="ab_", max_size=3)


@st.composite
def symbols(draw):
    return SymbolEntry(
        name=draw(symbol_names), size=draw(st.integers(-4, 48) | st.sampled_from([0, 8, 16, 32])),
        address=draw(st.none() | st.sampled_from([0, 0x20, 0x40]) | st.integers(0, 0x80)),
        section_name=draw(st.none() | names),
        object_file=draw(st.none() | st.sampled_from(["a.o", "b.o", " c.o "])),
        archive=draw(st.none() | st.just("libx.a")))


ISSUE_IDS = ["P1", "P2", "A", "B", "BUD-001", "POL-002", "é"]
entities = st.sampled_from([".text", " .text ", "FLASH", "", "  ", 5, 0, "RAM", 2.5, None, True, Count.FIVE,
                            Text(" .text"), Label.FLASH, Label.TEXT]) | st.text(alphabet=" ab", max_size=3)


@st.composite
def issues(draw):
    return Issue(id=draw(st.sampled_from(ISSUE_IDS)), severity=draw(st.sampled_from(list(IssueSeverity))),
                 category=draw(st.sampled_from(list(IssueCategory))), title=draw(st.sampled_from(["t", "", "Title"])),
                 description=draw(st.sampled_from(["", "d"])),
                 affected_entities=draw(st.lists(entities, max_size=4)))


numbers = st.integers(-10**6, 10**6) | st.floats(-1e6, 1e6, allow_nan=False)
delta_bytes = numbers | st.sampled_from([True, False, None, "12", 12.7, -3.9, 40, [1], Count.FIVE, Ratio(-2.5), 1e300,
                                          2**70, -(2**70)])
section_payload = (st.fixed_dictionaries({}, optional={"delta_bytes": delta_bytes, "other": numbers})
                   | st.sampled_from([None, 3, [("delta_bytes", 1)], "x"]))
section_keys = names | st.integers(0, 3) | st.sampled_from(["1", "2", Count.FIVE, 2.5, None])
sections_value = (st.dictionaries(section_keys, section_payload, max_size=6)
                  | st.dictionaries(names, section_payload, max_size=3).map(OrderedDict)
                  | st.dictionaries(names, section_payload, max_size=3).map(MappingProxyType)
                  | st.sampled_from([None, [], [{"name": ".text", "delta_bytes": 4}], "sections"]))

ratio = (st.sampled_from([0.0, -0.0, 0.05, -0.05, 0.25, -0.5, 0, 1, -1, "0.1", "-0.2", " 2 ", 1e-300, True, Count.FIVE,
                          Ratio(0.05), Ratio(-0.5)])
         | st.floats(-2, 2, allow_nan=False) | st.sampled_from([float("inf"), float("-inf"), float("nan")]))
region_payload = (st.fixed_dictionaries({}, optional={"current": ratio, "baseline": ratio, "delta": ratio})
                  | st.sampled_from([None, 0.5, [0.1, 0.2], "x"]))
region_names = (st.sampled_from(["FLASH", "RAM", "CCMRAM", "B", "a", "", " RAM", "é", Text("RAM2"), Label.TEXT])
                | st.text(alphabet="AB ", max_size=3))
regions_value = (st.dictionaries(region_names, region_payload, max_size=8)
                 | st.dictionaries(region_names, region_payload, max_size=3).map(MappingProxyType)
                 | st.sampled_from([None, [], [{"name": "FLASH", "delta": 0.1}]]))
byte_delta = st.sampled_from([None, 0, 12, -1280, 4521, 12.7, -3.9, "12", " -7 ", "١٢", False, True, 0.0, Count.FIVE,
                              Ratio(3.9), 2**70, 1e20])


@st.composite
def regressions(draw):
    value = {}
    for key, strategy in [("status", st.sampled_from(["ok", "", None, 3, 2.5, "not_requested", Label.FLASH, Text("ok")])),
                          ("flash_delta_bytes", byte_delta), ("ram_delta_bytes", byte_delta),
                          ("sections", sections_value), ("regions", regions_value)]:
        if draw(st.booleans()):
            value[key] = draw(strategy)
    return value


feature_values = st.sampled_from([True, False, 1, 0, "yes", "", None, [1], 1.0, Count.FIVE])
features = (st.none() | st.sampled_from([[], ["sankey_enabled"], "sankey_enabled", 1, True])
            | st.dictionaries(st.sampled_from(["sankey_enabled", "relationship_graph_enabled", "other"]),
                              feature_values, max_size=3)
            | st.dictionaries(st.sampled_from(["sankey_enabled", "relationship_graph_enabled"]),
                              feature_values, max_size=2).map(MappingProxyType))


# ---------------------------------------------------------------- indexes

@BUDGET
@given(st.lists(symbols(), max_size=25))
def test_symbol_index_matches_the_model(items):
    native = tessary._symbols_by_section(items)
    expected = cm.symbols_by_section(items)
    assert_same(native, expected)
    assert native["no such section"] == []


@BUDGET
@given(st.lists(symbols(), max_size=12), st.lists(st.sampled_from([None, 2.5, True, -0.0]), max_size=3))
def test_symbol_index_with_null_names_and_odd_sizes(items, odd):
    """A null name fails only when a tie reaches it; sizes of other number types sort as numbers."""
    for value, symbol in zip(odd, items):
        if value is None:
            symbol.name = None
        else:
            symbol.size = value
    same_outcome(lambda: tessary._symbols_by_section(items), lambda: cm.symbols_by_section(items))


@BUDGET
@given(st.lists(issues(), max_size=8))
def test_issue_and_policy_indexes_match_the_model(items):
    assert_same(tessary._issues_by_entity(items), cm.issues_by_entity(items))
    index = tessary._policy_issue_index(items)
    assert_same(index, cm.policy_issue_index(items))
    for issue_id, entry in index.items():
        assert entry["affected_entities"] is not next(i for i in reversed(items) if i.id == issue_id).affected_entities


@BUDGET
@given(regressions())
def test_baseline_index_matches_the_model(value):
    assert_same(tessary._section_baseline_deltas(value), cm.section_baseline_deltas(value))


@BUDGET
@given(st.lists(st.lists(st.sampled_from(["a", "b", "P1", "P2", " a", "é", 3, 10, 2.5, None, Text("a"), Label.FLASH]), max_size=4), max_size=4))
def test_merged_issue_ids_match_the_model(groups):
    assert_same(tessary._merge_issue_ids(*groups), cm.merge_issue_ids(*groups))
    assert_same(tessary._merge_issue_ids(*(iter(group) for group in groups)), cm.merge_issue_ids(*groups))


@pytest.mark.parametrize("sizes, addresses, names, expected", [
    ([8, 32, 16], [0, 0, 0], ["a", "b", "c"], ["b", "c", "a"]),
    ([4, 4], [0x20, None], ["x", "y"], ["y", "x"]),
    ([4, 4, 4], [0, None, 0], ["b", "c", "a"], ["a", "b", "c"]),
])
def test_symbol_index_worked_examples(sizes, addresses, names, expected):
    items = [SymbolEntry(name=n, size=s, address=a, section_name=" .data ") for s, a, n in zip(sizes, addresses, names)]
    assert [s.name for s in tessary._symbols_by_section(items)[".data"]] == expected


def test_index_worked_examples():
    issue = Issue("P2", IssueSeverity.INFO, IssueCategory.POLICY, "t", affected_entities=[5, " .text ", "  ", ".text"])
    other = Issue("P1", IssueSeverity.INFO, IssueCategory.BUDGET, "t", affected_entities=[".text"])
    assert_same(tessary._issues_by_entity([issue, other]), {"5": ["P2"], ".text": ["P1", "P2"]})
    assert_same(tessary._merge_issue_ids(["b", "a"], ["a", 3]), ["3", "a", "b"])
    assert_same(tessary._merge_issue_ids(), [])
    value = {"sections": {".a": {"delta_bytes": 12.7}, ".b": {"delta_bytes": -3.9}, ".c": {"delta_bytes": 40},
                          ".d": {"delta_bytes": True}, ".e": {"delta_bytes": "5"}, ".f": {}, ".g": 4, 1: {"delta_bytes": 1},
                          "1": {"delta_bytes": 2}}}
    assert_same(tessary._section_baseline_deltas(value), {".a": 12, ".b": -3, ".c": 40, "1": 2})


def test_policy_index_keeps_the_later_issue_of_a_repeated_id():
    first = Issue("B", IssueSeverity.INFO, IssueCategory.BUDGET, "first", affected_entities=[" x "])
    later = Issue("B", IssueSeverity.ERROR, IssueCategory.OVERFLOW, "later")
    a = Issue("A", IssueSeverity.WARNING, IssueCategory.RESERVED, "a")
    index = tessary._policy_issue_index([first, a, later])
    assert list(index) == ["A", "B"]
    assert index["B"]["title"] == "later" and index["B"]["is_policy_violation"] is True
    assert_same(index, cm.policy_issue_index([first, a, later]))


# ---------------------------------------------------------------- render hints

count_values = st.integers(-5, 400) | st.sampled_from([None, 0, "100", " 100 ", 40.9, 340, 1000, False, True, 10**30,
                                                       1e300, Count.FIVE])
density_values = (st.floats(-2, 6, allow_nan=False) | st.integers(-1, 6)
                  | st.sampled_from([None, 0, "2.0", 2.571, 2.5714285714285716, 1.0, float("inf"), float("-inf"),
                                     "nan", True, Ratio(2.0)]))
size_values = (st.integers(-100, 1 << 20) | st.integers(2**53, 2**66)
               | st.sampled_from([None, 0, 65536, 131072, 12.9, "4096", 10**400, Count.FIVE]))


@st.composite
def layouts(draw):
    layout = {}
    for key, strategy in [("range_count", count_values), ("density_score", density_values),
                          ("size_bytes", size_values)]:
        if draw(st.booleans()):
            layout[key] = draw(strategy)
    return layout


render_constants = st.sampled_from([{}, {"_RENDER_LAYOUT_MODE": "stacked", "_RENDER_MIN_HEIGHT_PX": 300,
                                          "_RENDER_BASE_HEIGHT_PX": 100, "_RENDER_MAX_HEIGHT_PX": 500},
                                      {"_RENDER_BASE_HEIGHT_PX": 250.5, "_RENDER_MAX_HEIGHT_PX": 400}])


@BUDGET
@given(layouts(), st.integers(-5, 1 << 21) | st.integers(2**53, 2**66) | st.sampled_from([0, 1, 440, 131072, 10**400 - 1]),
       st.integers(0, 6), render_constants)
def test_render_hints_match_the_model(layout, total, count, constants):
    with rebound(**constants):
        same_outcome(lambda: tessary._build_region_render_hints(region=layout, total_region_bytes=total,
                                                                regions_count=count),
                     lambda: cm.render_hints(region=layout, total_region_bytes=total, regions_count=count))


@pytest.mark.parametrize("layout, total, count, preferred, scaled", [
    ({"range_count": 10, "density_score": 0.5, "size_bytes": 10}, 10, 1, 220, False),
    ({"range_count": 100, "density_score": 2.0, "size_bytes": 65536}, 131072, 2, 432, True),
    ({"range_count": 1000, "density_score": 5.0}, 1, 1, 760, True),
    ({"size_bytes": 100}, 100, 1, 220, False),
    ({"range_count": 41, "size_bytes": 100}, 100, 1, 221, True),
    ({"size_bytes": 0}, 0, 3, 220, True),
    ({}, 5, 1, 220, True),
    # proportional heights on a tie round to the even neighbour: 0.5 -> 0, 220.5 -> 220
    ({"size_bytes": 1}, 440, 1, 220, True),
    ({"size_bytes": 441}, 440, 1, 220, False),
])
def test_render_hints_worked_examples(layout, total, count, preferred, scaled):
    hints = tessary._build_region_render_hints(region=layout, total_region_bytes=total, regions_count=count)
    assert_same(hints, {"layout_mode": "segmented-stacked", "min_height_px": 180, "preferred_height_px": preferred,
                        "scaled_for_readability": scaled})
    assert_same(hints, cm.render_hints(region=layout, total_region_bytes=total, regions_count=count))


# ---------------------------------------------------------------- diff view and feature flags

@BUDGET
@given(regressions(), st.sampled_from([None, 0, 1, 2, 3]))
def test_diff_view_matches_the_model(value, cap):
    with rebound(_MAX_OWNERSHIP_ROWS=cap):
        native = same_outcome(lambda: tessary._build_diff_view(value), lambda: cm.diff_view(value))
    if native is not None:
        # The rankings share their row records.
        ranked = {id(row) for row in native["impact_ranking"]}
        if len(native["impact_ranking"]) == len(native["regions"]):
            assert all(id(row) in ranked for row in native["top_growth"] + native["top_shrink"])


def test_diff_view_caps_the_rankings_but_not_the_regions():
    value = {"regions": {f"R{i:03d}": {"delta": (i % 7 - 3) / 10} for i in range(250)}}
    view = tessary._build_diff_view(value)
    assert len(view["regions"]) == 250 and len(view["impact_ranking"]) == 200
    assert_same(view, cm.diff_view(value))


@BUDGET
@given(features)
def test_feature_flags_match_the_model(value):
    assert_same(tessary._normalize_feature_flags(value), cm.normalize_feature_flags(value))


@pytest.mark.parametrize("flags, built", [
    ({"sankey_enabled": False, "relationship_graph_enabled": False}, []),
    ({"sankey_enabled": True, "relationship_graph_enabled": False}, ["sankey"]),
    ({"sankey_enabled": False, "relationship_graph_enabled": True}, ["graph"]),
    ({"sankey_enabled": True, "relationship_graph_enabled": True}, ["sankey", "graph"]),
    ({"sankey_enabled": 1}, ["sankey"]),
    ({"relationship_graph_enabled": "yes", "sankey_enabled": []}, ["graph"]),
    ({}, []),
])
def test_relationship_view_dispatch(monkeypatch, flags, built):
    calls = []

    def fake(name):
        def view(**kwargs):
            calls.append((name, kwargs))
            return {"view": name}
        return view

    monkeypatch.setattr(tessary, "_build_sankey_view", fake("sankey"))
    monkeypatch.setattr(tessary, "_build_relationship_graph_view", fake("graph"))
    args = dict(model=object(), section_map={"a": 1}, section_to_region={"a": "R"}, components=[])
    native = tessary._build_relationship_views(**args, feature_flags=flags)
    assert_same(native, cm.relationship_views(**args, feature_flags=flags))
    assert list(native) == built
    expected_keywords = {"sankey": ["model", "section_map", "section_to_region"],
                         "graph": ["model", "section_to_region", "components"]}
    assert [name for name, _ in calls] == built * 2
    for name, kwargs in calls:
        assert list(kwargs) == expected_keywords[name]
        assert all(kwargs[key] is (flags if key == "feature_flags" else args[key]) for key in kwargs)


# ---------------------------------------------------------------- the whole contract

REGION_NAMES = ["FLASH", "RAM", "", " FLASH", "A"]


@st.composite
def models(draw):
    regions = []
    for _ in range(draw(st.integers(0, 4))):
        start = draw(st.sampled_from([0x0, 0x1000, 0x8000000]))
        size = draw(st.sampled_from([0x100, 0x1000, 0]))
        regions.append(MemoryRegion(draw(st.sampled_from(REGION_NAMES)), start, start + max(size, 1) - 1,
                                    draw(st.sampled_from([size, None, 0])) if draw(st.booleans()) else size,
                                    draw(st.sampled_from(list(MemoryCategory)))))
    sections = []
    for _ in range(draw(st.integers(0, 6))):
        region = draw(st.sampled_from(regions)) if regions and draw(st.booleans()) else None
        base = region.start_address if region else draw(st.sampled_from([0, 0x1000]))
        sections.append(SectionPlacement(
            name=draw(st.sampled_from([".text", ".data", ".bss", "  ", " .text", ".stack", ".heap"])),
            vma=base + draw(st.sampled_from([0, 0x10, 0x40])), size=draw(st.sampled_from([0, 4, 0x20])),
            execution_region=region.name if region else draw(st.sampled_from([None, "", "FLASH", " FLASH", "X"])),
            padding_before=draw(st.sampled_from([0, 4])), padding_after=draw(st.sampled_from([0, 8]))))
    section_names = [s.name for s in sections] or [".text"]
    items = [SymbolEntry(name=draw(symbol_names), size=draw(st.integers(0, 40)),
                         address=draw(st.none() | st.integers(0, 0x40)),
                         section_name=draw(st.none() | st.sampled_from(section_names)),
                         object_file=draw(st.sampled_from([None, "a.o", "b.o"])))
             for _ in range(draw(st.integers(0, 8)))]
    hints = draw(st.sampled_from([{}, {"stack_sections": [".stack"], "heap_sections": [".heap"]}]))
    return NormalizedBuildModel(symbols=items, sections=sections, memory_regions=regions, stack_heap_hints=hints)


@st.composite
def drawn_contract_inputs(draw):
    model = draw(models())
    names = sorted({r.name for r in model.memory_regions})
    usage = {name: RegionUsageResult(name, 16, 240, 16 / 256, 0) for name in names if draw(st.booleans())}
    padding = PaddingWasteResult(0, {name: draw(st.sampled_from([0, 4, 12])) for name in names if draw(st.booleans())})
    components = [ComponentGroup("core", objects=["a.o"]), ComponentGroup(" ", objects=["b.o"])]
    return model, dict(region_usage=usage, padding_waste=padding, components=components,
                       issues=draw(st.lists(issues(), max_size=4)), regressions=draw(regressions()),
                       features=draw(features))


def contract_inputs():
    """Drawn models, and models whose symbols tie in every order the contract's symbol table makes
    (of plain values only, so that they take the table path; see symbol_ties)."""
    return st.one_of(drawn_contract_inputs(), symbol_ties.calls(features))


@BUDGET
@given(contract_inputs(), symbol_ties.limits())
def test_contract_matches_the_model(inputs, limits):
    model, kwargs = inputs
    with rebound(**limits):
        same_outcome(lambda: tessary.build_visualization_contract(model, **kwargs),
                     lambda: cm.contract(model, **kwargs))


@pytest.mark.parametrize("ties", [None, symbol_ties.Places.across()], ids=["no ties", "ties across the cuts"])
@pytest.mark.parametrize("features", [None, {"sankey_enabled": True, "relationship_graph_enabled": True}])
def test_contract_of_the_sample_build_matches_the_model(features, ties):
    build = sample_build(symbol_count=600)
    model, kwargs = build.model, build.contract_kwargs(features)
    if ties:
        model, kwargs = symbol_ties.with_ties(model, kwargs, ties)
    native = tessary.build_visualization_contract(model, **kwargs)
    assert_same(native, cm.contract(model, **kwargs))
    assert list(native["regions"][0])[-1] == "render_hints"


SMALL_CUTS = {name: 3 for name in symbol_ties.LIMITS}
FIRST_ONLY = {name: 1 for name in symbol_ties.LIMITS}


@pytest.mark.parametrize("features", [None, {"sankey_enabled": True, "relationship_graph_enabled": True}])
@pytest.mark.parametrize("limits, places", [
    ({}, symbol_ties.Places()),                               # every group whole, before any cut
    ({}, symbol_ties.Places.across()),                        # the module's own cuts through every group
    (SMALL_CUTS, symbol_ties.Places.across(SMALL_CUTS)),      # cuts of 3 through every group
    (FIRST_ONLY, symbol_ties.Places(group=5)),                # only the first of each order kept
], ids=["whole", "across the module's cuts", "across cuts of 3", "first only"])
def test_tied_symbols_take_the_table_path_and_agree(limits, places, features):
    model, kwargs = symbol_ties.tied_call(places, features)
    with rebound(**limits):
        before = tessary._table_contracts()
        native = tessary.build_visualization_contract(model, **kwargs)
        assert tessary._table_contracts() == before + 1, "the tied symbols took the reading path"
        assert_same(native, tessary.build_visualization_contract(model, **symbol_ties.reading(kwargs)))
        assert tessary._table_contracts() == before + 1
        assert_same(native, cm.contract(model, **kwargs))


def test_contract_edge_cases():
    regions = [MemoryRegion("B", 0, 0xFF, 0x100), MemoryRegion("A", 0, 0xFF, 0x100),
               MemoryRegion("FLASH", 0x100, 0x1FF, 0x100)]
    sections = [SectionPlacement(" FLASH", 0x100, 4, execution_region=" FLASH"),
                SectionPlacement(".x", 0x100, 4, execution_region=None),
                SectionPlacement("   ", 0x110, 4, execution_region="FLASH"),
                SectionPlacement(".d", 0x120, 4, execution_region="FLASH"),
                SectionPlacement(".d", 0x0, 8, execution_region="A")]
    model = NormalizedBuildModel(sections=sections, memory_regions=regions)
    kwargs = dict(region_usage={}, padding_waste=SimpleNamespace(by_region={}), components=[], issues=[],
                  regressions={})
    with rebound(VISUALIZATION_SCHEMA_VERSION="viz-9"):
        native = tessary.build_visualization_contract(model, **kwargs)
        assert_same(native, cm.contract(model, **kwargs))
    assert native["schema_version"] == "viz-9"
    assert [layout["name"] for layout in native["regions"]] == ["A", "B", "FLASH"]
    assert native["features"] == {"sankey_enabled": False, "relationship_graph_enabled": False}
    assert native["relationships"] == {} and native["policy_issue_index"] == {}
    assert native["diff"]["status"] == "not_requested"


# ---------------------------------------------------------------- reads, containers and assembly details

class Recorded:
    """A record whose attribute reads are logged; the model and the module must read in the same order."""

    def __init__(self, log, label, **attrs):
        self.__dict__.update(_log=log, _label=label, _attrs=attrs)

    def __getattr__(self, name):
        self._log.append((self._label, name))
        return self._attrs[name]


class Category:
    """An issue category whose equality tests are logged and answered by a given function."""

    def __init__(self, log, answer):
        self.log, self.answer, self.value = log, answer, "custom"

    def __eq__(self, other):
        self.log.append(("==", other.name))
        return self.answer(other)

    __hash__ = object.__hash__


class LoggedDict(dict):
    def __init__(self, log, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = log

    def get(self, *args):
        self.log.append(("get",) + args)
        return super().get(*args)


class OneKeyMapping(Mapping):
    """A mapping that is no dictionary and whose get takes the key only."""

    def __init__(self, log, data):
        self.log, self.data = log, data

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)

    def get(self, key):
        self.log.append(("get", key))
        return self.data.get(key)


def both_logs(native_call, model_call):
    """Runs each side against a fresh log and returns (native result, model result, native log, model log)."""
    native_log, model_log = [], []
    native = native_call(native_log)
    model = model_call(model_log)
    return native, model, native_log, model_log


@pytest.mark.parametrize("answer, expected", [
    (lambda c: c is IssueCategory.POLICY, True),
    (lambda c: c is IssueCategory.RESERVED, True),
    (lambda c: 1 if c is IssueCategory.OVERFLOW else 0, True),
    (lambda c: "yes" if c is IssueCategory.RESERVED else "", True),
    (lambda c: False, False),
])
def test_policy_index_reads_and_violation_test(answer, expected):
    def run(fn):
        def call(log):
            issue = Recorded(log, "issue", id="A", severity=SimpleNamespace(value="info"),
                             category=Category(log, answer), title="t", description="d", affected_entities=(" x ", 1))
            return fn([issue])
        return call

    native, model, native_log, model_log = both_logs(run(tessary._policy_issue_index), run(cm.policy_issue_index))
    assert_same(native, model)
    assert native["A"]["is_policy_violation"] is expected
    assert native_log == model_log


def test_index_reads_follow_the_model():
    def symbols(log):
        return [Recorded(log, "s1", section_name="a", size=1, address=0, name="x"),
                Recorded(log, "s2", section_name=" ", size=1, address=0, name="y"),
                Recorded(log, "s3", section_name="b", size=2, address=None, name="z"),
                Recorded(log, "s4", section_name="a", size=2, address=None, name="z")]

    def issues_of(log):
        return [Recorded(log, "i1", affected_entities=["a", " ", "b"], id="P"),
                Recorded(log, "i2", affected_entities=[], id="Q")]

    for native_fn, model_fn, make in [(tessary._symbols_by_section, cm.symbols_by_section, symbols),
                                      (tessary._issues_by_entity, cm.issues_by_entity, issues_of)]:
        _, _, native_log, model_log = both_logs(lambda log: native_fn(make(log)), lambda log: model_fn(make(log)))
        assert native_log == model_log


def test_mapping_reads_follow_the_model():
    def regressions_of(log):
        return LoggedDict(log, sections=LoggedDict(log, {"a": LoggedDict(log, delta_bytes=3), "b": 4}),
                          regions=LoggedDict(log, {"R": LoggedDict(log, current=0.5, delta=0.1), "Q": [1]}),
                          status="ok")

    for native_fn, model_fn in [(tessary._section_baseline_deltas, cm.section_baseline_deltas),
                                (tessary._build_diff_view, cm.diff_view)]:
        native, model, native_log, model_log = both_logs(lambda log: native_fn(regressions_of(log)),
                                                         lambda log: model_fn(regressions_of(log)))
        assert_same(native, model)
        assert native_log == model_log
    native, model, native_log, model_log = both_logs(
        lambda log: tessary._normalize_feature_flags(OneKeyMapping(log, {"sankey_enabled": True, "x": True})),
        lambda log: cm.normalize_feature_flags(OneKeyMapping(log, {"sankey_enabled": True, "x": True})))
    assert_same(native, model)
    assert native_log == model_log == [("get", "sankey_enabled"), ("get", "relationship_graph_enabled")]
    native, model, native_log, model_log = both_logs(
        lambda log: tessary._build_region_render_hints(region=LoggedDict(log, range_count=3), total_region_bytes=1,
                                                       regions_count=1),
        lambda log: cm.render_hints(region=LoggedDict(log, range_count=3), total_region_bytes=1, regions_count=1))
    assert_same(native, model)
    assert native_log == model_log


class OneArgGet:
    def __init__(self, data):
        self.data = data

    def get(self, key):
        return self.data.get(key)


class TwoArgGet:
    def __init__(self, data):
        self.data = data

    def get(self, key, default):
        return self.data.get(key, default)


def test_contract_of_generic_containers_matches_the_model():
    build = sample_build(symbol_count=300)

    def model():
        m = build.model
        return NormalizedBuildModel(symbols=tuple(m.symbols), sections=tuple(m.sections),
                                    memory_regions=iter(list(m.memory_regions)), stack_heap_hints=m.stack_heap_hints)

    kwargs = build.contract_kwargs({"sankey_enabled": True, "relationship_graph_enabled": True})
    kwargs.update(region_usage=OneArgGet(build.region_usage), issues=tuple(build.issues),
                  padding_waste=SimpleNamespace(by_region=TwoArgGet(build.padding_waste.by_region)),
                  components=tuple(build.components))
    native = tessary.build_visualization_contract(model(), **kwargs)
    assert_same(native, cm.contract(model(), **kwargs))
    assert len(native["regions"]) == 4


@pytest.mark.parametrize("sizes", [[12.9, "40"], [-5, 7], [True, 2, 0], [None], ["x"], [2**70, 1]])
def test_contract_totals_the_layout_sizes(monkeypatch, sizes):
    """The region total takes the integer form of each layout's size without reading a falsy one as 0."""
    model = NormalizedBuildModel(memory_regions=[MemoryRegion(f"R{i}", i * 16, i * 16 + 15, 16)
                                                 for i in range(len(sizes))])
    kwargs = dict(region_usage={}, padding_waste=SimpleNamespace(by_region={}), components=[], issues=[],
                  regressions={})

    def run(fn):
        def call():
            pending = iter(sizes)
            monkeypatch.setattr(tessary, "_build_region_layout", lambda **_: {"size_bytes": next(pending),
                                                                               "range_count": 50})
            return fn(model, **kwargs)
        return call

    same_outcome(run(tessary.build_visualization_contract), run(cm.contract))


@pytest.mark.parametrize("args, expected", [
    ((5, 0, 10), 5), ((-1, 0, 10), 0), ((11, 0, 10), 10), ((0.5, 0, 10), 0.5), ((-1, 0.0, 10), 0.0),
    ((11, 0, 10.0), 10.0), ((True, 0, 10), True),
])
def test_clamp_returns_one_of_its_arguments(args, expected):
    assert_same(tessary._clamp(*args), expected)
    assert_same(cm.clamp(*args), expected)


def capture_callees(log):
    """Fakes for the builders audited elsewhere: each logs its keywords and returns a small layout or view."""
    def fake(name):
        def call(**kwargs):
            log.append((name, list(kwargs.items())))
            if name == "_build_region_layout":
                return {"name": kwargs["region"].name, "size_bytes": kwargs["region"].size or 0,
                        "range_count": len(kwargs["sections"]) * 30}
            return {"view": name}
        return call
    return {name: fake(name) for name in ["_build_region_layout", "_build_ownership_views", "_build_sankey_view",
                                          "_build_relationship_graph_view"]}


def as_tree(value):
    """Turns the captured keywords into plain lists and dicts, so assert_same also checks the maps' contents."""
    if isinstance(value, list):
        return [as_tree(item) for item in value]
    if isinstance(value, tuple):
        return tuple(as_tree(item) for item in value)
    if isinstance(value, dict):
        return {"type": type(value).__name__, "items": [as_tree(item) for item in value.items()]}
    return value


@BUDGET
@given(contract_inputs())
def test_contract_passes_the_same_values_on(inputs):
    model, kwargs = inputs
    logs = []
    for fn in (tessary.build_visualization_contract, cm.contract):
        log = []
        with rebound(**capture_callees(log)):
            result = fn(model, **kwargs)
        logs.append((result, log))
    (native, native_log), (expected, model_log) = logs
    assert_same(native, expected)
    assert_same(as_tree(native_log), as_tree(model_log))


@pytest.mark.parametrize("with_regions", [False, True])
@pytest.mark.parametrize("override", [
    {"region_usage": None}, {"padding_waste": None}, {"padding_waste": SimpleNamespace(by_region=None)},
    {"regressions": None}, {"regressions": []}, {"issues": None}, {"features": MappingProxyType({"sankey_enabled": True})},
])
def test_contract_with_broken_arguments_fails_like_the_model(with_regions, override):
    regions = [MemoryRegion("FLASH", 0, 0xFF, 0x100)] if with_regions else []
    model = NormalizedBuildModel(sections=[SectionPlacement(".text", 0, 16, execution_region="FLASH")],
                                 memory_regions=regions)
    kwargs = dict(region_usage={}, padding_waste=SimpleNamespace(by_region={}), components=[], issues=[],
                  regressions={})
    kwargs.update(override)
    same_outcome(lambda: tessary.build_visualization_contract(model, **kwargs), lambda: cm.contract(model, **kwargs))


def test_relationship_views_fail_whole(monkeypatch):
    built = []
    monkeypatch.setattr(tessary, "_build_sankey_view", lambda **_: built.append("sankey") or {})

    def graph(**_):
        raise RuntimeError("graph")

    monkeypatch.setattr(tessary, "_build_relationship_graph_view", graph)
    args = dict(model=None, section_map={}, section_to_region={}, components=[])
    with pytest.raises(RuntimeError, match="graph"):
        tessary._build_relationship_views(**args, feature_flags={"sankey_enabled": True,
                                                                 "relationship_graph_enabled": True})
    assert built == ["sankey"]
    with pytest.raises(AttributeError):
        tessary._build_relationship_views(**args, feature_flags=None)


def test_rebound_names_are_read_at_each_call():
    flags = MappingProxyType({"sankey_enabled": True})
    issue = Issue("A", IssueSeverity.INFO, IssueCategory.BUDGET, "t")
    fake_categories = SimpleNamespace(POLICY=IssueCategory.PADDING, RESERVED=IssueCategory.BUDGET,
                                      OVERFLOW=IssueCategory.POLICY)
    with rebound(Mapping=dict, IssueCategory=fake_categories):
        assert_same(tessary._normalize_feature_flags(flags), cm.normalize_feature_flags(flags))
        assert_same(tessary._policy_issue_index([issue]), cm.policy_issue_index([issue]))
        assert tessary._normalize_feature_flags(flags)["sankey_enabled"] is False
        assert tessary._policy_issue_index([issue])["A"]["is_policy_violation"] is True
    assert tessary._normalize_feature_flags(flags)["sankey_enabled"] is True
    assert tessary._policy_issue_index([issue])["A"]["is_policy_violation"] is False
