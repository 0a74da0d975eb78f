"""The per-region delta strip."""

import math
import re

import pytest
from page_support import HOSTILE

from korvane.diff.quellam import _render_region_delta_strip

OPENING = (
    "\n    <section class=\"section\">"
    "\n      <h2 class=\"section-title\">Per-region delta vs baseline</h2>"
    "\n      <p class=\"summary-note\">"
    "\n        Each bar is proportional to the absolute delta (current vs baseline)."
    "\n        Red bars on the right grew; green bars on the left shrank."
    "\n      </p>"
    "\n      <ul class=\"kv-region-delta-list\">"
    "\n        ")
CLOSING = "\n      </ul>\n    </section>"

ROW = re.compile(
    r'<li class="kv-region-delta-row" data-direction="(?P<direction>[a-z]*)">'
    r'<span class="kv-region-delta-name is-mono">(?P<name>[^<]*)</span>'
    r'<span class="kv-region-delta-rail"><span class="kv-region-delta-bar kv-region-delta-bar--(?P=direction)" '
    r'style="width:(?P<width>[^"]*)%"></span></span>'
    r'<span class="kv-region-delta-value is-mono">(?P<delta>[^<]*)</span>'
    r'<span class="kv-region-delta-context">(?P<context>[^<]*)</span></li>')


def region(name="FLASH", delta=4521, current=120_000, baseline=115_479, kind="region"):
    return {"kind": kind, "name": name, "delta": delta, "current": current, "baseline": baseline}


def rows(regions):
    strip = _render_region_delta_strip(regions)
    assert strip.startswith(OPENING) and strip.endswith(CLOSING)
    body = strip[len(OPENING):-len(CLOSING)]
    found = [m.groupdict() for m in ROW.finditer(body)]
    assert "".join(m.group(0) for m in ROW.finditer(body)) == body
    return found


def test_exact_markup_and_fixed_lengths():
    strip = _render_region_delta_strip([region()])
    row = ('<li class="kv-region-delta-row" data-direction="up"><span class="kv-region-delta-name is-mono">FLASH</span>'
           '<span class="kv-region-delta-rail"><span class="kv-region-delta-bar kv-region-delta-bar--up" '
           'style="width:100.0%"></span></span><span class="kv-region-delta-value is-mono">+4,521 B</span>'
           '<span class="kv-region-delta-context">120,000 B vs 115,479 B baseline</span></li>')
    assert strip == OPENING + row + CLOSING
    assert len(OPENING + CLOSING) == 359
    assert len(row) - len("up" * 2 + "FLASH" + "100.0" + "+4,521 B" + "120,000 B vs 115,479 B baseline") == 322


@pytest.mark.parametrize("regions", [
    [],
    (),
    [{"kind": "section", "name": ".text", "delta": 5}],
    [region(kind="Region")],
    [region(kind=None)],
    [region(name="")],
    [region(name="   ")],
    [region(delta=0), region(delta=None), region(delta="12"), region(delta=True), {"kind": "region", "name": "X"}],
    ["region", None, 5],
])
def test_nothing_to_draw_gives_the_empty_text(regions):
    assert _render_region_delta_strip(regions) == ""


def test_kind_and_name_are_stripped_text_forms():
    assert [r["name"] for r in rows([region(kind=" region ", name="  RAM \n"), region(name=None, delta=1),
                                     region(name=7, delta=1)])] == ["RAM", "None", "7"]


def test_fourteen_regions_keep_the_twelve_largest_changes_stably():
    deltas = [5, -500, 1, 500, 2, -3, 40, 41, -42, 43, 44, 45, -46, 47]
    shown = [r["name"] for r in rows([region(name=f"r{i}", delta=d) for i, d in enumerate(deltas)])]
    assert shown == ["r1", "r3", "r13", "r12", "r11", "r10", "r9", "r8", "r7", "r6", "r0", "r5"]


@pytest.mark.parametrize("delta, width, direction", [
    (1000, "100.0", "up"),
    (-375, "37.5", "down"),
    (100, "10.0", "up"),
    (10, "2.0", "up"),
    (25, "2.5", "up"),
    (0, "2.0", "flat"),
    (-0.0, "2.0", "flat"),
])
def test_bar_width_and_direction(delta, width, direction):
    found = rows([region(name="top", delta=1000), region(name="x", delta=delta)])[1]
    assert (found["width"], found["direction"]) == (width, direction)


@pytest.mark.parametrize("delta, current, baseline, delta_text, context", [
    (0.07, 0.62, 0.55, "+7.0% util", "62.0% → 55.0% baseline"),
    (-0.25, 0.5, 0.75, "-25.0% util", "50.0% → 75.0% baseline"),
    (0.052, 1.5, -1.5, "+5.2% util", "150.0% → -150.0% baseline"),
    (1024, None, None, "+102400.0% util", "0.0% → 0.0% baseline"),
    (4521, 120_000, 115_479, "+4,521 B", "120,000 B vs 115,479 B baseline"),
    (0.07, 2, 0.5, "+0 B", "2 B vs 0 B baseline"),
    (2.5, 2, 2, "+2 B", "2 B vs 2 B baseline"),
    (-0.3, 5, 3, "-0 B", "5 B vs 3 B baseline"),
    (-1280.5, 1999.9, -3280.9, "-1,280 B", "1,999 B vs -3,280 B baseline"),
])
def test_figures_in_percent_or_in_bytes(delta, current, baseline, delta_text, context):
    found = rows([region(delta=delta, current=current, baseline=baseline)])[0]
    assert (found["delta"], found["context"]) == (delta_text, context)


def test_a_negative_change_reads_down():
    assert rows([region(delta=-0.3, current=5, baseline=3)])[0]["direction"] == "down"


def test_payload_texts_are_escaped():
    found = rows([region(name=HOSTILE)])[0]
    assert found["name"] == ("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; &quot;quoted&quot; "
                             "&#x27;single&#x27; &amp; more")


def test_figures_and_names_go_through_the_modules_escaper_but_widths_do_not(recording_html):
    strip = _render_region_delta_strip([region(name="RAM", delta=-5, current=10, baseline=15)])
    assert recording_html == ["RAM", "-5 B", "10 B vs 15 B baseline"]
    assert 'style="width:100.0%"' in strip and 'data-direction="down"' in strip


@pytest.mark.parametrize("field, value, error", [
    ("current", math.inf, OverflowError), ("baseline", math.nan, ValueError),
])
def test_a_non_finite_byte_figure_raises(field, value, error):
    with pytest.raises(error):
        _render_region_delta_strip([region(**{field: value})])


def test_regions_must_be_iterable():
    with pytest.raises(TypeError):
        _render_region_delta_strip(regions=5)
