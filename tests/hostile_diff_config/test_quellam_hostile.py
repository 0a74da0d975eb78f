"""Every function of quellam, fed generated payloads, rows and diff entries: realistic ones give
results of the documented shape; wrong-typed and hostile ones give a result or an ordinary error,
never a crash, and leave the arguments as they were."""

import html
import json
import types

import pytest
from hypothesis import given
from hypothesis import strategies as st
from sample_firmware import sample_diff_entries, sample_diff_payload

import hostile_toolkit as h
from hypothesis_profiles import budget
from korvane.diff import quellam
from korvane.diff.model import DiffEntry


# Realistic values; few distinct deltas and names, so that sort keys tie and compare further.
KINDS = st.sampled_from(["symbol", "section", "region", "component", "Symbol", ""])
NAMES = st.one_of(st.sampled_from(["main", ".text", ".bss", "FLASH", "a", "b", "<x>&'", "\u00e9"]), st.text(max_size=4))
STATUSES = st.sampled_from(["added", "removed", "changed", "Added"])
DELTAS = st.one_of(st.sampled_from([0, 1, 5, -5, 100, -100, 4521, -1280, 0.0, -0.0, 0.07, 2.5, -0.3, 1234567.5]),
                   st.integers(-(10**6), 10**6), st.floats(-1e7, 1e7))
SIZES = st.one_of(st.sampled_from([0, 0.4, 0.62, 1.5, 1023, 1023.9, 1024, 2048, 4096, 120_000]), st.integers(0, 10**6))
PCTS = st.one_of(st.none(), st.floats(-100, 100))
TEXTS = st.one_of(st.sampled_from(["1.2", "fw/app.elf", "C:\\ci\\app.elf", "out/", "2024-05-01T12:30:00Z", "T",
                                   "0.9.0", "<&>"]), st.text(max_size=5))
JSON_TREES = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=4)),
    lambda inner: st.one_of(st.lists(inner, max_size=3), st.dictionaries(st.text(max_size=3), inner, max_size=3)),
    max_leaves=8,
)

ENTRY_FIELDS = {"kind": KINDS, "name": NAMES, "current": SIZES, "baseline": SIZES, "delta": DELTAS,
                "delta_pct": PCTS, "status": STATUSES}
ROW_FIELDS = {"kind": KINDS, "name": NAMES, "delta": DELTAS, "delta_pct": PCTS, "status": STATUSES}
REGION_FIELDS = {"kind": st.sampled_from(["region", " region ", "Region", "section"]), "name": NAMES,
                 "delta": DELTAS, "current": SIZES, "baseline": SIZES}
BUILD_FIELDS = {"path": TEXTS, "target_name": TEXTS, "analysis_timestamp": TEXTS, "tool_version": TEXTS,
                "total_flash": SIZES, "total_ram": SIZES}


def mapping_rows(fields, realistic_only=False):
    """Rows of the given fields: every field, or some of them and a few stray keys."""
    if realistic_only:
        return st.fixed_dictionaries({}, optional=fields)
    hostile_fields = {name: h.tainted(values) for name, values in fields.items()}
    rows = st.one_of(st.fixed_dictionaries(hostile_fields),
                     st.fixed_dictionaries({}, optional={**hostile_fields, 1: h.anything, "1": h.anything}))
    return st.one_of(*[h.mappings_of(rows)] * 4, h.anything)


entries = st.one_of(
    st.builds(DiffEntry, **{name: h.tainted(values) for name, values in ENTRY_FIELDS.items()}),
    h.records({name: h.tainted(values) for name, values in ENTRY_FIELDS.items()}),
)
entry_lists = st.one_of(h.sequences_of(entries, max_size=10), st.builds(sample_diff_entries, st.integers(0, 3)),
                        h.anything)
ranked_rows = mapping_rows(ROW_FIELDS)
region_rows = mapping_rows(REGION_FIELDS)
build_infos = mapping_rows(BUILD_FIELDS)


def payload_fields(realistic_only=False):
    wrap = (lambda values: values) if realistic_only else h.tainted
    rows = (lambda fields: st.lists(mapping_rows(fields, True), max_size=14)) if realistic_only else (
        lambda fields: h.sequences_of(mapping_rows(fields), max_size=14))
    return {
        "status": wrap(st.sampled_from(["ok", "OK", "schema_mismatch", "failed", "<b>"])),
        "current_schema_version": wrap(TEXTS),
        "baseline_schema_version": wrap(TEXTS),
        "schema_error": wrap(st.one_of(st.none(), TEXTS)),
        "flash_delta_bytes": wrap(DELTAS),
        "ram_delta_bytes": wrap(DELTAS),
        "top_regressions": rows(ROW_FIELDS),
        "top_reductions": rows(ROW_FIELDS),
        "regions": rows(REGION_FIELDS),
        "sections": wrap(st.lists(JSON_TREES, max_size=4)),
        "symbols": wrap(st.lists(JSON_TREES, max_size=4)),
        "components": wrap(st.lists(JSON_TREES, max_size=4)),
        "current_build": mapping_rows(BUILD_FIELDS, True) if realistic_only else build_infos,
        "baseline_build": mapping_rows(BUILD_FIELDS, True) if realistic_only else build_infos,
    }


HOSTILE_FIELDS = payload_fields()
REALISTIC_FIELDS = payload_fields(True)


@st.composite
def sample_payloads(draw, realistic_only=False):
    """The sample payload, with a few of its values replaced."""
    diff = sample_diff_entries(draw(st.integers(0, 3)))
    payload = sample_diff_payload(quellam.rank_top_regressions(diff), quellam.rank_top_reductions(diff))
    fields = REALISTIC_FIELDS if realistic_only else HOSTILE_FIELDS
    for key in draw(st.lists(st.sampled_from(sorted(payload)), max_size=3, unique=True)):
        payload[key] = draw(fields[key])
    return payload if realistic_only else draw(h.mappings_of(st.just(payload)))


payloads = st.one_of(h.mappings_of(st.fixed_dictionaries({}, optional=HOSTILE_FIELDS)), sample_payloads(),
                     sample_payloads(), h.anything)
output_paths = st.one_of(
    st.none(),
    h.mappings_of(st.dictionaries(st.one_of(h.disguised(st.sampled_from(["json", "html", "csv"])), h.keys),
                                  h.tainted(st.one_of(st.none(), TEXTS)), max_size=4)),
    h.anything,
)
limits = st.one_of(st.none(), st.integers(-12, 12), h.integers, st.booleans(), h.trapped(int, st.integers(-3, 12)),
                   h.anything)


ranked_lists = st.one_of(h.sequences_of(ranked_rows, max_size=12), h.anything)
CALLS = {
    "rank_top_regressions": h.calls(entry_lists, limit=limits),
    "rank_top_reductions": h.calls(entry_lists, limit=limits),
    "added_large_symbols": h.calls(entry_lists, min_size_bytes=st.one_of(SIZES, h.anything)),
    "render_diff_console_summary": h.calls(payloads, output_paths=output_paths),
    "render_diff_html": h.calls(payloads),
    "_render_comparison_card": h.calls(build_infos, build_infos),
    "_safe_script_json": h.calls(st.one_of(JSON_TREES, h.anything)),
    "_render_region_delta_strip": h.calls(st.one_of(h.sequences_of(region_rows, max_size=14), h.anything)),
    "_render_diff_table_rows": h.calls(ranked_lists),
    "_build_diff_chart_entries": h.calls(ranked_lists, ranked_lists),
    "_as_list": h.calls(h.anything),
    "_as_mapping": h.calls(st.one_of(h.anything, ranked_rows)),
    "_as_number": h.calls(st.one_of(h.anything, DELTAS)),
}


def _namespace(**members):
    return types.SimpleNamespace(**members)


REBINDS = h.rebinds(quellam, {
    **{name: h.stand_ins(getattr(quellam, name), h.anything) for name in CALLS},
    "html": st.one_of(st.builds(_namespace, escape=h.stand_ins(html.escape, h.anything)), h.anything),
    "json": st.one_of(st.builds(_namespace, dumps=h.stand_ins(json.dumps, h.anything)), h.anything),
})


@pytest.mark.parametrize("name", sorted(CALLS))
@h.crash_proof
@budget("hostile")
@given(data=st.data())
def test_hostile_input_gives_a_result_or_an_error(name, data):
    h.exercise_drawn(data, getattr(quellam, name), CALLS[name], REBINDS)


# ------------------------------------------------------------------------------------------------
# Realistic input: the documented shape.

real_entries = st.builds(DiffEntry, **{name: values for name, values in ENTRY_FIELDS.items()})
real_entry_lists = st.one_of(st.lists(real_entries, max_size=20), st.builds(sample_diff_entries, st.integers(0, 3)))
real_rows = st.lists(mapping_rows(ROW_FIELDS, True), max_size=14)
real_payloads = st.one_of(st.fixed_dictionaries({}, optional=REALISTIC_FIELDS), sample_payloads(True))


def rows_with(*keys):
    def check(result):
        assert type(result) is list
        assert all(type(row) is dict and list(row) == list(keys) for row in result)
    return check


def page_part(start, end, may_be_empty=False):
    def check(result):
        assert type(result) is str
        assert (may_be_empty and result == "") or (result.startswith(start) and result.endswith(end))
    return check


def chart_entries(result):
    rows_with("label", "delta")(result)
    assert len(result) <= 10 and all(type(row["delta"]) is float and row["delta"] != 0 for row in result)


def console_text(result):
    assert type(result) is str and result.startswith("Korvane Diff Summary\nStatus: ")
    assert not result.endswith("\n")


def script_json(result):
    assert type(result) is str and "<" not in result and ">" not in result


def of_type(kind):
    def check(result):
        assert type(result) is kind
    return check


VALID = {
    "rank_top_regressions": (h.calls(real_entry_lists, limit=st.one_of(st.none(), st.integers(-12, 30))),
                             rows_with("kind", "name", "delta", "delta_pct", "status")),
    "rank_top_reductions": (h.calls(real_entry_lists, limit=st.one_of(st.none(), st.integers(-12, 30))),
                            rows_with("kind", "name", "delta", "delta_pct", "status")),
    "added_large_symbols": (h.calls(real_entry_lists, min_size_bytes=SIZES), rows_with("name", "size", "min_size_bytes")),
    "render_diff_console_summary": (h.calls(real_payloads, output_paths=st.one_of(
        st.none(), st.dictionaries(st.sampled_from(["json", "html", "csv"]), st.one_of(st.none(), TEXTS)))),
        console_text),
    "render_diff_html": (h.calls(real_payloads), page_part("<!doctype html>\n<html lang=\"en\">\n<head>\n",
                                                         "\n</body>\n</html>")),
    "_render_comparison_card": (h.calls(mapping_rows(BUILD_FIELDS, True), mapping_rows(BUILD_FIELDS, True)),
                                page_part("\n    <section class=\"section kv-diff-comparison\">", "\n    </section>")),
    "_render_region_delta_strip": (h.calls(st.lists(mapping_rows(REGION_FIELDS, True), max_size=14)),
                                   page_part("\n    <section class=\"section\">", "\n    </section>", True)),
    "_render_diff_table_rows": (h.calls(real_rows), page_part("<tr><td ", "</td></tr>")),
    "_build_diff_chart_entries": (h.calls(real_rows, real_rows), chart_entries),
    "_safe_script_json": (h.calls(st.lists(st.fixed_dictionaries({"label": TEXTS, "delta": DELTAS}))), script_json),
    "_as_list": (h.calls(st.one_of(real_rows, JSON_TREES)), of_type(list)),
    "_as_mapping": (h.calls(st.one_of(mapping_rows(ROW_FIELDS, True), JSON_TREES)), of_type(dict)),
    "_as_number": (h.calls(st.one_of(DELTAS, JSON_TREES)), of_type(float)),
}


@pytest.mark.parametrize("name", sorted(VALID))
@h.crash_proof
@budget("hostile")
@given(data=st.data())
def test_realistic_input_gives_the_documented_shape(name, data):
    h.check_realistic(data, getattr(quellam, name), *VALID[name])
