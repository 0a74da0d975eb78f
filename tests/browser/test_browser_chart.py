"""The diff impact chart as the page script draws it in Chromium."""

import math

import pytest

from korvane.diff.quellam import render_diff_html

pytestmark = pytest.mark.browser

MESSAGE = "No diff chart entries available."
DATA_START = '<script id="korvane-diff-chart-data" type="application/json">'


def row(name, delta, kind="symbol"):
    return {"kind": kind, "name": name, "delta": delta, "delta_pct": None, "status": "changed"}


def page_with(regressions=(), reductions=()):
    return render_diff_html({"top_regressions": list(regressions), "top_reductions": list(reductions)})


def with_chart_data(text):
    """The page with the text of its chart data element replaced."""
    page = page_with([row("main", 5)])
    before, rest = page.split(DATA_START, 1)
    return before + DATA_START + text + "</script>" + rest.split("</script>", 1)[1]


def without_chart_data():
    page = page_with([row("main", 5)])
    before, rest = page.split(DATA_START, 1)
    return before + rest.split("</script>", 1)[1]


def bars(report):
    return [d["args"] for d in report.last_drawing("fillRect")]


def texts(report):
    return [(d["args"][0], d["args"][1], d["args"][2], d["fillStyle"]) for d in report.last_drawing("fillText")]


@pytest.mark.parametrize("text", [page_with(), without_chart_data(), with_chart_data(""),
                                  with_chart_data("not json ["), with_chart_data('{"label": "x"}')],
                         ids=["empty list", "missing element", "empty text", "invalid JSON", "not a list"])
def test_no_entries_show_the_message_on_an_empty_chart(open_report, text):
    report = open_report(text)
    assert texts(report) == [(MESSAGE, 12, 28, "#a7b6cc")]
    assert report.last_drawing("fillText")[0]["font"].startswith("13px")
    assert bars(report) == [] and report.last_drawing("lineTo") == []
    assert report.errors == []


@pytest.mark.parametrize("count, row_height, bar_height", [(1, 258, 129), (10, 25, 12)])
def test_row_and_bar_heights(open_report, count, row_height, bar_height):
    report = open_report(page_with([row(f"r{i}", 100 - i) for i in range(6)][:count],
                                   [row(f"s{i}", -(50 - i)) for i in range(6)][:max(0, count - 6)]))
    drawn = bars(report)
    assert [(y, h) for _, y, _, h in drawn] == [(14 + i * row_height, bar_height) for i in range(count)]
    assert report.errors == []


def test_width_floor_and_backing_store_at_device_pixel_ratio_two(open_report):
    report = open_report(page_with([row("main", 10)]), scale=2)
    report.page.evaluate("document.getElementById('diff-impact-chart').style.width = '200px'; drawDiffChart()")
    assert report.canvas() == {"width": 640, "height": 560, "cssWidth": 200}
    assert report.last_drawing("setTransform")[0]["args"] == [2, 0, 0, 2, 0, 0]
    centre = math.floor(320 * 0.56)
    assert report.last_drawing("moveTo")[0]["args"] == [centre, 8]
    assert report.last_drawing("lineTo")[0]["args"] == [centre, 280 - 8]
    assert bars(report) == [[centre, 14, math.floor(320 * 0.35), 129]]


def test_the_drawing_width_follows_the_rendered_canvas(open_report):
    report = open_report(page_with([row("main", 10)]))
    canvas = report.canvas()
    assert canvas["width"] == math.floor(canvas["cssWidth"]) > 320 and canvas["height"] == 280


def test_bars_values_and_labels(open_report):
    report = open_report(page_with(
        [row("k" * 27, 1234.5, kind="s"), row("t" * 26, 0.001, kind="s")],
        [row("x", -1280, kind="region")]))
    width = report.canvas()["width"]
    centre, longest = math.floor(width * 0.56), math.floor(width * 0.35)
    # Largest change first: the reduction, then the two regressions.
    shrink, grow, tiny = bars(report)
    assert shrink == [centre - longest, 14, longest, 43]
    grown = math.floor(longest * (1234.5 / 1280))
    assert grow == [centre, 14 + 86, grown, 43] and tiny == [centre, 14 + 2 * 86, 2, 43]
    assert [d["fillStyle"] for d in report.last_drawing("fillRect")] == ["#61c98f", "#ec6d86", "#ec6d86"]
    labels = texts(report)[0::2]
    values = texts(report)[1::2]
    # 29 characters are cut to 25 and an ellipsis; 28 are shown whole.
    assert [label for label, *_ in labels] == ["region:x", "s:" + "k" * 23 + "\u2026", "s:" + "t" * 26]
    assert [(x, y) for _, x, y, _ in labels] == [(8, 14 + 43), (8, 100 + 43), (8, 186 + 43)]
    assert [v[0] for v in values] == ["-1280 B", "+1235 B", "+0 B"]
    assert values[1][1:3] == (centre + grown + 6, 100 + 43)
    measured = report.page.evaluate("""() => {
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = '12px system-ui, -apple-system, Segoe UI, Roboto, sans-serif';
        return ctx.measureText('-1280 B').width;
    }""")
    assert values[0][1] + measured == pytest.approx(shrink[0] - 6)
    assert {d["fillStyle"] for d in report.last_drawing("fillText")} == {"#e8f0ff"}
    assert all(d["font"].startswith("12px") for d in report.last_drawing("fillText"))


def test_reference_magnitude_is_at_least_one(open_report):
    report = open_report(page_with([row("half", 0.5), row("quarter", 0.25)]))
    longest = math.floor(report.canvas()["width"] * 0.35)
    assert [w for _, _, w, _ in bars(report)] == [math.floor(longest * 0.5), math.floor(longest * 0.25)]


def test_redrawn_at_the_new_width_after_a_window_resize(open_report):
    report = open_report(page_with([row("main", 10)]), width=1200)
    before, drawn = report.canvas()["width"], len(report.drawings())
    report.page.set_viewport_size({"width": 900, "height": 900})
    report.page.wait_for_function(f"window.__draws.filter(d => d.op === 'setTransform').length > {drawn}")
    after = report.canvas()
    assert after["width"] == math.floor(after["cssWidth"]) < before
    assert bars(report)[0][0] == math.floor(after["width"] * 0.56)
    assert report.errors == []


def test_a_burst_of_resize_events_redraws_once_80_ms_after_the_last(open_report):
    report = open_report(page_with([row("main", 10)]), clock=True)
    report.page.clock.pause_at(report.page.evaluate("Date.now()") + 1000)
    drawn = len(report.drawings())
    for _ in range(3):
        report.page.evaluate("window.dispatchEvent(new Event('resize'))")
        report.page.clock.run_for(50)
    assert len(report.drawings()) == drawn
    report.page.clock.run_for(29)
    assert len(report.drawings()) == drawn
    report.page.clock.run_for(2)
    assert len(report.drawings()) == drawn + 1
    report.page.clock.run_for(1000)
    assert len(report.drawings()) == drawn + 1
