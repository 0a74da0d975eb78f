"""The assembled diff report page: its pieces, values, escaping, call order and errors."""

import html
import json
import math
import re

import pytest
from page_support import HOSTILE, ranked_row

from korvane.diff import quellam
from korvane.diff.quellam import (
    _build_diff_chart_entries,
    _render_comparison_card,
    _render_diff_table_rows,
    _render_region_delta_strip,
    _safe_script_json,
    render_diff_html,
)

HEAD_LINES = [
    "<!doctype html>",
    '<html lang="en">',
    "<head>",
    '  <meta charset="utf-8">',
    '  <meta name="viewport" content="width=device-width, initial-scale=1">',
    "  <title>Korvane Diff Report</title>",
    "  <style>",
]
HEAD_END_LINES = [
    "  </style>",
    "</head>",
    "<body>",
    '  <div class="appbar">',
    '    <span class="appbar-title">Korvane Diff</span>',
    '    <span class="appbar-chip is-status-',
]
TABLE_HEAD = (
    "\n      <table>"
    "\n        <thead>"
    "\n          <tr><th>Kind</th><th>Name</th><th>Delta</th><th>Status</th></tr>"
    "\n        </thead>"
    "\n        <tbody>"
    "\n          ")
TABLE_END = "\n        </tbody>\n      </table>\n    </section>\n"


def panel(summary):
    return f"</pre>\n      </details>\n      <details>\n        <summary>{summary}</summary>\n        <pre>"


# The fixed pieces between the stylesheet and the script, by their place in the page, with their lengths.
FIXED = {
    3: ('">Status: ', 10),
    5: ("</span>\n    ", 12),
    6: ("\n  </div>\n  <div class=\"wrap\">\n    <header class=\"header\">"
        "\n      <h1>Build-to-build comparison</h1>\n      ", 106),
    7: ("\n      <p class=\"subtitle\">\n        <span>Flash delta: ", 55),
    9: ("</span>\n        <span>RAM delta: ", 33),
    11: ("</span>\n      </p>\n    </header>\n\n    ", 38),
    13: ("\n\n    <section class=\"section\">"
         "\n      <h2 class=\"section-title\">Headline deltas</h2>"
         "\n      <p class=\"summary-note\">"
         "\n        Red bars and positive numbers (e.g. <strong>+4,521 B</strong>) mean the"
         "\n        <strong>current</strong> build uses <strong>more</strong> than the baseline."
         "\n        Green bars and negative numbers (e.g. <strong>-1,280 B</strong>) mean the"
         "\n        current build is leaner."
         "\n      </p>"
         "\n      <div class=\"badge-row\">"
         "\n        <span class=\"badge ", 464),
    15: ('">Flash delta: ', 15),
    17: ("</span>\n        <span class=\"badge ", 35),
    19: ('">RAM delta: ', 13),
    21: ("</span>\n      </div>\n      <div class=\"chart-wrap\">\n        <h3>Diff Impact Chart</h3>"
         "\n        <canvas id=\"diff-impact-chart\"></canvas>\n      </div>\n    </section>\n\n    ", 169),
    23: ("\n\n    <section class=\"section\">\n      <h2 class=\"section-title\">Top Regressions</h2>"
         "\n      <p class=\"summary-note\">Largest byte-level increases current-vs-baseline.</p>" + TABLE_HEAD, 317),
    25: (TABLE_END + "\n    <section class=\"section\">\n      <h2 class=\"section-title\">Top Reductions</h2>"
         "\n      <p class=\"summary-note\">Largest byte-level decreases current-vs-baseline.</p>" + TABLE_HEAD, 363),
    27: (TABLE_END + "\n    <section class=\"section\">\n      <h2 class=\"section-title\">Detailed Entity Diff</h2>"
         "\n      <p class=\"summary-note\">Full per-entity JSON for scripts and audits. "
         "Expand a panel to see raw records.</p>\n      <details>\n        <summary>Regions</summary>\n        <pre>", 315),
    29: (panel("Sections"), 89),
    31: (panel("Symbols"), 88),
    33: (panel("Components"), 91),
    35: (panel("Raw ranked entries"), 99),
    37: ("</pre>\n        <pre>", 20),
    39: ("</pre>\n      </details>\n    </section>\n  </div>"
         "\n  <script id=\"korvane-diff-chart-data\" type=\"application/json\">", 111),
}


@pytest.mark.parametrize("place", sorted(FIXED))
def test_fixed_piece_lengths(place):
    text, length = FIXED[place]
    assert len(text) == length


def test_fixed_pieces_total():
    assert sum(len(text) for text, _ in FIXED.values()) == 2443


def split_page(page):
    """(stylesheet lines, middle from piece 2 to piece 40, script lines), checking pieces 1 and 41."""
    head = "\n".join(HEAD_LINES) + "\n"
    assert page.startswith(head)
    head_end = "\n" + "\n".join(HEAD_END_LINES)
    style, rest = page[len(head):].split(head_end, 1)
    middle, script = rest.split("</script>\n  <script>\n", 1)
    tail = "\n  </script>\n</body>\n</html>"
    assert script.endswith(tail)
    return style.split("\n"), middle, script[:-len(tail)].split("\n")


def expected_middle(payload):
    """Pieces 2 to 40 built from the section functions and the host's encoder and escaper."""
    def as_list(v):
        return v if isinstance(v, list) else []

    def as_dict(v):
        return {str(k) if type(k) is not str else k: x for k, x in v.items()} if isinstance(v, dict) else {}

    def number(v):
        return 0.0 if isinstance(v, bool) or not isinstance(v, (int, float)) else float(v)

    regressions, reductions = as_list(payload.get("top_regressions")), as_list(payload.get("top_reductions"))
    regions = as_list(payload.get("regions"))
    flash, ram = int(number(payload.get("flash_delta_bytes"))), int(number(payload.get("ram_delta_bytes")))
    status = payload.get("status")
    values = {
        2: "ok" if str(status or "").lower() == "ok" else "warn",
        4: html.escape(str(payload.get("status", "unknown"))),
        8: f"{flash:+,} B", 16: f"{flash:+,} B", 10: f"{ram:+,} B", 20: f"{ram:+,} B",
        12: _render_comparison_card(as_dict(payload.get("current_build")), as_dict(payload.get("baseline_build"))),
        14: "negative" if flash > 0 else "positive" if flash < 0 else "neutral",
        18: "negative" if ram > 0 else "positive" if ram < 0 else "neutral",
        22: _render_region_delta_strip(regions),
        24: _render_diff_table_rows(regressions),
        26: _render_diff_table_rows(reductions),
        40: _safe_script_json(_build_diff_chart_entries(regressions, reductions)),
    }
    panels = [regions] + [as_list(payload.get(k)) for k in ("sections", "symbols", "components")]
    for place, value in zip((28, 30, 32, 34, 36, 38), panels + [regressions, reductions]):
        values[place] = html.escape(json.dumps(value, indent=2))
    return "".join(FIXED[i][0] if i in FIXED else values[i] for i in range(2, 41))


PAYLOADS = {
    "empty": {},
    "sample": {
        "status": "ok", "flash_delta_bytes": 4521, "ram_delta_bytes": -1280.7,
        "top_regressions": [ranked_row("symbol", "main", 4521, "added", 12.5), ranked_row("section", ".text", 99)],
        "top_reductions": [ranked_row("section", ".bss", -1280.0)],
        "regions": [{"kind": "region", "name": "FLASH & co", "delta": 4521, "current": 650_000, "baseline": 645_479},
                    {"kind": "region", "name": "CCMRAM", "delta": 0.07, "current": 0.62, "baseline": 0.55}],
        "sections": [{"name": ".text", "delta": 3904, "flags": ["ax", None, True], "ratio": 0.1}],
        "symbols": [{"name": "ünïcødé 😀", "size": 2 ** 40, "note": 'say "hi" <now>'}],
        "components": [{"name": "net", "delta": -1e-05, "extra": {}, 1: []}],
        "current_build": {"path": "build/fw/app.elf", "target_name": "app", "total_flash": 650_000},
        "baseline_build": {"path": "C:\\ci\\app.elf", "analysis_timestamp": "2026-12-01T17:05:12Z"},
    },
    "wrong_types": {
        "status": None, "flash_delta_bytes": True, "ram_delta_bytes": "12", "top_regressions": ({"delta": 1},),
        "top_reductions": {"a": 1}, "regions": "FLASH", "sections": None, "symbols": 5, "components": {},
        "current_build": [("path", "x")], "baseline_build": "y",
    },
    "hostile": {
        "status": HOSTILE, "top_regressions": [ranked_row("symbol", HOSTILE, 10, HOSTILE)],
        "top_reductions": [ranked_row(HOSTILE, HOSTILE, -3)],
        "regions": [{"kind": "region", "name": HOSTILE, "delta": 5, "current": 9, "baseline": 4}],
        "sections": [{"name": HOSTILE}], "symbols": [HOSTILE], "components": [{HOSTILE: HOSTILE}],
        "current_build": {"path": "a/" + HOSTILE, "target_name": HOSTILE, "tool_version": HOSTILE},
        "baseline_build": {"analysis_timestamp": HOSTILE},
    },
}


@pytest.mark.parametrize("name", sorted(PAYLOADS))
def test_page_is_the_pieces_in_order(name):
    style, middle, script = split_page(render_diff_html(PAYLOADS[name]))
    assert middle == expected_middle(PAYLOADS[name])
    assert all(line.startswith("    ") for line in style + script)


def test_the_empty_payload_page():
    page = render_diff_html(diff_payload={})
    assert '<span class="appbar-chip is-status-warn">Status: unknown</span>' in page
    assert page.count("+0 B") == 4 and page.count('<span class="badge neutral">') == 2
    assert FIXED[21][0] + FIXED[23][0] in page  # no region strip between them
    assert page.count("No entries.") == 2 and page.count("<pre>[]</pre>") == 6
    assert '<script id="korvane-diff-chart-data" type="application/json">[]</script>' in page
    assert page.endswith("</html>")


@pytest.mark.parametrize("payload, chip_class, chip_text", [
    ({}, "warn", "unknown"),
    ({"status": None}, "warn", "None"),
    ({"status": ""}, "warn", ""),
    ({"status": "ok"}, "ok", "ok"),
    ({"status": "OK"}, "ok", "OK"),
    ({"status": "Ok"}, "ok", "Ok"),
    ({"status": " ok"}, "warn", " ok"),
    ({"status": "schema_mismatch"}, "warn", "schema_mismatch"),
    ({"status": "a<b & 'c'"}, "warn", "a&lt;b &amp; &#x27;c&#x27;"),
    ({"status": 0}, "warn", "0"),
])
def test_status_chip(payload, chip_class, chip_text):
    page = render_diff_html(payload)
    assert f'<span class="appbar-chip is-status-{chip_class}">Status: {chip_text}</span>' in page


@pytest.mark.parametrize("value, text, badge", [
    (4521, "+4,521 B", "negative"),
    (-1280.7, "-1,280 B", "positive"),
    (0.4, "+0 B", "neutral"),
    (-0.9, "+0 B", "neutral"),
    (1_000_000, "+1,000,000 B", "negative"),
    (None, "+0 B", "neutral"),
    (True, "+0 B", "neutral"),
    ("4521", "+0 B", "neutral"),
    (1e20, "+100,000,000,000,000,000,000 B", "negative"),
])
def test_flash_and_ram_deltas(value, text, badge):
    for key, label in (("flash_delta_bytes", "Flash delta: "), ("ram_delta_bytes", "RAM delta: ")):
        page = render_diff_html({key: value})
        assert f"<span>{label}{text}</span>" in page
        assert f'<span class="badge {badge}">{label}{text}</span>' in page


def panels_of(page):
    return re.findall(r"<pre>(.*?)</pre>", page, re.S)


def panel_text(value):
    return html.escape(json.dumps(value, indent=2))


def test_panels_in_order_with_indented_ascii_json():
    payload = {"regions": [{"name": "FLASH & co", "µ": "ü"}], "sections": [1], "symbols": [[], {}],
               "components": [None], "top_regressions": [ranked_row()], "top_reductions": []}
    page = render_diff_html(payload)
    assert panels_of(page) == [panel_text(payload[k]) for k in
                               ("regions", "sections", "symbols", "components", "top_regressions", "top_reductions")]
    assert "FLASH &amp; co" in page and "\\u00b5" in page and "&quot;name&quot;: " in page


def test_every_payload_text_stays_text():
    page = render_diff_html(PAYLOADS["hostile"])
    assert page.count("<script") == 2 and page.count("</script>") == 2
    data = page.split('type="application/json">', 1)[1].split("</script>", 1)[0]
    outside = page.replace(data, "")
    assert "alert(1)" in outside and "alert(1)<" not in outside and "'single'" not in outside
    assert json.loads(data) == [{"label": "symbol:" + HOSTILE, "delta": 10.0},
                                {"label": HOSTILE + ":" + HOSTILE, "delta": -3.0}]


def test_the_payload_is_read_in_order_through_its_get():
    reads = []

    class Payload:
        def get(self, key, *default):
            reads.append((key, *default))
            return {"status": "ok"}.get(key, *default)

    render_diff_html(Payload())
    assert reads == [("top_regressions",), ("top_reductions",), ("regions",), ("sections",), ("symbols",),
                     ("components",), ("flash_delta_bytes",), ("ram_delta_bytes",), ("status", "unknown"),
                     ("current_build",), ("baseline_build",), ("status",)]


def test_helpers_are_found_by_name_at_call_time(swap):
    calls = []

    def tracing(name):
        original = getattr(quellam, name)

        def traced(*args):
            calls.append(name)
            return original(*args)
        return swap(name, traced)

    for name in ("_as_list", "_as_mapping", "_as_number", "_build_diff_chart_entries", "_safe_script_json",
                 "_render_diff_table_rows", "_render_region_delta_strip", "_render_comparison_card"):
        tracing(name)
    render_diff_html({"top_regressions": [ranked_row()], "regions": [{"kind": "region", "name": "R", "delta": 1}]})
    page_calls = [c for c in calls if c in ("_as_list", "_build_diff_chart_entries", "_safe_script_json",
                                            "_render_diff_table_rows", "_render_region_delta_strip",
                                            "_render_comparison_card")]
    assert page_calls == ["_as_list"] * 6 + ["_build_diff_chart_entries", "_safe_script_json",
                                             "_render_diff_table_rows", "_render_diff_table_rows",
                                             "_render_region_delta_strip", "_render_comparison_card"]
    assert calls.count("_as_mapping") == 1 + 1 + 1 + 2  # chart, table, strip, two builds
    assert calls.count("_as_number") == 1 + 2 + 1 + 3  # chart, flash and ram, table, strip


def test_section_functions_rebound_on_the_module_are_used(swap):
    swap("_render_comparison_card", lambda current, baseline: "[card]")
    swap("_render_region_delta_strip", lambda regions: "[strip]")
    swap("_render_diff_table_rows", lambda entries: "[rows]")
    swap("_safe_script_json", lambda value: "[chart]")
    page = render_diff_html({})
    assert FIXED[11][0] + "[card]" + FIXED[13][0] in page
    assert FIXED[21][0] + "[strip]" + FIXED[23][0] + "[rows]" + FIXED[25][0] + "[rows]" + FIXED[27][0] in page
    assert FIXED[39][0] + "[chart]</script>" in page


def test_the_modules_html_and_json_are_found_at_call_time(swap, recording_html):
    class Json:
        @staticmethod
        def dumps(value, **options):
            return f"<{len(value)} {sorted(options.items())}>"

    swap("json", Json)
    page = render_diff_html({"status": "s", "sections": [1, 2]})
    assert "<pre>{<2 [('indent', 2)]>}</pre>" in page
    assert "[chart]" not in page and "\\u003c0 [(&#x27;ensure_ascii&#x27;, False)]\\u003e" not in page
    assert FIXED[39][0] + "\\u003c0 [('ensure_ascii', False)]\\u003e</script>" in page
    assert "Status: {s}</span>" in page
    assert recording_html[0] == "s"


def test_changes_to_the_hosts_own_escaper_and_encoder_are_honoured(monkeypatch):
    monkeypatch.setattr(html, "escape", lambda text, quote=True: text.upper())
    monkeypatch.setattr(json, "dumps", lambda value, **options: f"dumped {len(value)}")
    page = render_diff_html({"status": "warned", "sections": [1, 2, 3]})
    assert "Status: WARNED</span>" in page and "<pre>DUMPED 3</pre>" in page


def nested(depth):
    value = [1]
    for _ in range(depth):
        value = [value]
    return value


class Sub(dict):
    def items(self):
        return [("only", "this")]


class Numbers(list):
    def __iter__(self):
        return iter([7])


@pytest.mark.parametrize("value", [
    [Sub(a=1)],
    [Numbers([1, 2])],
    [2 ** 64, -(2 ** 63) - 1, 10 ** 30],
    [type("I", (int,), {})(5), type("F", (float,), {})(2.5), type("S", (str,), {})("s")],
    [{3: nested(20)}, nested(63)],
    nested(64),
    nested(90),
])
def test_unusual_values_are_written_as_the_host_writes_them(value):
    assert panels_of(render_diff_html({"symbols": value}))[2] == panel_text(value)


def circular():
    items = [1]
    items.append(items)
    return items


@pytest.mark.parametrize("payload, error, message", [
    ([], AttributeError, "get"),
    ({"sections": [{1, 2}]}, TypeError, "not JSON serializable"),
    ({"components": [{(1, 2): 3}]}, TypeError, "keys must be str, int, float, bool or None"),
    ({"regions": circular()}, ValueError, "Circular reference detected"),
    ({"flash_delta_bytes": math.inf}, OverflowError, "infinity"),
    ({"ram_delta_bytes": math.nan}, ValueError, "NaN"),
    ({"flash_delta_bytes": 10 ** 400}, OverflowError, "too large"),
])
def test_errors_of_the_host_pass_through(payload, error, message):
    with pytest.raises(error, match=message):
        render_diff_html(payload)


def test_the_first_bad_value_decides_the_error():
    with pytest.raises(TypeError):  # the panels are encoded before the deltas are read
        render_diff_html({"symbols": [object()], "flash_delta_bytes": math.inf})


def test_the_payload_is_left_unchanged():
    payload = json.loads(json.dumps(PAYLOADS["sample"], default=str))
    before = json.dumps(payload)
    render_diff_html(payload)
    assert json.dumps(payload) == before
