"""Benchmark of the ownership views and the diff view of tessary (not a test).

For sample models of 1k, 10k and 100k symbols it prints the time per call of
`_build_ownership_views` and of `_build_diff_view` (on one region per 100 symbols), the ratio to rebuilding each result with marshal
(the cost of merely creating those objects), the scaling from one size to the next, and the
growth of Python allocations over repeated calls.

    python bench/bench_ownership.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from bench_contract import allocation_growth, best_time, marshal_rebuild_time  # noqa: E402
from korvane.analysis import tessary  # noqa: E402
from sample_firmware import sample_build, section_maps  # noqa: E402


def calls(build):
    section_map, section_to_region = section_maps(build.model)

    def ownership():
        return tessary._build_ownership_views(symbols=build.model.symbols, section_map=section_map,
                                              section_to_region=section_to_region, components=build.components)

    # The sample comparison has three regions; the diff view is timed on one region per 100 symbols.
    regressions = dict(build.regressions)
    regressions["regions"] = {
        f"REGION_{i:05d}": {"current": (i % 97) / 100, "baseline": (i % 89) / 100, "delta": ((i % 97) - (i % 89)) / 100}
        for i in range(len(build.model.symbols) // 100)}

    def diff():
        return tessary._build_diff_view(regressions)

    return {"ownership": ownership, "diff": diff}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--repeat-check", type=int, default=1000, help="calls for the allocation check")
    args = parser.parse_args()

    builds = {size: sample_build(size) for size in args.sizes}
    for name in ("ownership", "diff"):
        print(f"{name}:")
        print(f"{'symbols':>8} {'ms/call':>9} {'marshal ms':>10} {'ratio':>6} {'scaling':>8}")
        previous = None
        for size, build in builds.items():
            call = calls(build)[name]
            t = best_time(call)
            m = marshal_rebuild_time(call())
            scaling = "" if previous is None else f"{t / previous:.1f}x"
            previous = t
            print(f"{size:>8} {t * 1e3:>9.3f} {m * 1e3:>10.3f} {t / m:>6.2f} {scaling:>8}")

    small = calls(sample_build(300))
    for name, call in small.items():
        growth = allocation_growth(call, args.repeat_check)
        print(f"{name}: Python allocation growth over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
