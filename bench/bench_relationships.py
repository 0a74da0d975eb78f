"""Benchmark of the relationship views (not a test).

For the sample models of 1k, 10k and 100k symbols it times `_build_relationship_views` with both
switches on, against rebuilding its result with marshal (the cost of merely creating those
objects) and against a bare read of the symbol attributes the two views need (a floor that no
implementation reading every symbol can pass), then prints the growth of Python allocations over
repeated calls.

    .venv/bin/python bench/bench_relationships.py [--sizes 1000 10000 100000] [--repeat-check 1000]
"""

from __future__ import annotations

import marshal
from collections import deque
import sys
from operator import attrgetter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from korvane.analysis import tessary  # noqa: E402
from sample_firmware import sample_build  # noqa: E402
from timing import allocation_growth, best_time, size_arguments  # noqa: E402

FLAGS = {"sankey_enabled": True, "relationship_graph_enabled": True}
# The attributes the two views read of every symbol (the sankey view: size, section_name; the
# graph view: size, the object attributes up to the first truthy one, section_name).
SANKEY_READ = attrgetter("size", "section_name")
GRAPH_READ = attrgetter("size", "object_file", "archive", "section_name")


def section_maps(model):
    """The section map and section-to-region map, as build_visualization_contract builds them."""
    section_map = {}
    for section in model.sections:
        section_map[section.name] = section
    section_to_region = {}
    for section in model.sections:
        if section.name.strip():
            section_to_region[section.name] = (section.execution_region or "").strip()
    return section_map, section_to_region


def views_call(build):
    section_map, section_to_region = section_maps(build.model)
    return lambda: tessary._build_relationship_views(  # noqa: E731
        model=build.model, section_map=section_map, section_to_region=section_to_region,
        components=build.components, feature_flags=FLAGS)


def attribute_floor(build):
    symbols = build.model.symbols
    return lambda: (deque(map(SANKEY_READ, symbols), maxlen=0), deque(map(GRAPH_READ, symbols), maxlen=0))  # noqa: E731


def main() -> None:
    args = size_arguments()

    previous = None
    print(f"{'symbols':>8} {'ms/call':>9} {'marshal ms':>10} {'ratio':>6} {'attr-read ms':>12} {'scaling':>8}")
    for size in args.sizes:
        build = sample_build(size)
        call = views_call(build)
        result = call()
        t = best_time(call)
        data = marshal.dumps(result)
        m = best_time(lambda: marshal.loads(data))
        floor = best_time(attribute_floor(build))
        scaling = "" if previous is None else f"{t / previous:.1f}x"
        previous = t
        print(f"{size:>8} {t * 1e3:>9.2f} {m * 1e3:>10.3f} {t / m:>6.1f} {floor * 1e3:>12.2f} {scaling:>8}")

    for size in (300, 3000):
        growth = allocation_growth(views_call(sample_build(size)), args.repeat_check)
        print(f"Python allocation growth over {args.repeat_check} calls ({size} symbols): {growth} bytes")


if __name__ == "__main__":
    main()
