"""The main job: a sample firmware build turned into its visualization contract, its comparison with
the baseline build rendered as an HTML diff report and a console summary, and the project's
configuration checked, as a valid sample and as one with problems.

    .venv/bin/python examples/firmware_report.py --out out
"""

from __future__ import annotations

import argparse
import json
from pathlib import Path

from korvane.analysis.tessary import build_visualization_contract
from korvane.config.validator import ConfigValidationError, validate_config_dict, validate_or_raise
from korvane.diff.quellam import (
    added_large_symbols,
    rank_top_reductions,
    rank_top_regressions,
    render_diff_console_summary,
    render_diff_html,
)
from sample_config import sample_config
from sample_firmware import sample_build


def report_contract(contract: dict) -> None:
    print(f"Contract {contract['schema_version']}: {len(contract['regions'])} regions, "
          f"{sum(r['range_count'] for r in contract['regions'])} ranges, "
          f"{len(contract['ownership']['by_component'])} components, "
          f"{len(contract['policy_issue_index'])} indexed issues")
    for region in contract["regions"]:
        print(f"  {region['name']:<12} {region['used_bytes']:>9,} of {region['size_bytes']:>9,} B used "
              f"({region['utilization_ratio']:.1%}), {region['stats']['padding_bytes']:,} B padding")
    for issue in contract["policy_issue_index"].values():
        print(f"  {issue['id']} {issue['severity']:<7} {issue['title']}: {issue['description']}")


def report_configuration_checks() -> None:
    print("Configuration check")
    valid = sample_config(groups=4, partitions=4)
    issues = validate_config_dict(valid)
    print(f"  the sample configuration: {len(issues)} issues" if issues else "  the sample configuration: no issues")
    validate_or_raise(valid)  # returns None: nothing to raise

    # A section that names a configuration file instead of holding a table ends the check there...
    broken = sample_config(groups=4, partitions=4)
    broken["inputs"]["map"] = "\\\\buildserver\\fw\\sensor-node.map"
    broken["budgets"]["flash"]["app"] = 1.2
    broken["telemetry"] = {"enabled": True}
    policies = broken["policies"]
    policies["suppress_categories"] = ["padding", "warnings"]
    broken["policies"] = "config/policies.toml"
    print("  with policies = \"config/policies.toml\" (a file name where a table belongs):")
    for issue in validate_config_dict(broken):
        print(f"    {issue.render()}")

    # ...and once the table is in place, every other problem shows.
    broken["policies"] = policies
    print("  with the policies table in place:")
    for issue in validate_config_dict(broken):
        print(f"    {issue.render()}")
    try:
        validate_or_raise(broken)
    except ConfigValidationError as error:
        print(f"  validate_or_raise raises ConfigValidationError with {len(error.issues)} issues: {error}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=Path("out"), help="folder for the written files")
    parser.add_argument("--symbols", type=int, default=3000, help="symbols in the sample build")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)

    build = sample_build(args.symbols)
    features = {"sankey_enabled": True, "relationship_graph_enabled": True}
    contract = build_visualization_contract(build.model, **build.contract_kwargs(features))
    contract_path = args.out / "contract.json"
    contract_path.write_text(json.dumps(contract, indent=2, default=str))
    report_contract(contract)
    print()

    entries = build.diff_entries()
    payload = build.diff_payload(rank_top_regressions(entries), rank_top_reductions(entries))
    html_path = args.out / "diff_report.html"
    html_path.write_text(render_diff_html(payload), encoding="utf-8")
    print(render_diff_console_summary(payload, output_paths={"json": str(contract_path), "html": str(html_path)}))
    for large in added_large_symbols(entries):
        print(f"Added large symbol: {large['name']} ({large['size']:,} B)")
    print()

    report_configuration_checks()


if __name__ == "__main__":
    main()
