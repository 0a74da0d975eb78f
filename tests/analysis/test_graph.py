"""_build_relationship_graph_view: owners, objects, regions, symbols, caps and truncation."""

import pytest

from korvane.analysis import tessary
from korvane.domain import ComponentGroup, SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel

ZERO_STATS = {"objects_count": 0, "components_count": 0, "symbols_count": 0, "links_count": 0,
              "rendered_nodes_count": 0, "rendered_links_count": 0}


def sym(size, obj="a.o", name="f", section=".text", **fields):
    return SymbolEntry(name=name, size=size, section_name=section, object_file=obj, **fields)


def graph(symbols, components=(), section_to_region=None):
    return tessary._build_relationship_graph_view(
        model=NormalizedBuildModel(symbols=list(symbols)),
        section_to_region={".text": "FLASH"} if section_to_region is None else section_to_region,
        components=list(components))


def node(node_id, display_name, kind, value):
    return {"id": node_id, "name": node_id, "display_name": display_name, "kind": kind, "value_bytes": value}


def ids(view, prefix=""):
    return [n["id"] for n in view["nodes"] if n["id"].startswith(prefix)]


def symbol_ids(view):
    """The symbol node ids in the order of their position suffix (the selection order)."""
    return sorted(ids(view, "symbol::"), key=lambda node_id: int(node_id.rsplit("::", 1)[1]))


def values(view):
    return {n["id"]: n["value_bytes"] for n in view["nodes"]}


@pytest.mark.parametrize("symbols", [[], [sym(0), sym(-3), sym(0.5)]])
def test_nothing_to_draw(symbols):
    view = graph(symbols, [ComponentGroup("app", ["a.o"])])
    assert view == {"nodes": [], "links": [], "truncated": False, "stats": ZERO_STATS}
    assert list(view) == ["nodes", "links", "truncated", "stats"]
    assert list(view["stats"]) == list(ZERO_STATS)


def test_one_symbol():
    view = graph([sym(10)], [ComponentGroup("app", ["a.o"])])
    assert view["nodes"] == [node("component::app", "app", "component", 10),
                             node("object::a.o", "a.o", "object", 10),
                             node("region::FLASH", "FLASH", "memory_region", 10),
                             node("symbol::a.o::f::0", "f", "symbol", 10)]
    assert view["links"] == [
        {"source": "object::a.o", "target": "symbol::a.o::f::0", "value": 10, "value_bytes": 10,
         "kind": "object_to_symbol"},
        {"source": "object::a.o", "target": "region::FLASH", "value": 10, "value_bytes": 10,
         "kind": "object_to_region"},
        {"source": "component::app", "target": "object::a.o", "value": 10, "value_bytes": 10,
         "kind": "component_to_object"},
    ]
    assert view["truncated"] is False
    assert view["stats"] == {"objects_count": 1, "components_count": 1, "symbols_count": 1, "links_count": 3,
                             "rendered_nodes_count": 4, "rendered_links_count": 3}
    assert not hasattr(tessary, "upsert_node")


@pytest.mark.parametrize(
    "fields, object_id",
    [
        ({}, "object::unknown_object"),
        ({"object_file": "", "archive": None, "compilation_unit": "", "source_file": None}, "object::unknown_object"),
        ({"object_file": "   ", "archive": "lib.a"}, "object::"),
        ({"archive": " libhal.a "}, "object::libhal.a"),
        ({"compilation_unit": "main.c", "source_file": "src/main.c"}, "object::main.c"),
        ({"source_file": "src/main.c"}, "object::src/main.c"),
    ],
)
def test_object_name(fields, object_id):
    view = graph([sym(4, obj=fields.pop("object_file", None), **fields)])
    assert ids(view, "object::") == [object_id]
    assert ids(view, "symbol::") == ["symbol::" + object_id[len("object::"):] + "::f::0"]


@pytest.mark.parametrize(
    "section, section_to_region, region_id",
    [
        (".text", {".text": " RAM "}, "region::RAM"),
        (" .text ", {".text": "RAM"}, "region::RAM"),
        (".text", {}, "region::UNASSIGNED_REGION"),
        (".text", {".text": "  "}, "region::UNASSIGNED_REGION"),
        (None, {"": "RAM"}, "region::RAM"),
        (None, {}, "region::UNASSIGNED_REGION"),
    ],
)
def test_symbol_region(section, section_to_region, region_id):
    assert ids(graph([sym(4, section=section)], section_to_region=section_to_region), "region::") == [region_id]


@pytest.mark.parametrize(
    "components, component_id",
    [
        ([], "component::Unassigned"),
        ([ComponentGroup("app", ["b.o"])], "component::Unassigned"),
        ([ComponentGroup("   ", ["a.o"]), ComponentGroup("app", ["a.o"])], "component::Unassigned"),
        ([ComponentGroup(" app ", ["  a.o "])], "component::app"),
        ([ComponentGroup("hal", ["", "a.o"]), ComponentGroup("app", ["a.o"])], "component::hal"),
    ],
)
def test_component_of_an_object(components, component_id):
    assert ids(graph([sym(4)], components), "component::") == [component_id]


def test_objects_are_matched_by_their_text_form():
    view = graph([sym(4, obj="7")], [ComponentGroup("app", [7])])
    assert ids(view, "component::") == ["component::app"]


def objects_of_sizes(sizes, prefix="o"):
    """One symbol per object; object i is named f"{prefix}{i:03d}.o"."""
    return [sym(size, obj=f"{prefix}{i:03d}.o", name=f"s{i}") for i, size in enumerate(sizes)]


@pytest.mark.parametrize("count, truncated", [(120, False), (121, True)])
def test_real_object_cap(count, truncated):
    view = graph(objects_of_sizes(range(1000, 1000 - count, -1)))
    assert view["truncated"] is truncated
    assert view["stats"]["objects_count"] == count
    assert len(ids(view, "object::")) == 120
    assert "object::o120.o" not in ids(view)


def test_real_component_cap_moves_the_smallest_to_unassigned():
    symbols = objects_of_sizes(range(100, 75, -1))
    components = [ComponentGroup(f"c{i:02d}", [f"o{i:03d}.o"]) for i in range(25)]
    view = graph(symbols, components)
    assert view["stats"]["components_count"] == 25
    assert view["truncated"] is False
    components_shown = ids(view, "component::")
    assert len(components_shown) == 25 and "component::c24" not in components_shown
    # Reached only by a moved object, "Unassigned" carries that object's total.
    assert values(view)["component::Unassigned"] == 76
    assert {"source": "component::Unassigned", "target": "object::o024.o", "value": 76, "value_bytes": 76,
            "kind": "component_to_object"} in view["links"]


def test_unassigned_keeps_its_own_sum_when_objects_move_there(monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_GRAPH_COMPONENT_NODES", 2)
    symbols = objects_of_sizes([50, 40, 30, 20, 5])
    components = [ComponentGroup("big", ["o000.o"]), ComponentGroup("mid", ["o002.o"]),
                  ComponentGroup("small", ["o004.o"])]
    view = graph(symbols, components)
    # Unassigned owns o001 and o003 (60 bytes) and ranks second; "mid" and "small" are cut.
    assert values(view)["component::Unassigned"] == 60
    assert ids(view, "component::") == ["component::Unassigned", "component::big"]
    assert view["stats"]["components_count"] == 4 and view["truncated"] is False


@pytest.mark.parametrize("count, truncated", [(159, False), (160, True)])
def test_real_symbol_cap_counts_a_full_selection(count, truncated):
    symbols = [sym(1000 - i, name=f"s{i}") for i in range(count)]
    view = graph(symbols)
    assert view["truncated"] is truncated
    assert view["stats"]["symbols_count"] == count
    assert len(ids(view, "symbol::")) == count


def test_symbol_cap_cuts_the_smallest(monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_GRAPH_SYMBOL_NODES", 2)
    view = graph([sym(1, name="small"), sym(3, name="big"), sym(2, name="mid")])
    assert symbol_ids(view) == ["symbol::a.o::big::0", "symbol::a.o::mid::1"]
    assert view["truncated"] is True and view["stats"]["symbols_count"] == 2


@pytest.mark.parametrize("cap, truncated", [(5, False), (4, True)])
def test_link_cap(monkeypatch, cap, truncated):
    monkeypatch.setattr(tessary, "_MAX_GRAPH_LINKS", cap)
    view = graph([sym(9, name="f"), sym(1, name="g", section=".data")],
                 section_to_region={".text": "FLASH", ".data": "RAM"})
    assert view["stats"]["links_count"] == 5
    assert view["stats"]["rendered_links_count"] == len(view["links"]) == cap
    assert view["truncated"] is truncated
    # By value, source and target, descending: the link to the region RAM comes last.
    assert [link["target"] for link in view["links"]] == [
        "object::a.o", "symbol::a.o::f::0", "region::FLASH", "symbol::a.o::g::1", "region::RAM"][:cap]
    assert ("region::RAM" in ids(view)) is not truncated
    assert view["stats"]["rendered_nodes_count"] == len(view["nodes"]) == 6 - truncated


def test_shared_region_carries_the_largest_object_share():
    view = graph([sym(30, obj="a.o"), sym(20, obj="b.o"), sym(5, obj="b.o", section=".data")],
                 section_to_region={".text": "FLASH", ".data": "RAM"})
    assert values(view)["region::FLASH"] == 30
    region_links = [(l["source"], l["target"], l["value"]) for l in view["links"] if l["kind"] == "object_to_region"]
    assert region_links == [("object::a.o", "region::FLASH", 30), ("object::b.o", "region::FLASH", 20),
                            ("object::b.o", "region::RAM", 5)]


def test_like_named_symbols_and_symbol_names():
    view = graph([sym(5, name="dup"), sym(5, name="dup"), sym(5, name="", demangled_name=None),
                  sym(5, name="_Z1gv", demangled_name="  g()  ")])
    # Equal sizes and objects rank by the unstripped label, descending: "dup", "dup", "  g()  ", "".
    assert symbol_ids(view) == ["symbol::a.o::dup::0", "symbol::a.o::dup::1", "symbol::a.o::g()::2",
                                "symbol::a.o::unnamed_symbol::3"]
    names = [n["display_name"] for n in view["nodes"] if n["kind"] == "symbol"]
    assert names == ["dup", "dup", "g()", "unnamed_symbol"]


def test_candidate_order_by_size_object_and_label():
    view = graph([sym(10, obj="a.o", name="x"), sym(10, obj="b.o", name=" z"), sym(10, obj="b.o", name="a"),
                  sym(11, obj="a.o", name="top")])
    assert symbol_ids(view) == ["symbol::a.o::top::0", "symbol::b.o::a::1", "symbol::b.o::z::2",
                                "symbol::a.o::x::3"]
    # Nodes of one kind: largest first, then by display name.
    assert ids(view, "symbol::") == ["symbol::a.o::top::0", "symbol::b.o::a::1", "symbol::a.o::x::3",
                                     "symbol::b.o::z::2"]


def test_node_order():
    symbols = [sym(5, obj="x.o"), sym(5, obj="y.o"), sym(7, obj="z.o")]
    view = graph(symbols, [ComponentGroup("b", ["x.o"]), ComponentGroup("a", ["y.o"]), ComponentGroup("c", ["z.o"])])
    assert ids(view, "component::") == ["component::c", "component::a", "component::b"]
    assert ids(view, "object::") == ["object::z.o", "object::x.o", "object::y.o"]
    assert [n["kind"] for n in view["nodes"]] == ["component"] * 3 + ["object"] * 3 + ["memory_region"] + ["symbol"] * 3


def test_values_keep_the_hosts_integers():
    view = graph([sym(2**70, obj="big.o"), sym(2**70, obj="big.o", name="g"), sym(7.9, obj="f.o"),
                  sym("12", obj="s.o")])
    assert values(view)["object::big.o"] == 2**71
    assert values(view)["object::f.o"] == 7 and values(view)["object::s.o"] == 12
    assert all(type(v) is int for v in values(view).values())


class NoSize:
    object_file = "a.o"


@pytest.mark.parametrize(
    "symbols, components, section_to_region, error",
    [
        ([NoSize()], [], {}, AttributeError),
        ([sym("many")], [], {}, ValueError),
        ([sym(None)], [], {}, TypeError),
        ([sym(4, obj=5)], [], {}, AttributeError),
        ([sym(4, section=7)], [], {}, AttributeError),
        ([sym(4)], [], {".text": 5}, AttributeError),
        ([sym(4)], [ComponentGroup(None, [])], {}, AttributeError),
        ([sym(4)], [ComponentGroup("app", None)], {}, TypeError),
        ([sym(4)], None, {}, TypeError),
        # Equal sizes and objects compare the labels: null against text fails.
        ([sym(4, name=None), sym(4, name="x")], [], {}, TypeError),
    ],
)
def test_broken_input_raises_the_hosts_error(symbols, components, section_to_region, error):
    with pytest.raises(error):
        tessary._build_relationship_graph_view(model=NormalizedBuildModel(symbols=symbols),
                                               section_to_region=section_to_region, components=components)


def test_null_label_without_a_tie_is_named_unnamed_symbol():
    view = graph([sym(4, name=None), sym(5, name="x")])
    assert symbol_ids(view) == ["symbol::a.o::x::0", "symbol::a.o::unnamed_symbol::1"]


def test_keyword_only_arguments():
    with pytest.raises(TypeError):
        tessary._build_relationship_graph_view(NormalizedBuildModel(), section_to_region={}, components=[])
    with pytest.raises(TypeError, match="components"):
        tessary._build_relationship_graph_view(model=NormalizedBuildModel(), section_to_region={})
    with pytest.raises(TypeError):
        tessary._build_relationship_graph_view(model=NormalizedBuildModel(), section_to_region={}, components=[],
                                               section_map={})


class Label:
    """A truthy object attribute whose strip gives a value that is not text."""

    def __init__(self, value):
        self.value = value

    def strip(self):
        return self.value


class SameHash:
    def __hash__(self):
        return 1

    def __eq__(self, other):
        raise RuntimeError("compared")


def test_names_that_are_not_text_follow_the_hosts_keys_and_formatting():
    view = graph([sym(5, obj=Label(42)), sym(3, obj=Label(42)), sym(1, obj=Label((1, 2)))],
                 [ComponentGroup("app", ["42"])])
    # 42 is not the text "42": no owner; a tuple formats as it does in an f-string.
    assert ids(view, "object::") == ["object::42", "object::(1, 2)"]
    assert values(view)["object::42"] == 8
    assert symbol_ids(view) == ["symbol::42::f::0", "symbol::42::f::1", "symbol::(1, 2)::f::2"]
    assert ids(view, "component::") == ["component::Unassigned"]


def test_a_failing_key_comparison_propagates():
    with pytest.raises(RuntimeError, match="compared"):
        graph([sym(5, obj=Label(SameHash())), sym(3, obj=Label(SameHash()))])
    with pytest.raises(TypeError, match="unhashable"):
        graph([sym(5, obj=Label([1]))])
