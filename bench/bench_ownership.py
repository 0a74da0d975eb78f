"""Benchmark of the ownership views and the diff view of tessary (not a test).

For the sample models of 1k, 10k and 100k symbols it times `_build_ownership_views` and, as
yardsticks, the marshal rebuild of its result (the cost of merely creating those objects), a plain
Python loop that only reads the symbol attributes the views read, and the plain-Python model of
the views from the tests. `_build_diff_view` is timed on one region per 100 symbols against the
marshal rebuild of its result. It then checks that 1,000 calls leave the Python allocations flat.

    .venv/bin/python bench/bench_ownership.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "analysis"))

from bench_contract import marshal_rebuild_time  # noqa: E402
from korvane.analysis import tessary  # noqa: E402
from ownership_model import diff_view, ownership_views  # noqa: E402
from sample_firmware import sample_build, section_maps  # noqa: E402
from timing import allocation_growth, best_time, size_arguments  # noqa: E402


def read_symbol_attributes(symbols):
    for s in symbols:
        if max(s.size, 0) > 0:
            (s.object_file or s.archive or s.compilation_unit or s.source_file or "unknown_object").strip()
            (s.section_name or "").strip()
            s.demangled_name or s.name, s.archive, s.source_file  # noqa: B018


def region_payload(build):
    """The sample comparison with one region per 100 symbols."""
    regressions = dict(build.regressions)
    regressions["regions"] = {
        f"REGION_{i:05d}": {"current": (i % 97) / 100, "baseline": (i % 89) / 100, "delta": ((i % 97) - (i % 89)) / 100}
        for i in range(len(build.model.symbols) // 100)}
    return regressions


def main() -> None:
    args = size_arguments()

    print(f"{'symbols':>8} {'function':<22} {'native ms':>9} {'marshal ms':>10} {'ratio':>6} {'read ms':>8} "
          f"{'python ms':>9} {'speedup':>7} {'scaling':>8}")
    previous: dict[str, float] = {}
    small = None
    for size in args.sizes:
        build = sample_build(size)
        section_map, section_to_region = section_maps(build.model)
        maps = {"section_map": section_map, "section_to_region": section_to_region}
        symbols, components = build.model.symbols, build.components
        regressions = region_payload(build)
        rows = [
            ("_build_ownership_views",
             lambda: tessary._build_ownership_views(symbols=symbols, components=components, **maps),
             lambda: read_symbol_attributes(symbols), lambda: ownership_views(symbols, components=components, **maps)),
            ("_build_diff_view", lambda: tessary._build_diff_view(regressions), None,
             lambda: diff_view(regressions)),
        ]
        if small is None:
            small = rows
        for name, native, read, python in rows:
            result = native()
            assert result == python()
            t_native, t_marshal, t_python = best_time(native), marshal_rebuild_time(result), best_time(python)
            read_text = f"{best_time(read) * 1e3:>8.2f}" if read else f"{'':>8}"
            scaling = f"{t_native / previous[name]:.1f}x" if name in previous else ""
            previous[name] = t_native
            print(f"{size:>8} {name:<22} {t_native * 1e3:>9.2f} {t_marshal * 1e3:>10.3f} {t_native / t_marshal:>6.2f} "
                  f"{read_text} {t_python * 1e3:>9.2f} {t_python / t_native:>6.1f}x {scaling:>8}")

    for name, native, _, _ in small:
        growth = allocation_growth(native, args.repeat_check)
        print(f"{name}: Python allocation growth over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
