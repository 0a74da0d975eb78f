"""_build_diff_view: status, byte deltas, region ratio rows and the three impact rankings."""

from collections import OrderedDict
from types import MappingProxyType

import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import budget
from ownership_model import assert_same, diff_view, sample  # noqa: F401

from korvane.analysis import tessary

KEYS = ["status", "flash_delta_bytes", "ram_delta_bytes", "regions", "impact_ranking", "top_growth", "top_shrink"]


def impact(name, delta, current=0.0, baseline=0.0):
    return {"name": name, "delta_ratio": delta, "delta_percent": delta * 100.0, "current_ratio": current,
            "baseline_ratio": baseline, "direction": "growth" if delta >= 0 else "shrink",
            "abs_delta_ratio": abs(delta)}


def test_diff_view_of_the_sample_build(sample):
    view = tessary._build_diff_view(sample.regressions)
    assert_same(view, diff_view(sample.regressions))
    # The sample's flash grew, its RAM shrank and its unused backup SRAM stayed as it was.
    assert [r["region_name"] for r in view["regions"]] == ["BACKUP_SRAM", "CCMRAM", "FLASH", "RAM"]
    assert [r["name"] for r in view["impact_ranking"]] == ["FLASH", "RAM", "CCMRAM", "BACKUP_SRAM"]
    assert [r["name"] for r in view["top_growth"]] == ["FLASH", "CCMRAM"]
    assert [r["name"] for r in view["top_shrink"]] == ["RAM"]
    # The rankings share their rows.
    assert view["top_growth"][0] is view["impact_ranking"][0]
    assert view["top_shrink"][0] is view["impact_ranking"][1]


@pytest.mark.parametrize("regressions, status, flash, ram, regions", [
    ({}, "not_requested", 0, 0, []),
    ({"status": None, "flash_delta_bytes": None, "ram_delta_bytes": False}, "None", 0, 0, []),
    ({"status": 3, "flash_delta_bytes": 12.7, "ram_delta_bytes": "-12"}, "3", 12, -12, []),
    ({"flash_delta_bytes": -0.9, "ram_delta_bytes": True}, "not_requested", 0, 1, []),
    ({"regions": [{"name": "FLASH", "delta": 0.1}], "status": "ok"}, "ok", 0, 0, []),
    ({"regions": MappingProxyType({"FLASH": {"delta": 0.1}})}, "not_requested", 0, 0, []),
    ({"regions": {"A": None, "B": [1], "C": MappingProxyType({"delta": 1})}}, "not_requested", 0, 0, []),
    ({"regions": OrderedDict(B={"current": 1}, A={"delta": "0.5", "baseline": True})}, "not_requested", 0, 0,
     [("A", 0.0, 1.0, 0.5), ("B", 1.0, 0.0, 0.0)]),
])
def test_lenient_reading(regressions, status, flash, ram, regions):
    view = tessary._build_diff_view(regressions)
    assert list(view) == KEYS
    assert_same((view["status"], view["flash_delta_bytes"], view["ram_delta_bytes"]), (status, flash, ram))
    assert [(r["region_name"], r["current_ratio"], r["baseline_ratio"], r["delta_ratio"])
            for r in view["regions"]] == regions
    assert all(type(v) is float for r in view["regions"] for v in list(r.values())[1:])


def test_rankings_and_their_ties():
    regions = {"a": {"delta": -0.5}, "b": {"delta": 0.5}, "c": {"delta": -0.5}, "d": {}, "e": {"delta": 0.25},
               "f": {"delta": -0.0}}
    view = tessary._build_diff_view({"regions": regions})
    assert [(r["name"], r["direction"]) for r in view["impact_ranking"]] == [
        ("c", "shrink"), ("b", "growth"), ("a", "shrink"), ("e", "growth"), ("f", "growth"), ("d", "growth")]
    assert [r["name"] for r in view["top_growth"]] == ["b", "e"]
    assert [r["name"] for r in view["top_shrink"]] == ["a", "c"]
    assert view["top_growth"][1]["delta_percent"] == 25.0 and view["top_shrink"][0]["abs_delta_ratio"] == 0.5
    ranked = {id(r) for r in view["impact_ranking"]}
    assert all(id(r) in ranked for r in view["top_growth"] + view["top_shrink"])


def test_many_regions_and_the_row_limit(monkeypatch):
    regions = {f"R{i:03d}": {"delta": (i - 125) / 1000} for i in range(250)}
    view = tessary._build_diff_view({"regions": regions})
    assert len(view["regions"]) == 250
    assert [len(view[k]) for k in ("impact_ranking", "top_growth", "top_shrink")] == [200, 124, 125]
    monkeypatch.setattr(tessary, "_MAX_OWNERSHIP_ROWS", -200)
    view = tessary._build_diff_view({"regions": regions})
    assert [len(view[k]) for k in ("regions", "impact_ranking", "top_growth", "top_shrink")] == [250, 50, 0, 0]


def test_reads_go_through_get_in_order():
    class Recorder(dict):
        def get(self, *args):
            calls.append(args)
            return super().get(*args)

    calls = []
    payload = Recorder(current=0.5)
    tessary._build_diff_view(Recorder(regions={"X": payload}, status="ok"))
    assert calls == [("regions",), ("current", 0.0), ("baseline", 0.0), ("delta", 0.0), ("status", "not_requested"),
                     ("flash_delta_bytes", 0), ("ram_delta_bytes", 0)]


@pytest.mark.parametrize("regressions, error", [
    (None, AttributeError),
    ([], AttributeError),
    ({"regions": {"A": {"current": "high"}}}, ValueError),
    ({"regions": {"A": {"delta": None}}}, TypeError),
    ({"regions": {"A": {}, 1: {}}}, TypeError),
    ({"flash_delta_bytes": "12.7"}, ValueError),
    ({"ram_delta_bytes": float("inf")}, OverflowError),
])
def test_broken_input_raises_the_hosts_error(regressions, error):
    with pytest.raises(error):
        tessary._build_diff_view(regressions)


numbers = st.one_of(st.floats(allow_nan=True), st.integers(-3, 3), st.booleans(),
                    st.sampled_from([0.0, -0.0, 0.5, -0.5]))
payloads = st.one_of(st.dictionaries(st.sampled_from(["current", "baseline", "delta", "other"]), numbers),
                     st.none(), st.lists(numbers, max_size=1))


@budget("small")
@given(st.dictionaries(st.text(max_size=3), payloads, max_size=8))
def test_matches_the_plain_model(regions):
    assert_same(tessary._build_diff_view({"regions": regions}), diff_view({"regions": regions}))
