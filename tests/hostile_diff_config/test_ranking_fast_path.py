"""The rankings on lists and tuples of plain records, the input the rankings order natively, against
a plain-Python rendition of the rankings: the same rows, in the same order, holding the same objects,
or the same error (type and message), for keys that stop being plain ints, floats and texts
(subclasses, NaN, ints too large for a float, keys that cannot be compared), ties at the cut,
every kind of limit, attributes that turn into properties between two calls, and a finalizer that
changes the entries while the rows are being built."""

import gc
import math
import sys
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import hostile_toolkit as h
from hypothesis_profiles import budget
from exact import assert_same
from korvane.diff import quellam
from korvane.diff.model import DiffEntry

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "diff"))
import diff_model as model  # noqa: E402  (the plain-Python rendition of the module)

# ------------------------------------------------------------------------------------------------
# The rendition and the comparison


RANKINGS = {name: (getattr(quellam, name), getattr(model, name))
            for name in ("rank_top_regressions", "rank_top_reductions", "added_large_symbols")}


def outcome(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs), None
    except Exception as error:  # compared by type and message
        return None, error


def assert_same_outcome(name, entries, **kwargs):
    """The native ranking of `entries` gives what the rendition gives; so does the native ranking
    of the same entries handed over by an iterator."""
    native, plain = RANKINGS[name]
    expected, expected_error = outcome(plain, entries, **kwargs)
    for given_entries in (entries, iter(entries)):
        got, error = outcome(native, given_entries, **kwargs)
        if expected_error is not None:
            assert error is not None, f"no error, expected {expected_error!r}"
            assert (type(error), str(error)) == (type(expected_error), str(expected_error))
            continue
        assert error is None, repr(error)
        assert_same(got, expected)
        # The rows hold the attribute objects and the threshold passed themselves ("size" is a new
        # int, and the default threshold is the module's own 1024).
        new = {"size", *(() if "min_size_bytes" in kwargs else ("min_size_bytes",))}
        for got_row, row in zip(got, expected):
            assert all(got_row[key] is row[key] for key in row if key not in new)


# ------------------------------------------------------------------------------------------------
# Entries


FIELDS = ("kind", "name", "current", "baseline", "delta", "delta_pct", "status")


class Record:
    """A record that may lack some of the attributes."""

    __slots__ = ()

    def __init__(self, *values):
        for key, value in zip(FIELDS, values):
            if value is not MISSING:
                setattr(self, key, value)

    def __repr__(self):
        return f"{type(self).__name__}({', '.join(f'{k}={getattr(self, k)!r}' for k in FIELDS if hasattr(self, k))})"


class Loose(Record):
    """Attributes in an instance dict."""


class Slotted(Record):
    """Attributes in slots: reading one runs no code, an unset one is missing."""

    __slots__ = FIELDS


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class Negated(float):
    """A float whose float form is its negation."""

    def __float__(self):
        return -float.__float__(self)


class Halved(int):
    """An int whose float and int forms are half of it."""

    def __float__(self):
        return int.__int__(self) / 2

    def __int__(self):
        return int.__int__(self) // 2


class Backwards(str):
    """A text that orders backwards and equals no other text."""

    def __lt__(self, other):
        return str.__gt__(self, other)

    def __gt__(self, other):
        return str.__lt__(self, other)

    def __eq__(self, other):
        return self is other

    __hash__ = str.__hash__


MISSING = object()


def entry(kind, name, delta=0, *, current=0, status="changed", pct=None, cls=DiffEntry):
    values = (kind, name, current, 0, delta, pct, status)
    if cls is DiffEntry and MISSING in values:
        cls = Loose
    return cls(*values)


def symbols(*pairs, cls=DiffEntry):
    """Added symbols of the given (name, current) pairs."""
    return [entry("symbol", name, current=current, status="added", cls=cls) for name, current in pairs]


TIES = [entry("symbol", "b", 5, status="s1"), entry("section", "z", 5.0, status="s2"), entry("symbol", "a", 5, status="s3"),
        entry("symbol", "a", 5.0, status="s4"), entry("region", "x", 9, status="s5"), entry("symbol", "a", 5, status="s6")]
SHRINK_TIES = [entry(e.kind, e.name, -e.delta, status=e.status) for e in TIES]

CASES = [
    # Keys that are no longer plain numbers: float and int subclasses, texts, bools.
    ("rank_top_regressions", [entry("s", "a", h.PlainFloat(2.5)), entry("s", "b", 3), entry("s", "c", h.PlainFloat(3.0))], {}),
    ("rank_top_reductions", [entry("s", "a", h.PlainInt(-2)), entry("s", "b", -2.0), entry("s", "c", True)], {}),
    ("rank_top_regressions", [entry("s", "a", "2.5"), entry("s", "b", 2.5), entry("s", "c", False)], {}),
    ("rank_top_regressions", [entry("s", "a", Negated(-3.0)), entry("s", "b", 2), entry("s", "c", Negated(2.5))], {}),
    ("rank_top_reductions", [entry("s", "a", Halved(-8)), entry("s", "b", -5), entry("s", "c", Halved(-2))], {}),
    # NaN, zeros and infinities.
    ("rank_top_regressions", [entry("s", "a", math.nan), entry("s", "b", -0.0), entry("s", "c", math.inf),
                              entry("s", "d", 0), entry("s", "e", 1e308), entry("s", "f", h.PlainFloat(math.nan))], {}),
    ("rank_top_reductions", [entry("s", "a", math.nan), entry("s", "b", -math.inf), entry("s", "c", -0.0),
                             entry("s", "d", -5e-324)], {}),
    # Mixed int/float keys: ints compare as their float form, so 2**53 + 1 ties with 2.0**53.
    ("rank_top_regressions", [entry("s", "b", 2**53 + 1), entry("s", "a", 2.0**53), entry("s", "c", 2**53),
                              entry("s", "d", 2**70), entry("s", "e", 2.0**70), entry("s", "f", 7), entry("s", "g", 7.0)], {}),
    ("rank_top_reductions", [entry("s", "b", -(2**63)), entry("s", "a", -9.223372036854776e18), entry("s", "c", -1)], {}),
    # Ties at the cut: by kind, then by name, then in input order.
    *[("rank_top_regressions", TIES, {"limit": limit}) for limit in (1, 2, 3, 4, 5)],
    *[("rank_top_reductions", SHRINK_TIES, {"limit": limit}) for limit in (2, 4)],
    ("rank_top_regressions", TIES * 3, {"limit": 7}),
    ("rank_top_regressions", tuple(TIES), {"limit": -2}),
    # The same entry more than once.
    ("rank_top_regressions", [TIES[0], TIES[1], TIES[0]], {}),
    # Names and kinds that are not exact texts, compared or not.
    ("rank_top_regressions", [entry(h.PlainStr("symbol"), "a", 5), entry("symbol", "b", 5)], {}),
    ("rank_top_regressions", [entry("symbol", h.PlainStr("b"), 5), entry("symbol", "a", 5)], {}),
    ("rank_top_regressions", [entry(None, "a", 5), entry("symbol", "b", 6)], {}),
    ("rank_top_regressions", [entry(Backwards("b"), "a", 5), entry("c", "b", 5), entry("a", "b", 5.0)], {}),
    ("rank_top_reductions", [entry("s", Backwards("b"), -5), entry("s", "c", -5), entry("s", "a", -5.0)], {}),
    ("rank_top_regressions", [entry("symbol", 3, 5), entry("symbol", "b", 5)], {}),
    ("rank_top_reductions", [entry(None, "a", -5), entry("symbol", "b", -5.0)], {}),
    ("rank_top_reductions", [entry("s", "a", -5), entry("s", ("t",), -5), entry("s", "b", 1), entry("s", None, -4)], {}),
    # Conversions the host refuses, and where they stand against other errors.
    ("rank_top_regressions", [entry("s", "a", 10**400)], {}),
    ("rank_top_reductions", [entry("s", "a", -3), entry("s", "b", -(10**400))], {}),
    ("rank_top_regressions", [entry("s", MISSING, 5), entry("s", "b", 10**400)], {}),
    ("rank_top_regressions", [entry("s", "a", None), entry(MISSING, "b", 5)], {}),
    ("rank_top_regressions", [entry(MISSING, "a", -5), entry("s", "b", 5)], {}),
    ("rank_top_regressions", [entry("s", "a", 5), entry(MISSING, "b", 6)], {}),
    ("rank_top_regressions", [entry("s", "a", 5), entry("s", "b", MISSING)], {}),
    ("rank_top_regressions", [entry("s", "a", 5), entry("s", "b", 4, pct=1.5), 17], {"limit": 1}),
    # Slots: plain reads, and a missing attribute at each place it is read.
    ("rank_top_regressions", [entry("s", n, d, cls=Slotted) for n, d in [("a", 1), ("b", 2.0), ("c", 2)]], {}),
    ("rank_top_regressions", [entry("s", "a", 2, cls=Slotted), entry(MISSING, "b", 3, cls=Slotted)], {}),
    ("rank_top_regressions", [entry("s", "a", 2, cls=Slotted), entry("s", "b", MISSING, cls=Slotted)], {}),
    ("rank_top_regressions", [entry("s", "a", 2, cls=Slotted), entry("s", "b", 3, status=MISSING, cls=Slotted)], {}),
    ("rank_top_regressions", [entry("s", "a", 2, cls=Slotted), entry("s", "b", 1, status=MISSING, cls=Slotted)],
     {"limit": 1}),
    # added_large_symbols: sizes of every kind, thresholds of every kind, ties by name.
    ("added_large_symbols", symbols(("b", 4096), ("c", 2048), ("a", 4096), ("d", 4096.7), ("e", 1024), ("f", 1023.99)), {}),
    ("added_large_symbols", symbols(("b", 2**63 - 1), ("a", 2**63), ("c", -(2**63)), ("d", 2.0**62)),
     {"min_size_bytes": -(2**64)}),
    ("added_large_symbols", symbols(("a", 9.3e18), ("b", 9.2e18), ("c", -9.3e18)), {"min_size_bytes": -math.inf}),
    ("added_large_symbols", symbols(("a", h.PlainInt(5000)), ("b", "2048"), ("c", True)), {"min_size_bytes": 1}),
    ("added_large_symbols", symbols(("a", Halved(5000)), ("b", 2048), ("c", Halved(3000))), {}),
    ("added_large_symbols", symbols(("a", Negated(-5000.0)), ("b", 2048)), {}),
    ("added_large_symbols", symbols(("a", 2000), ("b", 1500.5)), {"min_size_bytes": 1500.5}),
    ("added_large_symbols", symbols(("a", 1501), ("b", 1500), ("c", -1)), {"min_size_bytes": 1500.0000001}),
    ("added_large_symbols", symbols(("a", -3), ("b", -4)), {"min_size_bytes": -3.5}),
    ("added_large_symbols", symbols(("a", 5), ("b", 2**64)), {"min_size_bytes": 10**30}),
    ("added_large_symbols", symbols(("a", 5), ("b", 7)), {"min_size_bytes": math.nan}),
    ("added_large_symbols", symbols(("a", 5), ("b", 7)), {"min_size_bytes": math.inf}),
    ("added_large_symbols", symbols(("a", 5), ("b", 7)), {"min_size_bytes": True}),
    ("added_large_symbols", symbols(("a", 5), ("b", 7)), {"min_size_bytes": h.PlainInt(6)}),
    ("added_large_symbols", symbols(("a", 5), ("b", 7)), {"min_size_bytes": "6"}),
    ("added_large_symbols", symbols(("a", math.nan)), {}),
    ("added_large_symbols", symbols(("a", 5000), ("b", math.inf)), {}),
    ("added_large_symbols", symbols(("a", 5000), ("b", h.PlainFloat(math.nan))), {}),
    ("added_large_symbols", [entry("symbol", "a", current=4096, status="added"), entry("section", None, status=None),
                             entry(h.PlainStr("symbol"), "b", current=4096, status="added")], {}),
    ("added_large_symbols", [entry(None, "a"), entry("symbol", "b", current=4096, status=h.PlainStr("added"))], {}),
    ("added_large_symbols", [entry(Backwards("symbol"), "a", current=4096, status="added"),
                             entry("symbol", "b", current=4096, status=Backwards("added")),
                             entry("symbol", Backwards("c"), current=4096, status="added"),
                             entry("symbol", "d", current=4096, status="added")], {}),
    ("added_large_symbols", [entry("symbol", None, current=5000, status="added"),
                             entry("symbol", "b", current=5000.5, status="added")], {}),
    ("added_large_symbols", [entry("symbol", None, current=5000, status="added"),
                             entry("symbol", "b", current=6000, status="added")], {}),
    ("added_large_symbols", [entry("symbol", MISSING, current=5000, status="added"),
                             entry("symbol", "b", current=math.nan, status="added")], {}),
    ("added_large_symbols", [entry("symbol", "a", current=MISSING, status="added")], {}),
    ("added_large_symbols", [entry("symbol", "a", current=5000, status=MISSING), entry(MISSING, "b")], {}),
    ("added_large_symbols", [entry("symbol", "a", current=5000, status="added", cls=Slotted),
                             entry("symbol", MISSING, current=6000, status="added", cls=Slotted)], {}),
]


@pytest.mark.parametrize("name, entries, kwargs", CASES)
@h.crash_proof
def test_named_cases(name, entries, kwargs):
    assert_same_outcome(name, entries, **kwargs)


LIMITS = [None, 0, 1, 3, -1, -3, -6, -7, 6, 7, 10**30, -(10**30), 2**63, -(2**63), True, False, Index(2), Index(-1),
          h.PlainInt(2), 1.5, "3", Index("x")]


@pytest.mark.parametrize("limit", LIMITS, ids=repr)
@pytest.mark.parametrize("name, entries", [("rank_top_regressions", TIES), ("rank_top_reductions", tuple(SHRINK_TIES))])
@h.crash_proof
def test_limits(name, entries, limit):
    assert_same_outcome(name, entries, limit=limit)


# ------------------------------------------------------------------------------------------------
# Entries whose reads start running code between two calls


def read_logging(attr, log):
    def read(self):
        log.append((self.__dict__["tag"], attr))
        return self.__dict__[attr]
    return read


def turn_into_property(cls, attr, log):
    setattr(cls, attr, property(read_logging(attr, log)))


def add_getattribute(cls, attr, log):
    def __getattribute__(self, key):
        if key == attr:
            log.append((object.__getattribute__(self, "__dict__")["tag"], key))
        return object.__getattribute__(self, key)
    cls.__getattribute__ = __getattribute__


def hide_behind_getattr(cls, attr, log):
    # The attribute leaves the instances and is served by __getattr__ instead.
    def __getattr__(self, key):
        if key != attr:
            raise AttributeError(key)
        log.append((self.__dict__["tag"], key))
        return self.__dict__["_" + key]
    cls.__getattr__ = __getattr__


@pytest.mark.parametrize("change", [turn_into_property, add_getattribute, hide_behind_getattr])
@pytest.mark.parametrize("name, attr", [("rank_top_regressions", "delta"), ("rank_top_regressions", "kind"),
                                        ("rank_top_reductions", "name"), ("rank_top_reductions", "status"),
                                        ("added_large_symbols", "current"), ("added_large_symbols", "status"),
                                        ("added_large_symbols", "name")])
@h.crash_proof
def test_an_attribute_that_runs_code_after_the_first_call(name, attr, change):
    class Entry:
        def __init__(self, **fields):
            self.__dict__.update(fields)

    sign = -1 if name == "rank_top_reductions" else 1
    rows = [("b", 5, 3000), ("a", 5.0, 4096), ("c", -2, 4096), ("d", 7, 4096.5), ("e", 5, 100)]
    entries = [Entry(tag=n, kind="symbol", name=n, delta=sign * d, current=c, baseline=0, delta_pct=None,
                     status="added") for n, d, c in rows]
    kwargs = {} if name == "added_large_symbols" else {"limit": 3}
    assert_same_outcome(name, entries, **kwargs)

    native, plain = RANKINGS[name]
    log = []
    change(Entry, attr, log)
    if change is hide_behind_getattr:
        for e in entries:
            e.__dict__["_" + attr] = e.__dict__.pop(attr)
    got = native(entries, **kwargs)
    native_reads, log[:] = list(log), []
    expected = plain(entries, **kwargs)
    assert_same(got, expected)
    # The code runs, and runs for the same reads in the same order as in the rendition.
    assert native_reads and native_reads == log


# ------------------------------------------------------------------------------------------------
# A finalizer that runs while the rows are built


@pytest.mark.parametrize("raising", [False, True], ids=["counting", "raising"])
@pytest.mark.parametrize("name, attr", [("rank_top_regressions", "delta"), ("rank_top_reductions", "kind"),
                                        ("added_large_symbols", "current"), ("added_large_symbols", "name")])
def test_an_entry_dict_whose_key_compares_by_code(name, attr, raising):
    # The lookup of that attribute runs the key's __eq__, as often as the rendition's reads do.
    native, plain = RANKINGS[name]
    runs = []
    for fn in (native, plain):
        sign = -1 if name == "rank_top_reductions" else 1
        entries = [entry("symbol", f"s{i}", sign * (2000 + i), current=2000 + i, status="added", cls=Loose)
                   for i in range(12)]
        calls = []
        h.keep_under_counting_key(entries[5], attr, calls, raising)
        got, error = outcome(fn, entries, **({} if name == "added_large_symbols" else {"limit": 3}))
        runs.append((got, type(error), str(error), len(calls)))
    (got, *native_rest), (expected, *plain_rest) = runs
    assert native_rest == plain_rest and plain_rest[-1] > 0
    if expected is not None:
        assert_same(got, expected)


class Finalizer:
    """Part of a reference cycle; when the collector frees it, it empties `entries` and changes
    the status of every entry."""

    def __init__(self, entries):
        self.entries, self.kept, self.cycle = entries, list(entries), self

    def __del__(self):
        self.entries.clear()
        for e in self.kept:
            e.status = "changed by a finalizer"


class PctEntry:
    """A plain record but for `delta_pct`, a property: the first Python code the call runs."""

    def __init__(self, kind, name, delta, status):
        self.kind, self.name, self.delta, self.status = kind, name, delta, status

    @property
    def delta_pct(self):
        return 1.5


@pytest.mark.parametrize("name", ["rank_top_regressions", "rank_top_reductions"])
@h.crash_proof
def test_a_finalizer_that_empties_the_entries_while_the_rows_are_built(name):
    entries = [PctEntry("symbol", f"s{i}", (-1) ** i * (i % 9), "added") for i in range(50)]
    native, plain = RANKINGS[name]
    expected = [dict(row, status="changed by a finalizer") for row in plain(entries)]

    gc.collect()
    thresholds = gc.get_threshold()
    gc.disable()
    Finalizer(entries)
    gc.set_threshold(1)
    gc.enable()  # the collector runs in the first Python code after an allocation: the property
    try:
        got = native(entries)
    finally:
        gc.set_threshold(*thresholds)
    assert entries == []
    assert_same(got, expected)


# ------------------------------------------------------------------------------------------------
# Generated entries

KINDS = h.mostly(st.sampled_from(["symbol", "section", "region"]),
                 st.sampled_from([None, h.PlainStr("symbol"), Backwards("symbol"), Backwards("region"), 0]))
NAMES = h.mostly(st.sampled_from(["a", "b", "B", "", "\u00e9", "\U0001f600"]),
                 st.sampled_from([None, h.PlainStr("a"), Backwards("a"), Backwards("c"), 1]))
DELTAS = h.mostly(
    st.one_of(st.integers(-3, 3), st.sampled_from([0.5, -0.5, 2.0, -2.0, 0.0, -0.0, math.nan, math.inf, -math.inf,
                                                   2**53, 2**53 + 1, 2.0**53, -(2**63), 2**64])),
    st.sampled_from([10**400, -(10**400), h.PlainFloat(2.0), h.PlainFloat(math.nan), h.PlainInt(-2), Negated(-2.0),
                     Halved(4), True, "1.5", None]))
CURRENTS = h.mostly(
    st.one_of(st.integers(1020, 1030), st.sampled_from([1023.9, 1024.0, 5000, 2**63 - 1, 2**63, -(2**63), 9.3e18])),
    st.sampled_from([math.nan, math.inf, h.PlainInt(4096), h.PlainFloat(4096.0), Halved(2050), "2048", True, None]))
STATUSES = h.mostly(st.sampled_from(["added", "changed"]), st.sampled_from([h.PlainStr("added"), Backwards("added"), None]))
THRESHOLDS = h.mostly(st.sampled_from([1024, 1024.5, 1023.5, 0, -(10**30), 10**30]),
                      st.sampled_from([math.nan, math.inf, -math.inf, True, h.PlainInt(1024), "1"]))
STOPS = h.mostly(st.one_of(st.none(), st.integers(-8, 8)), st.sampled_from([True, False, 10**30, Index(2), 1.5]))


@st.composite
def entry_lists(draw):
    cls = draw(st.sampled_from([DiffEntry, DiffEntry, Slotted]))
    fields = {"kind": KINDS, "name": NAMES, "delta": DELTAS, "current": CURRENTS, "status": STATUSES}
    made = []
    for _ in range(draw(st.integers(0, 12))):
        values = {key: draw(values) for key, values in fields.items()}
        values[draw(st.sampled_from([*fields, *[None] * 20]))] = MISSING  # now and then an attribute is missing
        made.append(entry(values["kind"], values["name"], values["delta"], current=values["current"],
                          status=values["status"], pct=draw(st.sampled_from([None, 1.5])), cls=cls))
    if made and draw(st.booleans()):
        made.append(made[draw(st.integers(0, len(made) - 1))])  # the same entry twice
    return draw(st.sampled_from([list, tuple]))(made)


@h.crash_proof
@budget("hostile")
@given(entry_lists(), STOPS, THRESHOLDS)
def test_generated_entries(entries, limit, threshold):
    assert_same_outcome("rank_top_regressions", entries, limit=limit)
    assert_same_outcome("rank_top_reductions", entries, limit=limit)
    assert_same_outcome("added_large_symbols", entries, min_size_bytes=threshold)
