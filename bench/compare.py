"""Side-by-side benchmark of two builds of the package (not a test).

Runs the same calls, on the same generated inputs, in two virtual environments: BASE (for example
`.venv-base` made by `scripts/dev-install.sh base` in a checkout of an earlier commit) and NEW (this
checkout's `.venv` by default). Each environment runs in its own worker process, the two taking
turns for several rounds; the best time of each is kept. Prints the times, the speed-up of NEW over
BASE, the contract's time against a marshal rebuild of its result and its growth from 10k to 100k
symbols, and whether the two builds returned the same results (a digest of each result's repr, which
tells key order and number types apart).

    .venv/bin/python bench/compare.py BASE_VENV [--new NEW_VENV] [--rounds 3] [--min-seconds 1] [--only NAME ...]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent

CASES = [
    "contract_views_off_10k", "contract_views_on_10k",
    "contract_views_off_100k", "contract_views_on_100k",
    "rank_top_regressions_100k", "render_diff_html_1k_10k",
]

# name, how it is computed, goal, whether the goal is a lower bound
GOALS = [
    ("contract views off 100k: speed-up", "speedup:contract_views_off_100k", 2.5, True),
    ("contract views on 100k: speed-up", "speedup:contract_views_on_100k", 2.5, True),
    ("contract views off 100k: x marshal", "marshal:contract_views_off_100k", 5.0, False),
    ("contract views on 100k: x marshal", "marshal:contract_views_on_100k", 5.0, False),
    ("contract views off 10k: speed-up", "speedup:contract_views_off_10k", 2.0, True),
    ("contract views on 10k: speed-up", "speedup:contract_views_on_10k", 2.0, True),
    ("contract views off 10k to 100k", "growth:contract_views_off", 11.0, False),
    ("contract views on 10k to 100k", "growth:contract_views_on", 11.0, False),
    ("rank_top_regressions 100k: speed-up", "speedup:rank_top_regressions_100k", 4.0, True),
    ("render_diff_html 1k+10k: speed-up", "speedup:render_diff_html_1k_10k", 3.0, True),
]


# ---------------------------------------------------------------------------------------------
# Worker: runs inside one environment and prints {case: [seconds, marshal seconds or null, digest]}.

def worker(cases: list[str], min_seconds: float) -> None:
    import hashlib
    import marshal
    import time

    sys.path[:0] = [str(ROOT / "examples"), str(BENCH)]
    from timing import best_time

    def timed(fn):
        return best_time(fn, min_seconds=min_seconds, clock=time.thread_time)

    def digest(value) -> str:
        return hashlib.sha256(repr(value).encode()).hexdigest()[:16]

    def contract(size: int, views: bool):
        from korvane.analysis.tessary import build_visualization_contract
        from sample_firmware import sample_build

        build = sample_build(size)
        features = {"sankey_enabled": views, "relationship_graph_enabled": views}
        kwargs = build.contract_kwargs(features)
        call = lambda: build_visualization_contract(build.model, **kwargs)  # noqa: E731
        result = call()
        data = marshal.dumps(result)
        return timed(call), timed(lambda: marshal.loads(data)), digest(result)

    def ranking(size: int):
        from bench_diff import make_entries
        from korvane.diff.quellam import rank_top_regressions

        entries = make_entries(size)
        call = lambda: rank_top_regressions(entries, limit=10)  # noqa: E731
        return timed(call), None, digest(call())

    def page(ranked: int, details: int):
        from bench_page import payload
        from korvane.diff.quellam import render_diff_html

        data = payload(ranked, details)
        call = lambda: render_diff_html(data)  # noqa: E731
        return timed(call), None, digest(call())

    runners = {
        "contract_views_off_10k": lambda: contract(10_000, False),
        "contract_views_on_10k": lambda: contract(10_000, True),
        "contract_views_off_100k": lambda: contract(100_000, False),
        "contract_views_on_100k": lambda: contract(100_000, True),
        "rank_top_regressions_100k": lambda: ranking(100_000),
        "render_diff_html_1k_10k": lambda: page(1_000, 10_000),
    }
    print(json.dumps({case: runners[case]() for case in cases}))


# ---------------------------------------------------------------------------------------------
# Driver.

def run_worker(venv: Path, cases: list[str], min_seconds: float) -> dict:
    python = venv / "bin" / "python"
    out = subprocess.run([str(python), str(Path(__file__).resolve()), "--worker", "--min-seconds", str(min_seconds),
                          "--only", *cases], check=True, capture_output=True, text=True, cwd=str(ROOT))
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base", nargs="?", type=Path, help="virtual environment of the earlier build")
    parser.add_argument("--new", type=Path, default=ROOT / ".venv", help="virtual environment of this build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--min-seconds", type=float, default=1.0)
    parser.add_argument("--only", nargs="+", choices=CASES, default=CASES)
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.only, args.min_seconds)
        return
    if args.base is None:
        parser.error("the base environment is required")

    best: dict[str, dict[str, list[float]]] = {"base": {}, "new": {}}
    digests: dict[str, set[tuple[str, str]]] = {case: set() for case in args.only}
    for _ in range(args.rounds):
        for label, venv in (("base", args.base), ("new", args.new)):
            for case, (seconds, marshal_seconds, digest) in run_worker(venv, args.only, args.min_seconds).items():
                digests[case].add((label, digest))
                kept = best[label].setdefault(case, [seconds, marshal_seconds])
                kept[0] = min(kept[0], seconds)
                if marshal_seconds is not None:
                    kept[1] = min(kept[1], marshal_seconds)

    print(f"{'case':<28} {'results':>9} {'base ms':>10} {'new ms':>10} {'speed-up':>9} {'marshal ms':>11} "
          f"{'new/marshal':>12}")
    for case in args.only:
        base_s, _ = best["base"][case]
        new_s, marshal_s = best["new"][case]
        results = "same" if len({digest for _, digest in digests[case]}) == 1 else "DIFFER"
        marshal_cells = f"{marshal_s * 1e3:>11.2f} {new_s / marshal_s:>12.2f}" if marshal_s else ""
        print(f"{case:<28} {results:>9} {base_s * 1e3:>10.2f} {new_s * 1e3:>10.2f} {base_s / new_s:>8.2f}x "
              f"{marshal_cells}")

    print()
    for title, how, goal, lower_bound in GOALS:
        kind, what = how.split(":")
        if kind == "growth":
            small, large = f"{what}_10k", f"{what}_100k"
            if small not in best["new"] or large not in best["new"]:
                continue
            value = best["new"][large][0] / best["new"][small][0]
        elif what not in best["new"]:
            continue
        elif kind == "speedup":
            value = best["base"][what][0] / best["new"][what][0]
        else:
            value = best["new"][what][0] / best["new"][what][1]
        met = value >= goal if lower_bound else value <= goal
        print(f"{title:<40} {value:>7.2f}x  goal {'>=' if lower_bound else '<='} {goal}x  {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
