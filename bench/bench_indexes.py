"""Benchmark of the symbol and issue indexes of tessary (not a test).

For the sample models of 1k, 10k and 100k symbols it times `_symbols_by_section` and
`_issues_by_entity` and, as the yardstick, plain Python loops that read the same attributes
(symbol objects cannot be rebuilt with marshal): one that only reads them, and one that builds the
same index the way host code would (the plain-Python model of the tests). It then checks that 1,000 calls
leave the Python allocations flat.

    .venv/bin/python bench/bench_indexes.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "analysis"))

from contract_model import issues_by_entity as host_issue_index  # noqa: E402
from contract_model import symbols_by_section as host_symbol_index  # noqa: E402
from timing import allocation_growth, best_time, size_arguments  # noqa: E402
from korvane.analysis.tessary import _issues_by_entity, _symbols_by_section  # noqa: E402
from sample_firmware import sample_build  # noqa: E402


def read_symbol_attributes(symbols):
    for s in symbols:
        key = (s.section_name or "").strip()
        if key:
            s.size, s.address, s.name  # noqa: B018


def read_issue_attributes(issues):
    for issue in issues:
        for entity in issue.affected_entities:
            if str(entity).strip():
                issue.id  # noqa: B018


def main() -> None:
    args = size_arguments()

    print(f"{'symbols':>8} {'function':<20} {'native ms':>9} {'read ms':>8} {'ratio':>6} "
          f"{'python ms':>9} {'speedup':>7} {'scaling':>8}")
    previous: dict[str, float] = {}
    for size in args.sizes:
        build = sample_build(size)
        symbols = build.model.symbols
        # The sample has a handful of issues; repeat them so that the issue index has work to do.
        issues = build.issues * max(1, size // 40)
        rows = [
            ("_symbols_by_section", lambda: _symbols_by_section(symbols),
             lambda: read_symbol_attributes(symbols), lambda: host_symbol_index(symbols)),
            ("_issues_by_entity", lambda: _issues_by_entity(issues),
             lambda: read_issue_attributes(issues), lambda: host_issue_index(issues)),
        ]
        for name, native, read, python in rows:
            assert native() == python()
            t_native, t_read, t_python = best_time(native), best_time(read), best_time(python)
            scaling = f"{t_native / previous[name]:.1f}x" if name in previous else ""
            previous[name] = t_native
            print(f"{size:>8} {name:<20} {t_native * 1e3:>9.2f} {t_read * 1e3:>8.2f} {t_native / t_read:>6.2f} "
                  f"{t_python * 1e3:>9.2f} {t_python / t_native:>6.1f}x {scaling:>8}")

    small = sample_build(1000)
    issues = small.issues * 25
    for name, fn in [("_symbols_by_section", lambda: _symbols_by_section(small.model.symbols)),
                     ("_issues_by_entity", lambda: _issues_by_entity(issues))]:
        growth = allocation_growth(fn, args.repeat_check)
        print(f"{name}: Python allocation growth over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
