"""_build_ownership_views: attribution of symbols to objects and components, and the row lists."""

import copy
from types import SimpleNamespace

import pytest
import relations_model
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import budget
from ownership_model import LIMITS, assert_same, ownership_views, sample  # noqa: F401
from sample_firmware import section_maps

from korvane.analysis import tessary
from korvane.domain import ComponentGroup, SectionPlacement, SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel

SECTIONS = [
    SectionPlacement(".text", 0, 64, execution_region="FLASH"),
    SectionPlacement(".data", 64, 16, execution_region=" RAM "),
    SectionPlacement(".bss", 80, 16, execution_region="RAM"),
    SectionPlacement(".vectors", 96, 4, execution_region=None),
    SectionPlacement("misc", 100, 4, execution_region="BACKUP"),
]


def views(symbols, components=(), sections=SECTIONS):
    section_map, section_to_region = section_maps(NormalizedBuildModel(sections=sections))
    return tessary._build_ownership_views(symbols=symbols, section_map=section_map,
                                          section_to_region=section_to_region, components=list(components))


def sym(name, size, obj=None, section=".text", **fields):
    return SymbolEntry(name=name, size=size, section_name=section, object_file=obj, **fields)


def symbol_row(name, size, section, obj, archive, source, region, component):
    return {"name": name, "size_bytes": size, "section_name": section, "object_file": obj, "archive": archive,
            "source_file": source, "region_name": region, "component_name": component}


def object_row(name, component, total, flash, ram, other):
    return {"name": name, "component_name": component, "total_bytes": total, "flash_bytes": flash,
            "ram_bytes": ram, "other_bytes": other}


def component_row(name, flash, ram, objects, symbols):
    return {"name": name, "total_flash_bytes": flash, "total_ram_bytes": ram, "objects_count": objects,
            "symbols_count": symbols}


def leaf(name, value, section, region, source=None):
    return {"name": name, "value": value, "section_name": section, "region_name": region, "source_file": source}


def test_rows_of_a_small_build():
    symbols = [
        sym("main", 40, "main.o", ".text", source_file="src/main.c"),
        sym("_Z3fooi", 12, " main.o ", " .data ", demangled_name="foo(int)"),
        sym("buf", 40, None, ".bss", archive="libnet.a"),
        sym("vec", 4, None, ".vectors", compilation_unit="startup.c"),
        sym("ghost", 8, "main.o", None),
        sym("lost", 6, "x.o", ".missing"),
        sym("zero", 0, "z.o"),
        sym("negative", -3, "z.o"),
    ]
    app = ComponentGroup("app", objects=["main.o", "startup.c"], symbols=["main", "foo"], total_flash=40, total_ram=12)
    result = views(symbols, [app])
    assert_same(result, {
        "by_component": [component_row("app", 40, 12, 2, 2), component_row("Unassigned", 46, 0, 2, 2)],
        "by_object": [object_row("main.o", "app", 60, 40, 12, 8), object_row("libnet.a", "Unassigned", 40, 0, 40, 0),
                      object_row("x.o", "Unassigned", 6, 0, 0, 6), object_row("startup.c", "app", 4, 0, 0, 4)],
        "by_symbol": [
            symbol_row("main", 40, ".text", "main.o", None, "src/main.c", "FLASH", "app"),
            symbol_row("buf", 40, ".bss", None, "libnet.a", None, "RAM", "Unassigned"),
            symbol_row("foo(int)", 12, ".data", " main.o ", None, None, "RAM", "app"),
            symbol_row("ghost", 8, None, "main.o", None, None, None, "app"),
            symbol_row("lost", 6, ".missing", "x.o", None, None, None, "Unassigned"),
            symbol_row("vec", 4, ".vectors", None, None, None, None, "app"),
        ],
        "treemap_hierarchy": [
            {"name": "app", "value": 64, "children": [
                {"name": "main.o", "value": 60, "children": [
                    leaf("main", 40, ".text", "FLASH", "src/main.c"), leaf("foo(int)", 12, ".data", "RAM"),
                    leaf("ghost", 8, None, None)]},
                {"name": "startup.c", "value": 4, "children": [leaf("vec", 4, ".vectors", None)]}]},
            {"name": "Unassigned", "value": 46, "children": [
                {"name": "libnet.a", "value": 40, "children": [leaf("buf", 40, ".bss", "RAM")]},
                {"name": "x.o", "value": 6, "children": [leaf("lost", 6, ".missing", None)]}]},
        ],
    })


def test_no_symbols_gives_listed_rows_only():
    groups = [ComponentGroup("core", ["a.o"], ["s"], 5, 1), ComponentGroup(" ", [], [], 0, 0)]
    result = views([], groups)
    assert result["by_component"] == [component_row("core", 5, 1, 1, 1), component_row(" ", 0, 0, 0, 0)]
    assert result["by_object"] == result["by_symbol"] == result["treemap_hierarchy"] == []


@pytest.mark.parametrize("fields, object_name", [
    ({"object_file": "  "}, ""),  # white space wins over the later fields
    ({"object_file": "", "archive": " lib.a "}, "lib.a"),
    ({"compilation_unit": "unit.c", "source_file": "src/unit.c"}, "unit.c"),
    ({"source_file": "\tsrc/x.c\n"}, "src/x.c"),
    ({}, "unknown_object"),
])
def test_object_name_of_a_symbol(fields, object_name):
    fields = {"object_file": None, **fields}
    result = views([SymbolEntry(name="s", size=4, section_name=".text", **fields)])
    assert [row["name"] for row in result["by_object"]] == [object_name]
    assert result["by_object"][0]["component_name"] == "Unassigned"
    assert result["by_symbol"][0]["object_file"] == fields["object_file"]


@pytest.mark.parametrize("size, kept, total", [
    (0, False, None),
    (-7, False, None),
    (-0.5, False, None),
    (9, True, 9),
    (2.75, True, 2),
    (True, True, 1),
    (2**70, True, 2**70),
])
def test_sizes(size, kept, total):
    result = views([sym("s", size, "a.o")])
    assert len(result["by_symbol"]) == int(kept) and len(result["by_object"]) == int(kept)
    if kept:
        assert_same(result["by_symbol"][0]["size_bytes"], size)  # unchanged, type kept
        assert_same(result["by_object"][0]["total_bytes"], total)
        assert_same(result["by_object"][0]["flash_bytes"], total)
        assert_same(result["treemap_hierarchy"][0]["value"], total)
        assert_same(result["by_component"][0]["total_flash_bytes"], total)


def test_component_groups_listed_and_attributed():
    groups = [
        ComponentGroup("net", objects=["tcp.o", " shared.o "], symbols=["a", "b", "c"], total_flash=10, total_ram=5),
        ComponentGroup(" hal ", objects=["shared.o", "gpio.o", "", "  ", 7], symbols=[], total_flash=3, total_ram=0),
        ComponentGroup("  ", objects=["blank.o"], symbols=["z"], total_flash=0, total_ram=0),
    ]
    symbols = [sym("t", 4, "tcp.o"), sym("s", 6, "shared.o"), sym("g", 20, "gpio.o"), sym("seven", 1, "7"),
               sym("b", 2, "blank.o"), sym("u", 3, "loose.o"), sym("v", 3, None, archive="lib.a"),
               sym("w", 3, None, compilation_unit="w.c"), sym("x", 3, None, compilation_unit="x.c")]
    result = views(symbols, groups)
    assert result["by_component"] == [
        component_row("hal", 21, 0, 2, 2),  # attributed under the stripped name
        component_row("net", 10, 5, 2, 3),
        component_row("Unassigned", 14, 0, 4, 5),  # blank.o, loose.o, lib.a and one "unknown_object" label
        component_row(" hal ", 3, 0, 5, 0),  # listed under the name itself
        component_row("  ", 0, 0, 1, 1),
    ]
    owners = {row["name"]: row["component_name"] for row in result["by_object"]}
    assert owners == {"tcp.o": "net", "shared.o": "net", "gpio.o": "hal", "7": "hal", "blank.o": "Unassigned",
                      "loose.o": "Unassigned", "lib.a": "Unassigned", "w.c": "Unassigned", "x.c": "Unassigned"}


def test_a_group_named_unassigned_takes_the_blank_groups_objects():
    groups = [ComponentGroup("", objects=["a.o"], total_flash=1), ComponentGroup("Unassigned", objects=["b.o"])]
    result = views([sym("a", 5, "a.o"), sym("b", 5, "b.o"), sym("c", 5, "c.o")], groups)
    # No attributed row: a group is named exactly "Unassigned".
    assert result["by_component"] == [component_row("", 1, 0, 1, 0), component_row("Unassigned", 0, 0, 1, 0)]
    assert [n["name"] for n in result["treemap_hierarchy"]] == ["Unassigned"]


def test_rankings_and_their_ties():
    symbols = [sym("first", 5, "b.o"), sym("second", 5, "a.o"), sym("big", 9, "c.o"), sym("third", 5.9, "d.o")]
    groups = [ComponentGroup(name, objects=[obj], total_flash=flash)
              for name, obj, flash in [("alpha", "x.o", 7), ("omega", "y.o", 7), ("mid", "z.o", 7)]]
    result = views(symbols, groups)
    # Equal int(size) keep the input order; equal object totals keep first appearance.
    assert [r["name"] for r in result["by_symbol"]] == ["big", "first", "second", "third"]
    assert [r["name"] for r in result["by_object"]] == ["c.o", "b.o", "a.o", "d.o"]
    # Equal sums: the greater name first.
    assert [r["name"] for r in result["by_component"]] == ["Unassigned", "omega", "mid", "alpha"]


@pytest.mark.parametrize("cap, kept", [(2, 2), (0, 0), (-1, 4), (None, 5), (10**30, 5), (-(10**30), 0)])
def test_row_limit_is_read_at_each_cut(monkeypatch, cap, kept):
    groups = [ComponentGroup(f"g{i}", objects=[f"{i}.o"], total_flash=i) for i in range(4)]
    symbols = [sym(f"s{i}", i + 1, f"{i}.o") for i in range(5)]
    full = views(symbols, groups)
    monkeypatch.setattr(tessary, "_MAX_OWNERSHIP_ROWS", cap)
    result = views(symbols, groups)
    # Each list is cut after ranking; the counts and sums behind the rows cover every symbol.
    assert [len(rows) for rows in result.values()] == [kept] * 4
    for key in result:
        assert result[key] == full[key][:kept]


def test_row_limit_that_is_no_index(monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_OWNERSHIP_ROWS", "200")
    with pytest.raises(TypeError, match="slice indices must be integers"):
        views([sym("s", 1, "a.o")])


def test_category_is_looked_up_per_symbol(monkeypatch):
    calls = []

    def fake(**kwargs):
        calls.append(kwargs)
        return {".text": "ram", ".bss": "other"}.get(kwargs["section"] and kwargs["section"].name, "flash")

    monkeypatch.setattr(tessary, "_category_for_ownership", fake)
    symbols = [sym("a", 3, "a.o", ".text"), sym("b", 0, "a.o", ".text"), sym("c", 4, "a.o", ".bss"),
               sym("d", 5, "a.o", ".nowhere")]
    result = views(symbols)
    assert [list(c) for c in calls] == [["region_name", "section"]] * 3
    assert [(c["region_name"], c["section"] and c["section"].name) for c in calls] == [
        ("FLASH", ".text"), ("RAM", ".bss"), ("", None)]
    assert result["by_object"] == [object_row("a.o", "Unassigned", 12, 5, 3, 4)]


@pytest.mark.parametrize("answer, error", [("rom", "'rom_bytes'"), (None, "'None_bytes'")])
def test_an_unknown_category_is_a_missing_key(monkeypatch, answer, error):
    monkeypatch.setattr(tessary, "_category_for_ownership", lambda **kw: answer)
    with pytest.raises(KeyError) as err:
        views([sym("a", 3, "a.o")])
    assert str(err.value) == error


class Explodes:
    def __bool__(self):
        raise RuntimeError("truth test")


@pytest.mark.parametrize("symbols, groups, error", [
    ([], [ComponentGroup(5)], AttributeError),  # group name is not text
    ([], [ComponentGroup("g", objects=None)], TypeError),
    ([], None, TypeError),
    (None, [], TypeError),
    ([sym("s", "12", "a.o")], [], TypeError),  # size cannot be compared with 0
    ([sym("s", float("nan"), "a.o")], [], ValueError),
    ([sym("s", float("inf"), "a.o")], [], OverflowError),
    ([sym("s", 4, 17)], [], AttributeError),  # object name without strip
    ([sym("s", 4, ["a.o"])], [], AttributeError),
    ([sym("s", 4, "a.o", section=5)], [], AttributeError),
    ([sym("s", 4, Explodes())], [], RuntimeError),
    ([SimpleNamespace(size=4, object_file="a.o", section_name=".text")], [], AttributeError),
    ([sym("s", 4, "a.o")], [SimpleNamespace(name="g", objects=[], symbols=[], total_flash=1, total_ram="x")],
     TypeError),
])
def test_broken_input_raises_the_hosts_error(symbols, groups, error):
    with pytest.raises(error):
        views(symbols, groups) if groups is not None else tessary._build_ownership_views(
            symbols=symbols, section_map={}, section_to_region={}, components=None)


def test_unhashable_object_name():
    class Name(str):
        def strip(self):
            return ["a.o"]

    with pytest.raises(TypeError, match="unhashable"):
        views([sym("s", 4, Name("a.o"))])


def test_mappings_are_used_through_get():
    class Lookup:
        def __init__(self, values):
            self.values, self.calls = values, []

        def get(self, *args):
            self.calls.append(args)
            return self.values.get(*args)

    section_map = Lookup({".text": SECTIONS[0]})
    section_to_region = Lookup({".text": "XFLASH"})
    result = tessary._build_ownership_views(symbols=[sym("s", 4, "a.o", " .text ")], section_map=section_map,
                                            section_to_region=section_to_region, components=[])
    assert section_map.calls == [(".text",)] and section_to_region.calls == [(".text", "")]
    assert result["by_symbol"][0]["region_name"] == "XFLASH"


class OnlyIterable:
    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        raise AssertionError("only iterated")


def test_symbols_are_only_iterated_and_components_iterated_twice():
    symbols = OnlyIterable([sym("s", 4, "a.o")])
    group = ComponentGroup("core", ["a.o"], total_flash=1)
    result = tessary._build_ownership_views(symbols=symbols, section_map={}, section_to_region={},
                                            components=[group])
    assert [r["name"] for r in result["by_component"]] == ["core"]
    assert result["by_object"][0]["component_name"] == "core"
    # A one-shot iterator of groups names the owners, then lists no group.
    result = tessary._build_ownership_views(symbols=symbols, section_map={}, section_to_region={},
                                            components=iter([group]))
    assert result["by_component"] == [component_row("core", 4, 0, 1, 1)]


def test_results_are_new_and_inputs_unchanged(sample):
    args = dict(symbols=sample.model.symbols, components=sample.components, **sample.maps)
    before = copy.deepcopy(args)
    first = tessary._build_ownership_views(**args)
    second = tessary._build_ownership_views(**args)
    assert args == before
    assert first == second
    assert first["by_symbol"][0] is not second["by_symbol"][0]


def test_matches_the_plain_model_on_the_sample_build(sample):
    result = tessary._build_ownership_views(symbols=sample.model.symbols, components=sample.components, **sample.maps)
    assert_same(result, ownership_views(sample.model.symbols, components=sample.components, **sample.maps))


def test_sample_build_end_to_end(sample, monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_OWNERSHIP_ROWS", 10**6)
    result = tessary._build_ownership_views(symbols=sample.model.symbols, components=sample.components, **sample.maps)
    rows = {row["name"]: row for row in result["by_component"]}
    # Listed rows carry the groups' own figures; objects outside the groups are attributed.
    for group in sample.components:
        assert rows[group.name]["total_flash_bytes"] == group.total_flash
    assert rows["Unassigned"]["total_ram_bytes"] == 0 and rows["Unassigned"]["symbols_count"] > 0
    assert "  " in rows  # the blank group's listed row
    # syscalls.o is listed by the blank group only, so it goes to Unassigned.
    objects = {row["name"]: row for row in result["by_object"]}
    assert objects["syscalls.o"]["component_name"] == "Unassigned"
    for row in objects.values():
        assert row["total_bytes"] == row["flash_bytes"] + row["ram_bytes"] + row["other_bytes"]
    # Symbols without a section are in no region and count as other memory.
    assert len(result["by_symbol"]) == sum(1 for s in sample.model.symbols if s.size > 0)
    loose = [r for r in result["by_symbol"] if r["section_name"] is None]
    assert loose and all(r["region_name"] is None for r in loose)
    assert all(objects[r["object_file"]]["other_bytes"] >= r["size_bytes"] for r in loose if r["object_file"])
    total = sum(max(s.size, 0) for s in sample.model.symbols)
    attributed = sum(n["value"] for n in result["treemap_hierarchy"])
    assert 0 < attributed <= total
    assert sum(r["total_bytes"] for r in objects.values()) == total


texts = st.sampled_from([None, "", "  ", "a.o", " a.o", "b.o", "lib.a", "Unassigned", "é.o", "x"])
sections = st.sampled_from([None, "", " ", ".text", " .data ", ".bss", ".vectors", "misc", ".missing"])
sizes = st.one_of(st.integers(-3, 40), st.sampled_from([2**64, 2**70 - 1, 2.5, 0.75, -1.5, True, False]))
symbols_strategy = st.lists(st.builds(
    SymbolEntry, name=texts, size=sizes, section_name=sections, demangled_name=texts, object_file=texts,
    archive=texts, compilation_unit=texts, source_file=texts), max_size=30)
groups_strategy = st.lists(st.builds(
    ComponentGroup, name=st.sampled_from(["core", " core ", "  ", "Unassigned", "net", ""]),
    objects=st.lists(st.sampled_from(["a.o", " a.o ", "b.o", "", "lib.a", "x", 7]), max_size=3),
    symbols=st.lists(st.just("s"), max_size=2), total_flash=st.integers(0, 50), total_ram=st.integers(0, 50)),
    max_size=4)
limits_strategy = st.fixed_dictionaries({"rows": st.integers(-3, 6), "objects": st.integers(-2, 4),
                                         "symbols": st.integers(-2, 4)})


@budget("small")
@given(symbols_strategy, groups_strategy, st.one_of(st.none(), limits_strategy))
def test_matches_the_plain_model_on_generated_builds(symbols, groups, limits):
    with pytest.MonkeyPatch.context() as mp:
        if limits:
            mp.setattr(tessary, "_MAX_OWNERSHIP_ROWS", limits["rows"])
            mp.setattr(tessary, "_MAX_TREEMAP_OBJECTS_PER_COMPONENT", limits["objects"])
            mp.setattr(tessary, "_MAX_TREEMAP_SYMBOLS_PER_OBJECT", limits["symbols"])
        result = views(symbols, groups)
    section_map, section_to_region = section_maps(NormalizedBuildModel(sections=SECTIONS))
    assert_same(result, ownership_views(symbols, section_map, section_to_region, groups, limits or LIMITS))


class Label(str):
    """An object file name whose text form differs from itself."""

    def __str__(self):
        return "label:" + self


def test_object_labels_are_text_forms_of_the_fields():
    symbols = [sym("a", 5, Label("a.o")), sym("b", 4, "label:a.o"), sym("c", 3, Label(" a.o")),
               sym("d", 2, None, archive=Label("lib.a")), sym("e", 1, "", archive="")]
    result = views(symbols)
    section_map, section_to_region = section_maps(NormalizedBuildModel(sections=SECTIONS))
    assert_same(result, ownership_views(symbols, section_map, section_to_region, []))
    # Three objects; labels "label:a.o" (twice over), "label: a.o", "label:lib.a" and "unknown_object".
    assert result["by_component"] == [component_row("Unassigned", 15, 0, 4, 5)]
    assert [row["name"] for row in result["by_object"]] == ["a.o", "label:a.o", "lib.a", "unknown_object"]


def test_through_the_contract_entry_point(monkeypatch):
    # The other parts of the contract are stubbed; the views get the maps the entry point builds.
    for name in ["_normalize_feature_flags", "_symbols_by_section", "_issues_by_entity", "_section_baseline_deltas",
                 "_build_relationship_views", "_policy_issue_index"]:
        monkeypatch.setattr(tessary, name, lambda *args, **kwargs: {})
    sections = [
        SectionPlacement(".text", 0, 64, execution_region="FLASH"),
        SectionPlacement(".rodata", 64, 16, execution_region=" FLASH"),
        SectionPlacement(".data", 80, 16, execution_region="RAM"),
        SectionPlacement(".trace", 96, 8, execution_region="TRACE"),  # a region the model does not have
    ]
    symbols = [sym("f", 10, "drv.o", ".text"), sym("k", 6, "drv.o", ".rodata"), sym("d", 4, "app.o", ".data"),
               sym("t", 3, "app.o", ".trace"), sym("x", 2, "syscalls.o", None), sym("y", 1, None, ".data")]
    groups = [ComponentGroup("drivers", ["drv.o", "app.o"], ["f", "k"], 16, 0),
              ComponentGroup("app", ["app.o"], ["d", "t"], 0, 4)]
    regressions = {"status": "ok", "regions": {"FLASH": {"current": 0.5, "baseline": 0.25, "delta": 0.25}}}
    contract = tessary.build_visualization_contract(
        NormalizedBuildModel(symbols=symbols, sections=sections), region_usage={},
        padding_waste=SimpleNamespace(by_region={}), components=groups, issues=[], regressions=regressions)
    ownership = contract["ownership"]
    assert ownership["by_object"] == [object_row("drv.o", "drivers", 16, 16, 0, 0),
                                      object_row("app.o", "drivers", 7, 0, 4, 3),
                                      object_row("syscalls.o", "Unassigned", 2, 0, 0, 2),
                                      object_row("unknown_object", "Unassigned", 1, 0, 1, 0)]
    assert [(r["name"], r["region_name"]) for r in ownership["by_symbol"]] == [
        ("f", "FLASH"), ("k", "FLASH"), ("d", "RAM"), ("t", "TRACE"), ("x", None), ("y", "RAM")]
    assert ownership["by_component"] == [component_row("drivers", 16, 0, 2, 2), component_row("app", 0, 4, 1, 2),
                                         component_row("Unassigned", 3, 0, 2, 2)]
    assert [(n["name"], n["value"]) for n in ownership["treemap_hierarchy"]] == [("drivers", 23), ("Unassigned", 3)]
    assert contract["diff"] == tessary._build_diff_view(regressions)
    assert contract["diff"]["top_growth"][0]["delta_percent"] == 25.0


class LoggedGroup:
    """A component group whose attribute reads, and the walks and lengths of its lists, are logged."""

    def __init__(self, log, label, **fields):
        self.__dict__.update(_log=log, _label=label, _fields=fields)

    def __getattr__(self, name):
        self._log.append((self._label, name))
        value = self._fields[name]
        return LoggedList(self._log, f"{self._label}.{name}", value) if isinstance(value, list) else value


class LoggedList(list):
    def __init__(self, log, label, items):
        super().__init__(items)
        self._log, self._label = log, label

    def __iter__(self):
        self._log.append((self._label, "iter"))
        return super().__iter__()

    def __len__(self):
        self._log.append((self._label, "len"))
        return super().__len__()


GROUP_TABLES = {
    # Sums that reorder the groups, a tie that keeps the given order, a blank and a padded name.
    "reordered": [("net", ["net.o", "b.o"], ["s"], 3, 4), ("app", ["a.o"], [], 10, 0), (" ", ["x.o"], [], 0, 0),
                  ("hal ", ["hal.o", "a.o"], ["h", "i"], 5, 2), ("core", [], ["c"], 0, 7)],
    "one group": [("app", ["a.o", "b.o", "x.o"], ["f"], 1, 1)],
    "none": [],
}


def ownership_call(build, symbols, section_map, section_to_region, groups):
    return build(symbols=symbols, section_map=section_map, section_to_region=section_to_region, components=groups)


def graph_call(build, symbols, section_map, section_to_region, groups):
    return build(model=NormalizedBuildModel(symbols=symbols, sections=SECTIONS), section_to_region=section_to_region,
                 components=groups)


VIEWS = {
    "ownership": (ownership_call, tessary._build_ownership_views, ownership_views),
    "graph": (graph_call, tessary._build_relationship_graph_view, relations_model.graph_view),
}


@pytest.mark.parametrize("view", sorted(VIEWS))
@pytest.mark.parametrize("table", sorted(GROUP_TABLES))
def test_groups_are_read_in_the_models_order(view, table):
    call, native_view, model_view = VIEWS[view]
    symbols = [sym("f", 8, "a.o"), sym("g", 4, "b.o", ".data"), sym("h", 6, "hal.o", ".bss"), sym("x", 2, "x.o"),
               sym("u", 1, "u.o", None)]
    section_map, section_to_region = section_maps(NormalizedBuildModel(sections=SECTIONS))
    logs, results = {}, {}
    for side, build in (("native", native_view), ("model", model_view)):
        log = logs[side] = []
        groups = [LoggedGroup(log, f"group {i}", name=name, objects=objects, symbols=names, total_flash=flash,
                              total_ram=ram)
                  for i, (name, objects, names, flash, ram) in enumerate(GROUP_TABLES[table])]
        results[side] = call(build, symbols, section_map, section_to_region, groups)
    assert_same(results["native"], results["model"])
    assert logs["native"] == logs["model"]
