"""The diff page writes its JSON texts itself (the detail panels already escaped for HTML, and the
chart data), and the numbers of its figures, while the module's `json` and `html` are the host's
own and the values plain: the page must be the very text that the host's json.dumps, html.escape
and format give, for every value, and must hand over to the host wherever it is not the host's own
code that decides."""

import html
import json
import math
import re
import struct
import sys
import types
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import hostile_toolkit as h
from hypothesis_profiles import budget
from korvane.diff import quellam
from korvane.diff.quellam import render_diff_html

# The plain-Python model of the diff module lives with the diff tests.
sys.path.append(str(Path(__file__).resolve().parents[1] / "diff"))
import diff_model as model  # noqa: E402

PANELS = ["regions", "sections", "symbols", "components", "top_regressions", "top_reductions"]


def panels(page):
    """The six detail panels' texts, in page order."""
    return re.findall(r"<pre>(.*?)</pre>", page, re.S)


def outcome(fn, *args):
    try:
        return "value", fn(*args)
    except Exception as error:  # the host's error is part of what must be the same
        return "error", (type(error), str(error))


def through_host(payload):
    """The page with the module's json and html replaced by pass-through wrappers, so that every
    panel goes through the host's json.dumps and html.escape."""
    saved = quellam.json, quellam.html
    quellam.json = types.SimpleNamespace(dumps=lambda value, **options: json.dumps(value, **options))
    quellam.html = types.SimpleNamespace(escape=lambda text, quote=True: html.escape(text, quote))
    try:
        return outcome(render_diff_html, payload)
    finally:
        quellam.json, quellam.html = saved


def assert_host_page(payload):
    """The page (or the error) is the same as through the host's encoder and escaper, and as the
    plain-Python model's."""
    native = outcome(render_diff_html, payload)
    assert native == through_host(payload)
    expected = outcome(model.render_diff_html, payload)
    if expected[0] == "error":
        assert native[0] == "error" and native[1][0] is expected[1][0], (native, expected)
    else:
        assert native == expected
    return native


def in_every_panel(value):
    """A payload that shows `value` (a list) in every panel."""
    return {key: value for key in PANELS}


# ------------------------------------------------------------------------------------------------
# Numbers


FLOATS = [
    0.0, -0.0, 1.0, -1.5, 0.1, 0.1 + 0.2, 1 / 3, 2 / 3, 100.0, 4521.0, 1234567.5,
    1e15, 1e16, 1e17, 9999999999999998.0, 123456789012345678.0, float(2**53), float(2**53 + 2), float(2**63),
    1e22, 1e23, 1.7976931348623157e308, -1e308,
    1e-4, 1e-5, 0.0001234, 0.00001234, 2.2250738585072014e-308, 2.225073858507201e-308, 5e-324, -5e-324,
    math.inf, -math.inf, math.nan, -math.nan,
]


@pytest.mark.parametrize("number", FLOATS, ids=repr)
def test_floats_at_the_edges_of_their_written_forms(number):
    payload = in_every_panel([number, {"delta": number, repr(number): [number]}])
    page = assert_host_page(payload)[1]
    assert panels(page)[1] == html.escape(json.dumps(payload["sections"], indent=2))


@budget("hostile-valid")
@given(st.lists(st.integers(0, 2**64 - 1), min_size=1, max_size=40))
def test_floats_of_any_bit_pattern(patterns):
    numbers = [struct.unpack("<d", struct.pack("<Q", bits))[0] for bits in patterns]
    page = render_diff_html({"symbols": numbers, "components": [{"k": n} for n in numbers]})
    assert panels(page)[2] == html.escape(json.dumps(numbers, indent=2))
    assert panels(page)[3] == html.escape(json.dumps([{"k": n} for n in numbers], indent=2))


INTEGERS = [0, -1, 2**31, 2**53 + 1, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 2**64, 10**400, -(10**400)]


@pytest.mark.parametrize("number", INTEGERS, ids=repr)
def test_integers_inside_and_beyond_64_bits(number):
    assert_host_page(in_every_panel([number, {"n": number}, 1.5]))


NUMBERS = [0, 0.0, -0.0, 0.4, -0.4, 0.5, -0.5, 1.5, 2.5, -2.5, 0.05, 0.15, 0.25, 0.07, 0.62, 999.5, 1000.5,
           1234567.5, -1280.7, 4521, -2048, 2**53 + 1, 2**63 - 1, -(2**63), 2**63, 10**20, 1e16, 1e300, -1e300,
           5e-324, math.inf, -math.inf, math.nan, True, h.PlainFloat(2.5), h.PlainInt(1500)]


@pytest.mark.parametrize("number", NUMBERS, ids=repr)
def test_numbers_in_the_figures_of_the_page(number):
    """Every figure the page formats itself: the headline deltas, the table deltas, the region bars
    (in bytes and in percent) and the build totals."""
    payload = {
        "flash_delta_bytes": number, "ram_delta_bytes": 1,
        "top_regressions": [{"kind": "symbol", "name": "a", "delta": number}, {"delta": 3}],
        "top_reductions": [{"kind": "section", "name": "b", "delta": number}],
        "regions": [{"kind": "region", "name": "bytes", "delta": number, "current": number, "baseline": 2000},
                    {"kind": "region", "name": "util", "delta": number, "current": 0.5, "baseline": 0.25},
                    {"kind": "region", "name": "other", "delta": 3.5, "current": 1.5, "baseline": number}],
        "current_build": {"total_flash": number, "total_ram": number},
        "baseline_build": {"total_flash": 2048, "total_ram": number},
    }
    assert_host_page(payload)
    assert_host_page({**payload, "flash_delta_bytes": 0, "regions": payload["regions"][1:]})


# ------------------------------------------------------------------------------------------------
# Texts

ESCAPED = "&<>\"'\\/"
TEXTS = [
    "", "plain", ESCAPED, "</script><script>alert(1)</script>", "&amp; &lt; &#x27; &quot;",
    "".join(map(chr, range(0x20))) + "\x7f", "".join(map(chr, range(0x80, 0x100))),
    "\u00b5 \u00e9 \u2192 \u2028\u2029 \ufeff \uffff", "\ud800 \udfff \udbff\udc00",
    "\U0001f600 \U00010000 \U0010ffff", "mixed \u00e9\U0001f600<&>'\"\\\n\t",
    "long " * 400 + ESCAPED * 300,
]


@pytest.mark.parametrize("text", TEXTS, ids=lambda t: repr(t[:20]))
def test_texts_as_values_and_as_keys(text):
    rows = [text, {text: text, "name": text}, [text, {"nested": {text: [text]}}]]
    page = assert_host_page(in_every_panel(rows))[1]
    assert "<script>alert" not in page
    assert page.count("</script>") == 2  # the chart data and the page script


def test_every_panel_of_a_realistic_payload():
    from sample_firmware import sample_diff_entries, sample_diff_payload

    entries = sample_diff_entries(3)
    payload = sample_diff_payload(quellam.rank_top_regressions(entries), quellam.rank_top_reductions(entries))
    payload["symbols"] = [{"name": f"fn_{i}_<{i / 7:.3f}>", "delta": i * 0.37 - 20, "pct": None if i % 3 else i / 3,
                           "object": "lib/\u00b5 & \"quoted\"", "sizes": (i, -i, 2**40 * i)} for i in range(300)]
    assert_host_page(payload)


# ------------------------------------------------------------------------------------------------
# Keys and values the host must write

KEYS = [1, -7, 2**63 - 1, 2**64, 1.5, -0.0, 1e16, 5e-324, math.inf, -math.inf, math.nan, True, False, None]


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_keys_that_are_not_texts(key):
    assert_host_page(in_every_panel([{key: "value", "after": [key]}]))


class Shouting(str):
    def __str__(self):
        return "SHOUT"


class Hex(int):
    def __repr__(self):
        return hex(self)


class Rounded(float):
    def __repr__(self):
        return "rounded"


HOST_VALUES = {
    "str subclass": h.PlainStr("sub"),
    "str subclass with its own text form": Shouting("quiet"),
    "int subclass": h.PlainInt(7),
    "int subclass with its own repr": Hex(255),
    "float subclass": h.PlainFloat(2.5),
    "float subclass with its own repr": Rounded(0.1),
    "list subclass": h.PlainList([1, 2]),
    "dict subclass": h.PlainDict(a=1),
    "str subclass key": {h.PlainStr("k"): 1},
    "int subclass key": {h.PlainInt(3): 1},
    "tuple key": {(1, 2): 3},
    "bytes": b"raw",
    "set": {1, 2},
    "object": h.Debris(),
}


@pytest.mark.parametrize("value", HOST_VALUES.values(), ids=HOST_VALUES.keys())
@pytest.mark.parametrize("where", ["first", "deep", "last"])
def test_values_the_host_writes(value, where):
    rows = [1.5, {"a": [value] if where == "deep" else 0}, "x"]
    if where == "first":
        rows.insert(0, value)
    elif where == "last":
        rows.append(value)
    payload = {"regions": [0.1, "<&>"], "sections": rows, "components": [{"ok": 2.5}]}
    assert_host_page(payload)


@pytest.mark.parametrize("depth", [62, 63, 64, 65, 200])
def test_deep_nesting(depth):
    tree = "leaf"
    for level in range(depth):
        tree = [tree] if level % 2 else {"k": tree}
    assert_host_page({"sections": [tree]})


def test_lists_that_hold_themselves():
    loop = [1.5, "x"]
    loop.append(loop)
    deep = {"a": [{"b": 0.5}]}
    deep["a"][0]["c"] = deep
    for payload in ({"symbols": [loop]}, {"regions": [deep]}, {"components": [[loop]]}):
        kind, (error, message) = assert_host_page(payload)
        assert kind == "error" and error is ValueError and "Circular reference" in message


@budget("hostile")
@given(st.lists(st.recursive(
    st.one_of(h.plain_scalars, st.builds(h.PlainStr, h.texts), st.builds(h.PlainInt, h.integers),
              st.builds(h.PlainFloat, h.floats)),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.lists(inner, max_size=3).map(tuple),
                            st.lists(inner, max_size=3).map(h.PlainList),
                            st.dictionaries(st.one_of(h.texts, h.integers, h.floats, st.none(), st.booleans(),
                                                      st.builds(h.PlainStr, h.texts)), inner, max_size=4)),
    max_leaves=12), max_size=5), st.sampled_from(PANELS))
def test_generated_trees(rows, key):
    assert_host_page({key: rows, "symbols": [{"fixed": 1.5}]})


# ------------------------------------------------------------------------------------------------
# The chart data: one line, non-ASCII kept, "<" and ">" as \u escapes


def host_script_json(value):
    return json.dumps(value, ensure_ascii=False).replace("<", "\\u003c").replace(">", "\\u003e")


SCRIPT_VALUES = [*FLOATS, *INTEGERS, *TEXTS, [], {}, (), [[]], {"a": {}}, [1, (2.5, "x"), {"k": [None, True]}],
                 *[{key: [key]} for key in KEYS], *HOST_VALUES.values()]


@pytest.mark.parametrize("value", SCRIPT_VALUES, ids=lambda v: repr(v)[:30])
def test_chart_data_texts(value):
    assert outcome(quellam._safe_script_json, value) == outcome(host_script_json, value)
    assert outcome(quellam._safe_script_json, [value, {"v": value}]) == outcome(host_script_json, [value, {"v": value}])


@pytest.mark.parametrize("text", TEXTS, ids=lambda t: repr(t[:20]))
def test_chart_labels_in_the_page(text):
    rows = [{"kind": text, "name": text[::-1], "delta": delta} for delta in (5, 2.5, 1e16)]
    page = assert_host_page({"top_regressions": rows, "top_reductions": [{"kind": "k", "name": text, "delta": -3}]})[1]
    chart = page.split('type="application/json">', 1)[1].split("</script>", 1)[0]
    bars = [{"label": f"{row['kind']}:{row['name']}", "delta": float(row["delta"])} for row in rows]
    bars.append({"label": f"k:{text}", "delta": -3.0})
    assert json.loads(chart) == sorted(bars, key=lambda bar: -abs(bar["delta"]))


@budget("hostile")
@given(st.recursive(
    st.one_of(h.plain_scalars, st.builds(h.PlainStr, h.texts), st.builds(h.PlainFloat, h.floats)),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.lists(inner, max_size=3).map(tuple),
                            st.dictionaries(st.one_of(h.texts, h.integers, h.floats, st.none(), st.booleans()),
                                            inner, max_size=4)),
    max_leaves=12))
def test_generated_chart_data(value):
    assert outcome(quellam._safe_script_json, value) == outcome(host_script_json, value)


# ------------------------------------------------------------------------------------------------
# Late binding


VALUE = [{"name": "<main>", "delta": 0.1 + 0.2, "flags": [True, None], "\u00e9": "it's \"quoted\" & \U0001f600"}]


def test_a_rebound_json_decides_from_the_next_call_on(monkeypatch):
    payload = in_every_panel(VALUE)
    first = render_diff_html(payload)
    calls = []

    def dumps(value, **options):
        calls.append((value, options))
        return "<" + json.dumps(value, **options) + ">"

    monkeypatch.setattr(quellam, "json", types.SimpleNamespace(dumps=dumps))
    second = render_diff_html(payload)
    assert [options for _, options in calls] == [{"indent": 2}] * 6 + [{"ensure_ascii": False}]
    assert all(value is VALUE for value, _ in calls[:6])
    assert panels(second) == [html.escape("<" + json.dumps(VALUE, indent=2) + ">")] * 6
    assert quellam._safe_script_json(["<"]) == '\\u003c["\\u003c"]\\u003e'
    monkeypatch.setattr(quellam, "json", json)
    assert render_diff_html(payload) == first


def test_host_json_changed_between_calls(monkeypatch):
    payload = in_every_panel(VALUE)
    first = render_diff_html(payload)
    seen = []

    def dumps(value, **options):
        seen.append(options)
        return json.JSONEncoder(**options).encode(value).replace("1", "one")

    expected = html.escape(json.dumps(VALUE, indent=2).replace("1", "one"))
    monkeypatch.setattr(json, "dumps", dumps)
    assert panels(render_diff_html(payload)) == [expected] * 6
    assert seen == [{"indent": 2}] * 6 + [{"ensure_ascii": False}]
    monkeypatch.undo()
    assert render_diff_html(payload) == first


def test_a_rebound_escaper_gets_each_panel_as_the_host_writes_it(monkeypatch):
    calls = []

    def escape(text, quote=True):
        calls.append(text)
        return "{" + text + "}"

    monkeypatch.setattr(quellam, "html", types.SimpleNamespace(escape=escape))
    rows = VALUE + ["&amp; &lt;b&gt; &#x27;", ESCAPED, 1e16, {1: 2, None: math.nan}]
    payload = {"regions": rows, "sections": rows[:2], "symbols": [], "components": [rows],
               "top_regressions": [{"kind": "symbol", "name": "a&b", "delta": 5}], "top_reductions": rows}
    page = render_diff_html(payload)
    expected = [json.dumps(payload[key], indent=2) for key in PANELS]
    assert [text for text in calls if text.startswith(("[", "{"))] == expected
    assert panels(page) == ["{" + text + "}" for text in expected]


@pytest.mark.parametrize("result", [0, None, b"bytes"], ids=repr)
def test_a_rebound_escaper_that_gives_no_text(monkeypatch, result):
    monkeypatch.setattr(quellam, "html", types.SimpleNamespace(escape=lambda text: result))
    with pytest.raises(TypeError, match=r"^sequence item \d+: expected str instance, \w+ found$"):
        render_diff_html(in_every_panel(VALUE))


def test_only_the_panels_escaper_replaced_midway(monkeypatch):
    """A helper that runs between the panels' encoding and their escaping rebinds `html`: the panels
    are escaped by the escaper found when they are escaped."""
    marks = []

    def escape(text, quote=True):
        marks.append(text)
        return html.escape(text, quote).upper()

    original = quellam._render_comparison_card

    def card(current, baseline):
        monkeypatch.setattr(quellam, "html", types.SimpleNamespace(escape=escape))
        return original(current, baseline)

    monkeypatch.setattr(quellam, "_render_comparison_card", card)
    payload = in_every_panel(VALUE)
    page = render_diff_html(payload)
    assert panels(page) == [html.escape(json.dumps(VALUE, indent=2)).upper()] * 6
    assert marks[-6:] == [json.dumps(VALUE, indent=2)] * 6
