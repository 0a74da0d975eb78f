"""Arguments for every function of korvane.analysis.tessary, and the shapes of their results.

`call_strategies(odd)` maps each function name to a strategy of one call, `(args, kwargs)`, made
of fresh plain values (lists, dicts and records) that hostile_toolkit.poisoned can poison in place.
With `odd` the values include what the functions must accept but rarely see (float sizes, sizes
beyond 64 bits, bools for numbers, blank and non-ASCII names, negative sizes, reversed regions);
without it every value has the documented type, and `SHAPES` tells what the result looks like.
"""

from __future__ import annotations

import builtins
import math
import re
from types import SimpleNamespace

from hypothesis import strategies as st

import sample_firmware
import symbol_ties
from hostile_toolkit import Bomb, junk, stand_ins, variants
from korvane.analysis import tessary
from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.analysis.region_usage import RegionUsageResult
from korvane.domain import (
    ComponentGroup,
    Issue,
    IssueCategory,
    IssueSeverity,
    MemoryCategory,
    MemoryRegion,
    SectionPlacement,
    SymbolEntry,
)
from korvane.toolchains.base import NormalizedBuildModel

SECTION_NAMES = [".text", ".text.startup", ".bss", ".data", ".rodata", ".stack", ".heap", ".isr_vector",
                 ".noinit", ".secure_keys", "RESERVED_DMA", "COMMON", "ER_ZI$$ZI", " .text ", ""]
REGION_NAMES = ["FLASH", "RAM", "CCMRAM", "SECURE_RAM", "RESERVED_RAM", "RAM_STACK", "HEAP_RAM", " RAM", ""]
OBJECT_NAMES = ["a.o", "b.o", "lib/c.o", "main.o", " ", ""]
COMPONENT_NAMES = ["hal", "net", "app", " app ", "  ", "Unassigned"]
ISSUE_IDS = ["P1", "P2", "B-1", "OVR-3"]
KINDS = ["stack", "heap", "reserved", "protected", "section"]
ROLES = ["vectors", "stack", "heap", "bss", "rodata", "data", "text", None]
ODD_NAMES = ["  ", "\u0130.TEXT", "stra\u00dfe", "\U0001f4be", "x" * 300]


class Inputs:
    """The strategies of one kind of input: well-typed (`odd` false) or including legal oddities."""

    def __init__(self, odd: bool) -> None:
        self.odd = odd
        extra = ODD_NAMES if odd else []
        self.section_name = st.sampled_from(SECTION_NAMES + extra)
        self.region_name = st.sampled_from(REGION_NAMES + extra)
        self.object_name = st.sampled_from(OBJECT_NAMES + extra)
        self.entity = st.sampled_from(SECTION_NAMES + REGION_NAMES + [" FLASH ", "5"] + extra)
        self.size = self.number(st.integers(-16, 0x2000))
        self.address = self.number(st.integers(0, 0x10000))
        self.small = self.number(st.integers(-8, 64))
        self.ratio = st.floats(-2, 2, allow_nan=False) if not odd else st.one_of(
            st.floats(-2, 2), st.integers(-1, 2), st.sampled_from([math.inf, -0.0]))

    def number(self, ints: st.SearchStrategy) -> st.SearchStrategy:
        """Integers; with oddities also floats, bools and integers beyond 64 bits."""
        if not self.odd:
            return ints
        return st.one_of(ints, ints.map(lambda v: v + 0.5), st.booleans(),
                         st.sampled_from([2 ** 63, -(2 ** 63) - 1, 2 ** 70]))

    def maybe(self, strategy: st.SearchStrategy) -> st.SearchStrategy:
        return st.one_of(st.none(), strategy)

    # Records ---------------------------------------------------------------------------------

    def symbol(self) -> st.SearchStrategy:
        text = self.maybe(st.sampled_from(["f", "g", "main", "_Z1fv", " spaced ", ""]))
        return st.builds(SymbolEntry, name=st.sampled_from(["f", "g", "main", "_Z1fv", "buf", ""]),
                         size=self.size, address=self.maybe(self.address), section_name=self.maybe(self.section_name),
                         demangled_name=text, object_file=self.maybe(self.object_name),
                         archive=self.maybe(st.sampled_from(["libhal.a", "libnet.a", " "])),
                         compilation_unit=self.maybe(st.sampled_from(["a.c", "b.c"])),
                         source_file=self.maybe(st.sampled_from(["src/a.c", "src/b.c", ""])))

    def symbols(self, most: int = 10) -> st.SearchStrategy:
        return st.lists(self.symbol(), max_size=most)

    def section(self) -> st.SearchStrategy:
        return st.builds(SectionPlacement, name=self.section_name, vma=self.address, size=self.size,
                         lma=self.maybe(self.address), execution_region=self.maybe(self.region_name),
                         load_region=self.maybe(self.region_name), padding_before=self.small,
                         padding_after=self.small)

    def sections(self, most: int = 6) -> st.SearchStrategy:
        return st.lists(self.section(), max_size=most)

    def region(self) -> st.SearchStrategy:
        @st.composite
        def build(draw):
            start = draw(self.address)
            end = draw(st.one_of(self.address, st.just(start + 0xFFF) if isinstance(start, int) else self.address))
            return MemoryRegion(name=draw(self.region_name), start_address=start, end_address=end,
                                size=draw(self.maybe(self.size)), category=draw(st.sampled_from(MemoryCategory)))

        return build()

    def issue(self) -> st.SearchStrategy:
        return st.builds(Issue, id=st.sampled_from(ISSUE_IDS), severity=st.sampled_from(IssueSeverity),
                         category=st.sampled_from(IssueCategory), title=st.sampled_from(["t", "Title"]),
                         description=st.sampled_from(["", "d"]),
                         affected_entities=st.lists(self.entity, max_size=4))

    def group(self) -> st.SearchStrategy:
        return st.builds(ComponentGroup, name=st.sampled_from(COMPONENT_NAMES),
                         objects=st.lists(self.object_name, max_size=4),
                         symbols=st.lists(st.sampled_from(["f", "g"]), max_size=3),
                         total_flash=self.size, total_ram=self.size)

    def usage(self) -> st.SearchStrategy:
        return st.builds(RegionUsageResult, region_name=self.region_name, used_bytes=self.size,
                         free_bytes=self.size, utilization_ratio=self.ratio, overflow_bytes=self.size)

    def model(self) -> st.SearchStrategy:
        hints = st.fixed_dictionaries({}, optional={"stack_sections": st.lists(self.section_name, max_size=3),
                                                    "heap_sections": st.lists(self.section_name, max_size=3)})
        return st.builds(NormalizedBuildModel, symbols=self.symbols(), sections=self.sections(),
                         memory_regions=st.lists(self.region(), max_size=3), stack_heap_hints=hints)

    def regressions(self) -> st.SearchStrategy:
        delta = st.one_of(self.size, st.floats(-1e4, 1e4)) if not self.odd else st.one_of(
            self.size, st.floats(), st.none(), st.booleans(), st.just("12"))
        payload = st.fixed_dictionaries({}, optional={"delta_bytes": delta})
        ratios = st.fixed_dictionaries({}, optional={"current": self.ratio, "baseline": self.ratio,
                                                     "delta": self.ratio})
        return st.fixed_dictionaries({}, optional={
            "status": st.sampled_from(["ok", "regressed", "not_requested"]),
            "flash_delta_bytes": self.maybe(self.size),
            "ram_delta_bytes": self.maybe(self.size),
            "sections": st.dictionaries(self.section_name, payload, max_size=4),
            "regions": st.dictionaries(self.region_name, ratios, max_size=4),
        })

    def features(self) -> st.SearchStrategy:
        switches = st.fixed_dictionaries({"sankey_enabled": st.booleans(), "relationship_graph_enabled": st.booleans()})
        return st.one_of(st.none(), switches, switches.map(lambda d: {**d, "sankey_enabled": True,
                                                                      "relationship_graph_enabled": True}))

    def section_maps(self) -> st.SearchStrategy:
        """(section_map, section_to_region) of some sections, as the contract makes them."""
        return self.sections().map(lambda sections: sample_firmware.section_maps(
            NormalizedBuildModel(sections=sections)))

    # Calls -----------------------------------------------------------------------------------

    def call(self, *args, **kwargs) -> st.SearchStrategy:
        """A strategy of (args, kwargs) from strategies of each argument."""
        return st.tuples(st.tuples(*args).map(list), st.fixed_dictionaries(kwargs))

    def contract(self) -> st.SearchStrategy:
        drawn = self.call(self.model(), region_usage=st.dictionaries(self.region_name, self.usage(), max_size=3),
                          padding_waste=st.builds(PaddingWasteResult, total_bytes=self.size,
                                                  by_region=st.dictionaries(self.region_name, self.size, max_size=3)),
                          components=st.lists(self.group(), max_size=4), issues=st.lists(self.issue(), max_size=4),
                          regressions=self.regressions(), features=self.features())
        sample = st.builds(self._sample_call, st.integers(0, 150), st.integers(0, 9), self.features())
        # Symbols that tie in every order the contract's symbol table makes, of plain values only.
        tied = st.builds(self._tied_call, symbol_ties.places(), self.features())
        return st.one_of(drawn, sample, tied)

    @staticmethod
    def _sample_call(symbol_count: int, seed: int, features) -> tuple[list, dict]:
        build = sample_firmware.sample_build(symbol_count, seed)
        return [build.model], build.contract_kwargs(features)

    @staticmethod
    def _tied_call(places: symbol_ties.Places, features) -> tuple[list, dict]:
        model, kwargs = symbol_ties.tied_call(places, features)
        return [model], kwargs

    def region_layout(self) -> st.SearchStrategy:
        return self.call(
            region=self.region(), sections=self.sections(),
            section_symbols=st.dictionaries(self.section_name, self.symbols(4), max_size=3),
            issues_by_entity=st.dictionaries(self.entity, st.lists(st.sampled_from(ISSUE_IDS), max_size=3), max_size=3),
            section_baseline_deltas=st.dictionaries(self.section_name, self.size, max_size=3),
            stack_heap_hints=st.fixed_dictionaries({}, optional={
                "stack_sections": st.lists(self.section_name, max_size=3),
                "heap_sections": st.lists(self.section_name, max_size=3)}),
            usage=self.maybe(self.usage()), padding_bytes=self.size)

    def render_hints(self) -> st.SearchStrategy:
        layout = st.fixed_dictionaries({}, optional={"range_count": self.maybe(self.size),
                                                     "density_score": self.maybe(st.floats(0, 10)),
                                                     "size_bytes": self.maybe(self.size)})
        return self.call(region=layout, total_region_bytes=self.size, regions_count=st.integers(0, 6))

    def clamp(self) -> st.SearchStrategy:
        number = st.one_of(self.size, st.floats(-1e3, 1e3), st.just(math.nan) if self.odd else st.nothing())
        return self.call(number, number, number)

    def range_payload(self) -> st.SearchStrategy:
        return self.call(region_name=self.region_name, section=self.section(), section_start=self.address,
                         section_end=self.address, region_size=self.size, kind=st.sampled_from(KINDS),
                         role=st.sampled_from(ROLES), symbols=self.symbols(30),
                         issue_ids=st.lists(st.sampled_from(ISSUE_IDS), max_size=3),
                         baseline_delta=self.maybe(self.size))

    def owners(self) -> st.SearchStrategy:
        texts = st.lists(self.object_name, max_size=3)
        return st.tuples(texts, texts, texts).map(lambda t: {"objects": t[0], "archives": t[1], "sources": t[2]})

    def panel(self) -> st.SearchStrategy:
        return self.call(section=self.section(), symbols=self.symbols(30), owners=self.owners(),
                         issue_ids=st.lists(st.sampled_from(ISSUE_IDS), max_size=3),
                         baseline_delta=self.maybe(self.size))

    def ownership(self) -> st.SearchStrategy:
        return self.section_maps().flatmap(lambda maps: self.call(
            symbols=self.symbols(16), section_map=st.just(maps[0]), section_to_region=st.just(maps[1]),
            components=st.lists(self.group(), max_size=4)))

    def relationship_views(self) -> st.SearchStrategy:
        flags = st.fixed_dictionaries({"sankey_enabled": st.booleans(), "relationship_graph_enabled": st.booleans()})
        return self.model().flatmap(lambda model: self.call(
            model=st.just(model), section_map=st.just(sample_firmware.section_maps(model)[0]),
            section_to_region=st.just(sample_firmware.section_maps(model)[1]),
            components=st.lists(self.group(), max_size=4), feature_flags=flags))

    def sankey(self) -> st.SearchStrategy:
        return self.model().flatmap(lambda model: self.call(
            model=st.just(model), section_map=st.just(sample_firmware.section_maps(model)[0]),
            section_to_region=st.just(sample_firmware.section_maps(model)[1])))

    def graph(self) -> st.SearchStrategy:
        return self.model().flatmap(lambda model: self.call(
            model=st.just(model), section_to_region=st.just(sample_firmware.section_maps(model)[1]),
            components=st.lists(self.group(), max_size=4)))

    def hint_set(self) -> st.SearchStrategy:
        names = st.lists(self.section_name, max_size=3)
        return st.one_of(names.map(set), names)

    def intervals(self) -> st.SearchStrategy:
        """_Interval records, and records that only look like them."""
        def interval(pair):
            start, end = pair
            return tessary._Interval(start=start, end=end)

        pairs = st.tuples(self.address, self.address)
        return st.lists(st.one_of(pairs.map(interval), pairs.map(lambda p: SimpleNamespace(start=p[0], end=p[1]))),
                        max_size=6)

    def strategies(self) -> dict[str, st.SearchStrategy]:
        text = st.one_of(self.section_name, self.region_name)
        return {
            "build_visualization_contract": self.contract(),
            "_build_region_layout": self.region_layout(),
            "_build_region_render_hints": self.render_hints(),
            "_clamp": self.clamp(),
            "_section_range_payload": self.range_payload(),
            "_section_panel_data": self.panel(),
            "_build_ownership_views": self.ownership(),
            "_build_diff_view": self.call(self.regressions()),
            "_normalize_feature_flags": self.call(self.features()),
            "_build_relationship_views": self.relationship_views(),
            "_build_sankey_view": self.sankey(),
            "_build_relationship_graph_view": self.graph(),
            "_section_kind": self.call(self.section_name, self.region_name, stack_hint_sections=self.hint_set(),
                                       heap_hint_sections=self.hint_set()),
            "_section_role": self.call(self.maybe(self.section_name), self.maybe(self.region_name)),
            "_contains_token": self.call(text, st.lists(st.sampled_from(["stack", "heap", ".text", "", "$$zi"]),
                                                        max_size=4).map(tuple)),
            "_symbols_by_section": self.call(self.symbols()),
            "_owners_from_symbols": self.call(self.symbols(30)),
            "_issues_by_entity": self.call(st.lists(self.issue(), max_size=5)),
            "_policy_issue_index": self.call(st.lists(self.issue(), max_size=5)),
            "_section_baseline_deltas": self.call(self.regressions()),
            "_merge_issue_ids": st.lists(st.lists(st.one_of(st.sampled_from(ISSUE_IDS), st.integers(0, 9)),
                                                  max_size=3), max_size=3).map(lambda groups: (groups, {})),
            "_free_intervals": self.call(self.address, self.address, self.intervals()),
            "_clip_interval": self.call(self.intervals().map(lambda found: found[0] if found else
                                                             tessary._Interval(start=0, end=9)),
                                        lower=self.address, upper=self.address),
            "_synthetic_range_payload": self.call(range_id=st.sampled_from(["RAM:free:0", "FLASH:.text:padding-before:4"]),
                                                  kind=st.sampled_from(["padding", "free"]), label=text,
                                                  start=self.address, end=self.address, region_size=self.size,
                                                  is_inter_section_gap=st.one_of(st.booleans(), self.small)),
            "_boundary_payload": self.call(st.lists(self.address, max_size=6).map(set), region_start=self.address,
                                           region_end=self.address),
            "_category_for_ownership": self.call(region_name=self.region_name,
                                                 section=self.maybe(self.section())),
            "_Interval": self.call(self.address, self.address),
            "_table_contracts": self.call(),
        }


def call_strategies(odd: bool) -> dict[str, st.SearchStrategy]:
    return Inputs(odd).strategies()


def interval_size(start, end):
    """`_Interval(start=..., end=...).size`: the record class and its native property."""
    return tessary._Interval(start=start, end=end).size


# ---------------------------------------------------------------------------------------------
# Result shapes of well-typed calls: key order and value types.

class Keys:
    """A mapping with exactly these keys, in this order; the shape expected of each key (optional)."""

    def __init__(self, *keys: str, **expectations) -> None:
        self.keys = list(keys)
        self.expectations = expectations


class ListOf:
    def __init__(self, expected) -> None:
        self.expected = expected


class Either:
    """A mapping checked against the first of these shapes whose keys it has."""

    def __init__(self, *expectations: Keys) -> None:
        self.expectations = expectations


INT, FLOAT, TEXT, BOOL = (int,), (float,), (str,), (bool,)
NUMBER = (int, float)
ANY = None


def shape_error(value, expected, path: str = "result") -> str | None:
    """Where `value` differs from `expected`, or None."""
    if expected is ANY:
        return None
    if isinstance(expected, tuple):
        return None if type(value) in expected else f"{path} is a {type(value).__name__}, not {'/'.join(t.__name__ for t in expected)}"
    if isinstance(expected, ListOf):
        if type(value) is not list:
            return f"{path} is a {type(value).__name__}, not a list"
        for i, item in enumerate(value):
            problem = shape_error(item, expected.expected, f"{path}[{i}]")
            if problem:
                return problem
        return None
    if isinstance(expected, Either):
        if type(value) is dict:
            for option in expected.expectations:
                if list(value) == option.keys:
                    return shape_error(value, option, path)
        return f"{path} has the keys {list(value) if isinstance(value, dict) else value!r}"
    if type(value) is not dict:
        return f"{path} is a {type(value).__name__}, not a dict"
    if list(value) != expected.keys:
        return f"{path} has the keys {list(value)}, not {expected.keys}"
    for key, sub in expected.expectations.items():
        problem = shape_error(value[key], sub, f"{path}[{key!r}]")
        if problem:
            return problem
    return None


OWNERS = Keys("objects", "archives", "sources", objects=ListOf(TEXT), archives=ListOf(TEXT), sources=ListOf(TEXT))
TOP_SYMBOL = Keys("name", "size", "address")
PANEL = Keys("section", "symbol_breakdown", "owners", "baseline", "policy",
             section=Keys("name", "execution_region", "load_region", "vma", "lma", "size_bytes", "padding_before",
                          "padding_after"),
             symbol_breakdown=ListOf(Keys("name", "size", "address", "object_file", "archive", "source_file")),
             owners=OWNERS,
             baseline=Keys("delta_bytes", "status", status=TEXT),
             policy=Keys("issue_ids", "violations_count", violations_count=INT))
_EXTENT = dict(size_kib=FLOAT, utilization_ratio_in_region=FLOAT, owners=OWNERS, top_symbols=ListOf(TOP_SYMBOL))
SECTION_ROW = Keys("id", "kind", "role", "label", "section_name", "execution_region", "load_region", "start_address",
                   "end_address", "size_bytes", "size_kib", "utilization_ratio_in_region", "owners", "top_symbols",
                   "policy_issue_ids", "baseline_delta_bytes", "panel", "is_synthetic", "lod_group_key",
                   id=TEXT, size_bytes=INT, policy_issue_ids=ListOf(TEXT), panel=PANEL, is_synthetic=BOOL,
                   lod_group_key=(type(None),), **_EXTENT)
SYNTHETIC_ROW = Keys("id", "kind", "label", "section_name", "execution_region", "load_region", "start_address",
                     "end_address", "size_bytes", "size_kib", "utilization_ratio_in_region", "owners", "top_symbols",
                     "policy_issue_ids", "baseline_delta_bytes", "panel", "is_synthetic", "is_inter_section_gap",
                     "lod_group_key", size_bytes=INT, policy_issue_ids=ListOf(TEXT), panel=Keys(), is_synthetic=BOOL,
                     is_inter_section_gap=BOOL, lod_group_key=TEXT, **_EXTENT)
BOUNDARY = Keys("address", "kind", "label", address=INT, kind=TEXT, label=TEXT)
STATS = Keys("stack_bytes", "heap_bytes", "padding_bytes", "reserved_bytes", "protected_bytes", "sections_count",
             "free_ranges_count", stack_bytes=INT, heap_bytes=INT, padding_bytes=INT, reserved_bytes=INT,
             protected_bytes=INT, sections_count=INT, free_ranges_count=INT)
_LAYOUT_KEYS = ("id", "name", "category", "start_address", "end_address", "size_bytes", "used_bytes", "free_bytes",
                "utilization_ratio", "overflow_bytes", "range_count", "density_score", "stats", "boundaries", "ranges")
_LAYOUT_FIELDS = dict(size_bytes=INT, range_count=INT, density_score=FLOAT, stats=STATS, boundaries=ListOf(BOUNDARY),
                     ranges=ListOf(Either(SECTION_ROW, SYNTHETIC_ROW)))
LAYOUT = Keys(*_LAYOUT_KEYS, **_LAYOUT_FIELDS)
RENDER_HINTS = Keys("layout_mode", "min_height_px", "preferred_height_px", "scaled_for_readability",
                    layout_mode=TEXT, min_height_px=INT, preferred_height_px=INT, scaled_for_readability=BOOL)
TREEMAP_LEAF = Keys("name", "value", "section_name", "region_name", "source_file", name=TEXT, value=INT)
OWNERSHIP = Keys(
    "by_component", "by_object", "by_symbol", "treemap_hierarchy",
    by_component=ListOf(Keys("name", "total_flash_bytes", "total_ram_bytes", "objects_count", "symbols_count",
                             total_flash_bytes=INT, total_ram_bytes=INT, objects_count=INT, symbols_count=INT)),
    by_object=ListOf(Keys("name", "component_name", "total_bytes", "flash_bytes", "ram_bytes", "other_bytes",
                          name=TEXT, component_name=TEXT, total_bytes=INT, flash_bytes=INT, ram_bytes=INT,
                          other_bytes=INT)),
    by_symbol=ListOf(Keys("name", "size_bytes", "section_name", "object_file", "archive", "source_file",
                          "region_name", "component_name", component_name=TEXT)),
    treemap_hierarchy=ListOf(Keys("name", "value", "children", name=TEXT, value=INT, children=ListOf(
        Keys("name", "value", "children", name=TEXT, value=INT, children=ListOf(TREEMAP_LEAF))))))
IMPACT = Keys("name", "delta_ratio", "delta_percent", "current_ratio", "baseline_ratio", "direction",
              "abs_delta_ratio", name=TEXT, delta_ratio=FLOAT, delta_percent=FLOAT, current_ratio=FLOAT,
              baseline_ratio=FLOAT, direction=TEXT, abs_delta_ratio=FLOAT)
DIFF = Keys("status", "flash_delta_bytes", "ram_delta_bytes", "regions", "impact_ranking", "top_growth", "top_shrink",
            status=TEXT, flash_delta_bytes=INT, ram_delta_bytes=INT,
            regions=ListOf(Keys("region_name", "current_ratio", "baseline_ratio", "delta_ratio", current_ratio=FLOAT,
                                baseline_ratio=FLOAT, delta_ratio=FLOAT)),
            impact_ranking=ListOf(IMPACT), top_growth=ListOf(IMPACT), top_shrink=ListOf(IMPACT))
FEATURES = Keys("sankey_enabled", "relationship_graph_enabled", sankey_enabled=BOOL, relationship_graph_enabled=BOOL)
VIEW_NODE = Keys("id", "name", "display_name", "kind", "value_bytes", id=TEXT, name=TEXT, display_name=TEXT,
                 kind=TEXT, value_bytes=INT)
_COUNTS = ("links_count", "rendered_nodes_count", "rendered_links_count")
SANKEY = Keys("nodes", "links", "source_basis", "truncated", "stats", nodes=ListOf(VIEW_NODE),
              links=ListOf(Keys("source", "target", "value", "value_bytes", "value_kib", "kind", source=TEXT,
                                target=TEXT, value=INT, value_bytes=INT, value_kib=FLOAT, kind=TEXT)),
              source_basis=TEXT, truncated=BOOL,
              stats=Keys("inputs_count", "outputs_count", "regions_count", *_COUNTS,
                         **{k: INT for k in ("inputs_count", "outputs_count", "regions_count", *_COUNTS)}))
GRAPH = Keys("nodes", "links", "truncated", "stats", nodes=ListOf(VIEW_NODE),
             links=ListOf(Keys("source", "target", "value", "value_bytes", "kind", source=TEXT, target=TEXT,
                               value=INT, value_bytes=INT, kind=TEXT)),
             truncated=BOOL,
             stats=Keys("objects_count", "components_count", "symbols_count", *_COUNTS,
                        **{k: INT for k in ("objects_count", "components_count", "symbols_count", *_COUNTS)}))
POLICY_ENTRY = Keys("id", "severity", "category", "title", "description", "affected_entities", "is_policy_violation",
                    affected_entities=ListOf(TEXT), is_policy_violation=BOOL)


class DictOf:
    """A dict whose values all have one shape (keys of any kind)."""

    def __init__(self, expected, key=ANY) -> None:
        self.expected, self.key = expected, key


def _shape(expected):
    """A check of a whole result against `expected` (Keys, ListOf, DictOf or a tuple of types)."""
    def check(value):
        if isinstance(expected, DictOf):
            if type(value) is not dict:
                return f"result is a {type(value).__name__}, not a dict"
            for key, item in value.items():
                problem = shape_error(key, expected.key, "a key") or shape_error(item, expected.expected, f"result[{key!r}]")
                if problem:
                    return problem
            return None
        return shape_error(value, expected)

    return check


def _relationships(value):
    if type(value) is not dict or not set(value) <= {"sankey", "graph"} or list(value) not in (
            [], ["sankey"], ["graph"], ["sankey", "graph"]):
        return f"relationship views have the keys {list(value) if isinstance(value, dict) else value!r}"
    return shape_error(value.get("sankey"), SANKEY if "sankey" in value else ANY) or shape_error(
        value.get("graph"), GRAPH if "graph" in value else ANY)


def _contract(value):
    expected = Keys("schema_version", "address_units", "address_format", "features", "regions", "ownership", "diff",
                "relationships", "policy_issue_index", "notes", features=FEATURES,
                regions=ListOf(Keys(*_LAYOUT_KEYS, "render_hints", render_hints=RENDER_HINTS, **_LAYOUT_FIELDS)),
                ownership=OWNERSHIP, diff=DIFF, notes=ListOf(TEXT))
    problem = shape_error(value, expected) or _relationships(value["relationships"]) or _shape(DictOf(POLICY_ENTRY))(
        value["policy_issue_index"])
    if problem is None and (value["schema_version"], value["address_units"], value["address_format"]) != (
            "viz-1.0.0", "bytes", "hex"):
        problem = "the schema fields are wrong"
    return problem


def _free_pairs(value):
    if type(value) is not list:
        return f"result is a {type(value).__name__}, not a list"
    for entry in value:
        if type(entry) is not tuple or len(entry) != 2 or type(entry[1]) is not bool or \
                type(entry[0]).__name__ != "_Interval":
            return f"free entry {entry!r} is no (_Interval, bool) pair"
    return None


def _interval_or_none(value):
    return None if value is None or type(value).__name__ == "_Interval" else f"result is a {type(value).__name__}"


SHAPES = {
    "build_visualization_contract": _contract,
    "_build_region_layout": _shape(LAYOUT),
    "_build_region_render_hints": _shape(RENDER_HINTS),
    "_clamp": _shape(NUMBER),
    "_section_range_payload": _shape(SECTION_ROW),
    "_section_panel_data": _shape(PANEL),
    "_build_ownership_views": _shape(OWNERSHIP),
    "_build_diff_view": _shape(DIFF),
    "_normalize_feature_flags": _shape(FEATURES),
    "_build_relationship_views": _relationships,
    "_build_sankey_view": _shape(SANKEY),
    "_build_relationship_graph_view": _shape(GRAPH),
    "_section_kind": lambda v: None if v in KINDS and type(v) is str else f"kind {v!r}",
    "_section_role": lambda v: None if v in ROLES and type(v) in (str, type(None)) else f"role {v!r}",
    "_contains_token": _shape(BOOL),
    "_symbols_by_section": lambda v: None if isinstance(v, dict) and all(
        type(k) is str and type(s) is list for k, s in v.items()) else f"symbol index {v!r}",
    "_owners_from_symbols": _shape(OWNERS),
    "_issues_by_entity": _shape(DictOf(ListOf(ANY), key=TEXT)),
    "_policy_issue_index": _shape(DictOf(POLICY_ENTRY)),
    "_section_baseline_deltas": _shape(DictOf(INT, key=TEXT)),
    "_merge_issue_ids": _shape(ListOf(TEXT)),
    "_free_intervals": _free_pairs,
    "_clip_interval": _interval_or_none,
    "_synthetic_range_payload": _shape(SYNTHETIC_ROW),
    "_boundary_payload": _shape(ListOf(BOUNDARY)),
    "_category_for_ownership": lambda v: None if v in ("flash", "ram", "other") else f"category {v!r}",
    "_Interval": _shape(INT),
    "_table_contracts": _shape(INT),
}


# ---------------------------------------------------------------------------------------------
# Module attributes a call reads at the moment of use, and hostile replacements for them.

def _rebindable() -> list[str]:
    names = ["re", "defaultdict", "Mapping", "IssueCategory", "sum", "round"]
    for name, value in vars(tessary).items():
        if name.startswith("_MAX_") or name.startswith("_RENDER_") or name.endswith("_TOKENS"):
            names.append(name)
        elif callable(value) and getattr(value, "__module__", None) == tessary.__name__:
            names.append(name)
    return names + ["VISUALIZATION_SCHEMA_VERSION"]


REBINDABLE = _rebindable()


def _replacement(name: str) -> st.SearchStrategy:
    original = getattr(tessary, name, None) or getattr(builtins, name)
    if name == "re":
        return st.one_of(junk(), st.builds(SimpleNamespace, search=stand_ins(re.search),
                                           IGNORECASE=st.sampled_from([re.IGNORECASE, 2, None, Bomb("flag")])))
    if name == "IssueCategory":
        member = st.one_of(st.sampled_from(list(IssueCategory)), junk(), variants(IssueCategory.POLICY))
        return st.one_of(junk(), st.builds(SimpleNamespace, POLICY=member, RESERVED=member, OVERFLOW=member))
    return stand_ins(original)


def rebinds() -> st.SearchStrategy:
    """Up to two module attributes with their hostile replacements."""
    return st.lists(st.sampled_from(REBINDABLE).flatmap(lambda name: st.tuples(st.just(name), _replacement(name))),
                    max_size=2, unique_by=lambda pair: pair[0])
