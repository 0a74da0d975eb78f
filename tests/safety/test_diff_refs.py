"""The rankings and both renderers of quellam keep no reference to their inputs and no memory,
whether they return or fail midway: on the sample comparison, on entries whose attribute reads
raise at any point, on payloads whose `get` raises at any key or that hold a value whose every
operation raises, and with a module helper, `html` or `json` rebound to one that raises."""

import types

import pytest

from korvane.diff import quellam
from safety_support import (
    EXPLODING,
    Boom,
    Wired,
    check_stable,
    count_reads,
    expect_boom,
    fused_callable,
    fused_tree,
    odd_item_mappings,
    record_values,
    spread,
    tree_values,
)
from sample_firmware import sample_diff_entries, sample_diff_payload

OUTPUT_PATHS = {"html": "reports/diff.html", "json": "reports/diff.json", "csv": None}
HELPERS = ["_as_list", "_as_mapping", "_as_number", "_render_comparison_card", "_safe_script_json",
           "_render_region_delta_strip", "_render_diff_table_rows", "_build_diff_chart_entries"]


@pytest.fixture(scope="module")
def entries():
    return sample_diff_entries()


@pytest.fixture(scope="module")
def payload(entries):
    return sample_diff_payload(quellam.rank_top_regressions(entries), quellam.rank_top_reductions(entries))


def rank_all(entries):
    quellam.rank_top_regressions(entries, limit=5)
    quellam.rank_top_reductions(entries)
    quellam.added_large_symbols(entries, min_size_bytes=1000)


def render_all(payload, output_paths=OUTPUT_PATHS):
    quellam.render_diff_console_summary(payload, output_paths=output_paths)
    quellam.render_diff_html(payload)


def test_sample_comparison(entries, payload):
    output_paths = dict(OUTPUT_PATHS)

    def step(i):
        rank_all(entries)
        render_all(payload, output_paths)

    check_stable(step, [entries, *record_values(entries), *tree_values(payload, 1000), output_paths,
                        *output_paths.values()])


def test_entry_reads_that_raise_at_any_point(entries, fuse):
    wired = [Wired(e, fuse) for e in entries]
    total = count_reads(fuse, rank_all, wired)

    def step(i):
        fuse.arm(spread(i, total))
        expect_boom(fuse, rank_all, wired)

    check_stable(step, [wired, *wired, *record_values(entries)])


def test_payload_gets_that_raise_at_any_key(payload, fuse):
    fused = fused_tree(payload, fuse)
    paths = fused_tree(OUTPUT_PATHS, fuse)
    total = count_reads(fuse, render_all, fused, paths)

    def step(i):
        fuse.arm(spread(i, total))
        expect_boom(fuse, render_all, fused, paths)

    check_stable(step, [*tree_values(fused, 1000), paths, *tree_values(payload, 1000)])


def exploding_payloads(payload):
    """The payload with one value, at the top or inside a row, whose every operation raises."""
    for key in payload:
        yield {**payload, key: EXPLODING}
    for key in ("top_regressions", "regions", "sections", "current_build"):
        value = payload[key]
        if isinstance(value, dict):
            for field in value:
                yield {**payload, key: {**value, field: EXPLODING}}
        else:
            yield {**payload, key: [EXPLODING, *value]}
            for field in value[0]:
                yield {**payload, key: [{**value[0], field: EXPLODING}, *value[1:]]}
    yield {**payload, "status": "ok", "schema_error": EXPLODING}
    yield {**payload, "status": "failed", "schema_error": EXPLODING}


def test_values_that_raise(payload, entries):
    payloads = list(exploding_payloads(payload))
    entry_lists = [[*entries[:5], types.SimpleNamespace(**{**vars(entries[i % len(entries)]), field: EXPLODING})]
                   for i, field in enumerate(vars(entries[0]))]

    def step(i):
        try:
            if i % 3:
                render_all(payloads[i % len(payloads)], {"html": EXPLODING} if i % 7 == 0 else OUTPUT_PATHS)
            else:
                rank_all(entry_lists[i % len(entry_lists)])
        except (Boom, TypeError, ValueError):
            pass

    check_stable(step, [*payloads, *tree_values(payload, 1000), *tree_values(entry_lists, 2000),
                        *record_values(entries)])


def rebound(name, fuse):
    """A replacement for the module attribute `name` whose calls go through the fuse."""
    if name == "html":
        return types.SimpleNamespace(escape=fused_callable(quellam.html.escape, fuse))
    if name == "json":
        return types.SimpleNamespace(dumps=fused_callable(quellam.json.dumps, fuse))
    return fused_callable(getattr(quellam, name), fuse)


@pytest.mark.parametrize("name", [*HELPERS, "html", "json"])
def test_rebound_helpers_that_raise(payload, fuse, monkeypatch, name):
    monkeypatch.setattr(quellam, name, rebound(name, fuse))
    total = count_reads(fuse, render_all, payload)

    def step(i):
        fuse.arm(i % total)
        expect_boom(fuse, render_all, payload)

    check_stable(step, tree_values(payload, 1000), calls=60, warmup=10)


def test_items_that_are_no_pairs(payload):
    """Output paths and build infos whose items() give entries that are no pairs: every object in
    those entries is read and let go, whichever way the unpacking fails."""
    odd = odd_item_mappings("html", "reports/diff.html")
    payloads = [{**payload, "current_build": mapping} for mapping in odd_item_mappings("path", "fw/app.elf")]

    def step(i):
        try:
            if i % 2:
                quellam.render_diff_console_summary(payload, output_paths=odd[i // 2 % len(odd)])
            else:
                quellam.render_diff_html(payloads[i // 2 % len(payloads)])
        except (Boom, TypeError, ValueError):
            pass
        else:
            raise AssertionError("an entry that is no pair was taken")

    check_stable(step, [*tree_values(odd), *tree_values(payloads, 2000)])
