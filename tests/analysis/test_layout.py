"""_build_region_layout: ranges, boundaries, usage figures, density and statistics of one region.

The classification and issue helpers are replaced by small fakes (the module looks every helper up
by name at each call), so these tests depend only on the layout itself.
"""

from types import SimpleNamespace

import pytest

from korvane.analysis import tessary
from korvane.analysis.region_usage import RegionUsageResult
from korvane.domain import MemoryCategory, MemoryRegion, SectionPlacement, SymbolEntry

LAYOUT_KEYS = ["id", "name", "category", "start_address", "end_address", "size_bytes", "used_bytes", "free_bytes",
               "utilization_ratio", "overflow_bytes", "range_count", "density_score", "stats", "boundaries",
               "ranges"]
STATS_KEYS = ["stack_bytes", "heap_bytes", "padding_bytes", "reserved_bytes", "protected_bytes", "sections_count",
              "free_ranges_count"]
GAP, FREE = "Inter-section gap (alignment waste)", "Free space"


def fake_kind(section_name, region_name, *, stack_hint_sections, heap_hint_sections):
    name, region = section_name.lower(), region_name.lower()
    if section_name in stack_hint_sections or "stack" in name:
        return "stack"
    if section_name in heap_hint_sections or "heap" in name:
        return "heap"
    if "secure" in name or "secure" in region:
        return "protected"
    if "reserved" in name or "reserved" in region:
        return "reserved"
    return "section"


def fake_role(section_name, region_name=""):
    return f"role:{section_name}"


def fake_merge(*groups):
    return sorted({str(item) for group in groups for item in group})


@pytest.fixture(autouse=True)
def helpers(monkeypatch):
    monkeypatch.setattr(tessary, "_section_kind", fake_kind)
    monkeypatch.setattr(tessary, "_section_role", fake_role)
    monkeypatch.setattr(tessary, "_merge_issue_ids", fake_merge)


def region(start=0, end=0x3FF, size=..., name="FLASH"):
    return MemoryRegion(name, start, end, end - start + 1 if size is ... else size, MemoryCategory.FLASH)


def sec(name, vma, size, before=0, after=0, region_name="FLASH"):
    return SectionPlacement(name=name, vma=vma, size=size, lma=vma, execution_region=region_name,
                            load_region=region_name, padding_before=before, padding_after=after)


def layout(reg=None, sections=(), **overrides):
    kwargs = dict(region=reg or region(), sections=list(sections), section_symbols={}, issues_by_entity={},
                  section_baseline_deltas={}, stack_heap_hints={}, usage=None, padding_bytes=0)
    kwargs.update(overrides)
    return tessary._build_region_layout(**kwargs)


def rows(result):
    return [(r["id"], r["kind"], r["label"], r["start_address"], r["end_address"], r["size_bytes"])
            for r in result["ranges"]]


def markers(result):
    return [(m["address"], m["kind"]) for m in result["boundaries"]]


# --- a realistic region, row by row ----------------------------------------------------------------

def realistic_sections():
    # Given out of address order; the layout sorts them by (vma, size, name).
    return [
        sec(".reserved_trace", 0x3000, 0x40),            # wholly outside the region
        sec(".text", 0x1180, 0x400, before=0x10),          # padding before it
        sec(".overflow", 0x1F00, 0x200),                   # runs past the region end
        sec(".isr_vector", 0x1040, 0xC0, after=8),         # head gap before it, padding after it
        sec(".marker", 0x1580, 0),                         # zero size: occupies nothing
        sec(".rodata.secure", 0x1580, 0x80),               # adjacent to .text: no gap between them
        sec(".negative", 0x1700, -4),                      # negative size reads as 0
        sec(".stack", 0x1800, 0x100),
    ]


def test_realistic_region_row_by_row():
    symbols = [SymbolEntry(name="reset_handler", size=4, address=0x1040, section_name=".isr_vector",
                           object_file="startup.o")]
    issues = {".text": ["PAD-1"], "FLASH": ["BUD-1", "PAD-1"], "other": ["X"]}
    result = layout(region(0x1000, 0x1FFF), realistic_sections(), section_symbols={".isr_vector": symbols},
                    issues_by_entity=issues, section_baseline_deltas={".text": 96}, padding_bytes=24)

    assert list(result) == LAYOUT_KEYS
    assert rows(result) == [
        ("FLASH:free:4096", "free", FREE, 0x1000, 0x103F, 0x40),
        ("FLASH:.isr_vector:4160", "section", ".isr_vector", 0x1040, 0x10FF, 0xC0),
        ("FLASH:.isr_vector:padding-after:4352", "padding", ".isr_vector (padding after)", 0x1100, 0x1107, 8),
        ("FLASH:free:4352", "free", GAP, 0x1100, 0x117F, 0x80),
        ("FLASH:.text:padding-before:4464", "padding", ".text (padding before)", 0x1170, 0x117F, 0x10),
        ("FLASH:.text:4480", "section", ".text", 0x1180, 0x157F, 0x400),
        ("FLASH:.marker:5504", "section", ".marker", 0x1580, 0x1580, 0),
        ("FLASH:.rodata.secure:5504", "protected", ".rodata.secure", 0x1580, 0x15FF, 0x80),
        ("FLASH:free:5632", "free", GAP, 0x1600, 0x17FF, 0x200),
        ("FLASH:.negative:5888", "section", ".negative", 0x1700, 0x1700, 0),
        ("FLASH:.stack:6144", "stack", ".stack", 0x1800, 0x18FF, 0x100),
        ("FLASH:free:6400", "free", GAP, 0x1900, 0x1EFF, 0x600),
        ("FLASH:.overflow:7936", "section", ".overflow", 0x1F00, 0x20FF, 0x200),
        ("FLASH:.reserved_trace:12288", "reserved", ".reserved_trace", 0x3000, 0x303F, 0x40),
    ]
    by_id = {r["id"]: r for r in result["ranges"]}
    free_rows = [r for r in result["ranges"] if r["kind"] == "free"]
    assert [r["is_inter_section_gap"] for r in free_rows] == [False, True, True, True]
    assert all(r["is_synthetic"] and r["utilization_ratio_in_region"] == r["size_bytes"] / 4096
               for r in result["ranges"] if r["kind"] in ("free", "padding"))

    isr = by_id["FLASH:.isr_vector:4160"]
    assert isr["role"] == "role:.isr_vector" and isr["is_synthetic"] is False
    assert isr["top_symbols"] == [{"name": "reset_handler", "size": 4, "address": 0x1040}]
    assert isr["owners"]["objects"] == ["startup.o"]
    assert isr["policy_issue_ids"] == ["BUD-1", "PAD-1"] and isr["baseline_delta_bytes"] is None
    text = by_id["FLASH:.text:4480"]
    assert text["policy_issue_ids"] == ["BUD-1", "PAD-1"] and text["baseline_delta_bytes"] == 96
    assert text["top_symbols"] == [] and text["panel"]["baseline"]["status"] == "available"
    assert by_id["FLASH:.negative:5888"]["panel"]["section"]["size_bytes"] == -4

    assert markers(result) == [
        (0x1000, "start"), (0x1040, "internal"), (0x10FF, "internal"), (0x1100, "internal"), (0x1107, "internal"),
        (0x1170, "internal"), (0x117F, "internal"), (0x1180, "internal"), (0x157F, "internal"),
        (0x1580, "internal"), (0x15FF, "internal"), (0x1700, "internal"), (0x1800, "internal"),
        (0x18FF, "internal"), (0x1F00, "internal"), (0x1FFF, "end"), (0x20FF, "internal"), (0x3000, "internal"),
        (0x303F, "internal")]

    figures = {k: result[k] for k in LAYOUT_KEYS[:12]}
    assert figures == {
        "id": "FLASH", "name": "FLASH", "category": "flash", "start_address": 0x1000, "end_address": 0x1FFF,
        "size_bytes": 4096, "used_bytes": 2176, "free_bytes": 2240, "utilization_ratio": 0.53125,
        "overflow_bytes": 0, "range_count": 14, "density_score": 14.0}
    assert list(result["stats"]) == STATS_KEYS
    assert result["stats"] == {"stack_bytes": 0x100, "heap_bytes": 0, "padding_bytes": 24, "reserved_bytes": 0x40,
                               "protected_bytes": 0x80, "sections_count": 8, "free_ranges_count": 4}


def test_region_without_sections():
    result = layout(region(0x100, 0x4FF))
    assert rows(result) == [("FLASH:free:256", "free", FREE, 0x100, 0x4FF, 0x400)]
    assert result["ranges"][0]["is_inter_section_gap"] is False
    assert (result["used_bytes"], result["free_bytes"], result["overflow_bytes"]) == (0, 0x400, 0)
    assert result["utilization_ratio"] == 0.0 and type(result["utilization_ratio"]) is float
    assert (result["range_count"], result["stats"]["sections_count"], result["stats"]["free_ranges_count"]) == (1, 0, 1)
    assert markers(result) == [(0x100, "start"), (0x4FF, "end")]


@pytest.mark.parametrize("sections, expected", [
    ([sec(".a", 0, 0x100), sec(".b", 0x100, 0x100)], [(0x200, 0x3FF, FREE)]),
    ([sec(".a", 0, 0x100), sec(".b", 0x180, 0x80)], [(0x100, 0x17F, GAP), (0x200, 0x3FF, FREE)]),
    ([sec(".a", 0x10, 0x3F0)], [(0, 0xF, FREE)]),
    ([sec(".a", 0x200, 0)], [(0, 0x3FF, FREE)]),
    ([sec(".a", 0x300, 0x200)], [(0, 0x2FF, FREE)]),
    ([sec(".a", 0x800, 0x10), sec(".b", -0x10, 0x20)], [(0x10, 0x3FF, FREE)]),
    # Padding is never occupied space, so a padding row lies over a free row.
    ([sec(".a", 0x10, 0x10, before=0x10, after=0x20)], [(0, 0xF, FREE), (0x20, 0x3FF, FREE)]),
])
def test_free_rows(sections, expected):
    result = layout(region(), sections)
    free = [(r["start_address"], r["end_address"], r["label"]) for r in result["ranges"] if r["kind"] == "free"]
    assert free == expected
    assert result["stats"]["free_ranges_count"] == len(expected)


def test_region_ending_below_its_start_has_no_free_rows():
    result = layout(region(0x400, 0x3FF, size=0), [sec(".a", 0x400, 0x10)])
    assert rows(result) == [("FLASH:.a:1024", "section", ".a", 0x400, 0x40F, 0x10)]
    assert result["stats"]["free_ranges_count"] == 0 and result["free_bytes"] == 0
    assert (result["utilization_ratio"], result["overflow_bytes"], result["used_bytes"]) == (0.0, 0x10, 0x10)


def test_padding_rows_sort_around_their_section():
    result = layout(region(), [sec(".data", 256, 256, before=16, after=8)])
    assert rows(result)[1:4] == [
        ("FLASH:.data:padding-before:240", "padding", ".data (padding before)", 240, 255, 16),
        ("FLASH:.data:256", "section", ".data", 256, 511, 256),
        ("FLASH:.data:padding-after:512", "padding", ".data (padding after)", 512, 519, 8),
    ]
    assert [r["lod_group_key"] for r in result["ranges"]] == ["free:0", "padding:240", None, "padding:512", "free:512"]


@pytest.mark.parametrize("size, row_count, density", [
    (8192, 5, 2.5), (1000, 3, 3.0), (4096 * 3, 1, 0.3333), (0, 2, 2.0), (4096 * 7, 2, 0.2857),
    (4096 * 32, 1, 0.0312), (4096 * 160000, 2, 0.0),
])
def test_density(size, row_count, density):
    # Contiguous sections from 0 and one free row after them.
    sections = [sec(f".s{i}", 0x10 * i, 0x10) for i in range(row_count - 1)]
    result = layout(region(0, 0xFFFFF, size=size), sections)
    assert result["range_count"] == row_count == len(result["ranges"])
    assert result["density_score"] == density and type(result["density_score"]) is float


@pytest.mark.parametrize("size, expected", [(None, 0), (0, 0), (4096.9, 4096), ("4096", 4096), (-5, 0), (True, 1)])
def test_region_size_is_an_integer(size, expected):
    result = layout(region(0, 0xFFF, size=size))
    assert result["size_bytes"] == expected and type(result["size_bytes"]) is int


@pytest.mark.parametrize("padding_bytes, expected", [(24, 24), (-8, 0), (12.7, 12), ("16", 16), (False, 0)])
def test_padding_bytes_statistic(padding_bytes, expected):
    stats = layout(padding_bytes=padding_bytes)["stats"]
    assert stats["padding_bytes"] == expected and type(stats["padding_bytes"]) is int


def test_usage_figures_are_taken_as_given():
    usage = RegionUsageResult("FLASH", used_bytes="u", free_bytes=None, utilization_ratio=7, overflow_bytes=-1)
    result = layout(region(), [sec(".a", 0, 0x10)], usage=usage)
    assert [result[k] for k in ("used_bytes", "free_bytes", "utilization_ratio", "overflow_bytes")] == \
        ["u", None, 7, -1]
    assert result["stats"]["free_ranges_count"] == 1 and result["range_count"] == 2


def test_usage_figures_computed_from_sections():
    sections = [sec(".a", 0, 0x300), sec(".b", 0x300, 0x200), sec(".c", 0x2000, 0x80), sec(".d", 0, -3)]
    result = layout(region(), sections)
    assert result["used_bytes"] == 0x580 and result["overflow_bytes"] == 0x180
    assert result["free_bytes"] == 0 and result["utilization_ratio"] == 0x580 / 0x400


def test_float_sizes_keep_their_type():
    sections = [sec(f".s{i}", 0x10 * i, 0.1) for i in range(10)]
    result = layout(region(), sections)
    # The host's sum() of floats is compensated: ten times 0.1 gives exactly 1.0.
    assert result["used_bytes"] == 1.0 and result["utilization_ratio"] == 1.0 / 0x400
    assert result["stats"]["stack_bytes"] == 0
    first = result["ranges"][0]
    assert typed(first["size_bytes"]) == (0.1, float) and first["end_address"] == 0.1 - 1
    stats = layout(region(), [sec(".stack", 0, 0.5), sec(".stack2", 0x10, 2)])["stats"]
    assert typed(stats["stack_bytes"]) == (2.5, float)


def typed(value):
    return value, type(value)


def test_kind_sums_include_sections_outside_the_region():
    sections = [sec(".heap", 0x100, 0x40), sec("h2", 0x5000, 0x20), sec(".stack", 0x200, 0x10),
                sec("main_sp", 0x9000, 0x30), sec(".secure", 0, -1), sec(".x", 0x300, 0x8)]
    hints = {"stack_sections": ["main_sp", 5], "heap_sections": ("h2",)}
    stats = layout(region(), sections, stack_heap_hints=hints)["stats"]
    assert (stats["stack_bytes"], stats["heap_bytes"], stats["protected_bytes"], stats["reserved_bytes"]) == \
        (0x40, 0x60, 0, 0)
    reserved = layout(region(name="RESERVED_RAM"), [sec(".a", 0, 0x10, region_name="RESERVED_RAM")])["stats"]
    assert reserved["reserved_bytes"] == 0x10


# --- what the helpers receive ----------------------------------------------------------------------

class Recorder:
    def __init__(self, monkeypatch, names):
        self.calls = []
        for name in names:
            monkeypatch.setattr(tessary, name, self._wrap(name, getattr(tessary, name)))

    def _wrap(self, name, fn):
        def wrapper(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return fn(*args, **kwargs)
        return wrapper

    def of(self, name):
        return [(args, kwargs) for callee, args, kwargs in self.calls if callee == name]


def test_helpers_receive_the_documented_arguments(monkeypatch):
    rec = Recorder(monkeypatch, ["_section_kind", "_section_role", "_merge_issue_ids", "_clip_interval",
                                 "_free_intervals", "_section_range_payload", "_synthetic_range_payload",
                                 "_boundary_payload"])
    reg = region(0, 0xFF)
    text, bss = sec(".text", 0x10, 0x20, after=4), sec(".bss", 0x80, 0)
    symbols = [SymbolEntry(name="f", size=2, section_name=".text")]
    hints = {"stack_sections": [".stack", 7]}
    layout(reg, [bss, text], section_symbols={".text": symbols}, issues_by_entity={"FLASH": ["R1"]},
           section_baseline_deltas={".text": -3}, stack_heap_hints=hints)

    kinds = rec.of("_section_kind")
    assert [args for args, _ in kinds] == [(".text", "FLASH"), (".bss", "FLASH")]
    assert kinds[0][1] == {"stack_hint_sections": {".stack", "7"}, "heap_hint_sections": set()}
    assert [args for args, kwargs in rec.of("_section_role")] == [(".text", "FLASH"), (".bss", "FLASH")]
    assert rec.of("_merge_issue_ids") == [(([], ["R1"]), {}), (([], ["R1"]), {})]

    # Only sections with a size are clipped, with the region's bounds.
    (clip_args, clip_kwargs), = rec.of("_clip_interval")
    assert (clip_args[0].start, clip_args[0].end) == (0x10, 0x2F) and clip_kwargs == {"lower": 0, "upper": 0xFF}

    (free_args, free_kwargs), = rec.of("_free_intervals")
    assert free_args[:2] == (0, 0xFF) and free_kwargs == {}
    assert [(i.start, i.end) for i in free_args[2]] == [(0x10, 0x2F)]

    (_, payload), (_, bss_payload) = rec.of("_section_range_payload")
    assert list(payload) == ["region_name", "section", "section_start", "section_end", "region_size", "kind", "role",
                             "symbols", "issue_ids", "baseline_delta"]
    assert payload["section"] is text and payload["symbols"] is symbols
    assert (payload["section_start"], payload["section_end"], payload["region_size"]) == (0x10, 0x2F, 256)
    assert (payload["kind"], payload["role"], payload["issue_ids"], payload["baseline_delta"]) == \
        ("section", "role:.text", ["R1"], -3)
    assert bss_payload["symbols"] == [] and bss_payload["baseline_delta"] is None
    assert (bss_payload["section_start"], bss_payload["section_end"]) == (0x80, 0x80)

    synthetic = rec.of("_synthetic_range_payload")
    assert [list(kwargs) for _, kwargs in synthetic] == [
        ["range_id", "kind", "label", "start", "end", "region_size"]] + [
        ["range_id", "kind", "label", "start", "end", "region_size", "is_inter_section_gap"]] * 2
    assert [kwargs["is_inter_section_gap"] for _, kwargs in synthetic[1:]] == [False, False]

    (boundary_args, boundary_kwargs), = rec.of("_boundary_payload")
    assert boundary_args == ({0, 0xFF, 0x10, 0x2F, 0x30, 0x33, 0x80},)
    assert boundary_kwargs == {"region_start": 0, "region_end": 0xFF}


def test_rebound_helpers_change_the_result(monkeypatch):
    monkeypatch.setattr(tessary, "_section_kind", lambda *a, **k: "heap")
    monkeypatch.setattr(tessary, "_free_intervals", lambda start, end, occupied: [])
    monkeypatch.setattr(tessary, "_boundary_payload", lambda boundaries, **k: ["boundaries"])
    monkeypatch.setattr(tessary, "_section_range_payload",
                        lambda **k: {"id": k["section"].name, "start_address": "12", "end_address": 12.9})
    result = layout(region(), [sec("b", 0x10, 8), sec("a", 0x20, 8), sec("c", 0x8, 0)])
    assert [r["id"] for r in result["ranges"]] == ["a", "b", "c"]
    assert result["stats"]["heap_bytes"] == 16 and result["stats"]["free_ranges_count"] == 0
    assert result["boundaries"] == ["boundaries"]


def test_rows_sort_by_integer_addresses_then_text_id(monkeypatch):
    made = iter([{"id": 2, "start_address": 5}, {"start_address": 5.9, "end_address": 0, "id": 10},
                 {"end_address": -1}, {"id": "x", "start_address": "5", "end_address": "0"}])
    monkeypatch.setattr(tessary, "_section_range_payload", lambda **k: next(made))
    result = layout(region(), [sec(f".{i}", i, 1) for i in range(4)])
    assert result["ranges"][0] == {"end_address": -1}
    assert result["ranges"][1]["id"] == "FLASH:free:4"
    assert [r["id"] for r in result["ranges"][2:]] == [10, 2, "x"]


def test_sections_sort_by_address_size_and_name_stably():
    first, second = sec(".same", 0x10, 4), sec(".same", 0x10, 4)
    first.lma, second.lma = 1, 2
    sections = [sec(".b", 0x20, 4), second, sec(".a", 0x20, 4), sec(".z", 0x10, 2), first]
    before = list(sections)
    result = layout(region(), sections)
    section_rows = [r for r in result["ranges"] if r["kind"] != "free"]
    assert [r["label"] for r in section_rows] == [".z", ".same", ".same", ".a", ".b"]
    assert [r["panel"]["section"]["lma"] for r in section_rows[1:3]] == [2, 1]
    assert sections == before


# --- broken input ----------------------------------------------------------------------------------

@pytest.mark.parametrize("overrides, error", [
    (dict(padding_bytes=None), TypeError),
    (dict(padding_bytes="many"), ValueError),
    (dict(reg=region(size="big")), ValueError),
    (dict(sections=[sec(".a", 0, 4, before=None)]), TypeError),
    (dict(sections=[sec(".a", 0, 4, after=None)]), TypeError),
    (dict(sections=[sec(".a", 0, None)]), TypeError),
    (dict(sections=[sec(".a", None, 4)]), TypeError),
    (dict(sections=[sec(".a", 0, 4), sec(None, 0, 4)]), TypeError),
    (dict(sections=[object()]), AttributeError),
    (dict(usage=object()), AttributeError),
    (dict(reg=SimpleNamespace(name="R", start_address=0, end_address=9, size=10)), AttributeError),
    (dict(stack_heap_hints=None), AttributeError),
    (dict(section_symbols=None, sections=[sec(".a", 0, 4)]), AttributeError),
    (dict(sections=None), TypeError),
])
def test_broken_input_raises_the_hosts_error(overrides, error):
    reg = overrides.pop("reg", None)
    with pytest.raises(error):
        layout(reg, **overrides)


def test_every_argument_is_keyword_only_and_required():
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'padding_bytes'"):
        tessary._build_region_layout(region=region(), sections=[], section_symbols={}, issues_by_entity={},
                                     section_baseline_deltas={}, stack_heap_hints={}, usage=None)
