"""Differential tests: the native diff module against the plain-Python oracle in diff_model.

Generated inputs are valid and realistic (with the awkward corners the module must still handle:
ties, zero and negative-zero deltas, caps reached and exceeded, blank and null names, wrong-typed
values); both sides must give the same result down to the type of every node and the order of every
mapping's keys.
"""

from collections import UserDict

import diff_model as model
import pytest
import sample_firmware
from exact import assert_same
from hypothesis import event, given
from hypothesis.control import currently_in_test_context
from hypothesis import strategies as st
from hypothesis_profiles import budget

from korvane.diff import quellam
from korvane.diff.model import DiffEntry

BUDGET = budget("model")


def same_outcome(native_fn, model_fn, *args, **kwargs):
    """Both give the same value, or both raise the same error type."""
    try:
        expected = model_fn(*args, **kwargs)
    except Exception as error:  # the oracle's error decides what the native side must raise
        if currently_in_test_context():
            event(f"raises {type(error).__name__}")
        with pytest.raises(type(error)):
            native_fn(*args, **kwargs)
        return None
    native = native_fn(*args, **kwargs)
    assert_same(native, expected)
    return native


# ---------------------------------------------------------------- strategies

class Shown(str):
    """A text whose str() differs from its characters."""
    def __str__(self):
        return "shown<&>"

    def strip(self, *args):
        return "stripped"


class Boom:
    """A value whose text form fails."""
    def __str__(self):
        raise ValueError("no text form")


class FloatyInt(int):
    """An integer whose float form is its own."""
    def __float__(self):
        return 0.25


class IntyFloat(float):
    """A float whose integer and float forms are its own."""
    def __int__(self):
        return 77

    def __float__(self):
        return -3.5


odd_values = st.sampled_from([Shown("plain"), Boom(), FloatyInt(9), IntyFloat(2e6), "\ud800lone", "a\udfffb"])

# Few distinct letters so names and kinds tie often.
short_names = st.text(alphabet="abcAB_.", min_size=0, max_size=3)
texts = st.one_of(
    short_names,
    st.sampled_from(["main", ".text", "FLASH", "  RAM ", "", " ", "a<b>&c", "\"q'", "é→😀", "\t\n", "T12"]),
    st.text(max_size=8),
)
# Mostly plain texts, now and then a value whose text form is unusual or fails.
texts_or_odd = st.one_of(texts, texts, texts, texts, texts, odd_values)
finite = st.floats(allow_nan=False, allow_infinity=False, min_value=-1e12, max_value=1e12)
small_fraction = st.floats(min_value=-1.5, max_value=1.5, allow_nan=False)
numbers = st.one_of(
    st.integers(-5000, 5000),
    st.sampled_from([0, 0.0, -0.0, 0.5, 1.5, -1.5, 2.5, -0.3, 0.07, 1234567.5, 1024, 4096, 10 ** 6]),
    finite,
    small_fraction,
    st.sampled_from([FloatyInt(3), IntyFloat(1.25), IntyFloat(-4e3)]),
    st.sampled_from([1e300, -1e300, 2.0 ** 70, 9007199254740993, 1e-300, -1e-300, 0.00025, 0.0125, -0.0015,
                     0.00049999999999999999, 1.7976931348623157e308]),
)
non_finite = st.sampled_from([float("nan"), float("inf"), -float("inf")])
loose_values = st.one_of(numbers, st.none(), st.booleans(), texts, st.just([1, 2]), st.just({"x": 1}))

class Index:
    """A slice bound through the integer index protocol."""
    def __index__(self):
        return 2


entry_kinds = st.one_of(st.sampled_from(["symbol", "section", "region", "component", "Symbol"]),
                        st.sampled_from([None, 3]))
entry_deltas = st.one_of(st.integers(-3000, 3000), st.sampled_from([0, 0.0, -0.0, "12.5", "-7", " 3 ", 100, -50]),
                         st.sampled_from([float("nan"), float("inf"), -float("inf"), FloatyInt(-1), IntyFloat(5.0)]),
                         finite)
entry_currents = st.one_of(st.integers(0, 6000), st.sampled_from([1024, 1023.9, "2048", 4096, 0]),
                           st.sampled_from([None, "abc", float("inf"), FloatyInt(5000), IntyFloat(1.0)]),
                           st.floats(min_value=0, max_value=1e7))


@st.composite
def diff_entries(draw):
    return DiffEntry(
        kind=draw(entry_kinds),
        name=draw(short_names),
        current=draw(entry_currents),
        baseline=draw(st.integers(0, 6000)),
        delta=draw(entry_deltas),
        delta_pct=draw(st.one_of(st.none(), finite)),
        status=draw(st.sampled_from(["added", "removed", "changed", "Added"])),
    )


entry_lists = st.lists(diff_entries(), max_size=25)
limits = st.one_of(st.integers(-4, 20), st.none(), st.sampled_from([True, 2.0, "3", Index()]))
thresholds = st.one_of(st.integers(0, 5000), st.sampled_from([1024, 512.5, 0.0, 4096, "1024", None]))


def keyed_maybe(mapping_of_strategies):
    """A dict holding each key with its drawn value, or leaving it out; keys in a drawn order."""
    @st.composite
    def build(draw):
        keys = draw(st.permutations(list(mapping_of_strategies)))
        out = {}
        for key in keys:
            if draw(st.booleans()) or draw(st.booleans()):
                out[key] = draw(mapping_of_strategies[key])
        return out
    return build()


ranked_rows = st.one_of(
    keyed_maybe({"kind": st.one_of(st.sampled_from(["symbol", "section", "region"]), st.none(), texts_or_odd),
                 "name": st.one_of(texts_or_odd, st.none(), st.integers(-5, 5)),
                 "delta": st.one_of(numbers, st.none(), st.booleans(), st.just("12"), non_finite),
                 "delta_pct": st.one_of(st.none(), finite),
                 "status": st.one_of(st.sampled_from(["added", "removed", "changed"]), st.none(), texts_or_odd)}),
    st.just([1, 2]), st.none(), st.just("row"), st.just({1: "one", "1": "text one", None: 2}),
)
ranked_lists = st.lists(ranked_rows, max_size=16)

region_rows = st.one_of(
    keyed_maybe({"kind": st.one_of(st.sampled_from(["region", " region ", "Region", "section"]), st.none()),
                 "name": st.one_of(texts_or_odd, st.none()),
                 "delta": st.one_of(numbers, st.none(), st.booleans(), st.just("5"), non_finite),
                 "current": st.one_of(numbers, st.none(), st.just("10"), non_finite),
                 "baseline": st.one_of(numbers, st.none())}),
    st.just(("region", "tuple")), st.none(),
)
region_lists = st.lists(region_rows, max_size=16)

json_values = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), texts),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.lists(inner, max_size=3).map(tuple),
                            st.dictionaries(st.one_of(texts, st.integers(), st.none(), st.booleans(), st.floats()),
                                            inner,
                                            max_size=4)),
    max_leaves=12,
)

build_infos = st.one_of(
    keyed_maybe({
        "path": st.one_of(st.sampled_from(["build/fw/app.elf", "C:\\ci\\app.elf", "out/fw/", "app.elf",
                                           "a<&>.elf", "", "/"]), st.none(), st.just(0), texts_or_odd),
        "target_name": st.one_of(texts_or_odd, st.none(), st.just(0), st.just(False)),
        "analysis_timestamp": st.one_of(st.sampled_from(["2024-05-01T12:30:00Z", "T00:00", "2024-05-01",
                                                         "2024-05-01t10", "2024-05-01T10T+02", "aTbT"]),
                                        st.integers(0, 10 ** 6), st.none()),
        "tool_version": st.one_of(texts_or_odd, st.sampled_from([0, False, 2.5, 0.0, None, ""])),
        "total_flash": loose_values,
        "total_ram": loose_values,
    }),
    st.none(), st.just(["path", "x"]), st.just({1: "int key", "path": "p/q.elf"}),
)

statuses = st.one_of(st.sampled_from(["ok", "OK", "Ok", " ok", "schema_mismatch", "", "<b>&amp;", "İ", "error"]),
                     st.none(), st.integers(0, 2), odd_values)


@st.composite
def payloads(draw):
    parts = {
        "status": statuses,
        "current_schema_version": st.one_of(st.sampled_from(["1.2", "", "0"]), st.none(), st.just(0)),
        "baseline_schema_version": st.one_of(st.sampled_from(["1.1", ""]), st.none(), st.just(1.5)),
        "schema_error": st.one_of(st.none(), texts_or_odd),
        "flash_delta_bytes": st.one_of(numbers, st.none(), st.booleans(), st.just("4521")),
        "ram_delta_bytes": st.one_of(numbers, st.none(), st.booleans()),
        "top_regressions": st.one_of(ranked_lists, st.just(({"kind": "symbol", "delta": 5},)), st.none()),
        "top_reductions": st.one_of(ranked_lists, st.none()),
        "regions": st.one_of(region_lists, st.just({"FLASH": {"delta": 4}})),
        "sections": st.one_of(st.lists(json_values, max_size=4), json_values),
        "symbols": st.lists(json_values, max_size=4),
        "components": st.lists(json_values, max_size=4),
        "current_build": build_infos,
        "baseline_build": build_infos,
    }
    return draw(keyed_maybe(parts))


output_path_maps = st.one_of(
    st.none(), st.just({}),
    st.dictionaries(st.sampled_from(["json", "html", "csv", "md", "HTML"]),
                    st.one_of(st.sampled_from(["out/report.json", "", "r<&>.html"]), st.none()), max_size=5),
)


# ---------------------------------------------------------------- rankings

def assert_rows_hold_attributes(rows, entries):
    """Ranked rows carry the attribute objects themselves, not converted copies."""
    by_id = {id(entry.delta): entry for entry in entries}
    for row in rows:
        assert row["delta"] is by_id[id(row["delta"])].delta


@BUDGET
@given(entries=entry_lists, limit=limits)
def test_rankings_match_the_model(entries, limit):
    for name in ("rank_top_regressions", "rank_top_reductions"):
        native = same_outcome(getattr(quellam, name), getattr(model, name), entries, limit=limit)
        if native is not None:
            assert_rows_hold_attributes(native, entries)
    default = same_outcome(quellam.rank_top_regressions, model.rank_top_regressions, entries)
    assert default is None or len(default) <= 10


@BUDGET
@given(entries=entry_lists, threshold=thresholds)
def test_added_large_symbols_match_the_model(entries, threshold):
    same_outcome(quellam.added_large_symbols, model.added_large_symbols, entries, min_size_bytes=threshold)
    same_outcome(quellam.added_large_symbols, model.added_large_symbols, entries)


def entry(kind, name, delta, current=0, status="changed"):
    return DiffEntry(kind=kind, name=name, current=current, baseline=0, delta=delta, status=status)


@pytest.mark.parametrize("entries, limit", [
    ([entry("symbol", "b", 100), entry("section", "z", 100), entry("symbol", "a", 100), entry("region", "x", 250)], 10),
    ([entry("symbol", f"s{i:02}", i + 1) for i in range(15)], 10),
    ([entry("symbol", f"s{i:02}", i + 1) for i in range(15)], 0),
    ([entry("symbol", f"s{i:02}", i + 1) for i in range(15)], None),
    ([entry("symbol", f"s{i:02}", i + 1) for i in range(15)], -1),
    ([entry("symbol", "t", "12.5"), entry("symbol", "z", 0), entry("symbol", "n", -0.0), entry("x", "y", 1e-300)], 3),
    ([entry("symbol", "c", -10), entry("symbol", "b", -50), entry("section", "a", -50)], 10),
    ([entry("symbol", "dup", 7), entry("symbol", "dup", 7.0), entry("symbol", "dup", "7")], 10),
])
def test_rankings_worked_examples(entries, limit):
    for name in ("rank_top_regressions", "rank_top_reductions"):
        same_outcome(getattr(quellam, name), getattr(model, name), entries, limit=limit)


@pytest.mark.parametrize("entries, threshold", [
    ([entry("symbol", "a", 0, 1024, "added"), entry("symbol", "b", 0, 1023.9, "added"),
      entry("symbol", "c", 0, "2048", "added"), entry("Symbol", "d", 0, 5000, "added"),
      entry("symbol", "e", 0, 5000, "Added")], 1024),
    ([entry("symbol", "b", 0, 4096, "added"), entry("symbol", "c", 0, 2048, "added"),
      entry("symbol", "a", 0, 4096, "added")], 1024),
    ([entry("symbol", "a", 0, 600, "added")], 512.5),
    ([entry("symbol", f"s{i}", 0, 2000 + i % 7, "added") for i in range(300)], 0),
])
def test_added_large_symbols_worked_examples(entries, threshold):
    same_outcome(quellam.added_large_symbols, model.added_large_symbols, entries, min_size_bytes=threshold)


@BUDGET
@given(entries=entry_lists)
def test_rankings_accept_any_iterable(entries):
    for name in ("rank_top_regressions", "rank_top_reductions", "added_large_symbols"):
        expected = None
        try:
            expected = getattr(model, name)(list(entries))
        except Exception as error:
            with pytest.raises(type(error)):
                getattr(quellam, name)(entry for entry in entries)
            continue
        assert_same(getattr(quellam, name)(entry for entry in entries), expected)


class Partial:
    """An entry offering only the attributes given."""
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


@pytest.mark.parametrize("name, entries", [
    ("rank_top_regressions", [Partial(delta=-1), Partial(delta=0)]),
    ("rank_top_regressions", [Partial(delta=5, kind="a", name="b", delta_pct=None)]),
    ("rank_top_reductions", [Partial(delta=-5, kind="a", name="b", status="x")]),
    ("added_large_symbols", [Partial(kind="region"), Partial(kind="symbol", status="removed")]),
    ("added_large_symbols", [Partial(kind="symbol", status="added", current=2048)]),
    ("added_large_symbols", [Partial(kind="symbol", status="added")]),
    ("rank_top_regressions", [Partial(delta=1, kind=None, name="a"), Partial(delta=1, kind="s", name="a")]),
    ("rank_top_regressions", 5),
])
def test_rankings_read_only_what_they_need(name, entries):
    same_outcome(getattr(quellam, name), getattr(model, name), entries)


def test_rankings_of_the_sample_entries():
    entries = sample_firmware.sample_diff_entries()
    for name in ("rank_top_regressions", "rank_top_reductions", "added_large_symbols"):
        same_outcome(getattr(quellam, name), getattr(model, name), entries)


# ---------------------------------------------------------------- lenient readers

class Key(str):
    pass


class Num(int):
    pass


class Real(float):
    pass


class OrderedItems(dict):
    """A dict subclass whose items() yields in reverse order."""
    def items(self):
        return list(reversed(list(dict.items(self))))


class RowList(list):
    pass


class BadItems(dict):
    """A dict subclass whose items are not pairs."""
    def items(self):
        return [("a", 1, 2)]


@BUDGET
@given(value=st.one_of(loose_values, json_values, ranked_rows, region_rows, build_infos))
def test_lenient_readers_match_the_model(value):
    for name in ("_as_list", "_as_mapping", "_as_number"):
        same_outcome(getattr(quellam, name), getattr(model, name), value)


@pytest.mark.parametrize("value", [
    True, False, 5, 2.5, "5", None, Num(3), Real(2.5), 10 ** 400, -(10 ** 308), [("a", 1)], ("a",),
    {1: "A", "1": "B"}, {Key("k"): 1, "j": 2}, OrderedItems(a=1, b=2), UserDict(a=1), {None: 1, True: 2, 1.5: 3},
    RowList([1]), BadItems(a=1), {Boom(): 1},
])
def test_lenient_readers_on_listed_cases(value):
    for name in ("_as_list", "_as_mapping", "_as_number"):
        same_outcome(getattr(quellam, name), getattr(model, name), value)


def test_as_list_returns_the_list_itself():
    rows = [1]
    assert quellam._as_list(rows) is rows


# ---------------------------------------------------------------- console summary

@BUDGET
@given(payload=payloads(), output_paths=output_path_maps)
def test_console_summary_matches_the_model(payload, output_paths):
    same_outcome(quellam.render_diff_console_summary, model.render_diff_console_summary, payload,
                 output_paths=output_paths)


@pytest.mark.parametrize("payload, output_paths", [
    ({}, None),
    ({"status": "OK", "flash_delta_bytes": 5}, None),
    ({"status": None}, None),
    ({"status": "ok", "flash_delta_bytes": 1536.9, "ram_delta_bytes": True}, None),
    ({"status": "ok", "top_regressions": [{"kind": "s", "name": str(i), "delta": i} for i in range(7)],
      "top_reductions": ({"kind": "s"},)}, None),
    ({"status": "ok", "top_regressions": [[1, 2]]}, None),
    ({"status": "schema_mismatch", "schema_error": ""}, {"json": "a", "html": "b", "csv": ""}),
    ({"status": "schema_mismatch", "schema_error": "v2 vs v1"}, {"json": "", "html": None}),
    ({"status": "ok", "current_schema_version": "1.2", "baseline_schema_version": "1.1",
      "flash_delta_bytes": 4521, "ram_delta_bytes": -1280.0,
      "top_regressions": [{"kind": "symbol", "name": "main", "delta": 4521}], "top_reductions": []},
     {"json": "out/diff.json", "html": "out/diff.html"}),
    ({"status": "ok", "flash_delta_bytes": float("inf")}, None),
    ({"status": "ok", "flash_delta_bytes": 10 ** 400}, None),
    ({"status": "ok"}, {"b": "x", 1: "y"}),
    ({"status": "ok"}, UserDict(b="x", a="y")),
    ({"status": "ok"}, ["json"]),
    ({"status": "ok"}, {"json": Shown("p")}),
    ({"status": "ok", "flash_delta_bytes": 1e300, "ram_delta_bytes": -2.0 ** 70}, None),
])
def test_console_summary_listed_cases(payload, output_paths):
    same_outcome(quellam.render_diff_console_summary, model.render_diff_console_summary, payload,
                 output_paths=output_paths)


# ---------------------------------------------------------------- page sections

@BUDGET
@given(current=build_infos, baseline=build_infos)
def test_comparison_card_matches_the_model(current, baseline):
    current, baseline = model._as_mapping(current), model._as_mapping(baseline)
    same_outcome(quellam._render_comparison_card, model._render_comparison_card, current, baseline)


@pytest.mark.parametrize("info", [
    {},
    {"path": "C:\\builds\\app.elf", "analysis_timestamp": "2024-05-01T12:30:00Z", "tool_version": 2.5,
     "total_flash": 123456, "total_ram": -2048},
    {"path": "out/fw/", "target_name": 0, "analysis_timestamp": "T9", "tool_version": False,
     "total_flash": 1536.9, "total_ram": 0.4},
    {"path": "a<b&c>.elf", "target_name": "", "analysis_timestamp": 20240501, "tool_version": 0.0,
     "total_flash": True, "total_ram": "4096"},
    {"path": "app.elf", "target_name": "t'\"", "tool_version": None, "total_flash": float("inf")},
    {"total_ram": float("nan")},
])
def test_comparison_card_listed_cases(info):
    same_outcome(quellam._render_comparison_card, model._render_comparison_card, info, {})
    same_outcome(quellam._render_comparison_card, model._render_comparison_card, {}, info)


@BUDGET
@given(regions=region_lists)
def test_region_strip_matches_the_model(regions):
    same_outcome(quellam._render_region_delta_strip, model._render_region_delta_strip, regions)


def test_region_strip_takes_any_iterable():
    rows = [region("generated", -4, 5, 9), region("other", 2, 0.5, 0.25)]
    assert_same(quellam._render_region_delta_strip(row for row in rows), model._render_region_delta_strip(rows))


def region(name, delta, current=None, baseline=None, kind="region"):
    row = {"kind": kind, "name": name, "delta": delta}
    if current is not None:
        row["current"] = current
    if baseline is not None:
        row["baseline"] = baseline
    return row


@pytest.mark.parametrize("regions", [
    [],
    [region("A", 5, kind="section"), region("", 5), region("   ", 5)],
    [region("A", 0), region("B", None), region("C", "7")],
    [region("A", 5, kind=" region "), region("B", 5, kind="Region"), {"kind": "region", "name": None, "delta": 3}],
    [region(f"R{i}", (i + 1) * 100, 10 ** 6, 10 ** 6) for i in range(14)],
    [region("up", 500, 9000, 8500), region("down", -500, 8000, 8500)],
    [region("big", 1000, 5000, 4000), region("tenth", 100, 5000, 4900), region("hundredth", 10, 5000, 4990),
     region("zero", 0, 5000, 5000)],
    [region("util", 0.07, 0.62, 0.55), region("edge", 0.01, 1.5, 1.5), region("bytes", 1, 2, 1)],
    [region("bare", 1024)],
    [region("FLASH", 4521, 120000, 115479), region("half", 2.5, 10, 7.5), region("tiny", -0.3, 10, 10.3)],
    [region("a<b&c", 4, 9, 5)],
    [region("inf", 5, float("inf"), 2)],
    [region("same", 3, 9, 6), region("same", -3, 6, 9)],
    (region("tuple", 4, 9, 5),),
    5,
    [region("huge", 1e300, 1e300, 0), region("small", -1e-300, 5, 5)],
])
def test_region_strip_listed_cases(regions):
    same_outcome(quellam._render_region_delta_strip, model._render_region_delta_strip, regions)


@BUDGET
@given(rows=ranked_lists)
def test_table_rows_match_the_model(rows):
    same_outcome(quellam._render_diff_table_rows, model._render_diff_table_rows, rows)


@BUDGET
@given(regressions=ranked_lists, reductions=ranked_lists)
def test_chart_entries_and_script_json_match_the_model(regressions, reductions):
    entries = same_outcome(quellam._build_diff_chart_entries, model._build_diff_chart_entries,
                           regressions, reductions)
    same_outcome(quellam._safe_script_json, model._safe_script_json, entries)


@BUDGET
@given(value=json_values)
def test_safe_script_json_matches_the_model(value):
    same_outcome(quellam._safe_script_json, model._safe_script_json, value)


@pytest.mark.parametrize("rows", [
    [],
    [{"kind": "symbol", "name": f"n{i}", "delta": i, "status": "changed"} for i in range(15)],
    [{}, {"kind": None}, [1, 2]],
    [{"delta": 0}, {"delta": -0.4}, {"delta": 1234567.5}, {"delta": -0.0}, {"delta": 0.5}, {"delta": 1.5}],
    [{"name": "a<b>&'\"", "kind": "k&", "status": "<s>"}],
    ({"delta": 1e300}, {"delta": -1.7976931348623157e308}, {"delta": 2.5}, {"delta": -1e-300}),
    {1},
    [{"delta": float("nan")}, {"delta": float("inf")}],
])
def test_table_rows_listed_cases(rows):
    same_outcome(quellam._render_diff_table_rows, model._render_diff_table_rows, rows)


@pytest.mark.parametrize("regressions, reductions", [
    ([{"delta": 0}, {"delta": -1}], [{"delta": 0}, {"delta": 3}]),
    ([{"delta": i + 1, "name": f"r{i}", "kind": "symbol"} for i in range(6)] + [{"delta": 10 ** 6}],
     [{"delta": -(i + 1) * 1.5, "name": f"d{i}", "kind": "section"} for i in range(6)]),
    ([{"kind": "symbol", "name": "+", "delta": 500}], [{"kind": "symbol", "name": "-", "delta": -500}]),
    ([{"delta": 7}], []),
    ([{"kind": "symbol", "name": "</script><b>", "delta": 1}], []),
    ([{"kind": 1, "name": 2.5, "delta": 3}], [{"kind": None, "name": "é", "delta": -3}]),
    ([{"delta": float("nan"), "name": "nan"}, {"delta": 4}], [{"delta": float("-inf")}]),
    (({"delta": 2},), ({"delta": -3},)),
    ({"delta": 2}, []),
])
def test_chart_entries_listed_cases(regressions, reductions):
    entries = same_outcome(quellam._build_diff_chart_entries, model._build_diff_chart_entries,
                           regressions, reductions)
    same_outcome(quellam._safe_script_json, model._safe_script_json, entries)


@pytest.mark.parametrize("value", [
    [], {}, "a&b/c'\"<>", [1e16, 1e-05, 4521.0, -1280.0, float("nan"), float("inf"), -float("inf")],
    {"é": "→😀", "\x00\x1f": "\x7f"}, {1: 2, None: True, 2.5: False}, (1, [2, (3,)]),
    [{"label": "symbol:main", "delta": 4521.0}, {"label": "section:.bss", "delta": -1280.0}],
    {"set": {1}}, [object()],
])
def test_safe_script_json_listed_cases(value):
    same_outcome(quellam._safe_script_json, model._safe_script_json, value)


# ---------------------------------------------------------------- the page

def test_model_fixed_pieces_have_their_lengths():
    assert {k: len(v) for k, v in model.PIECES.items()} == model.PIECE_LENGTHS
    assert sum(model.PIECE_LENGTHS.values()) == 2443


@BUDGET
@given(payload=payloads())
def test_page_matches_the_model(payload):
    same_outcome(quellam.render_diff_html, model.render_diff_html, payload)


def sample_payload():
    entries = sample_firmware.sample_diff_entries()
    return sample_firmware.sample_diff_payload(quellam.rank_top_regressions(entries),
                                               quellam.rank_top_reductions(entries))


@pytest.mark.parametrize("payload", [
    {},
    {"status": "ok", "flash_delta_bytes": 4521, "ram_delta_bytes": -1280.7},
    {"status": "OK", "flash_delta_bytes": 0.4},
    {"status": "Ok", "regions": [{"kind": "region", "name": "A&B é", "delta": 1}]},
    {"status": None},
    {"status": "schema_mismatch"},
    {"status": "<&>", "flash_delta_bytes": 10 ** 6},
    {"top_regressions": [{"kind": "symbol", "name": "</script><script>alert(1)</script>", "delta": 9}]},
    {"sections": [{"a": {1, 2}}]},
    {"flash_delta_bytes": float("nan")},
    {"regions": [region("inf", 5, float("inf"), 2)]},
    UserDict({"status": "ok", "top_reductions": [{"kind": "region", "name": "RAM", "delta": -3}]}),
    {"symbols": [1, 2], "components": [{"x": (1, 2)}], "sections": [[]]},
    {"flash_delta_bytes": 1e300, "ram_delta_bytes": -2.0 ** 70},
])
def test_page_listed_cases(payload):
    same_outcome(quellam.render_diff_html, model.render_diff_html, payload)


def test_page_with_a_list_that_holds_itself():
    loop = []
    loop.append(loop)
    same_outcome(quellam.render_diff_html, model.render_diff_html, {"sections": loop})


def test_page_and_summary_of_the_sample_payload():
    payload = sample_payload()
    same_outcome(quellam.render_diff_html, model.render_diff_html, payload)
    same_outcome(quellam.render_diff_console_summary, model.render_diff_console_summary, payload,
                 output_paths={"json": "out/diff.json", "html": "out/diff.html"})


class RecordingPayload:
    """A payload offering only get, recording every read."""
    def __init__(self, data):
        self.data = data
        self.reads = []

    def get(self, key, *default):
        self.reads.append((key,) + default)
        return self.data.get(key, *default)


@BUDGET
@given(payload=payloads(), output_paths=output_path_maps)
def test_payload_reads_follow_the_model(payload, output_paths):
    for name, kwargs in (("render_diff_html", {}), ("render_diff_console_summary", {"output_paths": output_paths})):
        seen = []
        for fn in (getattr(model, name), getattr(quellam, name)):
            recording = RecordingPayload(payload)
            try:
                fn(recording, **kwargs)
            except Exception as error:
                seen.append((type(error), recording.reads))
            else:
                seen.append((None, recording.reads))
        assert seen[0] == seen[1]


class Meddler:
    """A value whose text form changes a list the caller is working through."""
    def __init__(self, target, change):
        self.target, self.change = target, change

    def __str__(self):
        self.change(self.target)
        return "meddled"


def meddling_rows(change, count=12):
    rows = [{"kind": "symbol", "name": f"n{i}", "delta": i + 1, "status": "changed"} for i in range(count)]
    rows[0]["kind"] = Meddler(rows, change)
    return rows


def meddling_regions(change, count=6):
    rows = [region(f"R{i}", (i + 1) * 10, 9000, 8000) for i in range(count)]
    rows[1]["name"] = Meddler(rows, change)
    return rows


CHANGES = {
    "clear": lambda rows: rows.clear(),
    "append": lambda rows: rows.append(dict(rows[-1])) if len(rows) < 40 else None,
    "drop first": lambda rows: rows.pop(0) if rows else None,
}


@pytest.mark.parametrize("change", CHANGES, ids=str)
@pytest.mark.parametrize("name, make", [
    ("_render_diff_table_rows", meddling_rows),
    ("_render_region_delta_strip", meddling_regions),
])
def test_lists_changed_by_a_text_form_while_rendered(name, make, change):
    expected = getattr(model, name)(make(CHANGES[change]))
    assert_same(getattr(quellam, name)(make(CHANGES[change])), expected)


@pytest.mark.parametrize("change", CHANGES, ids=str)
def test_ranked_lists_changed_while_charted_or_summarised(change):
    expected = model._build_diff_chart_entries(meddling_rows(CHANGES[change]), meddling_rows(CHANGES[change]))
    native = quellam._build_diff_chart_entries(meddling_rows(CHANGES[change]), meddling_rows(CHANGES[change]))
    assert_same(native, expected)
    payloads = [{"status": "ok", "top_regressions": meddling_rows(CHANGES[change]), "top_reductions": []}
                for _ in range(2)]
    assert_same(quellam.render_diff_console_summary(payloads[0]), model.render_diff_console_summary(payloads[1]))


class Shifty:
    """An entry whose delta read changes the list of entries being ranked."""
    def __init__(self, entries, delta, name):
        self.entries, self._delta, self.kind, self.name = entries, delta, "symbol", name
        self.delta_pct, self.status, self.current = None, "added", 5000

    @property
    def delta(self):
        if len(self.entries) < 30:
            self.entries.append(Shifty(self.entries, self._delta + 1, self.name + "+"))
        return self._delta


@pytest.mark.parametrize("name", ["rank_top_regressions", "rank_top_reductions", "added_large_symbols"])
def test_entries_growing_while_ranked(name):
    def make():
        entries = []
        entries.append(Shifty(entries, 3, "a"))
        entries.append(Shifty(entries, -2, "b"))
        return entries

    def summary(rows):
        return [(row["name"], row.get("delta", row.get("size"))) for row in rows]

    assert summary(getattr(quellam, name)(make(), **({} if name == "added_large_symbols" else {"limit": None}))) == \
        summary(getattr(model, name)(make(), **({} if name == "added_large_symbols" else {"limit": None})))


class Logged:
    """A number that logs its conversions."""
    def __init__(self, log, tag, value):
        self.log, self.tag, self.value = log, tag, value

    def __float__(self):
        self.log.append(("float", self.tag))
        return float(self.value)

    def __int__(self):
        self.log.append(("int", self.tag))
        return int(self.value)


class LoggedEntry:
    """An entry that logs every attribute read."""
    def __init__(self, log, tag, kind, name, delta, current, status):
        fields = {"kind": kind, "name": name, "delta": Logged(log, tag, delta),
                  "current": Logged(log, tag, current), "delta_pct": None, "status": status}
        object.__setattr__(self, "_fields", fields)
        object.__setattr__(self, "_log", log)
        object.__setattr__(self, "_tag", tag)

    def __getattr__(self, name):
        self._log.append((name, self._tag))
        return self._fields[name]


@BUDGET
@given(fields=st.lists(st.tuples(st.sampled_from(["symbol", "section", "Symbol"]), st.sampled_from(["a", "b", "c"]),
                                st.integers(-3, 3), st.sampled_from([0, 1023, 1024, 4096]),
                                st.sampled_from(["added", "changed"])), max_size=8),
       limit=st.integers(0, 4))
def test_attribute_reads_follow_the_model(fields, limit):
    for name, kwargs in (("rank_top_regressions", {"limit": limit}), ("rank_top_reductions", {"limit": limit}),
                         ("added_large_symbols", {})):
        logs = []
        for fn in (getattr(model, name), getattr(quellam, name)):
            log = []
            entries = [LoggedEntry(log, i, *field) for i, field in enumerate(fields)]
            fn(entries, **kwargs)
            logs.append(log)
        assert logs[0] == logs[1], name


class Told(str):
    """A text that logs each time its text form is taken."""
    log = []

    def __str__(self):
        Told.log.append(str.__str__(self))
        return str.__str__(self)


def told_payload():
    def build(tag):
        return {"path": Told(f"p/{tag}"), "target_name": Told(f"t{tag}"), "analysis_timestamp": Told(f"d{tag}T1"),
                "tool_version": Told(f"v{tag}")}
    return {"status": Told("ok"), "schema_error": Told("err"), "current_schema_version": Told("cs"),
            "baseline_schema_version": Told("bs"),
            "top_regressions": [{"kind": Told("k1"), "name": Told("n1"), "delta": 5, "status": Told("s1")}],
            "top_reductions": [{"kind": Told("k2"), "name": Told("n2"), "delta": -5, "status": Told("s2")}],
            "regions": [{"kind": Told("region"), "name": Told("R"), "delta": 4}],
            "current_build": build("c"), "baseline_build": build("b")}


@pytest.mark.parametrize("name", ["render_diff_html", "render_diff_console_summary"])
def test_text_forms_are_taken_in_the_model_order(name):
    logs = []
    for fn in (getattr(model, name), getattr(quellam, name)):
        Told.log = []
        fn(told_payload())
        logs.append(Told.log)
    assert logs[0] == logs[1]


def meddled_payload(change):
    """A payload whose status text form changes the ranked and region lists read before it."""
    regressions = [{"kind": "symbol", "name": f"up{i}", "delta": i + 1, "status": "changed"} for i in range(4)]
    reductions = [{"kind": "section", "name": f"down{i}", "delta": -(i + 1), "status": "changed"} for i in range(3)]
    regions = [region("FLASH", 40, 9000, 8960), region("RAM", -8, 500, 508)]
    lists = [regressions, reductions, regions]

    class Status:
        def __str__(self):
            for rows in lists:
                change(rows)
            return "ok"

    return {"status": Status(), "top_regressions": regressions, "top_reductions": reductions, "regions": regions}


@pytest.mark.parametrize("change", CHANGES, ids=str)
def test_page_lists_changed_after_they_were_read(change):
    expected = model.render_diff_html(meddled_payload(CHANGES[change]))
    assert_same(quellam.render_diff_html(meddled_payload(CHANGES[change])), expected)
