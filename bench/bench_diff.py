"""Benchmark of the diff rankings and the console summary (not a test).

Prints, for generated DiffEntry lists of 1k, 10k and 100k entries, the time per call of each
ranking (the best CPU time of this thread), the growth factor from one size to the next beside the
n log n growth and the growth of the host's own sort of the same keys, and the time of the same
ranking written as plain Python for comparison; then the console summary of payloads with as many
ranked rows, and the pass over entries none of which is kept (no sort); then the growth of
Python allocations over repeated calls.

    .venv/bin/python bench/bench_diff.py [--sizes 1000 10000 100000] [--repeat-check 1000] [--min-seconds 1]
"""

from __future__ import annotations

import math
import random
import time

from korvane.diff import quellam
from korvane.diff.model import DiffEntry
from timing import allocation_growth, size_arguments
from timing import best_time as wall_time

MIN_SECONDS = 1.0
KINDS = ["symbol", "section", "region", "component"]


def make_entries(count: int, seed: int = 7, shrink_only: bool = False) -> list[DiffEntry]:
    rng = random.Random(seed)
    entries = []
    for i in range(count):
        kind = KINDS[rng.randrange(len(KINDS))] if i % 5 else "symbol"
        baseline = rng.randrange(0, 20_000)
        current = max(0, baseline + rng.randrange(-3_000, 3_000)) if i % 7 else 0
        status = "added" if baseline == 0 or i % 11 == 0 else "changed"
        delta = current - baseline if i % 3 else float(current - baseline)
        if shrink_only:
            delta = -abs(delta)
        entries.append(DiffEntry(kind, f"{kind}_{rng.randrange(count):06d}_{i}", current, baseline, delta,
                                 round(delta / (baseline or 1) * 100, 2), status))
    return entries


def make_payload(rows: int) -> dict:
    ranked = [{"kind": "symbol", "name": f"fn_{i}", "delta": rows - i, "delta_pct": 1.5, "status": "changed"}
              for i in range(rows)]
    return {"status": "ok", "current_schema_version": "1.2", "baseline_schema_version": "1.1",
            "flash_delta_bytes": 4521, "ram_delta_bytes": -1280.0, "top_regressions": ranked,
            "top_reductions": [dict(r, delta=-r["delta"]) for r in ranked]}


def plain_regressions(entries, limit=10):
    growth = [e for e in entries if float(e.delta) > 0]
    growth.sort(key=lambda e: (-float(e.delta), e.kind, e.name))
    return [{"kind": e.kind, "name": e.name, "delta": e.delta, "delta_pct": e.delta_pct, "status": e.status}
            for e in growth[:limit]]


def plain_reductions(entries, limit=10):
    shrink = [e for e in entries if float(e.delta) < 0]
    shrink.sort(key=lambda e: (float(e.delta), e.kind, e.name))
    return [{"kind": e.kind, "name": e.name, "delta": e.delta, "delta_pct": e.delta_pct, "status": e.status}
            for e in shrink[:limit]]


def plain_large_symbols(entries, min_size_bytes=1024):
    kept = [e for e in entries if e.kind == "symbol" and e.status == "added" and int(e.current) >= min_size_bytes]
    kept.sort(key=lambda e: (-int(e.current), e.name))
    return [{"name": e.name, "size": int(e.current), "min_size_bytes": min_size_bytes} for e in kept]


def best_time(fn):
    # CPU time of this thread: the machine may be shared with other work.
    return wall_time(fn, min_seconds=MIN_SECONDS, clock=time.thread_time)


def sort_keys(label: str, entries) -> list:
    if label == "rank_top_regressions":
        return [(-float(e.delta), e.kind, e.name) for e in entries if float(e.delta) > 0]
    if label == "rank_top_reductions":
        return [(float(e.delta), e.kind, e.name) for e in entries if float(e.delta) < 0]
    return [(-int(e.current), e.name) for e in entries
            if e.kind == "symbol" and e.status == "added" and int(e.current) >= 1024]


def main() -> None:
    args = size_arguments(lambda parser: parser.add_argument(
        "--min-seconds", type=float, default=1.0, help="time spent on each measurement"))
    global MIN_SECONDS
    MIN_SECONDS = args.min_seconds

    rankings = [
        ("rank_top_regressions", quellam.rank_top_regressions, plain_regressions),
        ("rank_top_reductions", quellam.rank_top_reductions, plain_reductions),
        ("added_large_symbols", quellam.added_large_symbols, plain_large_symbols),
    ]
    # "sort ms": the host's own sorted() of the precomputed keys alone, the part that grows faster
    # than the number of entries.
    print(f"{'function':<22} {'entries':>8} {'ms/call':>9} {'growth':>7} {'n log n':>8} {'sort ms':>8} "
          f"{'growth':>7} {'plain ms':>9}")
    for label, fn, plain in rankings:
        previous = None
        for size in args.sizes:
            entries = make_entries(size)
            assert fn(entries) == plain(entries)
            keys = sort_keys(label, entries)
            t = best_time(lambda: fn(entries))
            s = best_time(lambda: sorted(keys))
            p = best_time(lambda: plain(entries))
            growth = nlogn = sort_growth = ""
            if previous is not None:
                growth = f"{t / previous[1]:.1f}x"
                sort_growth = f"{s / previous[2]:.1f}x"
                nlogn = f"{size * math.log(size) / (previous[0] * math.log(previous[0])):.1f}x"
            previous = (size, t, s)
            print(f"{label:<22} {size:>8} {t * 1e3:>9.2f} {growth:>7} {nlogn:>8} {s * 1e3:>8.2f} {sort_growth:>7} "
                  f"{p * 1e3:>9.2f}")

    # The pass over the entries alone: no entry grows, so nothing is sorted.
    previous = None
    for size in args.sizes:
        entries = make_entries(size, shrink_only=True)
        t = best_time(lambda: quellam.rank_top_regressions(entries))
        growth = "" if previous is None else f"{t / previous:.1f}x"
        previous = t
        print(f"{'filter pass only':<22} {size:>8} {t * 1e3:>9.2f} {growth:>7}")

    previous = None
    for rows in args.sizes:
        payload = make_payload(rows)
        paths = {"json": "out/diff.json", "html": "out/diff.html", "csv": ""}
        t = best_time(lambda: quellam.render_diff_console_summary(payload, output_paths=paths))
        growth = "" if previous is None else f"{t / previous:.1f}x"
        previous = t
        print(f"{'console summary':<22} {rows:>8} {t * 1e6:>7.1f}us {growth:>7}")

    small = make_entries(2_000)
    payload = make_payload(50)
    paths = {"json": "out/diff.json", "html": "out/diff.html"}
    checks = [
        ("rank_top_regressions", lambda: quellam.rank_top_regressions(small, limit=None)),
        ("rank_top_reductions", lambda: quellam.rank_top_reductions(small, limit=-5)),
        ("added_large_symbols", lambda: quellam.added_large_symbols(small)),
        ("console summary", lambda: quellam.render_diff_console_summary(payload, output_paths=paths)),
        ("_as_mapping", lambda: [quellam._as_mapping(r) for r in payload["top_regressions"]]),
    ]
    for label, call in checks:
        growth = allocation_growth(call, args.repeat_check)
        print(f"allocation growth over {args.repeat_check} calls of {label}: {growth} bytes")


if __name__ == "__main__":
    main()
