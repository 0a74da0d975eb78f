"""A plain-Python oracle of the diff module, written from its documented behaviour.

Every function here mirrors the native function of the same name, step by step, so that tests can
compare the two on generated inputs. It is kept small and literal on purpose: no fast paths, no
cleverness, only the rules as written.
"""

import html
import json
import re
from pathlib import Path

ASSETS = Path(__file__).resolve().parents[2] / "native" / "diff" / "assets"


# ---------------------------------------------------------------- rankings

def _ranked_row(entry):
    row = {}
    row["kind"] = entry.kind
    row["name"] = entry.name
    row["delta"] = entry.delta
    row["delta_pct"] = entry.delta_pct
    row["status"] = entry.status
    return row


def rank_top_regressions(entries, *, limit=10):
    kept = [entry for entry in entries if float(entry.delta) > 0]
    ordered = sorted(kept, key=lambda e: (-float(e.delta), e.kind, e.name))
    return [_ranked_row(entry) for entry in ordered[:limit]]


def rank_top_reductions(entries, *, limit=10):
    kept = [entry for entry in entries if float(entry.delta) < 0]
    ordered = sorted(kept, key=lambda e: (float(e.delta), e.kind, e.name))
    return [_ranked_row(entry) for entry in ordered[:limit]]


def added_large_symbols(entries, *, min_size_bytes=1024):
    kept = []
    for entry in entries:
        if not entry.kind == "symbol":
            continue
        if not entry.status == "added":
            continue
        if not int(entry.current) >= min_size_bytes:
            continue
        kept.append(entry)
    ordered = sorted(kept, key=lambda e: (-int(e.current), e.name))
    return [{"name": e.name, "size": int(e.current), "min_size_bytes": min_size_bytes} for e in ordered]


# ---------------------------------------------------------------- lenient readers

def _as_list(value):
    return value if isinstance(value, list) else []


def _as_mapping(value):
    if not isinstance(value, dict):
        return {}
    out = {}
    for key, item in value.items():
        out[key if type(key) is str else str(key)] = item
    return out


def _as_number(value):
    if isinstance(value, bool):
        return 0.0
    if isinstance(value, (int, float)):
        return float(value)
    return 0.0


# ---------------------------------------------------------------- number texts

def signed_bytes(number):
    """A signed byte figure: explicit sign, "," grouping, no decimals (half to even), " B"."""
    if isinstance(number, int):
        return f"{number:+,} B"
    return f"{number:+,.0f} B"


def grouped_bytes(number):
    return f"{number:,} B"


# ---------------------------------------------------------------- console summary

def render_diff_console_summary(diff_payload, *, output_paths=None):
    status = str(diff_payload.get("status", "unknown"))
    lines = ["Korvane Diff Summary", "Status: " + status]
    current_schema = diff_payload.get("current_schema_version")
    lines.append("Current schema: " + (str(current_schema) if current_schema else "unknown"))
    baseline_schema = diff_payload.get("baseline_schema_version")
    lines.append("Baseline schema: " + (str(baseline_schema) if baseline_schema else "unknown"))
    if status == "ok":
        lines.append(f"Flash delta: {int(_as_number(diff_payload.get('flash_delta_bytes')))} B")
        lines.append(f"RAM delta: {int(_as_number(diff_payload.get('ram_delta_bytes')))} B")
        for key, header in (("top_regressions", "Top Regressions:"), ("top_reductions", "Top Reductions:")):
            rows = _as_list(diff_payload.get(key))
            if rows:
                lines.append(header)
                for item in rows[:5]:
                    row = _as_mapping(item)
                    lines.append("- " + str(row.get("kind")) + ":" + str(row.get("name")) + " delta=" + str(row.get("delta")))
    else:
        schema_error = diff_payload.get("schema_error")
        if schema_error:
            lines.append("Schema error: " + str(schema_error))
    if output_paths:
        pairs = [(key, path) for key, path in sorted(output_paths.items()) if path]
        if pairs:
            lines.append("Diff Outputs:")
            for key, path in pairs:
                lines.append("- " + str(key) + ": " + str(path))
    return "\n".join(lines)


# ---------------------------------------------------------------- comparison card

CARD_OPEN = (
    "\n"
    '    <section class="section kv-diff-comparison">\n'
    '      <div class="kv-diff-legend">\n'
    '        <span class="kv-diff-legend-pill kv-diff-legend-pill--grew">\n'
    '          <span class="kv-diff-legend-swatch"></span>Red / positive = Current > Baseline (grew)\n'
    "        </span>\n"
    '        <span class="kv-diff-legend-pill kv-diff-legend-pill--shrank">\n'
    '          <span class="kv-diff-legend-swatch"></span>Green / negative = Current &lt; Baseline (shrank)\n'
    "        </span>\n"
    "      </div>\n"
    '      <div class="kv-diff-columns">\n'
    "        "
)
CARD_MIDDLE = '\n        <div class="kv-diff-arrow" aria-hidden="true">vs.</div>\n        '
CARD_CLOSE = "\n      </div>\n    </section>"


def _meta_row(label, value):
    if value is None or value == "" or value == 0:
        return ""
    return ('<div class="kv-diff-meta-row"><span class="kv-diff-meta-label">' + html.escape(label)
            + '</span><span class="kv-diff-meta-value is-mono">' + html.escape(str(value)) + "</span></div>")


def _bytes_row(label, value):
    number = int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0
    if number == 0:
        return ""
    return ('<div class="kv-diff-meta-row"><span class="kv-diff-meta-label">' + html.escape(label)
            + '</span><span class="kv-diff-meta-value is-mono">' + grouped_bytes(number) + "</span></div>")


def _column(role, role_label, info):
    path = info.get("path") or ""
    target = info.get("target_name") or "unknown"
    timestamp = info.get("analysis_timestamp") or ""
    tool_version = info.get("tool_version") or ""
    total_flash = info.get("total_flash")
    total_ram = info.get("total_ram")
    if path:
        tooltip = str(path)  # one text form serves both the tooltip and the label
        label = tooltip.replace("\\", "/").split("/")[-1]
    else:
        label = "(no file supplied)"
        tooltip = ""
    analyzed = str(timestamp).split("T", 1)[0] if timestamp else ""
    rows = (_meta_row("Target", target) + _meta_row("Analyzed", analyzed)
            + _meta_row("Tool version", tool_version) + _bytes_row("Total FLASH", total_flash)
            + _bytes_row("Total RAM", total_ram))
    return (f'<div class="kv-diff-column kv-diff-column--{role}">'
            f'<div class="kv-diff-column-role">{html.escape(role_label)}</div>'
            f'<div class="kv-diff-column-file is-mono" title="{html.escape(tooltip)}">{html.escape(label)}</div>'
            f'<div class="kv-diff-meta">{rows}</div></div>')


def _render_comparison_card(current, baseline):
    left = _column("current", "Current", current)
    right = _column("baseline", "Baseline", baseline)
    return CARD_OPEN + left + CARD_MIDDLE + right + CARD_CLOSE


# ---------------------------------------------------------------- region delta strip

STRIP_OPEN = (
    "\n"
    '    <section class="section">\n'
    '      <h2 class="section-title">Per-region delta vs baseline</h2>\n'
    '      <p class="summary-note">\n'
    "        Each bar is proportional to the absolute delta (current vs baseline).\n"
    "        Red bars on the right grew; green bars on the left shrank.\n"
    "      </p>\n"
    '      <ul class="kv-region-delta-list">\n'
    "        "
)
STRIP_CLOSE = "\n      </ul>\n    </section>"


def _render_region_delta_strip(regions):
    parsed = []
    for item in regions:
        row = _as_mapping(item)
        kind = str(row.get("kind", "")).strip()
        name = str(row.get("name", "")).strip()
        if kind != "region" or not name:
            continue
        parsed.append((name, _as_number(row.get("delta")), _as_number(row.get("current")),
                       _as_number(row.get("baseline"))))
    if not parsed:
        return ""
    largest = max((abs(entry[1]) for entry in parsed), default=0.0)
    if largest == 0:
        return ""
    ordered = sorted(parsed, key=lambda entry: abs(entry[1]), reverse=True)[:12]
    rows = []
    for name, delta, current, baseline in ordered:
        width = max(2.0, min(100.0, abs(delta) / largest * 100.0))
        direction = "up" if delta > 0 else "down" if delta < 0 else "flat"
        if abs(current) <= 1.5 and abs(baseline) <= 1.5:
            delta_text = f"{delta * 100:+.1f}% util"
            context = f"{current * 100:.1f}% \u2192 {baseline * 100:.1f}% baseline"
        else:
            delta_text = signed_bytes(delta)
            context = f"{int(current):,} B vs {int(baseline):,} B baseline"
        rows.append(
            f'<li class="kv-region-delta-row" data-direction="{direction}">'
            f'<span class="kv-region-delta-name is-mono">{html.escape(name)}</span>'
            f'<span class="kv-region-delta-rail"><span class="kv-region-delta-bar kv-region-delta-bar--{direction}"'
            f' style="width:{width:.1f}%"></span></span>'
            f'<span class="kv-region-delta-value is-mono">{html.escape(delta_text)}</span>'
            f'<span class="kv-region-delta-context">{html.escape(context)}</span></li>')
    return STRIP_OPEN + "".join(rows) + STRIP_CLOSE


# ---------------------------------------------------------------- tables, chart, script JSON

EMPTY_TABLE_ROW = ('<tr><td colspan="4" style="color: var(--muted); text-align: center; padding: 16px;">'
                   "No entries.</td></tr>")


def _render_diff_table_rows(entries):
    if not entries:
        return EMPTY_TABLE_ROW
    rows = []
    for item in entries[:10]:
        row = _as_mapping(item)
        kind = html.escape(str(row.get("kind", "unknown")))
        name = html.escape(str(row.get("name", "unknown")))
        status = html.escape(str(row.get("status", "unknown")))
        delta = _as_number(row.get("delta"))
        css = "delta-pos" if delta > 0 else "delta-neg" if delta < 0 else ""
        rows.append(f'<tr><td class="kind-cell">{kind}</td><td class="is-mono">{name}</td>'
                    f'<td class="{css}">{signed_bytes(delta)}</td><td class="status-cell">{status}</td></tr>')
    return "".join(rows)


def _build_diff_chart_entries(regressions, reductions):
    entries = []
    for item in regressions[:6]:
        row = _as_mapping(item)
        delta = _as_number(row.get("delta"))
        if delta <= 0:
            continue
        entries.append({"label": str(row.get("kind")) + ":" + str(row.get("name")), "delta": delta})
    for item in reductions[:6]:
        row = _as_mapping(item)
        delta = _as_number(row.get("delta"))
        if delta >= 0:
            continue
        entries.append({"label": str(row.get("kind")) + ":" + str(row.get("name")), "delta": delta})
    return sorted(entries, key=lambda entry: abs(entry["delta"]), reverse=True)[:10]


def _safe_script_json(value):
    text = json.dumps(value, ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e")


# ---------------------------------------------------------------- the page

def embedded_asset(name):
    """An asset file as the page carries it: blank lines dropped, each line indented by 4 spaces."""
    text = (ASSETS / name).read_text(encoding="utf-8")
    text = text.replace("\r\n", "\n")
    text = re.sub(r"[ \t]+\n", "\n", text)
    text = re.sub(r"\n\n+", "\n", text)
    text = re.sub(r"^\n+", "", text)
    text = re.sub(r"\n+$", "", text)
    return "    " + text.replace("\n", "\n    ")


def _panel(summary):
    return f"</pre>\n      </details>\n      <details>\n        <summary>{summary}</summary>\n        <pre>"


def _table_section(title, note):
    return ("    <section class=\"section\">\n"
            f"      <h2 class=\"section-title\">{title}</h2>\n"
            f"      <p class=\"summary-note\">{note}</p>\n"
            "      <table>\n"
            "        <thead>\n"
            "          <tr><th>Kind</th><th>Name</th><th>Delta</th><th>Status</th></tr>\n"
            "        </thead>\n"
            "        <tbody>\n"
            "          ")


TABLE_CLOSE = "\n        </tbody>\n      </table>\n    </section>\n\n"

# The fixed pieces by their place in the page (1-based), except the first and the last.
PIECES = {
    3: '">Status: ',
    5: "</span>\n    ",
    6: ("\n  </div>\n  <div class=\"wrap\">\n    <header class=\"header\">\n"
        "      <h1>Build-to-build comparison</h1>\n      "),
    7: "\n      <p class=\"subtitle\">\n        <span>Flash delta: ",
    9: "</span>\n        <span>RAM delta: ",
    11: "</span>\n      </p>\n    </header>\n\n    ",
    13: ("\n\n    <section class=\"section\">\n"
         "      <h2 class=\"section-title\">Headline deltas</h2>\n"
         "      <p class=\"summary-note\">\n"
         "        Red bars and positive numbers (e.g. <strong>+4,521 B</strong>) mean the\n"
         "        <strong>current</strong> build uses <strong>more</strong> than the baseline.\n"
         "        Green bars and negative numbers (e.g. <strong>-1,280 B</strong>) mean the\n"
         "        current build is leaner.\n"
         "      </p>\n"
         "      <div class=\"badge-row\">\n"
         "        <span class=\"badge "),
    15: '">Flash delta: ',
    17: "</span>\n        <span class=\"badge ",
    19: '">RAM delta: ',
    21: ("</span>\n      </div>\n      <div class=\"chart-wrap\">\n"
         "        <h3>Diff Impact Chart</h3>\n"
         "        <canvas id=\"diff-impact-chart\"></canvas>\n"
         "      </div>\n    </section>\n\n    "),
    23: "\n\n" + _table_section("Top Regressions", "Largest byte-level increases current-vs-baseline."),
    25: TABLE_CLOSE + _table_section("Top Reductions", "Largest byte-level decreases current-vs-baseline."),
    27: (TABLE_CLOSE + "    <section class=\"section\">\n"
         "      <h2 class=\"section-title\">Detailed Entity Diff</h2>\n"
         "      <p class=\"summary-note\">Full per-entity JSON for scripts and audits. "
         "Expand a panel to see raw records.</p>\n"
         "      <details>\n        <summary>Regions</summary>\n        <pre>"),
    29: _panel("Sections"),
    31: _panel("Symbols"),
    33: _panel("Components"),
    35: _panel("Raw ranked entries"),
    37: "</pre>\n        <pre>",
    39: ("</pre>\n      </details>\n    </section>\n  </div>\n"
         "  <script id=\"korvane-diff-chart-data\" type=\"application/json\">"),
}
PIECE_LENGTHS = {3: 10, 5: 12, 6: 106, 7: 55, 9: 33, 11: 38, 13: 464, 15: 15, 17: 35, 19: 13, 21: 169,
                 23: 317, 25: 363, 27: 315, 29: 89, 31: 88, 33: 91, 35: 99, 37: 20, 39: 111}


def first_piece():
    return ("<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
            "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "  <title>Korvane Diff Report</title>\n  <style>\n"
            + embedded_asset("page.css")
            + "\n  </style>\n</head>\n<body>\n  <div class=\"appbar\">\n"
            "    <span class=\"appbar-title\">Korvane Diff</span>\n"
            "    <span class=\"appbar-chip is-status-")


def last_piece():
    return "</script>\n  <script>\n" + embedded_asset("chart.js") + "\n  </script>\n</body>\n</html>"


def _delta_class(delta):
    return "negative" if delta > 0 else "positive" if delta < 0 else "neutral"


def render_diff_html(diff_payload):
    regressions = _as_list(diff_payload.get("top_regressions"))
    reductions = _as_list(diff_payload.get("top_reductions"))
    regions = _as_list(diff_payload.get("regions"))
    regressions_json = json.dumps(regressions, indent=2)
    reductions_json = json.dumps(reductions, indent=2)
    regions_json = json.dumps(regions, indent=2)
    sections_json = json.dumps(_as_list(diff_payload.get("sections")), indent=2)
    symbols_json = json.dumps(_as_list(diff_payload.get("symbols")), indent=2)
    components_json = json.dumps(_as_list(diff_payload.get("components")), indent=2)
    chart = _safe_script_json(_build_diff_chart_entries(regressions, reductions))
    flash = int(_as_number(diff_payload.get("flash_delta_bytes")))
    ram = int(_as_number(diff_payload.get("ram_delta_bytes")))
    status_text = html.escape(str(diff_payload.get("status", "unknown")))
    regression_rows = _render_diff_table_rows(regressions)
    reduction_rows = _render_diff_table_rows(reductions)
    strip = _render_region_delta_strip(regions)
    card = _render_comparison_card(_as_mapping(diff_payload.get("current_build")),
                                   _as_mapping(diff_payload.get("baseline_build")))
    flash_class, ram_class = _delta_class(flash), _delta_class(ram)
    flash_text, ram_text = signed_bytes(flash), signed_bytes(ram)
    raw_status = diff_payload.get("status")
    status_class = "ok" if (str(raw_status) if raw_status else "").lower() == "ok" else "warn"
    escaped = [html.escape(text) for text in (regions_json, sections_json, symbols_json, components_json,
                                              regressions_json, reductions_json)]
    values = {
        2: status_class, 4: status_text, 8: flash_text, 10: ram_text, 12: card, 14: flash_class,
        16: flash_text, 18: ram_class, 20: ram_text, 22: strip, 24: regression_rows, 26: reduction_rows,
        28: escaped[0], 30: escaped[1], 32: escaped[2], 34: escaped[3], 36: escaped[4], 38: escaped[5],
        40: chart,
    }
    parts = [first_piece()]
    for index in range(2, 41):
        parts.append(PIECES[index] if index in PIECES else values[index])
    parts.append(last_piece())
    assert len(parts) == 41
    return "".join(parts)
