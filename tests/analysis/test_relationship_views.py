"""Both relationship views through build_visualization_contract, on the sample firmware build.

The views are compared with the plain Python model of relations_model (key order and number
types included) under the real limits and under small ones that cut every list. The region,
ownership, diff and policy parts of the contract have their own tests; here their builders are
replaced by stubs, so that only the feature flags and relationship views run for real.
"""

import copy
import json

import pytest

import relations_model
from korvane.analysis import tessary
from korvane.domain import SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel
from sample_firmware import sample_build

STUBBED = ["_symbols_by_section", "_issues_by_entity", "_section_baseline_deltas", "_build_region_layout",
           "_build_region_render_hints", "_build_ownership_views", "_build_diff_view", "_policy_issue_index"]
SMALL_CAPS = {"_MAX_SANKEY_INPUT_NODES": 5, "_MAX_SANKEY_OUTPUT_NODES": 7, "_MAX_SANKEY_LINKS": 9,
              "_MAX_GRAPH_COMPONENT_NODES": 3, "_MAX_GRAPH_OBJECT_NODES": 10, "_MAX_GRAPH_SYMBOL_NODES": 12,
              "_MAX_GRAPH_LINKS": 30}
BOTH = {"sankey_enabled": True, "relationship_graph_enabled": True}


@pytest.fixture
def contract(monkeypatch):
    for name in STUBBED:
        monkeypatch.setattr(tessary, name, lambda *args, **kwargs: {"size_bytes": 0})

    def build(sample, features):
        return tessary.build_visualization_contract(sample.model, **sample.contract_kwargs(features))
    return build


def expected_views(sample):
    section_map, section_to_region = relations_model.section_maps(sample.model.sections)
    return {
        "sankey": relations_model.sankey_view(model=sample.model, section_map=section_map,
                                              section_to_region=section_to_region),
        "graph": relations_model.graph_view(model=sample.model, section_to_region=section_to_region,
                                            components=sample.components),
    }


def assert_same_tree(actual, expected):
    assert actual == expected
    # Key order and number types too (json writes 1 and 1.0, True and 1 differently).
    assert json.dumps(actual) == json.dumps(expected)


@pytest.mark.parametrize(
    "symbols, caps, truncated",
    [
        (3000, {}, (False, True)),  # a full symbol selection marks the graph truncated
        (3000, SMALL_CAPS, (True, True)),
        (40000, {}, (True, True)),  # 223 input sections, 250 objects
    ],
)
def test_both_views_on_the_sample_build(contract, monkeypatch, symbols, caps, truncated):
    for name, value in caps.items():
        monkeypatch.setattr(tessary, name, value)
    sample = sample_build(symbols)
    before = copy.deepcopy((sample.model, sample.components))
    result = contract(sample, dict(BOTH))
    assert result["features"] == BOTH
    assert list(result["relationships"]) == ["sankey", "graph"]
    assert_same_tree(result["relationships"], expected_views(sample))
    assert (sample.model, sample.components) == before
    views = result["relationships"]
    assert (views["sankey"]["truncated"], views["graph"]["truncated"]) == truncated


@pytest.mark.parametrize("features, keys", [(None, []), ({"sankey_enabled": 1}, []),
                                            ({"relationship_graph_enabled": True}, ["graph"])])
def test_switches_off_leave_views_out(contract, features, keys):
    result = contract(sample_build(300), features)
    assert list(result["relationships"]) == keys


def test_sections_feed_the_sankey_view_when_no_symbol_has_bytes(contract):
    sample = sample_build(300)
    sample.model.symbols = [SymbolEntry(name=s.name, size=0, section_name=s.section_name)
                            for s in sample.model.symbols]
    result = contract(sample, BOTH)
    sankey = result["relationships"]["sankey"]
    assert sankey["source_basis"] == "sections"
    assert_same_tree(sankey, expected_views(sample)["sankey"])
    assert result["relationships"]["graph"]["nodes"] == []


class Shrinking:
    """A symbol whose size read empties the symbol list it is in."""

    def __init__(self, symbols, size):
        self.symbols = symbols
        self._size = size
        self.name, self.demangled_name, self.section_name = "s", None, ".text"
        self.object_file = self.archive = self.compilation_unit = self.source_file = "a.o"

    @property
    def size(self):
        self.symbols.clear()
        return self._size


@pytest.mark.parametrize("container", [tuple, iter])
def test_symbols_in_other_containers(container):
    sample = sample_build(300)
    expected = expected_views(sample)["sankey"]
    section_map, section_to_region = relations_model.section_maps(sample.model.sections)
    sample.model.symbols = container(sample.model.symbols)
    assert_same_tree(tessary._build_sankey_view(model=sample.model, section_map=section_map,
                                                section_to_region=section_to_region), expected)


def test_a_symbol_list_changed_while_it_is_read():
    # The list walk sees the list as it is when each item is taken: the first size read empties it.
    symbols = []
    symbols.extend([Shrinking(symbols, 7), Shrinking(symbols, 9)])
    model = NormalizedBuildModel(symbols=symbols)
    graph = tessary._build_relationship_graph_view(model=model, section_to_region={}, components=[])
    assert graph["stats"]["objects_count"] == 1 and values_of(graph)["object::a.o"] == 7
    symbols.extend([Shrinking(symbols, 7), Shrinking(symbols, 9)])
    sankey = tessary._build_sankey_view(model=model, section_map={}, section_to_region={})
    assert sankey["stats"]["inputs_count"] == 1 and values_of(sankey)["input::.text"] == 7


def values_of(view):
    return {node["id"]: node["value_bytes"] for node in view["nodes"]}


class RegionMap(dict):
    """A dict subclass: its lookups may run caller code, so the graph reads keys when it needs them."""


class Watched(SymbolEntry):
    """A symbol type whose `size` is a property: reading it may run caller code."""

    @property
    def size(self):
        return self._size

    @size.setter
    def size(self, value):
        self._size = value


def rebuilt(symbols, kind):
    return [kind(**{f: getattr(s, f) for f in ("name", "size", "address", "section_name", "demangled_name",
                                               "object_file", "archive", "compilation_unit", "source_file")})
            for s in symbols]


@pytest.mark.parametrize("variant", ["region map subclass", "property symbols", "tuple of symbols"])
def test_graph_keys_read_during_or_after_the_walk_agree(variant, monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_GRAPH_OBJECT_NODES", 15)
    sample = sample_build(3000)
    expected = expected_views(sample)["graph"]
    section_map, section_to_region = relations_model.section_maps(sample.model.sections)
    model = copy.copy(sample.model)
    if variant == "region map subclass":
        section_to_region = RegionMap(section_to_region)
    elif variant == "property symbols":
        model.symbols = rebuilt(model.symbols, Watched)
    else:
        model.symbols = tuple(model.symbols)
    view = tessary._build_relationship_graph_view(model=model, section_to_region=section_to_region,
                                                  components=sample.components)
    assert_same_tree(view, expected)


class Bare:
    """A symbol without `demangled_name`."""

    def __init__(self, size, obj):
        self.size, self.name, self.section_name = size, "bare", ".text"
        self.object_file = self.archive = self.compilation_unit = self.source_file = obj


@pytest.mark.parametrize("bare_object, fails", [("big.o", True), ("small.o", False)])
def test_a_missing_key_attribute_fails_only_for_a_candidate(monkeypatch, bare_object, fails):
    monkeypatch.setattr(tessary, "_MAX_GRAPH_OBJECT_NODES", 1)
    symbols = [SymbolEntry("a", 100, section_name=".text", object_file="big.o"), Bare(1, bare_object)]
    call = lambda: tessary._build_relationship_graph_view(  # noqa: E731
        model=NormalizedBuildModel(symbols=symbols), section_to_region={}, components=[])
    if fails:
        with pytest.raises(AttributeError, match="demangled_name"):
            call()
    else:
        assert [n["id"] for n in call()["nodes"]][:2] == ["component::Unassigned", "object::big.o"]
