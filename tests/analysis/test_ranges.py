"""Range rows: section rows with owners and side panel, synthetic rows and boundary markers."""

from dataclasses import dataclass, field
from types import SimpleNamespace

import pytest

from korvane.analysis import tessary
from korvane.domain import SectionPlacement, SymbolEntry

ROW_KEYS = ["id", "kind", "role", "label", "section_name", "execution_region", "load_region", "start_address",
            "end_address", "size_bytes", "size_kib", "utilization_ratio_in_region", "owners", "top_symbols",
            "policy_issue_ids", "baseline_delta_bytes", "panel", "is_synthetic", "lod_group_key"]
SYNTHETIC_KEYS = ["id", "kind", "label", "section_name", "execution_region", "load_region", "start_address",
                  "end_address", "size_bytes", "size_kib", "utilization_ratio_in_region", "owners", "top_symbols",
                  "policy_issue_ids", "baseline_delta_bytes", "panel", "is_synthetic", "is_inter_section_gap",
                  "lod_group_key"]


def symbol(i, size=10, **kw):
    return SymbolEntry(name=f"sym{i}", size=size, address=0x100 + i, section_name=".text", **kw)


def section(size=1536, **kw):
    fields = dict(name=".text", vma=4096, size=size, lma=8192, execution_region="FLASH", load_region="ROM",
                  padding_before=4, padding_after=0)
    fields.update(kw)
    return SectionPlacement(**fields)


def section_row(sec=None, *, region_size=4096, symbols=(), issue_ids=None, baseline_delta=None, **kw):
    sec = sec or section()
    start = getattr(sec, "vma", 0)
    args = dict(region_name="FLASH", section=sec, section_start=start, section_end=start + 1535,
                region_size=region_size, kind="section", role="text", symbols=list(symbols),
                issue_ids=[] if issue_ids is None else issue_ids, baseline_delta=baseline_delta)
    args.update(kw)
    return tessary._section_range_payload(**args)


def typed(value):
    return value, type(value)


# --- synthetic rows -------------------------------------------------------------------------------

@pytest.mark.parametrize("start, end, region_size, size, kib, ratio", [
    (100, 99, 4096, 0, 0.0, 0.0),
    (0, 1023, 4096, 1024, 1.0, 0.25),
    (0, 99, 0, 100, 100 / 1024, 0.0),
    (0, 99, -5, 100, 100 / 1024, 0.0),
    (10, 10, 1, 1, 1 / 1024, 1.0),
    (0.5, 10, 100, 10.5, 10.5 / 1024, 0.105),
    (500, 0, 100, 0, 0.0, 0.0),
])
def test_synthetic_row_figures(start, end, region_size, size, kib, ratio):
    row = tessary._synthetic_range_payload(range_id="R:free:0", kind="free", label="Free space", start=start,
                                           end=end, region_size=region_size)
    assert typed(row["size_bytes"]) == typed(size)
    assert typed(row["size_kib"]) == typed(kib)
    assert typed(row["utilization_ratio_in_region"]) == typed(ratio)


def test_synthetic_row_shape():
    range_id, label = "RAM:.data:padding-before:240", ".data (padding before)"
    row = tessary._synthetic_range_payload(range_id=range_id, kind="padding", label=label, start=240, end=255,
                                           region_size=1024)
    assert list(row) == SYNTHETIC_KEYS
    assert row == {
        "id": range_id, "kind": "padding", "label": label, "section_name": None, "execution_region": None,
        "load_region": None, "start_address": 240, "end_address": 255, "size_bytes": 16, "size_kib": 0.015625,
        "utilization_ratio_in_region": 0.015625, "owners": {"objects": [], "archives": [], "sources": []},
        "top_symbols": [], "policy_issue_ids": [], "baseline_delta_bytes": None, "panel": {}, "is_synthetic": True,
        "is_inter_section_gap": False, "lod_group_key": "padding:240"}
    assert list(row["owners"]) == ["objects", "archives", "sources"]
    assert row["id"] is range_id and row["label"] is label


@pytest.mark.parametrize("flag, expected", [(1, True), (0, False), ([], False), ("yes", True), (None, False)])
def test_synthetic_row_gap_flag_is_a_boolean(flag, expected):
    row = tessary._synthetic_range_payload(range_id="x", kind="free", label="l", start=0, end=1, region_size=2,
                                           is_inter_section_gap=flag)
    assert row["is_inter_section_gap"] is expected


def test_synthetic_rows_own_their_containers():
    make = lambda: tessary._synthetic_range_payload(range_id="x", kind=3, label="l", start=4096, end=5000,  # noqa: E731
                                                    region_size=2)
    first, second = make(), make()
    first["owners"]["objects"].append("a.o")
    first["top_symbols"].append(1)
    first["policy_issue_ids"].append(1)
    first["panel"]["k"] = 1
    assert second["owners"] == {"objects": [], "archives": [], "sources": []}
    assert (second["top_symbols"], second["policy_issue_ids"], second["panel"]) == ([], [], {})
    assert first["owners"] is not second["owners"]
    assert first["lod_group_key"] == "3:4096"


@pytest.mark.parametrize("start, end, region_size", [(None, 5, 1), (0, "5", 1), (0, 5, None)])
def test_synthetic_row_broken_numbers(start, end, region_size):
    with pytest.raises(TypeError):
        tessary._synthetic_range_payload(range_id="x", kind="free", label="l", start=start, end=end,
                                         region_size=region_size)


# --- boundary markers -----------------------------------------------------------------------------

@pytest.mark.parametrize("boundaries, start, end, expected", [
    ({0, 1023, 256, 511}, 0, 1023,
     [(0, "start", "region start"), (256, "internal", "boundary"), (511, "internal", "boundary"),
      (1023, "end", "region end")]),
    ({7}, 7, 7, [(7, "start", "region start")]),
    ({0, 99, 150}, 0, 99, [(0, "start", "region start"), (99, "end", "region end"), (150, "internal", "boundary")]),
    (set(), 0, 99, []),
    ([5, 5, 2.9], 0, 5, [(2, "internal", "boundary"), (5, "end", "region end"), (5, "end", "region end")]),
    ([-3.7, 0], 0, 10, [(-3, "internal", "boundary"), (0, "start", "region start")]),
])
def test_boundary_markers(boundaries, start, end, expected):
    markers = tessary._boundary_payload(boundaries, region_start=start, region_end=end)
    assert [(m["address"], m["kind"], m["label"]) for m in markers] == expected
    assert all(list(m) == ["address", "kind", "label"] and type(m["address"]) is int for m in markers)


@pytest.mark.parametrize("boundaries, error", [({0, None}, TypeError), ({0, "a"}, TypeError), (5, TypeError)])
def test_boundary_markers_of_broken_addresses(boundaries, error):
    with pytest.raises(error):
        tessary._boundary_payload(boundaries, region_start=0, region_end=1)


# --- owners ---------------------------------------------------------------------------------------

def test_owners_are_distinct_sorted_and_capped_per_list():
    symbols = [symbol(0, object_file="b.o", archive="libz.a"), symbol(1, object_file="a.o"),
               symbol(2, object_file="a.o", source_file=""), symbol(3)]
    symbols += [symbol(10 + i, archive=f"lib{i:02d}.a", source_file="src/x.c") for i in range(30)]
    owners = tessary._owners_from_symbols(symbols)
    assert list(owners) == ["objects", "archives", "sources"]
    assert owners["objects"] == ["a.o", "b.o"]
    assert owners["archives"] == [f"lib{i:02d}.a" for i in range(24)]
    assert owners["sources"] == ["src/x.c"]
    assert tessary._owners_from_symbols(symbols=[]) == {"objects": [], "archives": [], "sources": []}


def test_owner_values_are_compared_unstripped_and_turned_into_text():
    symbols = [symbol(0, object_file=" a.o"), symbol(1, object_file="a.o"), symbol(2, archive=7),
               symbol(3, archive=3), symbol(4, archive=7.0)]
    owners = tessary._owners_from_symbols(symbols)
    assert owners["objects"] == [" a.o", "a.o"]
    assert owners["archives"] == ["3", "7"]


class ReadLog:
    """A symbol that records every attribute read."""

    def __init__(self, log, **values):
        self._log, self._values = log, values

    def __getattr__(self, name):
        self._log.append(name)
        return self._values.get(name)


@dataclass
class WithProperty:
    object_file: str = "a.o"
    archive: str | None = None
    log: list = field(default_factory=list)

    @property
    def source_file(self):
        self.log.append("source_file")
        return "a.c"


THREE_PASSES = ["object_file", "object_file", "object_file", "archive", "archive", "archive",
                "source_file", "source_file", "source_file"]


@pytest.mark.parametrize("make_symbols, expected", [
    # Symbols whose reads run code see the host's three passes, each truthy value read twice.
    (lambda log: [ReadLog(log, object_file="a.o", source_file="a.c"), ReadLog(log, archive="lib.a")], THREE_PASSES),
    (lambda log: [symbol(0, object_file="z.o"), ReadLog(log, object_file="a.o", source_file="a.c"),
                  ReadLog(log, archive="lib.a")], THREE_PASSES),
    (lambda log: [WithProperty(log=log), WithProperty(log=log, object_file="")], ["source_file"] * 4),
])
def test_owner_attributes_are_read_pass_by_pass_and_again_when_truthy(make_symbols, expected):
    log = []
    owners = tessary._owners_from_symbols(make_symbols(log))
    assert log == expected
    assert owners["sources"] == ["a.c"]


def test_the_first_error_of_the_host_passes_is_raised():
    # The object files are all read before any source file.
    symbols = [SimpleNamespace(object_file="a.o", archive=None),
               SimpleNamespace(archive=None, source_file=None)]
    with pytest.raises(AttributeError, match="object_file"):
        tessary._owners_from_symbols(symbols)
    symbols = [symbol(0, object_file="a.o"), symbol(1, object_file=3.5), symbol(2, archive=[])]
    with pytest.raises(TypeError, match="not supported between"):
        tessary._owners_from_symbols(symbols)


@pytest.mark.parametrize("symbols, error", [
    ([symbol(0, object_file="a.o"), symbol(1, object_file=3)], TypeError),
    ([object()], AttributeError),
    (None, TypeError),
])
def test_owners_of_broken_symbols(symbols, error):
    with pytest.raises(error):
        tessary._owners_from_symbols(symbols)


# --- side panel -----------------------------------------------------------------------------------

def test_panel_shape_and_pass_through():
    sec = section(size=-16)
    symbols = [symbol(i, demangled_name=f"ns::f{i}()" if i % 2 else "", object_file=f"o{i}.o") for i in range(30)]
    owners, issue_ids = {"objects": []}, ["P1", "P2", "P3"]
    panel = tessary._section_panel_data(section=sec, symbols=symbols, owners=owners, issue_ids=issue_ids,
                                        baseline_delta=0)
    assert list(panel) == ["section", "symbol_breakdown", "owners", "baseline", "policy"]
    assert panel["section"] == {"name": ".text", "execution_region": "FLASH", "load_region": "ROM", "vma": 4096,
                                "lma": 8192, "size_bytes": -16, "padding_before": 4, "padding_after": 0}
    assert list(panel["section"]) == ["name", "execution_region", "load_region", "vma", "lma", "size_bytes",
                                      "padding_before", "padding_after"]
    breakdown = panel["symbol_breakdown"]
    assert len(breakdown) == 24
    assert breakdown[0] == {"name": "sym0", "size": 10, "address": 0x100, "object_file": "o0.o", "archive": None,
                            "source_file": None}
    assert list(breakdown[0]) == ["name", "size", "address", "object_file", "archive", "source_file"]
    assert [row["name"] for row in breakdown[:3]] == ["sym0", "ns::f1()", "sym2"]
    assert panel["owners"] is owners
    assert panel["baseline"] == {"delta_bytes": 0, "status": "available"}
    assert panel["policy"] == {"issue_ids": issue_ids, "violations_count": 3}
    assert panel["policy"]["issue_ids"] is issue_ids


@pytest.mark.parametrize("delta, status", [(None, "unknown"), (0, "available"), (-12, "available")])
def test_panel_baseline_status(delta, status):
    panel = tessary._section_panel_data(section=section(), symbols=[], owners={}, issue_ids=(),
                                        baseline_delta=delta)
    assert panel["baseline"] == {"delta_bytes": delta, "status": status}
    assert panel["policy"]["violations_count"] == 0 and panel["symbol_breakdown"] == []


@pytest.mark.parametrize("kwargs, error", [
    (dict(issue_ids=None), TypeError),
    (dict(symbols=None), TypeError),
    (dict(section=None), AttributeError),
])
def test_panel_of_broken_input(kwargs, error):
    args = dict(section=section(), symbols=[], owners={}, issue_ids=[], baseline_delta=None)
    args.update(kwargs)
    with pytest.raises(error):
        tessary._section_panel_data(**args)


# --- section rows ---------------------------------------------------------------------------------

def test_section_row():
    symbols = [symbol(i, size=100 - i, demangled_name="demangled" if i == 1 else None, object_file=f"o{i % 3}.o",
                      source_file=f"s{i}.c") for i in range(30)]
    issue_ids = ["P1", "P2"]
    row = section_row(symbols=symbols, issue_ids=issue_ids, baseline_delta=-64)
    assert list(row) == ROW_KEYS
    assert {k: v for k, v in row.items() if k not in ("owners", "top_symbols", "panel")} == {
        "id": "FLASH:.text:4096", "kind": "section", "role": "text", "label": ".text", "section_name": ".text",
        "execution_region": "FLASH", "load_region": "ROM", "start_address": 4096, "end_address": 5631,
        "size_bytes": 1536, "size_kib": 1.5, "utilization_ratio_in_region": 0.375, "policy_issue_ids": issue_ids,
        "baseline_delta_bytes": -64, "is_synthetic": False, "lod_group_key": None}
    # Owners over all 30 symbols; top symbols and breakdown from the first 24.
    assert row["owners"] == {"objects": ["o0.o", "o1.o", "o2.o"], "archives": [],
                             "sources": sorted(f"s{i}.c" for i in range(30))[:24]}
    assert row["top_symbols"][:2] == [{"name": "sym0", "size": 100, "address": 0x100},
                                      {"name": "demangled", "size": 99, "address": 0x101}]
    assert len(row["top_symbols"]) == 24 and list(row["top_symbols"][0]) == ["name", "size", "address"]
    assert len(row["panel"]["symbol_breakdown"]) == 24
    assert row["panel"]["owners"] is row["owners"]
    assert row["policy_issue_ids"] is issue_ids and row["panel"]["policy"]["issue_ids"] is issue_ids
    assert row["panel"]["baseline"] == {"delta_bytes": -64, "status": "available"}


@pytest.mark.parametrize("size, region_size, size_bytes, kib, ratio", [
    (1536, 4096, 1536, 1.5, 0.375),
    (-16, 4096, 0, 0.0, 0.0),
    (100, 0, 100, 100 / 1024, 0.0),
    (512.0, 1024, 512.0, 0.5, 0.5),
    (0, 4096, 0, 0.0, 0.0),
    (True, 2, True, 1 / 1024, 0.5),
])
def test_section_row_figures(size, region_size, size_bytes, kib, ratio):
    row = section_row(section(size=size), region_size=region_size, section_end=0)
    assert typed(row["size_bytes"]) == typed(size_bytes)
    assert typed(row["size_kib"]) == typed(kib)
    assert typed(row["utilization_ratio_in_region"]) == typed(ratio)
    assert row["panel"]["section"]["size_bytes"] is size


@pytest.mark.parametrize("region_name, name, start, expected", [
    ("FLASH", ".text", 4096, "FLASH:.text:4096"),
    (7, 8, 9.5, "7:8:9.5"),
    (None, "", -1, "None::-1"),
])
def test_section_row_id(region_name, name, start, expected):
    row = section_row(section(name=name), region_name=region_name, section_start=start)
    assert row["id"] == expected and type(row["id"]) is str
    assert row["label"] is name and row["section_name"] is name and row["start_address"] is start


def test_section_row_uses_the_module_helpers_and_caps_at_each_call(monkeypatch):
    calls = []
    owners, panel = {"fake": "owners"}, {"fake": "panel"}

    def owners_fake(*args, **kwargs):
        calls.append(("owners", args, kwargs))
        return owners

    def panel_fake(*args, **kwargs):
        calls.append(("panel", args, kwargs))
        return panel

    monkeypatch.setattr(tessary, "_owners_from_symbols", owners_fake)
    monkeypatch.setattr(tessary, "_section_panel_data", panel_fake)
    symbols, issue_ids, sec = [symbol(i) for i in range(5)], ["X"], section()
    row = tessary._section_range_payload(region_name="R", section=sec, section_start=1, section_end=2,
                                         region_size=10, kind="k", role=None, symbols=symbols,
                                         issue_ids=issue_ids, baseline_delta=3)
    assert calls[0] == ("owners", (symbols,), {})
    assert calls[1][0] == "panel" and calls[1][1] == ()
    assert list(calls[1][2]) == ["section", "symbols", "owners", "issue_ids", "baseline_delta"]
    assert calls[1][2]["symbols"] is symbols and calls[1][2]["owners"] is owners and calls[1][2]["section"] is sec
    assert row["owners"] is owners and row["panel"] is panel and row["role"] is None
    monkeypatch.setattr(tessary, "_MAX_RANGE_SYMBOLS", 2)
    row = section_row(symbols=symbols)
    assert [s["name"] for s in row["top_symbols"]] == ["sym0", "sym1"]


def test_the_cap_is_read_at_each_use(monkeypatch):
    symbols = [symbol(i, object_file=f"o{i}.o", archive=f"a{i}", source_file=f"s{i}") for i in range(5)]
    monkeypatch.setattr(tessary, "_MAX_RANGE_SYMBOLS", 3)
    row = section_row(symbols=symbols)
    assert [len(row["owners"][k]) for k in ("objects", "archives", "sources")] == [3, 3, 3]
    assert len(row["top_symbols"]) == 3 and len(row["panel"]["symbol_breakdown"]) == 3
    # Any slice bound works as in the host: None keeps everything, a negative bound drops the tail.
    monkeypatch.setattr(tessary, "_MAX_RANGE_SYMBOLS", None)
    assert len(section_row(symbols=symbols)["top_symbols"]) == 5
    monkeypatch.setattr(tessary, "_MAX_RANGE_SYMBOLS", -1)
    row = section_row(symbols=symbols)
    assert len(row["top_symbols"]) == 4 and row["owners"]["objects"] == ["o0.o", "o1.o", "o2.o", "o3.o"]
    monkeypatch.setattr(tessary, "_MAX_RANGE_SYMBOLS", "24")
    with pytest.raises(TypeError):
        section_row(symbols=symbols)


@pytest.mark.parametrize("kwargs, error", [
    (dict(sec=section(size=None)), TypeError),
    (dict(region_size=None), TypeError),
    (dict(symbols=[None]), AttributeError),
    (dict(issue_ids=5), TypeError),
    (dict(sec=object()), AttributeError),
])
def test_section_row_of_broken_input(kwargs, error):
    sec = kwargs.pop("sec", None)
    with pytest.raises(error):
        section_row(sec, **kwargs)
