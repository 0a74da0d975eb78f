"""Inclusive address intervals: `_Interval`, `_clip_interval` and `_free_intervals`."""

from dataclasses import dataclass

import pytest

from korvane.analysis import tessary

Interval = tessary._Interval


def spans(entries):
    return [(interval.start, interval.end, flag) for interval, flag in entries]


@pytest.mark.parametrize("start, end, size", [(7, 6, 0), (7, 7, 1), (0, 1023, 1024), (10, 0, 0), (0.5, 2, 2.5)])
def test_interval_size(start, end, size):
    interval = Interval(start=start, end=end)
    assert interval.size == size and type(interval.size) is type(size)


@pytest.mark.parametrize("interval, lower, upper, expected", [
    ((5, 50), 10, 40, (10, 40)),
    ((5, 50), 60, 70, None),
    ((5, 50), 50, 80, (50, 50)),
    ((5, 50), 0, 5, (5, 5)),
    ((5, 50), 0, 100, (5, 50)),
    ((5, 50), 20, 10, None),
    ((5, 50), 5.5, 49.5, (5.5, 49.5)),
])
def test_clip_interval(interval, lower, upper, expected):
    original = Interval(start=interval[0], end=interval[1])
    clipped = tessary._clip_interval(original, lower=lower, upper=upper)
    if expected is None:
        assert clipped is None
    else:
        assert type(clipped) is Interval and clipped is not original
        assert (clipped.start, clipped.end) == expected
        assert [type(v) for v in (clipped.start, clipped.end)] == [type(v) for v in expected]
    assert (original.start, original.end) == interval


@pytest.mark.parametrize("start, end, occupied, expected", [
    (10, 9, [(0, 5)], []),
    (0, 99, [], [(0, 99, False)]),
    (0, 99, [(10, 19), (20, 29)], [(0, 9, False), (30, 99, False)]),
    (0, 99, [(10, 19), (25, 29)], [(0, 9, False), (20, 24, True), (30, 99, False)]),
    (0, 99, [(0, 99)], []),
    (0, 99, [(50, 59), (10, 60)], [(0, 9, False), (61, 99, False)]),
    (0, 99, [(0, 9), (20, 29)], [(10, 19, True), (30, 99, False)]),
    (0, 99, [(90, 99)], [(0, 89, False)]),
    (0, 19, [(0, 9), (11, 19)], [(10, 10, True)]),
    (0, 99, [(40, 49), (10, 19), (12, 14), (70, 79)],
     [(0, 9, False), (20, 39, True), (50, 69, True), (80, 99, False)]),
    # Occupied intervals are not clipped: one beyond the end still bounds the gap before it.
    (0, 99, [(150, 160)], [(0, 149, False)]),
    (0, 99, [(-20, -10)], [(0, 99, False)]),
    (0, 99, [(90, 120)], [(0, 89, False)]),
])
def test_free_intervals(start, end, occupied, expected):
    intervals = [Interval(start=s, end=e) for s, e in occupied]
    before = [(i.start, i.end) for i in intervals]
    result = tessary._free_intervals(start, end, intervals)
    assert type(result) is list
    assert all(type(entry) is tuple and type(entry[0]) is Interval and type(entry[1]) is bool
               for entry in result)
    assert spans(result) == expected
    assert [(i.start, i.end) for i in intervals] == before  # merging works on copies


def test_free_intervals_keywords_and_any_collection():
    result = tessary._free_intervals(start=0, end=9, occupied=(Interval(start=3, end=4), Interval(start=6, end=6)))
    assert spans(result) == [(0, 2, False), (5, 5, True), (7, 9, False)]


@dataclass
class Recorded:
    start: int
    end: int
    made = []

    def __post_init__(self):
        Recorded.made.append((self.start, self.end))

    @property
    def size(self):
        return self.end - self.start + 1


def test_the_interval_class_is_looked_up_at_each_use(monkeypatch):
    Recorded.made.clear()
    monkeypatch.setattr(tessary, "_Interval", Recorded)
    clipped = tessary._clip_interval(Interval(start=0, end=9), lower=2, upper=5)
    assert type(clipped) is Recorded and (clipped.start, clipped.end) == (2, 5)
    result = tessary._free_intervals(0, 20, [Recorded(5, 6), Recorded(7, 9)])
    assert [type(i) for i, _ in result] == [Recorded, Recorded]
    assert spans(result) == [(0, 4, False), (10, 20, False)]
    # The two occupied, one merged copy, the two gaps.
    assert Recorded.made == [(2, 5), (5, 6), (7, 9), (5, 6), (0, 4), (10, 20)]


class Broken:
    start = 0

    @property
    def end(self):
        raise RuntimeError("end unreadable")


@pytest.mark.parametrize("call, error", [
    (lambda: tessary._free_intervals(0, 9, [None]), AttributeError),
    (lambda: tessary._free_intervals(0, 9, [Interval(start="a", end="b"), Interval(start=1, end=2)]), TypeError),
    (lambda: tessary._free_intervals(None, 9, []), TypeError),
    (lambda: tessary._free_intervals(0, 9, [Broken()]), RuntimeError),
    (lambda: tessary._free_intervals(0, 9, 5), TypeError),
    (lambda: tessary._clip_interval(None, lower=0, upper=1), AttributeError),
    (lambda: tessary._clip_interval(Interval(start=0, end=5), lower=None, upper=1), TypeError),
])
def test_broken_input_raises_the_hosts_error(call, error):
    with pytest.raises(error):
        call()
