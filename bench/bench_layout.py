"""Benchmark of the region layouts of tessary (not a test).

For the sample models of 1k, 10k and 100k symbols it builds every region layout the way the
contract entry point does (`_build_region_layout` once per memory region, with the indexes made
once beforehand), prints the time per model and its ratio to rebuilding the same layouts with
marshal (the cost of merely creating those objects), and, as a yardstick, the time of a plain
Python loop that only reads the symbol attributes the layouts read, section by section (the
sample's symbols of one section lie scattered in memory, so these reads dominate on large models).
It then checks that repeated calls leave the Python allocations flat.

    .venv/bin/python bench/bench_layout.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_contract import marshal_rebuild_time  # noqa: E402
from korvane.analysis import tessary  # noqa: E402
from sample_firmware import sample_build  # noqa: E402
from timing import allocation_growth, best_time, size_arguments  # noqa: E402


def layout_calls(build):
    """One zero-argument function that builds every region layout of the model, as the contract does."""
    model = build.model
    section_symbols = tessary._symbols_by_section(model.symbols)
    issues_by_entity = tessary._issues_by_entity(build.issues)
    deltas = tessary._section_baseline_deltas(build.regressions)
    jobs = []
    for region in sorted(model.memory_regions, key=lambda r: (r.start_address, r.end_address, r.name)):
        sections = [s for s in model.sections if (s.execution_region or "") == region.name]
        jobs.append(dict(region=region, sections=sections, section_symbols=section_symbols,
                         issues_by_entity=issues_by_entity, section_baseline_deltas=deltas,
                         stack_heap_hints=model.stack_heap_hints, usage=build.region_usage.get(region.name),
                         padding_bytes=build.padding_waste.by_region.get(region.name, 0)))
    layout = tessary._build_region_layout
    return lambda: [layout(**job) for job in jobs]


def attribute_reads(build):
    """A loop reading the symbol attributes the layouts read, in the same order of sections."""
    index = tessary._symbols_by_section(build.model.symbols)
    groups = [index.get(s.name, []) for s in build.model.sections]

    def read():
        for symbols in groups:
            for s in symbols:
                s.object_file, s.archive, s.source_file  # noqa: B018
            for s in symbols[:24]:
                s.demangled_name or s.name, s.size, s.address, s.object_file, s.archive, s.source_file  # noqa: B018
    return read


def main() -> None:
    args = size_arguments()

    previous = None
    print(f"{'symbols':>8} {'sections':>8} {'ranges':>7} {'ms/model':>9} {'marshal ms':>10} {'ratio':>6} "
          f"{'reads ms':>8} {'scaling':>8}")
    for size in args.sizes:
        build = sample_build(size)
        call = layout_calls(build)
        layouts = call()
        t, m, r = best_time(call), marshal_rebuild_time(layouts), best_time(attribute_reads(build))
        scaling = "" if previous is None else f"{t / previous:.1f}x"
        previous = t
        ranges = sum(len(layout["ranges"]) for layout in layouts)
        print(f"{size:>8} {len(build.model.sections):>8} {ranges:>7} {t * 1e3:>9.2f} {m * 1e3:>10.2f} "
              f"{t / m:>6.2f} {r * 1e3:>8.2f} {scaling:>8}")

    growth = allocation_growth(layout_calls(sample_build(1000)), args.repeat_check)
    print(f"Python allocation growth over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
