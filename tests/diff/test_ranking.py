"""rank_top_regressions, rank_top_reductions and added_large_symbols: filters, order, cuts, rows."""

import math
import operator

import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import budget

from korvane.diff import quellam
from korvane.diff.model import DiffEntry


def entry(kind, name, delta=0, *, current=0, status="changed", delta_pct=None):
    return DiffEntry(kind, name, current, 0, delta, delta_pct, status)


def names(rows):
    return [row["name"] for row in rows]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Recording:
    """An entry that logs every attribute read."""

    def __init__(self, log, **attrs):
        self._log = log
        self._attrs = attrs

    def __getattr__(self, name):
        self._log.append((self._attrs["name"], name))
        return self._attrs[name]


# ---------------------------------------------------------------------------------------------
# Order

@pytest.mark.parametrize(
    "rank, entries, expected",
    [
        pytest.param(quellam.rank_top_regressions,
                     [entry("symbol", "b", 100), entry("section", "z", 100), entry("symbol", "a", 100),
                      entry("region", "x", 250)],
                     ["x", "z", "a", "b"], id="regressions-ties-by-kind-then-name"),
        pytest.param(quellam.rank_top_reductions,
                     [entry("symbol", "q", -10), entry("symbol", "p", -50), entry("section", "r", -50)],
                     ["r", "p", "q"], id="reductions-most-negative-first"),
        pytest.param(quellam.rank_top_regressions,
                     [entry("s", "a", 1), entry("s", "b", 2.5), entry("s", "c", "3.5"), entry("s", "d", True)],
                     ["c", "b", "a", "d"], id="float-forms-of-mixed-deltas"),
        pytest.param(quellam.rank_top_regressions,
                     [entry("s", "a", 2**53 + 1), entry("s", "b", 2**53)],
                     ["a", "b"], id="large-ints-tie-as-floats-then-by-name"),
        pytest.param(quellam.rank_top_regressions,
                     [entry("s", "Z", 5), entry("s", "a", 5), entry("s", "\u00e9", 5), entry("s", "\U0001f600", 5),
                      entry("s", "\uffff", 5)],
                     ["Z", "a", "\u00e9", "\uffff", "\U0001f600"], id="names-by-code-point"),
        pytest.param(quellam.rank_top_regressions,
                     [entry("s", "a", 1), entry("s", "b", math.inf), entry("s", "c", 1e308)],
                     ["b", "c", "a"], id="infinity-first"),
        pytest.param(quellam.rank_top_reductions,
                     [entry("s", "a", -1), entry("s", "b", -math.inf)],
                     ["b", "a"], id="negative-infinity-first"),
    ],
)
def test_order(rank, entries, expected):
    assert names(rank(entries)) == expected


@pytest.mark.parametrize("rank, delta", [(quellam.rank_top_regressions, 7), (quellam.rank_top_reductions, -7)])
def test_fully_equal_keys_keep_input_order(rank, delta):
    first, second, third = (entry("symbol", "same", delta, status=s) for s in ("one", "two", "three"))
    assert [row["status"] for row in rank([second, first, third])] == ["two", "one", "three"]


@pytest.mark.parametrize("rank", [quellam.rank_top_regressions, quellam.rank_top_reductions])
def test_keys_of_other_types_compare_as_the_host_does(rank):
    sign = 1 if rank is quellam.rank_top_regressions else -1
    entries = [entry(("k", 2), 3, sign * 4), entry(("k", 1), 9, sign * 4), entry(("k", 1), 1, sign * 4),
               entry("x", "y", sign * 9)]
    assert [(row["kind"], row["name"]) for row in rank(entries)] == [("x", "y"), (("k", 1), 1), (("k", 1), 9),
                                                                     (("k", 2), 3)]


@pytest.mark.parametrize("delta", [0, 0.0, -0.0, math.nan, False])
@pytest.mark.parametrize("rank", [quellam.rank_top_regressions, quellam.rank_top_reductions])
def test_zero_and_nan_deltas_are_in_neither_list(rank, delta):
    assert rank([entry("symbol", "zero", delta)]) == []


@pytest.mark.parametrize("rank", [quellam.rank_top_regressions, quellam.rank_top_reductions,
                                  quellam.added_large_symbols])
@pytest.mark.parametrize("entries", [[], (), iter([]), {}])
def test_no_entries(rank, entries):
    assert rank(entries) == []


# ---------------------------------------------------------------------------------------------
# Rows

@pytest.mark.parametrize("rank, delta", [(quellam.rank_top_regressions, "12.5"), (quellam.rank_top_reductions, -3),
                                         (quellam.rank_top_regressions, 4521.0)])
def test_rows_hold_the_attribute_objects(rank, delta):
    pct = [0.5]
    e = entry("symbol", "main", delta, status="changed", delta_pct=pct)
    [row] = rank([e])
    assert list(row) == ["kind", "name", "delta", "delta_pct", "status"]
    assert all(row[key] is getattr(e, key) for key in row)
    assert row["delta"] is delta


def test_text_delta_ranks_as_its_number():
    rows = quellam.rank_top_regressions([entry("s", "a", 12), entry("s", "b", "12.5"), entry("s", "c", 13)])
    assert [(row["name"], row["delta"]) for row in rows] == [("c", 13), ("b", "12.5"), ("a", 12)]


def test_attribute_reads_filter_then_keys_then_rows():
    log = []
    entries = [Recording(log, kind="s", name=n, delta=d, delta_pct=None, status="x") for n, d in
               [("a", 1), ("b", -1), ("c", 2)]]
    quellam.rank_top_regressions(entries, limit=1)
    assert log == [("a", "delta"), ("b", "delta"), ("c", "delta"),
                   ("a", "delta"), ("a", "kind"), ("a", "name"), ("c", "delta"), ("c", "kind"), ("c", "name"),
                   ("c", "kind"), ("c", "name"), ("c", "delta"), ("c", "delta_pct"), ("c", "status")]


def test_entries_are_read_once_and_left_unchanged():
    entries = [entry("symbol", f"s{i}", d, current=abs(d), status="added") for i, d in enumerate([3000, -2000, 5000])]
    before = [vars(e).copy() for e in entries]
    generator = (e for e in entries)
    assert names(quellam.rank_top_regressions(generator)) == ["s2", "s0"]
    assert list(generator) == []
    assert names(quellam.rank_top_reductions(entries)) == ["s1"]
    assert names(quellam.added_large_symbols(entries)) == ["s2", "s0", "s1"]
    assert [vars(e) for e in entries] == before


# ---------------------------------------------------------------------------------------------
# The limit cut: the host's seq[:limit]

FIFTEEN = [entry("symbol", f"s{i:02}", 100 - i) for i in range(15)]


@pytest.mark.parametrize(
    "kwargs, count",
    [({}, 10), ({"limit": 0}, 0), ({"limit": None}, 15), ({"limit": -1}, 14), ({"limit": -15}, 0),
     ({"limit": -100}, 0), ({"limit": 3}, 3), ({"limit": 15}, 15), ({"limit": 16}, 15), ({"limit": 10**30}, 15),
     ({"limit": -(10**30)}, 0), ({"limit": True}, 1), ({"limit": Index(4)}, 4)],
)
@pytest.mark.parametrize("rank, sign", [(quellam.rank_top_regressions, 1), (quellam.rank_top_reductions, -1)])
def test_limit(rank, sign, kwargs, count):
    entries = [entry(e.kind, e.name, sign * e.delta) for e in FIFTEEN]
    expected = [e.name for e in FIFTEEN]
    assert names(rank(entries, **kwargs)) == expected[:count]


@pytest.mark.parametrize("limit", [1.5, "3", [1], Index("x")])
@pytest.mark.parametrize("rank", [quellam.rank_top_regressions, quellam.rank_top_reductions])
def test_limit_that_is_no_slice_bound(rank, limit):
    with pytest.raises(TypeError) as expected:
        [1, 2][:limit]
    with pytest.raises(TypeError) as err:
        rank(FIFTEEN, limit=limit)
    assert str(err.value) == str(expected.value)


# ---------------------------------------------------------------------------------------------
# added_large_symbols

@pytest.mark.parametrize(
    "entries, kwargs, expected",
    [
        pytest.param([entry("symbol", "big", current=1024, status="added"),
                      entry("symbol", "small", current=1023.9, status="added")],
                     {}, [("big", 1024, 1024)], id="default-threshold-truncates-current"),
        pytest.param([entry("symbol", "text", current="2048", status="added")],
                     {}, [("text", 2048, 1024)], id="text-current"),
        pytest.param([entry("Symbol", "a", current=4096, status="added"),
                      entry("symbol", "b", current=4096, status="Added"),
                      entry("section", "c", current=4096, status="added"),
                      entry("symbol", "d", current=4096, status="changed")],
                     {}, [], id="exact-kind-and-status"),
        pytest.param([entry("symbol", n, current=c, status="added") for n, c in [("b", 4096), ("c", 2048), ("a", 4096)]],
                     {}, [("a", 4096, 1024), ("b", 4096, 1024), ("c", 2048, 1024)], id="largest-then-name"),
        pytest.param([entry("symbol", "x", current=600, status="added"), entry("symbol", "y", current=512, status="added")],
                     {"min_size_bytes": 512.5}, [("x", 600, 512.5)], id="float-threshold"),
        pytest.param([entry("symbol", "neg", current=-5, status="added")],
                     {"min_size_bytes": -10}, [("neg", -5, -10)], id="negative-threshold"),
    ],
)
def test_added_large_symbols(entries, kwargs, expected):
    rows = quellam.added_large_symbols(entries, **kwargs)
    assert [(row["name"], row["size"], row["min_size_bytes"]) for row in rows] == expected
    for row in rows:
        assert list(row) == ["name", "size", "min_size_bytes"]
        assert type(row["size"]) is int
        assert type(row["min_size_bytes"]) is type(kwargs.get("min_size_bytes", 1024))


def test_added_large_symbols_has_no_cap_and_repeats_the_threshold_object():
    threshold = 10**20
    entries = [entry("symbol", f"s{i:03}", current=threshold + i, status="added") for i in range(300)]
    rows = quellam.added_large_symbols(entries, min_size_bytes=threshold)
    assert names(rows) == [f"s{i:03}" for i in reversed(range(300))]
    assert all(row["min_size_bytes"] is threshold for row in rows)


def test_added_large_symbols_reads_status_and_current_only_when_needed():
    log = []
    entries = [Recording(log, kind="section", name="a", status="added", current=5000),
               Recording(log, kind="symbol", name="b", status="changed", current=5000),
               Recording(log, kind="symbol", name="c", status="added", current=10),
               Recording(log, kind="symbol", name="d", status="added", current=5000)]
    assert names(quellam.added_large_symbols(entries)) == ["d"]
    assert log == [("a", "kind"), ("b", "kind"), ("b", "status"), ("c", "kind"), ("c", "status"), ("c", "current"),
                   ("d", "kind"), ("d", "status"), ("d", "current"),
                   ("d", "current"), ("d", "name"), ("d", "name"), ("d", "current")]


# ---------------------------------------------------------------------------------------------
# Broken input: the host's own errors

class NoFloat:
    pass


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: quellam.rank_top_regressions(5), TypeError),
        (lambda: quellam.rank_top_regressions([object()]), AttributeError),
        (lambda: quellam.rank_top_reductions([entry("s", "a", None)]), TypeError),
        (lambda: quellam.rank_top_reductions([entry("s", "a", "many")]), ValueError),
        (lambda: quellam.rank_top_regressions([entry("s", "a", NoFloat())]), TypeError),
        (lambda: quellam.rank_top_regressions([entry("s", "a", 10**400)]), OverflowError),
        (lambda: quellam.rank_top_regressions([entry(None, "a", 5), entry("s", "b", 5)]), TypeError),
        (lambda: quellam.rank_top_reductions([entry("s", None, -5), entry("s", "b", -5)]), TypeError),
        (lambda: quellam.added_large_symbols([entry("symbol", "a", current=None, status="added")]), TypeError),
        (lambda: quellam.added_large_symbols([entry("symbol", "a", current="big", status="added")]), ValueError),
        (lambda: quellam.added_large_symbols([entry("symbol", "a", current=math.inf, status="added")]),
         OverflowError),
        (lambda: quellam.added_large_symbols([entry("symbol", "a", current=math.nan, status="added")]), ValueError),
        (lambda: quellam.added_large_symbols([entry("symbol", "a", current=5, status="added")], min_size_bytes="1"),
         TypeError),
        (lambda: quellam.added_large_symbols([entry("symbol", None, current=5, status="added"),
                                              entry("symbol", "b", current=5, status="added")], min_size_bytes=0),
         TypeError),
    ],
)
def test_broken_entries_raise_the_hosts_error(call, error):
    with pytest.raises(error):
        call()


def test_text_threshold_is_only_compared_when_an_entry_reaches_it():
    entries = [entry("section", "a", current=5, status="added"), entry("symbol", "b", current=5, status="changed")]
    assert quellam.added_large_symbols(entries, min_size_bytes="1") == []


def test_errors_raised_by_entries_pass_through():
    class Exploding:
        kind = "symbol"
        name = "x"

        @property
        def delta(self):
            raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        quellam.rank_top_regressions([entry("s", "a", 1), Exploding()])


# ---------------------------------------------------------------------------------------------
# Against a plain model of the rankings

def model_ranking(entries, limit, growth):
    def keep(e):
        return float(e.delta) > 0 if growth else float(e.delta) < 0

    def key(e):
        return (-float(e.delta) if growth else float(e.delta), e.kind, e.name)

    ranked = sorted((e for e in entries if keep(e)), key=key)[:limit]
    return [{"kind": e.kind, "name": e.name, "delta": e.delta, "delta_pct": e.delta_pct, "status": e.status}
            for e in ranked]


def model_large_symbols(entries, threshold):
    kept = [e for e in entries if e.kind == "symbol" and e.status == "added" and int(e.current) >= threshold]
    kept.sort(key=lambda e: (-int(e.current), e.name))
    return [{"name": e.name, "size": int(e.current), "min_size_bytes": threshold} for e in kept]


deltas = st.one_of(st.integers(-5, 5), st.sampled_from([0.5, -0.5, 2.0, -2.0, 1e16, -0.0, 2**63, -(2**64)]))
entries_strategy = st.lists(
    st.builds(entry, st.sampled_from(["symbol", "section", "region"]), st.sampled_from(["a", "b", "B", "\u00e9"]),
              deltas, current=st.one_of(st.integers(-3, 3000), st.floats(0, 3000)),
              status=st.sampled_from(["added", "changed"]), delta_pct=st.integers(0, 3)),
    max_size=30)


@budget("medium")
@given(entries_strategy, st.one_of(st.none(), st.integers(-12, 12)), st.integers(-10, 2000))
def test_rankings_match_a_plain_model(entries, limit, threshold):
    for growth, rank in [(True, quellam.rank_top_regressions), (False, quellam.rank_top_reductions)]:
        got = rank(entries, limit=limit)
        want = model_ranking(entries, limit, growth)
        assert got == want
        assert all(map(operator.is_, (r["delta"] for r in got), (r["delta"] for r in want)))
    assert quellam.added_large_symbols(entries, min_size_bytes=threshold) == model_large_symbols(entries, threshold)
