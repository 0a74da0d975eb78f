"""Benchmark of the contract of a very large build (not a test).

Builds the contract of the sample model with 1,000,000 symbols (both relationship views on) and
prints the time of the call, its peak memory and the size of the result it returns:

- peak memory of the call: the peak of the host's traced allocations during the call above what
  was traced before it (tracemalloc), and the growth of the process's peak resident set (VmHWM,
  reset before the call where the system allows it, else the growth of ru_maxrss);
- size of the result: the traced allocations still held once the call has returned (what the
  result keeps alive), and the sum of sys.getsizeof over the distinct objects of the result tree
  that the call made (objects of the input it merely refers to are not counted);
- their ratio (the aim: a peak within 3 times the result).

The time is measured on a call without tracing; the traced figures come from a second call.

    .venv/bin/python bench/bench_scale.py [--symbols 1000000]
"""

from __future__ import annotations

import gc
import resource
import sys
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from korvane.analysis import tessary  # noqa: E402
from sample_firmware import sample_build  # noqa: E402
from timing import bench_parser  # noqa: E402

FEATURES = {"sankey_enabled": True, "relationship_graph_enabled": True}
MIB = 1024 * 1024


def status_kib(field: str) -> int | None:
    """A field of /proc/self/status in KiB, or None where there is no such file."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def reset_peak_rss() -> bool:
    """Resets VmHWM to the present resident set (Linux 4.0 and later)."""
    try:
        with open("/proc/self/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
        return True
    except OSError:
        return False


def max_rss_kib() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def input_ids(sample) -> set[int]:
    """The ids of every object reachable from the call's arguments."""
    seen: set[int] = set()
    stack = [sample.model, sample.region_usage, sample.padding_waste, sample.components, sample.issues,
             sample.regressions, FEATURES]
    while stack:
        obj = stack.pop()
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        stack.extend(gc.get_referents(obj))
    return seen


def made_size(result, inputs: set[int]) -> tuple[int, int]:
    """Bytes (sys.getsizeof) and count of the distinct objects of the result tree not in `inputs`."""
    seen: set[int] = set()
    total = count = 0
    stack = [result]
    while stack:
        obj = stack.pop()
        if id(obj) in seen or id(obj) in inputs:
            continue
        seen.add(id(obj))
        total += sys.getsizeof(obj)
        count += 1
        if isinstance(obj, dict):
            stack.extend(obj.keys())
            stack.extend(obj.values())
        elif isinstance(obj, (list, tuple)):
            stack.extend(obj)
    return total, count


def main() -> None:
    parser = bench_parser()
    parser.add_argument("--symbols", type=int, default=1_000_000, help="symbols of the sample build")
    args = parser.parse_args()

    t0 = time.perf_counter()
    sample = sample_build(args.symbols)
    kwargs = sample.contract_kwargs(FEATURES)
    print(f"model: {len(sample.model.symbols):,} symbols, {len(sample.model.sections):,} sections, "
          f"{len(sample.model.memory_regions)} regions (built in {time.perf_counter() - t0:.1f} s)")

    def call():
        return tessary.build_visualization_contract(sample.model, **kwargs)

    # Time and resident memory, without tracing.
    gc.collect()
    hwm_reset = reset_peak_rss()
    rss_before = status_kib("VmRSS")
    maxrss_before = max_rss_kib()
    t0 = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - t0
    rss_after = status_kib("VmRSS")
    if hwm_reset and rss_before is not None:
        rss_peak_growth = (status_kib("VmHWM") - rss_before) * 1024
        rss_note = "VmHWM"
    else:
        rss_peak_growth = (max_rss_kib() - maxrss_before) * 1024
        rss_note = "ru_maxrss (a lower bound: the peak before the call may hide it)"
    rss_result = (rss_after - rss_before) * 1024 if rss_before is not None else None
    del result
    gc.collect()

    # Traced allocations of a second call.
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    tracemalloc.reset_peak()
    result = call()
    current, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    traced_peak = peak - base
    traced_result = current - base
    tree_bytes, tree_objects = made_size(result, input_ids(sample))

    print(f"time of the call:             {elapsed:8.2f} s")
    print(f"traced peak during the call:  {traced_peak / MIB:8.1f} MiB")
    print(f"traced size of the result:    {traced_result / MIB:8.1f} MiB")
    print(f"getsizeof of the result tree: {tree_bytes / MIB:8.1f} MiB ({tree_objects:,} objects made by the call)")
    print(f"peak / result (traced):       {traced_peak / traced_result:8.2f}")
    print(f"peak RSS growth of the call:  {rss_peak_growth / MIB:8.1f} MiB ({rss_note})")
    if rss_result is not None:
        print(f"RSS held by the result:       {rss_result / MIB:8.1f} MiB")
        if rss_result > 0:
            print(f"peak RSS growth / result RSS: {rss_peak_growth / rss_result:8.2f}")


if __name__ == "__main__":
    main()
