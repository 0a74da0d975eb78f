"""Benchmark of build_visualization_contract (not a test).

For generated models of 1k, 10k and 100k symbols it prints the time per call and its ratio to
rebuilding the same result tree with marshal (the cost of merely creating those objects), and the
growth of Python allocations over repeated calls.

    .venv/bin/python bench/bench_contract.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import marshal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from korvane.analysis.tessary import build_visualization_contract  # noqa: E402
from sample_firmware import sample_build  # noqa: E402
from timing import allocation_growth, best_time, size_arguments  # noqa: E402

FEATURES = {"sankey_enabled": True, "relationship_graph_enabled": True}


def marshal_rebuild_time(value) -> float:
    data = marshal.dumps(value)
    return best_time(lambda: marshal.loads(data))


def main() -> None:
    args = size_arguments()

    previous = None
    print(f"{'symbols':>8} {'sections':>8} {'regions':>7} {'ms/call':>9} {'marshal ms':>10} {'ratio':>6} {'scaling':>8}")
    for size in args.sizes:
        build = sample_build(size)
        kwargs = build.contract_kwargs(FEATURES)
        call = lambda: build_visualization_contract(build.model, **kwargs)  # noqa: E731
        contract = call()
        t = best_time(call)
        m = marshal_rebuild_time(contract)
        scaling = "" if previous is None else f"{t / previous:.1f}x"
        previous = t
        print(f"{size:>8} {len(build.model.sections):>8} {len(build.model.memory_regions):>7} "
              f"{t * 1e3:>9.2f} {m * 1e3:>10.2f} {t / m:>6.2f} {scaling:>8}")

    small = sample_build(300)
    kwargs = small.contract_kwargs(FEATURES)
    growth = allocation_growth(lambda: build_visualization_contract(small.model, **kwargs), args.repeat_check)
    print(f"Python allocation growth over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
