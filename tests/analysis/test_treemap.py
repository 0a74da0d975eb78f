"""The treemap of the ownership views: components, their largest objects and their largest symbols."""

import pytest
from ownership_model import LIMITS, assert_same, ownership_views, sample  # noqa: F401
from sample_firmware import section_maps

from korvane.analysis import tessary
from korvane.domain import ComponentGroup, SectionPlacement, SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel

SECTIONS = [SectionPlacement(".text", 0, 64, execution_region="FLASH")]


def treemap(symbols, components=()):
    section_map, section_to_region = section_maps(NormalizedBuildModel(sections=SECTIONS))
    return tessary._build_ownership_views(symbols=symbols, section_map=section_map,
                                          section_to_region=section_to_region,
                                          components=list(components))["treemap_hierarchy"]


def sym(name, size, obj, **fields):
    return SymbolEntry(name=name, size=size, section_name=".text", object_file=obj, **fields)


def test_objects_are_capped_by_their_full_sum():
    # 81 objects of one component; "o00" and "o01" tie at the bottom, the greater name stays.
    symbols = [sym(f"s{i}", 100 + i, f"o{i:02d}") for i in range(2, 81)] + [sym("a", 50, "o00"), sym("b", 50, "o01")]
    (node,) = treemap(symbols)
    names = [child["name"] for child in node["children"]]
    assert len(names) == 80 and names[0] == "o80" and names[-1] == "o01" and "o00" not in names
    assert node["value"] == sum(range(102, 181)) + 50


def test_leaves_are_capped_and_the_value_sums_the_kept_leaves():
    symbols = [sym(f"s{i:02d}", 1 + i, "big.o") for i in range(41)]
    (node,) = treemap(symbols)
    (obj,) = node["children"]
    assert [leaf["name"] for leaf in obj["children"]] == [f"s{i:02d}" for i in range(40, 0, -1)]
    assert obj["value"] == node["value"] == sum(range(2, 42))


def test_object_order_uses_full_sums_while_values_use_kept_leaves():
    symbols = [sym(f"a{i}", 10, "A.o") for i in range(50)] + [sym(f"b{i}", 15, "B.o") for i in range(30)]
    (node,) = treemap(symbols)
    assert [(o["name"], o["value"]) for o in node["children"]] == [("A.o", 400), ("B.o", 450)]
    assert node["value"] == 850


def test_leaves_and_components_with_equal_values_come_by_descending_name():
    symbols = [sym("beta", 5, "x.o"), sym("alpha", 5, "x.o"), sym("gamma", 5, "x.o"), sym(None, 5, "x.o"),
               sym("z", 9, "y.o"), sym("q", 9, "w.o")]
    groups = [ComponentGroup("north", ["y.o"]), ComponentGroup("south", ["w.o"])]
    nodes = treemap(symbols, groups)
    assert [(n["name"], n["value"]) for n in nodes] == [("Unassigned", 20), ("south", 9), ("north", 9)]
    leaves = nodes[0]["children"][0]["children"]
    assert [leaf["name"] for leaf in leaves] == ["gamma", "beta", "alpha", "None"]


def test_leaf_fields():
    symbols = [SymbolEntry(name="_Zf", demangled_name="f()", size=7.9, section_name=" .text ",
                           object_file=None, archive="lib.a", source_file="src/f.c"),
               SymbolEntry(name="n", size=3, section_name=None, compilation_unit=None)]
    nodes = treemap(symbols)
    assert_same(nodes, [{"name": "Unassigned", "value": 10, "children": [
        {"name": "lib.a", "value": 7, "children": [
            {"name": "f()", "value": 7, "section_name": ".text", "region_name": "FLASH", "source_file": "src/f.c"}]},
        {"name": "unknown_object", "value": 3, "children": [
            {"name": "n", "value": 3, "section_name": None, "region_name": None, "source_file": None}]}]}])


def test_unknown_objects_hang_under_a_group_that_lists_them():
    symbols = [sym("a", 4, None), sym("b", 2, None, compilation_unit="")]
    nodes = treemap(symbols, [ComponentGroup("misc", [" unknown_object "])])
    assert [(n["name"], [o["name"] for o in n["children"]]) for n in nodes] == [("misc", ["unknown_object"])]


class CountedLimit:
    """A limit that counts how often a slice reads it."""

    def __init__(self, value):
        self.value, self.reads = value, 0

    def __index__(self):
        self.reads += 1
        return self.value


def test_limits_are_read_once_per_component_and_once_per_kept_object(monkeypatch):
    objects = CountedLimit(2)
    leaves = CountedLimit(1)
    monkeypatch.setattr(tessary, "_MAX_TREEMAP_OBJECTS_PER_COMPONENT", objects)
    monkeypatch.setattr(tessary, "_MAX_TREEMAP_SYMBOLS_PER_OBJECT", leaves)
    symbols = [sym(f"s{i}", i + 1, f"{i % 5}.o") for i in range(20)]
    nodes = treemap(symbols, [ComponentGroup("odd", ["1.o", "3.o"])])
    assert objects.reads == 2 and leaves.reads == 4
    assert [[len(o["children"]) for o in n["children"]] for n in nodes] == [[1, 1], [1, 1]]


@pytest.mark.parametrize("limits", [
    {"rows": 3, "objects": 2, "symbols": 1},
    {"rows": -1, "objects": -2, "symbols": -3},
    {"rows": None, "objects": 0, "symbols": None},
    {"rows": 1, "objects": 10**40, "symbols": 5},
])
def test_rebound_limits_on_the_sample_build(monkeypatch, sample, limits):
    monkeypatch.setattr(tessary, "_MAX_OWNERSHIP_ROWS", limits["rows"])
    monkeypatch.setattr(tessary, "_MAX_TREEMAP_OBJECTS_PER_COMPONENT", limits["objects"])
    monkeypatch.setattr(tessary, "_MAX_TREEMAP_SYMBOLS_PER_OBJECT", limits["symbols"])
    result = tessary._build_ownership_views(symbols=sample.model.symbols, components=sample.components, **sample.maps)
    assert_same(result, ownership_views(sample.model.symbols, components=sample.components, limits=limits,
                                        **sample.maps))


def test_default_limits_match_the_module():
    assert (tessary._MAX_OWNERSHIP_ROWS, tessary._MAX_TREEMAP_OBJECTS_PER_COMPONENT,
            tessary._MAX_TREEMAP_SYMBOLS_PER_OBJECT) == (LIMITS["rows"], LIMITS["objects"], LIMITS["symbols"])
