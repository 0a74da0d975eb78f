"""Render hints of a region layout, and the bound helper they use."""

import math

import pytest

from korvane.analysis import tessary

KEYS = ["layout_mode", "min_height_px", "preferred_height_px", "scaled_for_readability"]


def hints(region, total=None, count=1):
    if total is None:
        total = max(int(region.get("size_bytes", 0) or 0), 0)
    return tessary._build_region_render_hints(region=region, total_region_bytes=total, regions_count=count)


def layout(ranges=10, density=0.5, size=4096):
    return {"id": "R", "size_bytes": size, "range_count": ranges, "density_score": density}


@pytest.mark.parametrize("region, total, count, preferred, scaled", [
    (layout(10, 0.5), None, 1, 220, False),                    # no bonus
    (layout(100, 2.0, 65536), 131072, 2, 432, True),           # 220 + 72.0 + 140.0; proportional 220
    (layout(1000, 5.0), None, 1, 760, True),                   # 800 clamped
    (layout(41, 0.0), None, 1, 221, True),                     # 221.2; proportional 220
    (layout(40, 1.0), None, 1, 220, False),
    (layout(10, 0.5, 0), 0, 3, 220, True),                     # divisor 1: proportional 0
    ({}, 0, 0, 220, True),                                     # nothing read: defaults
    ({"range_count": None, "density_score": None, "size_bytes": None}, 0, 1, 220, True),
    (layout(-5, -3.0, -100), 0, 1, 220, True),                 # negative counts floor at 0
    (layout("50", "1.5"), None, 1, 302, True),                # int("50"), float("1.5"): 220 + 12 + 70
    (layout(40.9, 1), None, 1, 220, False),                    # int() truncates
    (layout(41, 0.0, 441), 880, 2, 221, True),                 # proportional 220.5 rounds to 220 (even)
    (layout(100, 2.0, 100), 100, 5, 432, False),               # available 5 * 220 = 1100
    (layout(340, 2.6), None, 1, 760, True),                    # both bonuses at their caps
    (layout(339, 1.5), None, 1, 649, True),                    # 220 + 358.8 + 70.0 = 648.8
])
def test_render_hints(region, total, count, preferred, scaled):
    result = hints(region, total, count)
    assert list(result) == KEYS
    assert result == {"layout_mode": "segmented-stacked", "min_height_px": 180,
                      "preferred_height_px": preferred, "scaled_for_readability": scaled}
    assert type(result["preferred_height_px"]) is int
    assert type(result["scaled_for_readability"]) is bool


def test_region_is_read_only_through_get():
    class Layout:
        def __init__(self):
            self.calls = []

        def get(self, key, default):
            self.calls.append((key, default))
            return {"range_count": 100, "density_score": 2.0, "size_bytes": 10}[key]

    region = Layout()
    assert hints(region, 10)["preferred_height_px"] == 432
    assert region.calls == [("range_count", 0), ("density_score", 0.0), ("size_bytes", 0)]
    assert [type(d) for _, d in region.calls] == [int, float, int]


@pytest.mark.parametrize("base, preferred", [(220.5, 220), (221.5, 222), (219.5, 220)])
def test_preferred_height_rounds_ties_to_even(monkeypatch, base, preferred):
    monkeypatch.setattr(tessary, "_RENDER_BASE_HEIGHT_PX", base)
    assert hints(layout())["preferred_height_px"] == preferred


def test_constants_are_read_at_each_use(monkeypatch):
    monkeypatch.setattr(tessary, "_RENDER_LAYOUT_MODE", "flat")
    monkeypatch.setattr(tessary, "_RENDER_MIN_HEIGHT_PX", 300)
    monkeypatch.setattr(tessary, "_RENDER_MAX_HEIGHT_PX", 500)
    monkeypatch.setattr(tessary, "_RENDER_BASE_HEIGHT_PX", 100)
    assert hints(layout(10, 0.5)) == {"layout_mode": "flat", "min_height_px": 300, "preferred_height_px": 300,
                                      "scaled_for_readability": True}
    assert hints(layout(1000, 5.0))["preferred_height_px"] == 500
    # available height = max(count * base, base)
    assert hints(layout(10, 0.5, 50), total=100, count=6)["scaled_for_readability"] is False


def test_bounds_go_through_the_module_clamp(monkeypatch):
    calls = []

    def clamp(value, lower, upper):
        calls.append((value, lower, upper))
        return value

    monkeypatch.setattr(tessary, "_clamp", clamp)
    result = hints(layout(10, 0.5))
    assert calls == [(pytest.approx(-36.0), 0.0, 360.0), (-70.0, 0.0, 220.0), (114.0, 180.0, 760.0)]
    assert all(type(v) is float for call in calls for v in call)
    assert result["preferred_height_px"] == 114


@pytest.mark.parametrize("region, error", [
    (layout(10, math.nan), ValueError),
    (layout(10 ** 400, 1.0), OverflowError),
    (layout("many", 1.0), ValueError),
    (layout(10, "dense"), ValueError),
    (layout(10, 1.0, object()), TypeError),
    (None, AttributeError),
])
def test_broken_layouts_raise_the_hosts_error(region, error):
    with pytest.raises(error):
        tessary._build_region_render_hints(region=region, total_region_bytes=1, regions_count=1)


def test_missing_keyword_is_refused():
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'regions_count'"):
        tessary._build_region_render_hints(region={}, total_region_bytes=1)


@pytest.mark.parametrize("args, expected", [
    ((5, 0, 10), 5),
    ((-1, 0, 10), 0),
    ((11, 0, 10), 10),
    ((0.5, 0, 10), 0.5),
    ((10, 0, 10), 10),
    ((0, 0.0, 10), 0),            # equal to the lower bound: the value itself
    ((5, 10, 0), 10),             # lower wins first
    ((math.nan, 0.0, 1.0), None),  # no comparison holds: the value itself
])
def test_clamp(args, expected):
    result = tessary._clamp(*args)
    candidates = [a for a in args if a is result]
    assert candidates, "the result is one of the arguments"
    if expected is None:
        assert result is args[0]
    else:
        assert result == expected and type(result) is type(expected)


def test_clamp_compares_like_the_host():
    log = []

    class V:
        def __init__(self, tag):
            self.tag = tag

        def __gt__(self, other):
            log.append((self.tag, ">", other.tag))
            return False

        def __lt__(self, other):
            log.append((self.tag, "<", other.tag))
            return False

    value, lower, upper = V("value"), V("lower"), V("upper")
    assert tessary._clamp(upper=upper, lower=lower, value=value) is value
    assert log == [("lower", ">", "value"), ("upper", "<", "value")]
