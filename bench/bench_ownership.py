"""Benchmark of the ownership views and the diff view of tessary (not a test).

For sample models of 1k, 10k and 100k symbols it prints the time per call of
`_build_ownership_views` and `_build_diff_view`, the ratio to rebuilding each result with marshal
(the cost of merely creating those objects), the scaling from one size to the next, and the
growth of Python allocations over repeated calls.

    python bench/bench_ownership.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import argparse
import gc
import marshal
import sys
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from korvane.analysis import tessary  # noqa: E402
from sample_firmware import sample_build  # noqa: E402


def best_time(fn, min_seconds: float = 0.5, min_runs: int = 3) -> float:
    times = []
    start = time.perf_counter()
    while len(times) < min_runs or time.perf_counter() - start < min_seconds:
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def marshal_rebuild_time(value) -> float:
    data = marshal.dumps(value)
    return best_time(lambda: marshal.loads(data))


def allocation_growth(fn, repeats: int) -> int:
    fn()
    gc.collect()
    tracemalloc.start()
    fn()
    gc.collect()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(repeats):
        fn()
    gc.collect()
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return after - before


def section_maps(model):
    """section_map and section_to_region as the contract entry point builds them."""
    section_map = {}
    for section in model.sections:
        section_map[section.name] = section
    section_to_region = {}
    for section in model.sections:
        if section.name.strip():
            section_to_region[section.name] = (section.execution_region or "").strip()
    return section_map, section_to_region


def calls(build):
    section_map, section_to_region = section_maps(build.model)

    def ownership():
        return tessary._build_ownership_views(symbols=build.model.symbols, section_map=section_map,
                                              section_to_region=section_to_region, components=build.components)

    def diff():
        return tessary._build_diff_view(build.regressions)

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
