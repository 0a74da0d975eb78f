"""The stylesheet and the chart script as the page carries them."""

import re

import pytest

from korvane.diff.quellam import render_diff_html

PAGE = render_diff_html({})
STYLESHEET = PAGE.split("  <style>\n", 1)[1].split("\n  </style>", 1)[0]
SCRIPT = PAGE.split("</script>\n  <script>\n", 1)[1].split("\n  </script>", 1)[0]


def blocks(text):
    """Top-level (prelude, body) pairs of a stylesheet text without comments."""
    depth, start, prelude, found = 0, 0, "", []
    for i, c in enumerate(text):
        if c == "{":
            if depth == 0:
                prelude, start = " ".join(text[start:i].split()), i + 1
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                found.append((prelude, text[start:i]))
                start = i + 1
    return found


def rules(text):
    """(selector, {property: value}) in source order; rules inside @media get the query in front."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    found = []
    for prelude, body in blocks(text):
        if prelude.startswith("@media"):
            found += [(f"{prelude} {selector}", decls) for selector, decls in rules(body)]
            continue
        decls = {}
        for declaration in body.split(";"):
            if declaration.strip():
                prop, value = declaration.split(":", 1)
                decls[prop.strip()] = " ".join(value.split())
        found.append((prelude, decls))
    return found


RULES = rules(STYLESHEET)
BY_SELECTOR = dict(RULES)

TOKENS = [
    ("--bg", "#0f131a"), ("--bg-alt", "#141c27"), ("--panel", "#1a2635"), ("--panel-alt", "#223146"),
    ("--panel-soft", "#1e2d40"), ("--text", "#e8f0ff"), ("--muted", "#a7b6cc"), ("--text-dim", "#7f8faa"),
    ("--accent", "#4f8cff"), ("--accent-2", "#22c1ff"), ("--warning", "#f0b45a"), ("--error", "#ec6d86"),
    ("--ok", "#61c98f"), ("--line", "#35506e"), ("--line-strong", "#4b6a8d"),
    ("--shadow", "0 10px 28px rgba(0, 0, 0, 0.42)"),
    ("--font-sans", 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif'),
    ("--font-mono", '"Aptos Mono", "Consolas", "SF Mono", Menlo, Monaco, monospace'),
    ("--report-max-width", "clamp(900px, 92vw, 1600px)"),
]


def test_tokens_in_order_after_their_note():
    assert RULES[0] == (":root", dict(TOKENS)) and list(RULES[0][1]) == [name for name, _ in TOKENS]
    note = STYLESHEET.split(":root", 1)[0]
    assert "outputs/html_renderer" in note and note.strip().startswith("/*")


def test_rules_in_order():
    mix = "@media (max-width: 780px)"
    assert [selector for selector, _ in RULES] == [
        ":root", "*", "body", ".wrap",
        ".appbar", ".appbar-title", ".appbar-chip", ".appbar-chip.is-status-ok", ".appbar-chip.is-status-warn",
        ".header", ".header h1", ".header .subtitle",
        ".section", ".section-title", ".summary-note",
        ".badge-row", ".badge", ".badge.positive", ".badge.negative", ".badge.neutral",
        ".chart-wrap", ".chart-wrap h3", "canvas",
        "table", "th, td", "th", "td", "td.delta-pos", "td.delta-neg", "td.is-mono", ".kind-cell", ".status-cell",
        "details", "summary", "summary:hover", "pre",
        ".kv-diff-comparison", ".kv-diff-legend", ".kv-diff-legend-pill", ".kv-diff-legend-swatch",
        ".kv-diff-legend-pill--grew .kv-diff-legend-swatch", ".kv-diff-legend-pill--shrank .kv-diff-legend-swatch",
        ".kv-diff-columns", f"{mix} .kv-diff-columns", f"{mix} .kv-diff-arrow",
        ".kv-diff-column", ".kv-diff-column--current", ".kv-diff-column--baseline", ".kv-diff-column-role",
        ".kv-diff-column--current .kv-diff-column-role", ".kv-diff-column--baseline .kv-diff-column-role",
        ".kv-diff-column-file", ".kv-diff-meta", ".kv-diff-meta-row", ".kv-diff-meta-label", ".kv-diff-meta-value",
        ".kv-diff-arrow",
        ".kv-region-delta-list", ".kv-region-delta-row", ".kv-region-delta-name", ".kv-region-delta-rail",
        ".kv-region-delta-bar", ".kv-region-delta-bar--up", ".kv-region-delta-bar--down",
        ".kv-region-delta-bar--flat", ".kv-region-delta-value",
        '.kv-region-delta-row[data-direction="up"] .kv-region-delta-value',
        '.kv-region-delta-row[data-direction="down"] .kv-region-delta-value', ".kv-region-delta-context",
    ]


@pytest.mark.parametrize("selector, prop, value", [
    ("*", "box-sizing", "border-box"),
    ("body", "background", "radial-gradient(1100px 500px at 85% -10%, rgba(34, 193, 255, 0.14), transparent 60%), "
                           "radial-gradient(900px 420px at 10% 110%, rgba(79, 140, 255, 0.12), transparent 55%), "
                           "var(--bg)"),
    ("body", "-webkit-font-smoothing", "antialiased"),
    (".wrap", "padding", "24px 32px 48px"),
    (".appbar", "background", "linear-gradient(180deg, rgba(26, 38, 53, 0.85), rgba(26, 38, 53, 0.55))"),
    (".appbar", "position", "sticky"),
    (".appbar", "z-index", "10"),
    (".appbar", "backdrop-filter", "blur(8px)"),
    (".appbar-chip.is-status-warn", "border-color", "color-mix(in srgb, var(--warning) 55%, var(--line))"),
    (".header h1", "letter-spacing", "-0.01em"),
    (".section", "background", "linear-gradient(180deg, var(--panel), var(--panel-soft))"),
    (".section", "box-shadow", "var(--shadow)"),
    (".badge", "font-variant-numeric", "tabular-nums"),
    (".badge.positive", "background", "color-mix(in srgb, var(--ok) 10%, transparent)"),
    (".badge.negative", "color", "var(--error)"),
    (".chart-wrap", "background", "color-mix(in srgb, var(--panel-alt) 60%, transparent)"),
    ("canvas", "height", "280px"),
    ("th, td", "padding", "9px 8px"),
    ("td.delta-pos", "color", "var(--error)"),
    ("td.delta-neg", "font-weight", "700"),
    ("summary:hover", "color", "var(--text)"),
    ("pre", "background", "var(--bg-alt)"),
    (".kv-diff-comparison", "padding", "18px 22px"),
    (".kv-diff-legend", "gap", "10px 16px"),
    (".kv-diff-legend-pill--shrank .kv-diff-legend-swatch", "border-color",
     "color-mix(in srgb, var(--ok) 60%, var(--line))"),
    (".kv-diff-columns", "grid-template-columns", "1fr auto 1fr"),
    ("@media (max-width: 780px) .kv-diff-columns", "grid-template-columns", "1fr"),
    ("@media (max-width: 780px) .kv-diff-arrow", "justify-self", "center"),
    (".kv-diff-column--current", "border-left", "3px solid var(--error)"),
    (".kv-diff-meta-row", "grid-template-columns", "110px 1fr"),
    (".kv-region-delta-row", "grid-template-columns", "minmax(160px, 220px) 1fr minmax(120px, 160px)"),
    (".kv-region-delta-bar", "transition", "width 240ms cubic-bezier(0.4, 0, 0.2, 1)"),
    (".kv-region-delta-bar--up", "background",
     "linear-gradient(90deg, color-mix(in srgb, var(--error) 70%, transparent), var(--error))"),
    (".kv-region-delta-bar--flat", "background", "var(--text-dim)"),
    (".kv-region-delta-context", "grid-column", "1 / -1"),
])
def test_declarations(selector, prop, value):
    assert BY_SELECTOR[selector][prop] == value


def test_is_mono_is_styled_only_on_data_cells():
    assert [selector for selector, _ in RULES if "is-mono" in selector] == ["td.is-mono"]


def test_script_defines_its_functions_and_constants():
    for signature in ("function parseChartData()", "function setupCanvas(id, minHeight)", "function drawDiffChart()"):
        assert SCRIPT.count(signature) == 1
    for constant in ('"diff-impact-chart"', '"korvane-diff-chart-data"', "280", '"#35506e"', '"#e8f0ff"',
                     '"#61c98f"', '"#ec6d86"', '"#a7b6cc"', "__korvaneDiffResizeTimer", "80)",
                     '"13px system-ui, -apple-system, Segoe UI, Roboto, sans-serif"',
                     '"12px system-ui, -apple-system, Segoe UI, Roboto, sans-serif"',
                     '"No diff chart entries available."'):
        assert constant in SCRIPT


def test_neither_text_can_end_its_element_early():
    assert "</style" not in STYLESHEET.lower() and "</script" not in SCRIPT.lower()
    assert STYLESHEET.isascii() and SCRIPT.isascii()
