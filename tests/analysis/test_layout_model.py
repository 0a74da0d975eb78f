"""The region layout against its plain-Python model, on generated and on hand-picked inputs.

Every comparison is exact: the same type at every node, the same key order, the same list order.
"""

from __future__ import annotations

import pytest
from hypothesis import HealthCheck, given
from hypothesis import strategies as st
from hypothesis_profiles import budget

import exact
import layout_model as model
from korvane.analysis import tessary
from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.analysis.region_usage import RegionUsageResult
from korvane.domain import (Issue, IssueCategory, IssueSeverity, MemoryCategory, MemoryRegion, SectionPlacement,
                            SymbolEntry)
from korvane.toolchains.base import NormalizedBuildModel
from sample_firmware import sample_build

SETTINGS = budget("model", suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


# --- exact comparison ------------------------------------------------------------------------------

def plain(value):
    """Intervals of either side become comparable tuples; everything else is left alone."""
    if isinstance(value, (model.Interval, tessary._Interval)):
        return ("interval", value.start, value.end, value.size)
    return value


def assert_same(native, expected, path="result"):
    exact.assert_same(native, expected, path, prepare=plain)


# --- strategies ------------------------------------------------------------------------------------

SECTION_NAMES = [".text", ".text.startup", ".isr_vector", ".vectors", ".rodata", ".rodata.str1.1", ".data",
                 ".data.rel.ro", ".bss", ".sbss", ".noinit", ".heap", ".stack", ".cstack", "STACK", "stack_mem",
                 "heap_mem", "COMMON", ".init_array", ".fini_array", ".secure_keys", ".protected_reserved",
                 ".reserved_trace", ".ARM.exidx", ".ccmram", "ER_ZI$$ZI", "ER_RO$$RO$$Code", " .text ", "",
                 "   ", ".custom", "main_sp", "h2", ".Stack", ".plt", ".initdata", ".tbss", ".sdata"]
REGION_NAMES = ["FLASH", "RAM", "CCMRAM", "SECURE_RAM", "RESERVED_RAM", "RAM_STACK", "HEAP_RAM", "ER_ZI$$ZI",
                "", " FLASH", "ITCM"]
OBJECTS = [f"obj_{i:02d}.o" for i in range(32)]
ARCHIVES = [f"lib{i:02d}.a" for i in range(30)]
SOURCES = [f"src/f{i:02d}.c" for i in range(28)]
ISSUE_IDS = ["POL-001", "POL-002", "BUD-001", "PAD-001", "P1", "P2"]

# Texts sort by code point: the odd characters sit on both sides of the UTF-16 surrogate range.
names = st.one_of(st.sampled_from(SECTION_NAMES),
                  st.text(alphabet="._$ azSTACKheapsecure\u00e9\ud7ff\uffff\U00010000", max_size=10))
region_names = st.one_of(st.sampled_from(REGION_NAMES), st.text(alphabet="_ RAMFLSHEPcure", max_size=8))


def optional(pool, blank=True):
    extra = [None, ""] if blank else [None]
    return st.one_of(st.sampled_from(pool), st.sampled_from(extra))


symbols = st.builds(
    SymbolEntry,
    name=st.sampled_from(["main", "reset_handler", "uart_isr", "_Z4initv", "", "buf"]),
    size=st.integers(-8, 4096),
    address=st.one_of(st.none(), st.integers(0, 0x20010000)),
    section_name=st.sampled_from([".text", ".data", None]),
    demangled_name=st.sampled_from([None, "", "init()", "ns::run(int)"]),
    object_file=optional(OBJECTS),
    archive=optional(ARCHIVES),
    source_file=optional(SOURCES),
)


@st.composite
def crowded_symbols(draw):
    """More symbols than the row shows, with more distinct owners than it lists."""
    result = draw(st.lists(symbols, min_size=23, max_size=32))
    order = draw(st.permutations(range(40)))
    for symbol, i in zip(result, order):
        symbol.object_file, symbol.archive, symbol.source_file = f"o{i:02d}.o", f"lib{39 - i:02d}.a", f"s{i}.c"
    return result


symbol_lists = st.one_of(st.lists(symbols, max_size=8), crowded_symbols())


@st.composite
def regions(draw, float_bounds=False):
    # Addresses past 2**63 and 2**64 too: nothing limits them to a machine word.
    start = draw(st.sampled_from([0, 0x1000, 0x08000000, 0x20000000, 0x40024000, 2**63 - 0x800,
                                  0xFFFFFFFFFFFFF000]))
    length = draw(st.one_of(st.integers(1, 0x4000), st.sampled_from([1, 4096, 8192, 0x10000, 0])))
    end = start + length - 1 if length else start - draw(st.integers(1, 0x10))  # length 0: end below start
    size = draw(st.one_of(st.just(length), st.sampled_from([None, 0, 4096, 1000, 8192]), st.integers(-10, 0x20000)))
    category = draw(st.sampled_from(list(MemoryCategory)))
    if float_bounds and draw(st.booleans()):
        start, end = float(start), end + draw(st.sampled_from([0.0, 0.5, -0.25]))
        size = draw(st.sampled_from([size, "4096", 4096.9, True]))
    return MemoryRegion(draw(region_names), start, end, size, category)


@st.composite
def section_lists(draw, region, sizes=st.integers(-16, 0x800), float_addresses=False):
    """Sections placed at random, or packed one after another with gaps; some lie outside the region."""
    count = draw(st.integers(0, 12))
    paddings = st.sampled_from([0, 0, 0, 4, 8, 16, -4])
    packed = draw(st.booleans())
    address = region.start_address + draw(st.sampled_from([0, 0, 0x10, -0x20]))
    result = []
    for _ in range(count):
        size = draw(st.one_of(sizes, st.just(0)))
        if packed:
            vma = address
            address += draw(st.sampled_from([0, 0, 0x10, 0x40, 1])) + (size if size > 0 else 0)
        else:
            vma = region.start_address + draw(st.integers(-0x200, 0x4400))
        if float_addresses and draw(st.booleans()):
            vma += draw(st.sampled_from([0.0, 0.5, -0.75]))
        result.append(SectionPlacement(
            name=draw(names), vma=vma, size=size, lma=draw(st.one_of(st.none(), st.just(vma))),
            execution_region=draw(st.sampled_from([region.name, None, ""])),
            load_region=draw(st.sampled_from(["FLASH", None, region.name])),
            padding_before=draw(paddings), padding_after=draw(paddings)))
    return result


@st.composite
def layout_inputs(draw, sizes=st.integers(-16, 0x800), fractional=False):
    region = draw(regions(float_bounds=fractional))
    sections = draw(section_lists(region, sizes, float_addresses=fractional))
    section_names = [s.name for s in sections] + ["unplaced"]
    section_symbols = {name: draw(symbol_lists) for name in draw(st.lists(st.sampled_from(section_names),
                                                                          max_size=4, unique=True))}
    entities = section_names + [region.name, "other"]
    ids = st.lists(st.one_of(st.sampled_from(ISSUE_IDS), st.integers(0, 9)), max_size=3)
    issues_by_entity = {name: draw(ids) for name in draw(st.lists(st.sampled_from(entities), max_size=4,
                                                                  unique=True))}
    deltas = {name: draw(st.integers(-5000, 5000))
              for name in draw(st.lists(st.sampled_from(section_names), max_size=3, unique=True))}
    hint_names = st.lists(st.one_of(st.sampled_from(section_names), st.integers(0, 3)), max_size=3)
    hints = {}
    if draw(st.booleans()):
        hints["stack_sections"] = draw(hint_names)
    if draw(st.booleans()):
        hints["heap_sections"] = tuple(draw(hint_names))
    usage = draw(st.one_of(st.none(), st.builds(
        RegionUsageResult, region_name=st.just(region.name), used_bytes=st.integers(0, 0x10000),
        free_bytes=st.integers(-100, 0x10000), utilization_ratio=st.floats(0, 2), overflow_bytes=st.integers(0, 99))))
    padding_bytes = draw(st.one_of(st.integers(-64, 4096), st.floats(-10, 4096), st.sampled_from(["16", True])))
    return dict(region=region, sections=sections, section_symbols=section_symbols, issues_by_entity=issues_by_entity,
                section_baseline_deltas=deltas, stack_heap_hints=hints, usage=usage, padding_bytes=padding_bytes)


def check_layout(kwargs):
    native = tessary._build_region_layout(**kwargs)
    expected = model.build_region_layout(**kwargs)
    assert_same(native, expected)
    for row in native["ranges"]:
        if row["is_synthetic"]:
            assert row["panel"] == {} and row["owners"] is not row["policy_issue_ids"]
        else:
            assert row["owners"] is row["panel"]["owners"]
            assert row["policy_issue_ids"] is row["panel"]["policy"]["issue_ids"]
    return native


# --- the layout end to end -------------------------------------------------------------------------

@SETTINGS
@given(layout_inputs())
def test_layout_matches_model(kwargs):
    sections_before = [vars(s).copy() for s in kwargs["sections"]]
    check_layout(kwargs)
    assert [vars(s) for s in kwargs["sections"]] == sections_before


fractional_sizes = st.one_of(st.integers(-4, 0x200), st.integers(-8, 0x800).map(lambda n: n / 4),
                             st.sampled_from([0.1, 0.5, 0.0, -0.0, 1.5, 2.2]))


@SETTINGS
@given(layout_inputs(sizes=fractional_sizes, fractional=True))
def test_layout_with_fractional_values_matches_model(kwargs):
    # Float sizes and addresses keep their type through the sums, the rows and the boundary set (5 and
    # 5.0 are one boundary, 5.5 another that still prints as 5).
    check_layout(kwargs)


@SETTINGS
@given(layout_inputs(), st.sampled_from([0, 1, 2, 3, 24, 40, -1, None]))
def test_layout_reads_the_symbol_cap_at_each_call(kwargs, cap):
    # The cap slices as the host slices: -1 drops the last entry, None keeps them all.
    with pytest.MonkeyPatch.context() as mp, model.overridden(_MAX_RANGE_SYMBOLS=cap):
        mp.setattr(tessary, "_MAX_RANGE_SYMBOLS", cap)
        check_layout(kwargs)


def test_rebound_token_tables_are_used():
    region = MemoryRegion("SRAM", 0, 0xFFF, 0x1000, MemoryCategory.RAM)
    sections = [SectionPlacement(name, 0x100 * i, 0x80) for i, name in
                enumerate([".stack", ".guard", ".vault", ".heap", ".fastcode", ".keep"])]
    kwargs = dict(region=region, sections=sections, section_symbols={}, issues_by_entity={},
                  section_baseline_deltas={}, stack_heap_hints={}, usage=None, padding_bytes=0)
    tables = dict(_STACK_TOKENS=("guard",), _HEAP_TOKENS=(), _PROTECTED_TOKENS=("vault",), _RESERVED_TOKENS=("keep",),
                  _ROLE_TEXT_TOKENS=("fastcode",), _ROLE_STACK_TOKENS=("guard",), _ROLE_HEAP_TOKENS=("vault",))
    with pytest.MonkeyPatch.context() as mp, model.overridden(**tables):
        for name, value in tables.items():
            mp.setattr(tessary, name, value)
        result = check_layout(kwargs)
    assert result["stats"]["stack_bytes"] == 0x80 and result["stats"]["reserved_bytes"] == 0x80


JUNK = [None, "7", 1.5, [], (), object(), True, -3, float("inf")]
SECTION_FIELDS = ["name", "vma", "size", "padding_before", "padding_after", "lma", "execution_region"]
REGION_FIELDS = ["name", "start_address", "end_address", "size", "category"]
ARGUMENTS = ["padding_bytes", "stack_heap_hints", "usage", "section_symbols", "issues_by_entity",
             "section_baseline_deltas"]


def outcome(build, kwargs):
    try:
        return build(**kwargs)
    except Exception as error:  # noqa: BLE001 - the error's type is what is compared
        return error


@SETTINGS
@given(layout_inputs(), st.data())
def test_broken_input_fails_like_model(kwargs, data):
    # One field or argument replaced by a value of another kind: the layout either succeeds as the
    # model does or raises the host's error of the same type.
    target = data.draw(st.sampled_from(["section", "region", "argument"]))
    junk = data.draw(st.sampled_from(JUNK))
    if target == "section" and kwargs["sections"]:
        setattr(data.draw(st.sampled_from(kwargs["sections"])), data.draw(st.sampled_from(SECTION_FIELDS)), junk)
    elif target == "region":
        setattr(kwargs["region"], data.draw(st.sampled_from(REGION_FIELDS)), junk)
    else:
        kwargs[data.draw(st.sampled_from(ARGUMENTS))] = junk
    native, expected = outcome(tessary._build_region_layout, kwargs), outcome(model.build_region_layout, kwargs)
    if isinstance(expected, Exception) or isinstance(native, Exception):
        assert type(native) is type(expected), (native, expected)
    else:
        assert_same(native, expected)


class ReadLog:
    """A mapping-like reader (not a dict) that records every `get` call made on it."""

    def __init__(self, name, data, log):
        self.name, self.data, self.log = name, dict(data), log

    def get(self, *args):
        self.log.append((self.name, args))
        return self.data.get(*args)


class DictReadLog(ReadLog, dict):
    """The same as a dict subclass holding the data: its own `get` still decides."""

    def __init__(self, name, data, log):
        ReadLog.__init__(self, name, data, log)
        dict.__init__(self, data)


@SETTINGS
@given(layout_inputs(), st.sampled_from([ReadLog, DictReadLog]))
def test_layout_reads_its_mappings_like_model(kwargs, reader):
    logs = {}
    for side in ("native", "model"):
        log = logs[side] = []
        wrapped = dict(kwargs)
        for name in ("section_symbols", "issues_by_entity", "section_baseline_deltas", "stack_heap_hints"):
            wrapped[name] = reader(name, kwargs[name], log)
        build = tessary._build_region_layout if side == "native" else model.build_region_layout
        assert_same(build(**wrapped), model.build_region_layout(**kwargs))
    assert logs["native"] == logs["model"]


# --- the helpers one by one ------------------------------------------------------------------------

addresses = st.integers(-0x40, 0x400)
intervals = st.builds(lambda a, n: (a, a + n), addresses, st.integers(-4, 0x100))


@SETTINGS
@given(addresses, addresses, st.lists(intervals, max_size=10), addresses, addresses)
def test_intervals_match_model(start, end, spans, lower, upper):
    native_occupied = [tessary._Interval(start=a, end=b) for a, b in spans]
    model_occupied = [model.Interval(start=a, end=b) for a, b in spans]
    native = tessary._free_intervals(start, end, native_occupied)
    assert_same(native, model.free_intervals(start, end, model_occupied))
    assert all(type(pair) is tuple for pair in native)
    assert [(i.start, i.end) for i in native_occupied] == spans  # the caller's intervals are not changed
    for a, b in spans:
        assert_same(tessary._Interval(start=a, end=b).size, model.Interval(start=a, end=b).size)
        assert_same(tessary._clip_interval(tessary._Interval(start=a, end=b), lower=lower, upper=upper),
                    model.clip_interval(model.Interval(start=a, end=b), lower=lower, upper=upper))


@SETTINGS
@given(st.text(max_size=12), st.sampled_from(["padding", "free"]), st.text(max_size=12),
       st.one_of(addresses, st.floats(-100, 100, allow_nan=False)), st.one_of(addresses, st.floats(-100, 100)),
       st.one_of(st.integers(-5, 0x2000), st.floats(-5, 0x2000)), st.one_of(st.none(), st.booleans(), st.integers(0, 2)))
def test_synthetic_row_matches_model(range_id, kind, label, start, end, region_size, gap):
    kwargs = dict(range_id=range_id, kind=kind, label=label, start=start, end=end, region_size=region_size)
    if gap is not None:
        kwargs["is_inter_section_gap"] = gap
    assert_same(tessary._synthetic_range_payload(**kwargs), model.synthetic_range_payload(**kwargs))


@SETTINGS
@given(st.one_of(st.sets(st.one_of(addresses, st.floats(-64, 0x400, allow_nan=False))),
                 st.lists(st.sampled_from([0, 5, 5.0, 5.5, -0.5, 0x100, 0x3FF]))),
       addresses, addresses)
def test_boundaries_match_model(boundaries, region_start, region_end):
    # A list keeps its repeats, and equal values of two types keep their input order.
    boundaries = list(boundaries) + [region_start, region_end]
    assert_same(tessary._boundary_payload(boundaries, region_start=region_start, region_end=region_end),
                model.boundary_payload(boundaries, region_start=region_start, region_end=region_end))


sections = st.builds(SectionPlacement, name=names, vma=st.integers(0, 0x10000), size=st.integers(-16, 0x10000),
                     lma=st.one_of(st.none(), st.integers(0, 0x10000)), execution_region=optional(REGION_NAMES),
                     load_region=optional(REGION_NAMES), padding_before=st.integers(0, 16),
                     padding_after=st.integers(0, 16))


@SETTINGS
@given(region_names, sections, st.integers(0, 0x10000), st.one_of(st.integers(0, 0x20000), st.floats(0, 1e6)),
       st.sampled_from(["section", "stack", "heap"]), st.sampled_from([None, "text", "bss"]), symbol_lists,
       st.lists(st.sampled_from(ISSUE_IDS), max_size=4), st.one_of(st.none(), st.integers(-99, 99)))
def test_section_row_matches_model(region_name, section, start, region_size, kind, role, syms, issue_ids, delta):
    kwargs = dict(region_name=region_name, section=section, section_start=start, section_end=start + 7,
                  region_size=region_size, kind=kind, role=role, symbols=syms, issue_ids=issue_ids,
                  baseline_delta=delta)
    native = tessary._section_range_payload(**kwargs)
    assert_same(native, model.section_range_payload(**kwargs))
    assert native["policy_issue_ids"] is issue_ids and native["panel"]["policy"]["issue_ids"] is issue_ids
    assert_same(tessary._owners_from_symbols(syms), model.owners_from_symbols(syms))


owner_values = st.one_of(st.sampled_from(OBJECTS[:6] + ["", None]), st.integers(-2, 12), st.sampled_from([2.5, 5.0, True]))


@SETTINGS
@given(st.lists(st.tuples(owner_values, owner_values, owner_values), max_size=30))
def test_owners_of_numbers_sort_before_they_become_text(owner_triples):
    # Numbers sort as numbers (5 before 10), equal values of two types are one owner; a text beside a
    # number cannot be sorted, and both sides raise the same error.
    syms = [SymbolEntry("s", 1, object_file=a, archive=b, source_file=c) for a, b, c in owner_triples]
    try:
        expected = model.owners_from_symbols(syms)
    except TypeError:
        with pytest.raises(TypeError):
            tessary._owners_from_symbols(syms)
    else:
        assert_same(tessary._owners_from_symbols(syms), expected)


@SETTINGS
@given(names, region_names, st.lists(names, max_size=3), st.lists(names, max_size=3),
       st.one_of(st.none(), names), st.one_of(st.none(), region_names),
       st.lists(st.text(alphabet=".$abcsz", max_size=3), max_size=4).map(tuple))
def test_kind_and_role_match_model(section_name, region_name, stack_hints, heap_hints, role_name, role_region,
                                   tokens):
    hints = dict(stack_hint_sections=set(stack_hints), heap_hint_sections=frozenset(heap_hints))
    assert_same(tessary._section_kind(section_name, region_name, **hints),
                model.section_kind(section_name, region_name, **hints))
    assert_same(tessary._section_role(section_name, region_name), model.section_role(section_name, region_name))
    assert_same(tessary._section_role(section_name), model.section_role(section_name))
    assert_same(tessary._section_role(role_name, role_region), model.section_role(role_name, role_region))
    for table in (tokens, model.CONSTANTS._ROLE_BSS_TOKENS, model.CONSTANTS._PROTECTED_TOKENS):
        assert_same(tessary._contains_token(section_name.lower(), table),
                    model.contains_token(section_name.lower(), table))


numbers = st.one_of(st.integers(-5, 5), st.floats(-5, 5, allow_nan=False))


@SETTINGS
@given(numbers, numbers, numbers)
def test_clamp_matches_model(value, lower, upper):
    assert_same(tessary._clamp(value, lower, upper), model.clamp(value, lower, upper))


# --- hand-picked cases ----------------------------------------------------------------------------

def _region(start, end, size=..., name="FLASH"):
    return MemoryRegion(name, start, end, end - start + 1 if size is ... else size, MemoryCategory.FLASH)


def _layout(region, sections, **overrides):
    kwargs = dict(region=region, sections=sections, section_symbols={}, issues_by_entity={},
                  section_baseline_deltas={}, stack_heap_hints={}, usage=None, padding_bytes=0)
    kwargs.update(overrides)
    return kwargs


class Name(str):
    """A text whose own str(), lower() and strip() answer otherwise than the plain text's."""

    def __str__(self):
        return "N<" + str.__str__(self) + ">"

    def lower(self):
        return "stack"

    def strip(self):
        return Name(".bss")


class Address(int):
    """An integer whose str() and int() answer otherwise than the plain integer's."""

    def __str__(self):
        return "A" + int.__repr__(self)

    def __int__(self):
        return 7


@pytest.mark.parametrize("kwargs", [
    _layout(_region(0, 0x3FF), []),
    _layout(_region(0x400, 0x3FF, size=0), [SectionPlacement(".a", 0x400, 0x10)]),
    _layout(_region(0, 0x3FF), [SectionPlacement(".a", 0, 0x100), SectionPlacement(".b", 0x100, 0x100)]),
    _layout(_region(0, 0x3FF), [SectionPlacement(".a", 0, 0x100), SectionPlacement(".b", 0x180, 0x80)]),
    _layout(_region(0, 0x3FF), [SectionPlacement(".z", 0x80, 0), SectionPlacement(".n", 0x90, -8)]),
    _layout(_region(0, 0x3FF), [SectionPlacement(".big", 0x300, 0x200), SectionPlacement(".far", 0x5000, 0x10)]),
    _layout(_region(0, 0x3FF), [SectionPlacement(".data", 256, 256, padding_before=16, padding_after=8)]),
    _layout(_region(0, 0x3FF, size=0), [SectionPlacement(".a", 0, 0x10)]),
    _layout(_region(0, 0x1FFF), [SectionPlacement(f".s{i}", 0x10 * i, 0x10) for i in range(4)]),
    _layout(_region(0, 999), [SectionPlacement(".a", 0, 0x10), SectionPlacement(".b", 0x20, 0x10)]),
    _layout(_region(0, 0x3FF), [], padding_bytes=-5),
    # A single-address region: the one boundary is the start marker.
    _layout(_region(0x10, 0x10), [SectionPlacement(".a", 0x10, 1)]),
    # Ties on (vma, size, name) keep the input order.
    _layout(_region(0, 0x3FF), [SectionPlacement(".same", 0x10, 4, lma=2), SectionPlacement(".same", 0x10, 4, lma=1)]),
    # Integer divisions past 2**53 are exact true divisions, not divisions of two rounded floats.
    _layout(_region(0, 2**60, size=3), [SectionPlacement(".a", 0, 2**53 + 1)]),
    _layout(_region(0, 2**60, size=2**64 + 3), [SectionPlacement(".a", 3, 2**63 + 7)]),
    # Subclasses keep their type where a value is passed on, and their own methods decide the text
    # forms, the lower-cased and stripped names and the integer forms of the sort keys.
    _layout(MemoryRegion(Name("RAM"), Address(0), Address(255), Address(256), MemoryCategory.RAM),
            [SectionPlacement(Name(".a"), Address(16), Address(4), padding_before=Address(4), padding_after=2)],
            padding_bytes=Address(3), stack_heap_hints={"stack_sections": [Name("q")]},
            issues_by_entity={Name("RAM"): [Name("X"), Address(4)]}),
], ids=["empty", "end-below-start", "adjacent", "gap", "zero-and-negative", "past-and-outside", "padding",
        "zero-region", "density-8192", "density-1000", "negative-padding-figure", "single-address", "ties",
        "exact-division", "past-64-bits", "overriding-subclasses"])
def test_hand_picked_layouts(kwargs):
    check_layout(kwargs)


# Row counts and region sizes whose density lies on or next to a tie at the fourth decimal, where
# rounding the scaled value (half up, or half even after multiplying by 10**4) gives another result.
@pytest.mark.parametrize("rows, size", [
    (1, 131072), (9, 3276800), (15, 393216), (19, 16384000), (24, 3145728), (28, 2621440), (33, 4325376),
    (36, 65536000), (1, 655360), (7, 4587520), (12, 196608000), (18, 1310720), (22, 32768000), (27, 16384000),
    (31, 2539520000), (36, 117964800),
])
def test_density_ties_match_model(rows, size):
    # rows - 1 empty sections at the start and the free row behind them
    sections = [SectionPlacement(f".s{i:02d}", 0, 0) for i in range(rows - 1)]
    check_layout(_layout(_region(0, 0xFFFF, size=size), sections))


def test_interval_record_is_a_slotted_mutable_dataclass():
    import dataclasses

    native, expected = tessary._Interval(start=3, end=9), model.Interval(start=3, end=9)
    assert [f.name for f in dataclasses.fields(native)] == [f.name for f in dataclasses.fields(expected)]
    assert native.__slots__ == expected.__slots__ and repr(native) == "_Interval(start=3, end=9)"
    assert native == tessary._Interval(3, 9) and tessary._Interval.__hash__ is None
    native.end = 2
    assert native.size == 0
    with pytest.raises(AttributeError):
        native.size = 4
    with pytest.raises(AttributeError):
        native.other = 1


@pytest.mark.parametrize("start, end, occupied", [
    (10, 9, [(0, 5)]), (0, 99, []), (0, 99, [(10, 19), (20, 29)]), (0, 99, [(10, 19), (25, 29)]),
    (0, 99, [(0, 99)]), (0, 99, [(50, 59), (10, 60)]), (0, 99, [(0, 9), (20, 29)]), (0, 99, [(90, 99)]),
    (0, 19, [(0, 9), (11, 19)]), (0, 99, [(150, 160)]),
])
def test_hand_picked_free_intervals(start, end, occupied):
    native = tessary._free_intervals(start, end, [tessary._Interval(start=a, end=b) for a, b in occupied])
    assert_same(native, model.free_intervals(start, end, [model.Interval(start=a, end=b) for a, b in occupied]))


# --- the layouts of a whole contract ---------------------------------------------------------------

def expected_contract_regions(build_model, **kwargs):
    """The contract's region layouts without their render hints, built with the model's layout."""
    section_symbols = tessary._symbols_by_section(build_model.symbols)
    issues_by_entity = tessary._issues_by_entity(kwargs["issues"])
    deltas = tessary._section_baseline_deltas(kwargs["regressions"])
    ordered = sorted(build_model.memory_regions, key=lambda r: (r.start_address, r.end_address, r.name))
    return [model.build_region_layout(
        region=region, sections=[s for s in build_model.sections if (s.execution_region or "") == region.name],
        section_symbols=section_symbols, issues_by_entity=issues_by_entity, section_baseline_deltas=deltas,
        stack_heap_hints=build_model.stack_heap_hints, usage=kwargs["region_usage"].get(region.name),
        padding_bytes=kwargs["padding_waste"].by_region.get(region.name, 0)) for region in ordered]


def contract_regions(build_model, **kwargs):
    layouts = tessary.build_visualization_contract(build_model, **kwargs)["regions"]
    for layout in layouts:
        assert list(layout)[-1] == "render_hints"
        del layout["render_hints"]
    return layouts


@st.composite
def contracts(draw):
    region_list = []
    for _ in range(draw(st.integers(0, 4))):
        region = draw(regions())
        if region_list and draw(st.booleans()):  # equal bounds, so the name (or the model order) decides
            other = draw(st.sampled_from(region_list))
            region.start_address, region.end_address = other.start_address, other.end_address
        region_list.append(region)
    placed = []
    for region in region_list:
        placed += draw(section_lists(region))
    for section in placed:  # a section joins the region whose name equals its execution region exactly
        section.execution_region = draw(st.sampled_from([r.name for r in region_list] + [None, "", " FLASH", "FLASH"]))
    syms = draw(st.lists(symbols, max_size=12))
    for symbol in syms:
        symbol.section_name = draw(st.sampled_from([s.name for s in placed] + [None, " .text "]))
    hints = {"stack_sections": draw(st.lists(st.sampled_from([s.name for s in placed] + ["x"]), max_size=2))}
    build_model = NormalizedBuildModel(symbols=syms, sections=placed, memory_regions=region_list,
                                       stack_heap_hints=hints)
    names_ = [r.name for r in region_list]
    usage = {name: RegionUsageResult(name, 10, 20, 0.5, 0) for name in draw(st.lists(st.sampled_from(names_ or ["x"])))}
    padding = PaddingWasteResult(by_region={name: draw(st.integers(-8, 64)) for name in names_})
    regressions = {"sections": {s.name: {"delta_bytes": draw(st.integers(-99, 99))} for s in placed[:3]}}
    issues = [Issue(f"I{i}", IssueSeverity.INFO, IssueCategory.POLICY, "t",
                    affected_entities=draw(st.lists(st.sampled_from([s.name for s in placed] + names_ + ["x"]),
                                                    max_size=2)))
              for i in range(draw(st.integers(0, 3)))]
    return build_model, dict(region_usage=usage, padding_waste=padding, components=[], issues=issues,
                             regressions=regressions)


@SETTINGS
@given(contracts())
def test_contract_regions_match_model(case):
    build_model, kwargs = case
    assert_same(contract_regions(build_model, **kwargs), expected_contract_regions(build_model, **kwargs))


# --- the sample firmware ---------------------------------------------------------------------------

@pytest.mark.parametrize("symbol_count", [1500, 26000])
def test_sample_firmware_regions_match_model(symbol_count):
    build = sample_build(symbol_count=symbol_count)
    kwargs = build.contract_kwargs()
    del kwargs["features"]
    assert_same(contract_regions(build.model, **kwargs), expected_contract_regions(build.model, **kwargs))
