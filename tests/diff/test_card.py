"""The comparison card of the current and the baseline build."""

import math
import re

import pytest
from page_support import HOSTILE

from korvane.diff.quellam import _render_comparison_card

OPENING = (
    "\n    <section class=\"section kv-diff-comparison\">"
    "\n      <div class=\"kv-diff-legend\">"
    "\n        <span class=\"kv-diff-legend-pill kv-diff-legend-pill--grew\">"
    "\n          <span class=\"kv-diff-legend-swatch\"></span>Red / positive = Current > Baseline (grew)"
    "\n        </span>"
    "\n        <span class=\"kv-diff-legend-pill kv-diff-legend-pill--shrank\">"
    "\n          <span class=\"kv-diff-legend-swatch\"></span>Green / negative = Current &lt; Baseline (shrank)"
    "\n        </span>"
    "\n      </div>"
    "\n      <div class=\"kv-diff-columns\">"
    "\n        ")
MIDDLE = "\n        <div class=\"kv-diff-arrow\" aria-hidden=\"true\">vs.</div>\n        "
CLOSING = "\n      </div>\n    </section>"


def column(role, label, tooltip, file_label, rows):
    return (f'<div class="kv-diff-column kv-diff-column--{role}"><div class="kv-diff-column-role">{label}</div>'
            f'<div class="kv-diff-column-file is-mono" title="{tooltip}">{file_label}</div>'
            f'<div class="kv-diff-meta">{rows}</div></div>')


def meta_row(label, value):
    return (f'<div class="kv-diff-meta-row"><span class="kv-diff-meta-label">{label}</span>'
            f'<span class="kv-diff-meta-value is-mono">{value}</span></div>')


def columns_of(card):
    assert card.startswith(OPENING) and card.endswith(CLOSING)
    current, baseline = card[len(OPENING):-len(CLOSING)].split(MIDDLE)
    return current, baseline


def rows_of(info):
    current, _ = columns_of(_render_comparison_card(info, {}))
    return re.findall(r'<span class="kv-diff-meta-label">([^<]*)</span>'
                      r'<span class="kv-diff-meta-value is-mono">([^<]*)</span>', current)


def test_fixed_text_lengths():
    assert len(OPENING + MIDDLE + CLOSING) == 614
    assert len(column("", "", "", "", "")) == 178


def test_two_empty_builds():
    unknown = meta_row("Target", "unknown")
    assert _render_comparison_card({}, {}) == (
        OPENING + column("current", "Current", "", "(no file supplied)", unknown)
        + MIDDLE + column("baseline", "Baseline", "", "(no file supplied)", unknown) + CLOSING)


def test_a_full_build_fills_every_row_in_display_order():
    info = {"total_ram": 212_000, "total_flash": 650_000, "tool_version": "0.9.0",
            "analysis_timestamp": "2026-12-16T09:30:00Z", "target_name": "stm32f4-app", "path": "build/fw/app.elf"}
    current, baseline = columns_of(_render_comparison_card(current=info, baseline={"target_name": "old"}))
    assert current == column("current", "Current", "build/fw/app.elf", "app.elf",
                             meta_row("Target", "stm32f4-app") + meta_row("Analyzed", "2026-12-16")
                             + meta_row("Tool version", "0.9.0") + meta_row("Total FLASH", "650,000 B")
                             + meta_row("Total RAM", "212,000 B"))
    assert baseline == column("baseline", "Baseline", "", "(no file supplied)", meta_row("Target", "old"))


@pytest.mark.parametrize("path, tooltip, label", [
    ("C:\\builds\\app.elf", "C:\\builds\\app.elf", "app.elf"),
    ("out/fw/", "out/fw/", ""),
    ("app.elf", "app.elf", "app.elf"),
    ("a/b\\c<&>.elf", "a/b\\c&lt;&amp;&gt;.elf", "c&lt;&amp;&gt;.elf"),
    ('x/"q\'', "x/&quot;q&#x27;", "&quot;q&#x27;"),
    (42, "42", "42"),
    ("", "", "(no file supplied)"),
    (None, "", "(no file supplied)"),
    (0, "", "(no file supplied)"),
])
def test_file_label_and_tooltip(path, tooltip, label):
    current, _ = columns_of(_render_comparison_card({"path": path}, {}))
    assert current == column("current", "Current", tooltip, label, meta_row("Target", "unknown"))


@pytest.mark.parametrize("info, rows", [
    ({"analysis_timestamp": "2024-05-01T12:30:00Z"}, [("Analyzed", "2024-05-01")]),
    ({"analysis_timestamp": "2024-05-01 12:30"}, [("Analyzed", "2024-05-01 12:30")]),
    ({"analysis_timestamp": "T12:30"}, []),
    ({"analysis_timestamp": "2024t05T"}, [("Analyzed", "2024t05")]),
    # The cut is at the first capital T: a later one (an offset or a second time) goes with the rest.
    ({"analysis_timestamp": "2024-05-01T12:30:00T+02"}, [("Analyzed", "2024-05-01")]),
    ({"analysis_timestamp": "2024-05-01TT"}, [("Analyzed", "2024-05-01")]),
    ({"analysis_timestamp": "T1T2"}, []),
    ({"analysis_timestamp": 20240501}, [("Analyzed", "20240501")]),
    ({"tool_version": 2.5}, [("Tool version", "2.5")]),
    ({"tool_version": 0}, []),
    ({"tool_version": False}, []),
    ({"tool_version": None}, []),
    ({"tool_version": ""}, []),
    ({"tool_version": HOSTILE}, [("Tool version", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; "
                                  "&quot;quoted&quot; &#x27;single&#x27; &amp; more")]),
    ({"total_flash": 123456}, [("Total FLASH", "123,456 B")]),
    ({"total_flash": -2048}, [("Total FLASH", "-2,048 B")]),
    ({"total_flash": 1536.9}, [("Total FLASH", "1,536 B")]),
    ({"total_ram": -0.9}, []),
    ({"total_flash": 0.4}, []),
    ({"total_flash": 0}, []),
    ({"total_flash": True}, []),
    ({"total_flash": "4096"}, []),
    ({"total_flash": None}, []),
    ({"total_ram": 10**20}, [("Total RAM", "100,000,000,000,000,000,000 B")]),
])
def test_optional_rows(info, rows):
    assert rows_of(info) == [("Target", "unknown")] + rows


@pytest.mark.parametrize("target, shown", [
    (0, "unknown"), ("", "unknown"), (None, "unknown"), (False, "unknown"), ("app<1>", "app&lt;1&gt;"), (7, "7"),
])
def test_target_row_is_always_present(target, shown):
    assert rows_of({"target_name": target}) == [("Target", shown)]


def test_build_info_is_read_through_its_own_get():
    class Info:
        def get(self, key, default=None):
            return {"path": "p/q.elf", "target_name": "custom"}.get(key, default)

    current, _ = columns_of(_render_comparison_card(Info(), {}))
    assert current == column("current", "Current", "p/q.elf", "q.elf", meta_row("Target", "custom"))


def test_every_shown_text_goes_through_the_modules_escaper(recording_html):
    card = _render_comparison_card({"path": "a/b.elf", "target_name": "t", "total_flash": 5}, {})
    # The role label, the tooltip, the file label and each row's label and value; never the byte count.
    assert sorted(recording_html) == sorted(["Target", "t", "Total FLASH", "Current", "a/b.elf", "b.elf",
                                             "Target", "unknown", "Baseline", "", "(no file supplied)"])
    assert "{5 B}" not in card and "5 B" in card


@pytest.mark.parametrize("value, error", [(math.inf, OverflowError), (math.nan, ValueError)])
def test_a_non_finite_byte_total_raises_the_hosts_error(value, error):
    with pytest.raises(error):
        _render_comparison_card({}, {"total_ram": value})
