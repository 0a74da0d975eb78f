"""Benchmark of render_diff_html (not a test).

For payloads of 1,000 ranked rows and 10,000 JSON detail rows, and 10x that, it prints the time per
page, the growth factor between the sizes (10x would be linear), the time of the same page with the
module's `json` and `html` replaced by pass-through wrappers (so every panel goes through the host's
json.dumps and html.escape), and the growth of Python allocations over repeated calls.

    .venv/bin/python bench/bench_page.py [--scale 1 10] [--repeat-check 200]
"""

from __future__ import annotations

import html
import json
import random
import types

from korvane.diff import quellam
from korvane.diff.quellam import render_diff_html
from timing import allocation_growth, bench_parser, best_time


def payload(ranked_rows: int, detail_rows: int, seed: int = 5) -> dict:
    rng = random.Random(seed)

    def ranked(sign: int) -> list[dict]:
        rows = [{"kind": rng.choice(["symbol", "section", "region"]), "name": f"fn_{i}_<{rng.random():.3f}>",
                 "delta": sign * rng.randint(1, 50_000), "delta_pct": round(rng.uniform(0, 40), 2),
                 "status": rng.choice(["changed", "added", "removed"])} for i in range(ranked_rows // 2)]
        return sorted(rows, key=lambda r: -abs(r["delta"]))

    def details(prefix: str, count: int) -> list[dict]:
        return [{"name": f"{prefix}_{i}", "kind": "symbol", "current": rng.randint(0, 1 << 20),
                 "baseline": rng.randint(0, 1 << 20), "delta": rng.uniform(-5000, 5000),
                 "delta_pct": None if i % 7 == 0 else rng.uniform(-100, 100), "status": "changed",
                 "object": f"lib/{prefix}/file_{i % 97}.o \u00b5 & \"quoted\""} for i in range(count)]

    third = detail_rows // 3
    return {
        "status": "ok", "flash_delta_bytes": 4521, "ram_delta_bytes": -1280,
        "top_regressions": ranked(1), "top_reductions": ranked(-1),
        "regions": [{"kind": "region", "name": f"R{i}", "delta": rng.randint(-9000, 9000),
                     "current": rng.randint(1, 1 << 20), "baseline": rng.randint(1, 1 << 20)} for i in range(24)],
        "sections": details("sec", third), "symbols": details("sym", detail_rows - 2 * third),
        "components": details("comp", third),
        "current_build": {"path": "build/fw/app.elf", "target_name": "app", "total_flash": 650_000},
        "baseline_build": {"path": "ci/app.elf", "target_name": "app", "total_flash": 645_479},
    }


def through_host(fn):
    """Runs fn with the module's json and html replaced by wrappers around the host's functions."""
    saved = quellam.json, quellam.html
    quellam.json = types.SimpleNamespace(dumps=lambda v, **kw: json.dumps(v, **kw))
    quellam.html = types.SimpleNamespace(escape=lambda s, quote=True: html.escape(s, quote))
    try:
        return fn()
    finally:
        quellam.json, quellam.html = saved


def main() -> None:
    parser = bench_parser()
    parser.add_argument("--scale", type=int, nargs="+", default=[1, 10], help="payload sizes, in multiples of the base payload")
    parser.add_argument("--repeat-check", type=int, default=200, help="calls for the allocation check")
    args = parser.parse_args()

    print(f"{'ranked':>7} {'details':>8} {'page MB':>8} {'ms/page':>9} {'growth':>7} {'host ms':>9} {'host/page':>9}")
    previous = None
    for scale in args.scale:
        data = payload(1000 * scale, 10_000 * scale)
        page = render_diff_html(data)
        assert through_host(lambda: render_diff_html(data)) == page
        t = best_time(lambda: render_diff_html(data))
        h = through_host(lambda: best_time(lambda: render_diff_html(data), min_runs=2))
        growth = "" if previous is None else f"{t / previous:.1f}x"
        previous = t
        print(f"{1000 * scale:>7} {10_000 * scale:>8} {len(page) / 1e6:>8.1f} {t * 1e3:>9.2f} {growth:>7} "
              f"{h * 1e3:>9.1f} {h / t:>9.1f}")

    small = payload(100, 300)
    growth = allocation_growth(lambda: render_diff_html(small), args.repeat_check)
    print(f"Python allocation growth over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
