"""Ranked table rows, the bars of the impact chart and the script-safe JSON of the chart data."""

import json

import pytest
from page_support import HOSTILE, ranked_row

from korvane.diff.quellam import _build_diff_chart_entries, _render_diff_table_rows, _safe_script_json

PLACEHOLDER = ('<tr><td colspan="4" style="color: var(--muted); text-align: center; padding: 16px;">'
               'No entries.</td></tr>')


def row_markup(kind, name, delta_class, delta_text, status):
    return (f'<tr><td class="kind-cell">{kind}</td><td class="is-mono">{name}</td>'
            f'<td class="{delta_class}">{delta_text}</td><td class="status-cell">{status}</td></tr>')


def test_row_markup_and_its_fixed_length():
    fixed = row_markup("", "", "", "", "")
    assert len(fixed) == 108
    rows = _render_diff_table_rows([ranked_row("symbol", "main", 4521, "added"),
                                    ranked_row("section", ".bss", -1280.0, "changed")])
    assert rows == (row_markup("symbol", "main", "delta-pos", "+4,521 B", "added")
                    + row_markup("section", ".bss", "delta-neg", "-1,280 B", "changed"))


@pytest.mark.parametrize("entries", [[], (), None, ""])
def test_falsy_entries_give_the_placeholder_row(entries):
    assert _render_diff_table_rows(entries) == PLACEHOLDER


def test_only_the_first_ten_rows_in_input_order():
    rows = _render_diff_table_rows([ranked_row(name=f"n{i}", delta=i) for i in range(15)])
    assert rows.count("<tr>") == 10
    assert [f">n{i}<" in rows for i in range(15)] == [True] * 10 + [False] * 5
    assert rows.index(">n0<") < rows.index(">n9<")


@pytest.mark.parametrize("row, cells", [
    ({}, ("unknown", "unknown", "", "+0 B", "unknown")),
    ({"kind": None, "name": None, "status": None}, ("None", "None", "", "+0 B", "None")),
    (["not", "a", "mapping"], ("unknown", "unknown", "", "+0 B", "unknown")),
    ({1: "x", "kind": 7}, ("7", "unknown", "", "+0 B", "unknown")),
    (ranked_row(delta=0), ("symbol", "main", "", "+0 B", "changed")),
    (ranked_row(delta=-0.4), ("symbol", "main", "delta-neg", "-0 B", "changed")),
    (ranked_row(delta=0.5), ("symbol", "main", "delta-pos", "+0 B", "changed")),
    (ranked_row(delta=2.5), ("symbol", "main", "delta-pos", "+2 B", "changed")),
    (ranked_row(delta=1234567.5), ("symbol", "main", "delta-pos", "+1,234,568 B", "changed")),
    (ranked_row(delta=True), ("symbol", "main", "", "+0 B", "changed")),
    (ranked_row(delta="4521"), ("symbol", "main", "", "+0 B", "changed")),
])
def test_row_cells(row, cells):
    assert _render_diff_table_rows([row]) == row_markup(*cells)


def test_every_text_cell_is_escaped():
    rows = _render_diff_table_rows([ranked_row(HOSTILE, HOSTILE, 1, HOSTILE)])
    assert "<script>" not in rows and "&lt;/script&gt;&lt;script&gt;" in rows
    assert rows.count("&quot;quoted&quot; &#x27;single&#x27; &amp; more") == 3


def test_table_rows_accept_the_argument_by_keyword_and_leave_it_alone():
    entries = [ranked_row()]
    assert _render_diff_table_rows(entries=entries).startswith("<tr>")
    assert entries == [ranked_row()]


def test_table_rows_use_the_hosts_slicing():
    with pytest.raises(TypeError, match="not subscriptable"):
        _render_diff_table_rows(5)


def chart(regressions, reductions):
    return [(e["label"], e["delta"]) for e in _build_diff_chart_entries(regressions, reductions)]


def test_chart_entries_are_new_mappings_with_label_then_delta():
    entries = _build_diff_chart_entries([ranked_row("symbol", "main", 4521)],
                                        [ranked_row("section", ".bss", -1280)])
    assert entries == [{"label": "symbol:main", "delta": 4521.0}, {"label": "section:.bss", "delta": -1280.0}]
    assert [list(e) for e in entries] == [["label", "delta"]] * 2
    assert all(type(e["delta"]) is float for e in entries)


@pytest.mark.parametrize("regressions, reductions, expected", [
    ([], [], []),
    ([ranked_row(delta=0), ranked_row(delta=-5)], [ranked_row(delta=0), ranked_row(delta=5)], []),
    # the seventh regression is never charted, however large
    ([ranked_row(name=f"r{i}", delta=1) for i in range(6)] + [ranked_row(name="big", delta=10**6)], [],
     [(f"symbol:r{i}", 1.0) for i in range(6)]),
    # equal magnitudes keep their order: regressions first
    ([ranked_row(name="up", delta=500)], [ranked_row(name="down", delta=-500)],
     [("symbol:up", 500.0), ("symbol:down", -500.0)]),
    ([{}], [], []),
    ([{"delta": 3}], [{"delta": -4}], [("None:None", -4.0), ("None:None", 3.0)]),
    ([{"kind": 1, "name": 2.5, "delta": 3}], [], [("1:2.5", 3.0)]),
])
def test_chart_entry_selection(regressions, reductions, expected):
    assert chart(regressions, reductions) == expected


def test_twelve_candidates_lose_the_two_smallest():
    regressions = [ranked_row(name=f"r{d}", delta=d) for d in (60, 10, 50, 40, 30, 20)]
    reductions = [ranked_row(name=f"s{d}", delta=-d) for d in (15, 55, 45, 35, 25, 5)]
    assert [label for label, _ in chart(regressions, reductions)] == [
        "symbol:r60", "symbol:s55", "symbol:r50", "symbol:s45", "symbol:r40",
        "symbol:s35", "symbol:r30", "symbol:s25", "symbol:r20", "symbol:s15"]


def test_chart_labels_are_not_escaped():
    assert chart([ranked_row("symbol", "a<b&c", 1)], []) == [("symbol:a<b&c", 1.0)]


@pytest.mark.parametrize("value, text", [
    ([], "[]"),
    ([{"label": "symbol:main", "delta": 4521.0}, {"label": "section:.bss", "delta": -1280.0}],
     '[{"label": "symbol:main", "delta": 4521.0}, {"label": "section:.bss", "delta": -1280.0}]'),
    ({"a": "</script>"}, '{"a": "\\u003c/script\\u003e"}'),
    ("<<>>", '"\\u003c\\u003c\\u003e\\u003e"'),
    ({"é": "→ & / ' \\"}, '{"é": "→ & / \' \\\\"}'),
    ([1e16, 1e-05, float("nan"), float("inf"), -float("inf"), 2], "[1e+16, 1e-05, NaN, Infinity, -Infinity, 2]"),
    ({1: None, None: False, 2.5: True}, '{"1": null, "null": false, "2.5": true}'),
])
def test_safe_script_json(value, text):
    assert _safe_script_json(value) == text


def test_chart_data_stays_valid_json_for_a_hostile_label():
    text = _safe_script_json(_build_diff_chart_entries([ranked_row("symbol", HOSTILE, 7)], []))
    assert "<" not in text and ">" not in text
    assert json.loads(text) == [{"label": "symbol:" + HOSTILE, "delta": 7.0}]


def test_safe_script_json_raises_the_encoders_error():
    with pytest.raises(TypeError, match="not JSON serializable"):
        _safe_script_json({1, 2})
