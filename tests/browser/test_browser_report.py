"""The realistic report and a hostile one, opened in Chromium."""

import json

import pytest
from korvane.diff.quellam import _build_diff_chart_entries, render_diff_html
from sample_firmware import sample_diff_entries, sample_diff_payload

pytestmark = pytest.mark.browser

HOSTILE = "</script><script>alert(1)</script> \"quoted\" 'single' & more"


def ranked(entries, growing):
    """The sample's ranked rows, largest change first (as the rankings return them)."""
    kept = [e for e in entries if (float(e.delta) > 0) == growing and float(e.delta) != 0]
    kept.sort(key=lambda e: (-float(e.delta) if growing else float(e.delta), e.kind, e.name))
    return [{"kind": e.kind, "name": e.name, "delta": e.delta, "delta_pct": e.delta_pct, "status": e.status}
            for e in kept[:10]]


@pytest.fixture(scope="module")
def sample_payload():
    entries = sample_diff_entries()
    return sample_diff_payload(ranked(entries, True), ranked(entries, False))


def test_the_realistic_report(open_report, sample_payload, artifacts):
    report = open_report(render_diff_html(sample_payload), width=1280, height=900)
    page = report.page
    page.screenshot(path=str(artifacts / "diff_report.png"), full_page=True)
    assert report.errors == []

    chart = _build_diff_chart_entries(sample_payload["top_regressions"], sample_payload["top_reductions"])
    assert len(report.last_drawing("fillRect")) == len(chart) == 10
    assert page.locator(".appbar-chip").inner_text() == "Status: ok"
    assert page.locator(".subtitle").inner_text().split("\n") == [
        f"Flash delta: {sample_payload['flash_delta_bytes']:+,} B", f"RAM delta: {sample_payload['ram_delta_bytes']:+,} B"]
    assert page.locator("tbody").nth(0).locator("tr").count() == len(sample_payload["top_regressions"])
    assert page.locator(".kv-region-delta-row").evaluate_all("rows => rows.map(r => r.dataset.direction)") == [
        "up", "down", "up"]
    assert json.loads(page.locator("pre").nth(1).text_content()) == sample_payload["sections"]
    assert page.locator(".kv-diff-column--baseline .kv-diff-column-file").inner_text() == "sensor-node.elf"

    def style(selector, prop):
        return page.locator(selector).first.evaluate(f"e => getComputedStyle(e).{prop}")

    assert style(".appbar", "position") == "sticky" and style(".appbar", "zIndex") == "10"
    assert style(".badge.negative", "color") == "rgb(236, 109, 134)"
    assert style(".badge.positive", "color") == "rgb(97, 201, 143)"
    assert style("td.delta-pos", "fontWeight") == "700"
    assert style(".kv-region-delta-bar--down", "left") == "0px"
    assert style("canvas", "height") == "280px"
    # The app bar stays at the top while the page scrolls.
    page.mouse.wheel(0, 1500)
    page.wait_for_function("window.scrollY > 0")
    assert report.box(".appbar")["y"] == 0


@pytest.mark.parametrize("width, stacked", [(780, True), (781, False), (1280, False)])
def test_comparison_card_stacks_on_narrow_viewports(open_report, sample_payload, width, stacked):
    report = open_report(render_diff_html(sample_payload), width=width)
    current, arrow, baseline = (report.box(f".kv-diff-{part}") for part in
                                ("column--current", "arrow", "column--baseline"))
    if stacked:
        assert current["x"] == baseline["x"] and current["width"] == baseline["width"]
        assert current["y"] + current["height"] <= arrow["y"] < baseline["y"]
        assert arrow["x"] + arrow["width"] / 2 == pytest.approx(current["x"] + current["width"] / 2, abs=1)
    else:
        assert current["y"] == baseline["y"]
        assert current["x"] + current["width"] <= arrow["x"] < arrow["x"] + arrow["width"] <= baseline["x"]
    assert report.errors == []


def test_a_hostile_payload_runs_no_script(open_report):
    payload = {
        "status": HOSTILE,
        "top_regressions": [{"kind": "symbol", "name": HOSTILE, "delta": 10, "status": HOSTILE}],
        "top_reductions": [{"kind": HOSTILE, "name": HOSTILE, "delta": -3}],
        "regions": [{"kind": "region", "name": HOSTILE, "delta": 5, "current": 9, "baseline": 4}],
        "sections": [{"name": HOSTILE}], "symbols": [HOSTILE], "components": [{HOSTILE: HOSTILE}],
        "current_build": {"path": "a/" + HOSTILE, "target_name": HOSTILE},
        "baseline_build": {"tool_version": HOSTILE},
    }
    report = open_report(render_diff_html(payload))
    page = report.page
    assert page.evaluate("window.__alerts") == [] and report.errors == []
    assert page.locator("script").count() == 2
    assert page.locator(".appbar-chip").inner_text() == "Status: " + HOSTILE
    assert page.locator("td.is-mono").all_inner_texts() == [HOSTILE, HOSTILE]
    assert page.locator(".kv-region-delta-name").inner_text() == HOSTILE
    assert page.locator(".kv-diff-column-file").first.get_attribute("title") == "a/" + HOSTILE
    assert json.loads(page.locator("pre").nth(1).text_content()) == payload["sections"]
    labels = [d["args"][0] for d in report.last_drawing("fillText")][0::2]
    assert labels == [("symbol:" + HOSTILE)[:25] + "\u2026", (HOSTILE + ":" + HOSTILE)[:25] + "\u2026"]
