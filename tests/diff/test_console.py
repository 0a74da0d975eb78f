"""render_diff_console_summary: the plain-text summary of a diff payload."""

import math

import pytest

from korvane.diff import quellam
from sample_firmware import sample_diff_entries, sample_diff_payload

OPENING = ["Korvane Diff Summary", "Status: ok", "Current schema: 1.2", "Baseline schema: 1.1"]


def ok_payload(**changes):
    payload = {"status": "ok", "current_schema_version": "1.2", "baseline_schema_version": "1.1"}
    payload.update(changes)
    return payload


def row(kind, name, delta):
    return {"kind": kind, "name": name, "delta": delta, "delta_pct": None, "status": "changed"}


class GetOnly:
    """A payload that offers nothing but get(), recording each call."""

    def __init__(self, data):
        self.data = data
        self.calls = []

    def get(self, *args):
        self.calls.append(args)
        return self.data.get(*args)


def test_worked_example():
    payload = ok_payload(flash_delta_bytes=4521, ram_delta_bytes=-1280.0,
                         top_regressions=[row("symbol", "main", 4521)], top_reductions=[])
    paths = {"json": "out/diff.json", "html": "out/diff.html"}
    text = quellam.render_diff_console_summary(payload, output_paths=paths)
    assert text == "\n".join([
        "Korvane Diff Summary",
        "Status: ok",
        "Current schema: 1.2",
        "Baseline schema: 1.1",
        "Flash delta: 4521 B",
        "RAM delta: -1280 B",
        "Top Regressions:",
        "- symbol:main delta=4521",
        "Diff Outputs:",
        "- html: out/diff.html",
        "- json: out/diff.json",
    ])


@pytest.mark.parametrize(
    "payload, lines",
    [
        pytest.param({}, ["Korvane Diff Summary", "Status: unknown", "Current schema: unknown",
                          "Baseline schema: unknown"], id="empty"),
        pytest.param({"status": None, "current_schema_version": 0, "baseline_schema_version": ""},
                     ["Korvane Diff Summary", "Status: None", "Current schema: unknown", "Baseline schema: unknown"],
                     id="null-status-and-falsy-versions"),
        pytest.param({"status": 7, "current_schema_version": 2, "baseline_schema_version": 1.0},
                     ["Korvane Diff Summary", "Status: 7", "Current schema: 2", "Baseline schema: 1.0"],
                     id="text-forms"),
        pytest.param(ok_payload(status="OK", flash_delta_bytes=5, top_regressions=[row("s", "a", 1)]),
                     ["Korvane Diff Summary", "Status: OK"] + OPENING[2:], id="status-OK-is-not-ok"),
        pytest.param(ok_payload(status=" ok"), ["Korvane Diff Summary", "Status:  ok"] + OPENING[2:],
                     id="status-with-space"),
        pytest.param(ok_payload(), OPENING + ["Flash delta: 0 B", "RAM delta: 0 B"], id="ok-missing-deltas"),
        pytest.param(ok_payload(flash_delta_bytes=1536.9, ram_delta_bytes=-1536.9),
                     OPENING + ["Flash delta: 1536 B", "RAM delta: -1536 B"], id="truncated-toward-zero"),
        pytest.param(ok_payload(flash_delta_bytes=True, ram_delta_bytes="4096"),
                     OPENING + ["Flash delta: 0 B", "RAM delta: 0 B"], id="boolean-and-text-deltas"),
        pytest.param(ok_payload(flash_delta_bytes=-0.0, ram_delta_bytes=1e16),
                     OPENING + ["Flash delta: 0 B", "RAM delta: 10000000000000000 B"], id="float-forms"),
        pytest.param(ok_payload(flash_delta_bytes=2**53 + 1),
                     OPENING + ["Flash delta: 9007199254740992 B", "RAM delta: 0 B"], id="through-float"),
        pytest.param(ok_payload(top_regressions=[row("symbol", f"s{i}", 10 - i) for i in range(7)],
                                top_reductions=[row("section", ".bss", -1280.0), [1, 2], "text"]),
                     OPENING + ["Flash delta: 0 B", "RAM delta: 0 B", "Top Regressions:"]
                     + [f"- symbol:s{i} delta={10 - i}" for i in range(5)]
                     + ["Top Reductions:", "- section:.bss delta=-1280.0", "- None:None delta=None",
                        "- None:None delta=None"], id="first-five-and-non-mapping-rows"),
        pytest.param(ok_payload(top_regressions=[{"name": "n"}, {"kind": 3, "name": None, "delta": 1e16},
                                                 {"kind": "k", "name": "x", "delta": "12.5 kB"},
                                                 {1: "one", "kind": "a", "name": "b", "delta": 4521.0}]),
                     OPENING + ["Flash delta: 0 B", "RAM delta: 0 B", "Top Regressions:", "- None:n delta=None",
                                "- 3:None delta=1e+16", "- k:x delta=12.5 kB", "- a:b delta=4521.0"],
                     id="deltas-as-stored"),
        pytest.param(ok_payload(top_regressions=(row("s", "a", 1),), top_reductions={"a": 1}),
                     OPENING + ["Flash delta: 0 B", "RAM delta: 0 B"], id="tuple-and-mapping-lists-are-empty"),
        pytest.param(ok_payload(status="schema_mismatch", schema_error="", flash_delta_bytes=3,
                                top_regressions=[row("s", "a", 1)]),
                     ["Korvane Diff Summary", "Status: schema_mismatch"] + OPENING[2:], id="mismatch-empty-error"),
        pytest.param(ok_payload(status="schema_mismatch", schema_error="schema 1.2 != 1.1"),
                     ["Korvane Diff Summary", "Status: schema_mismatch"] + OPENING[2:]
                     + ["Schema error: schema 1.2 != 1.1"], id="mismatch-with-error"),
        pytest.param(ok_payload(status="failed", schema_error=["bad"]),
                     ["Korvane Diff Summary", "Status: failed"] + OPENING[2:] + ["Schema error: ['bad']"],
                     id="error-text-form"),
    ],
)
def test_summary_lines(payload, lines):
    text = quellam.render_diff_console_summary(payload)
    assert text == "\n".join(lines)
    assert not text.endswith("\n")


@pytest.mark.parametrize(
    "output_paths, lines",
    [
        ({"json": "a.json", "html": "b.html", "csv": ""}, ["Diff Outputs:", "- html: b.html", "- json: a.json"]),
        ({"json": "", "html": None}, []),
        ({}, []),
        (None, []),
        (0, []),
        ({2: "two", 1: 1.5, 3: 0}, ["Diff Outputs:", "- 1: 1.5", "- 2: two"]),
        ({"B": "x", "a": "y", "\u00e9": "z"}, ["Diff Outputs:", "- B: x", "- a: y", "- \u00e9: z"]),
    ],
)
def test_output_paths(output_paths, lines):
    text = quellam.render_diff_console_summary({"status": "ok"}, output_paths=output_paths)
    assert text.split("\n")[6:] == lines


def test_output_pairs_are_sorted_by_key_then_path():
    class Items:
        def items(self):
            return [("b", "2"), ("a", "z"), ("a", "y"), ("c", "")]

    text = quellam.render_diff_console_summary({"status": "x"}, output_paths=Items())
    assert text.split("\n")[4:] == ["Diff Outputs:", "- a: y", "- a: z", "- b: 2"]


def test_payload_is_read_only_through_get():
    payload = GetOnly(ok_payload(flash_delta_bytes=1, top_regressions=[], top_reductions=[row("s", "a", -1)]))
    quellam.render_diff_console_summary(payload)
    assert payload.calls == [("status", "unknown"), ("current_schema_version",), ("baseline_schema_version",),
                             ("flash_delta_bytes",), ("ram_delta_bytes",), ("top_regressions",),
                             ("top_reductions",)]
    payload = GetOnly({"status": "mismatch"})
    quellam.render_diff_console_summary(payload)
    assert payload.calls[-1] == ("schema_error",)


def test_payload_and_output_paths_are_left_unchanged():
    rows = [row("s", "a", 1)]
    payload = ok_payload(top_regressions=rows, flash_delta_bytes=2.5)
    paths = {"html": "x", "json": None}
    quellam.render_diff_console_summary(payload, output_paths=paths)
    assert payload == ok_payload(top_regressions=[row("s", "a", 1)], flash_delta_bytes=2.5)
    assert payload["top_regressions"] is rows and paths == {"html": "x", "json": None}


def test_helpers_are_found_by_name_at_each_call(monkeypatch):
    payload = ok_payload(flash_delta_bytes=100, ram_delta_bytes=200, top_regressions=[row("s", "a", 1)])
    seen = []
    monkeypatch.setattr(quellam, "_as_number", lambda value: seen.append(value) or 7.9)
    monkeypatch.setattr(quellam, "_as_list", lambda value: list(value or []) * 2)
    monkeypatch.setattr(quellam, "_as_mapping", lambda value: {"kind": "K", "name": value["name"], "delta": "D"})
    assert quellam.render_diff_console_summary(payload).split("\n")[4:] == [
        "Flash delta: 7 B", "RAM delta: 7 B", "Top Regressions:", "- K:a delta=D", "- K:a delta=D"]
    assert seen == [100, 200]
    monkeypatch.undo()
    assert quellam.render_diff_console_summary(payload).split("\n")[4] == "Flash delta: 100 B"


class NoText:
    def __str__(self):
        raise LookupError("no text")


@pytest.mark.parametrize(
    "payload, kwargs, error",
    [
        ([], {}, AttributeError),
        (None, {}, AttributeError),
        (ok_payload(flash_delta_bytes=math.inf), {}, OverflowError),
        (ok_payload(ram_delta_bytes=math.nan), {}, ValueError),
        (ok_payload(flash_delta_bytes=10**400), {}, OverflowError),
        ({"status": "x"}, {"output_paths": ["a"]}, AttributeError),
        ({"status": "x"}, {"output_paths": {"a": "x", 1: "y"}}, TypeError),
        ({"status": NoText()}, {}, LookupError),
        (ok_payload(top_regressions=[row(NoText(), "a", 1)]), {}, LookupError),
        ({"status": "x"}, {"output_paths": {"a": NoText()}}, LookupError),
    ],
)
def test_broken_input_raises_the_hosts_error(payload, kwargs, error):
    with pytest.raises(error):
        quellam.render_diff_console_summary(payload, **kwargs)


@pytest.mark.parametrize("items, error", [([("a", "x", "y")], ValueError), ([3], TypeError), ([("a",)], ValueError)])
def test_output_items_that_are_not_pairs(items, error):
    class Items:
        def items(self):
            return items

    with pytest.raises(error):
        quellam.render_diff_console_summary({}, output_paths=Items())


def test_lone_surrogates_pass_through():
    text = quellam.render_diff_console_summary(
        ok_payload(top_regressions=[row("symbol", "bad\udc80name", 1)]), output_paths={"\ud800": "p"})
    assert "- symbol:bad\udc80name delta=1" in text.split("\n")
    assert text.endswith("- \ud800: p")


def test_sample_build_summary():
    entries = sample_diff_entries()
    payload = sample_diff_payload(quellam.rank_top_regressions(entries), quellam.rank_top_reductions(entries))
    lines = quellam.render_diff_console_summary(payload, output_paths={"html": "r.html"}).split("\n")
    flash, ram = payload["flash_delta_bytes"], payload["ram_delta_bytes"]
    assert lines[:7] == ["Korvane Diff Summary", "Status: ok", "Current schema: 1.2", "Baseline schema: 1.2",
                         f"Flash delta: {flash} B", f"RAM delta: {ram} B", "Top Regressions:"]
    # The sample's one flash region carries the whole flash change, the largest growth of all.
    assert flash > 0 > ram
    assert lines[7] == f"- region:FLASH delta={flash}"
    assert lines[12] == "Top Reductions:"
    assert lines[8:12] + lines[13:18] == [f"- {r['kind']}:{r['name']} delta={r['delta']}" for r in
                                          payload["top_regressions"][1:5] + payload["top_reductions"][:5]]
    assert lines[-2:] == ["Diff Outputs:", "- html: r.html"]
    assert len(lines) == 20
