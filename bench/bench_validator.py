"""Benchmark of the configuration validator (not a test).

For a realistic configuration (every section filled, 50 groups, 50 partition limits) it prints the
time per call of validate_config_dict (which includes building the typed configuration in Python),
of the six content validators alone on a prebuilt typed configuration, and of a configuration with
a hundred problems; then the growth of Python allocations over repeated calls.

    .venv/bin/python bench/bench_validator.py [--groups 50] [--partitions 50] [--repeat-check 10000]
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

from timing import allocation_growth, bench_parser, best_time  # noqa: E402
from korvane.config import validator  # noqa: E402
from sample_config import sample_config  # noqa: E402

CONTENT_VALIDATORS = [
    validator._validate_inputs_presence,
    validator._validate_budgets,
    validator._validate_policies,
    validator._validate_groups,
    validator._validate_local_only_paths,
    validator._validate_telemetry,
]


def per_call(fn, batch: int = 20) -> float:
    # The best of many short batches: the machine may be shared.
    def run():
        for _ in range(batch):
            fn()

    return best_time(run, min_seconds=1.0, min_runs=100) / batch


def main() -> None:
    parser = bench_parser()
    parser.add_argument("--groups", type=int, default=50, help="component groups of the configuration")
    parser.add_argument("--partitions", type=int, default=50, help="partition limits of the configuration")
    parser.add_argument("--repeat-check", type=int, default=10000, help="calls for the allocation check")
    args = parser.parse_args()

    data = sample_config(groups=args.groups, partitions=args.partitions)
    assert validator.validate_config_dict(data) == []
    config = validator.KorvaneConfig.from_dict(data)

    def content_only():
        for check in CONTENT_VALIDATORS:
            check(config)

    broken = sample_config(groups=args.groups, partitions=args.partitions)
    broken["groups"] = {name: [] for name in broken["groups"]}
    broken["policies"]["partition_max_bytes"] = {name: 0 for name in broken["policies"]["partition_max_bytes"]}
    problems = len(validator.validate_config_dict(broken))

    cases = [
        ("validate_config_dict, valid", lambda: validator.validate_config_dict(data)),
        ("KorvaneConfig.from_dict alone", lambda: validator.KorvaneConfig.from_dict(data)),
        ("six content validators", content_only),
        (f"validate_config_dict, {problems} issues", lambda: validator.validate_config_dict(broken)),
    ]
    print(f"configuration: {args.groups} groups, {args.partitions} partition limits")
    for label, fn in cases:
        print(f"{label:<36} {per_call(fn) * 1e6:>9.1f} us/call")
    for label, fn in cases[:1] + cases[2:]:
        growth = allocation_growth(fn, args.repeat_check)
        print(f"allocation growth, {label:<36} over {args.repeat_check} calls: {growth} bytes")


if __name__ == "__main__":
    main()
