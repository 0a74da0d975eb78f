"""Timing and allocation helpers shared by the benchmarks."""

from __future__ import annotations

import argparse
import gc
import sys
import time
import tracemalloc


def bench_parser() -> argparse.ArgumentParser:
    """A benchmark's command line, whose help starts with the benchmark's docstring."""
    return argparse.ArgumentParser(description=sys.modules["__main__"].__doc__,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def size_arguments(extra=None) -> argparse.Namespace:
    """The command line of a benchmark over model sizes: --sizes and --repeat-check (and whatever
    `extra(parser)` adds)."""
    parser = bench_parser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000],
                        help="sizes of the generated inputs")
    parser.add_argument("--repeat-check", type=int, default=1000, help="calls for the allocation check")
    if extra is not None:
        extra(parser)
    return parser.parse_args()


def best_time(fn, min_seconds: float = 0.5, min_runs: int = 3, clock=time.perf_counter) -> float:
    """The fastest of repeated calls of `fn`, in seconds of `clock` (wall time by default; the
    thread's CPU time, time.thread_time, is steadier on a busy machine)."""
    times = []
    start = time.perf_counter()
    while len(times) < min_runs or time.perf_counter() - start < min_seconds:
        t0 = clock()
        fn()
        times.append(clock() - t0)
    return min(times)


def allocation_growth(fn, repeats: int) -> int:
    """Bytes of Python allocations still held after `repeats` more calls of `fn` than before."""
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
