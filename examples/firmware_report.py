"""The main job: a sample firmware build turned into its visualization contract, and its comparison
with a baseline build rendered as an HTML diff report and a console summary.

    .venv/bin/python examples/firmware_report.py --out out
"""

from __future__ import annotations

import argparse
import json
from pathlib import Path

from korvane.analysis.tessary import build_visualization_contract
from korvane.diff.quellam import (
    added_large_symbols,
    rank_top_reductions,
    rank_top_regressions,
    render_diff_console_summary,
    render_diff_html,
)
from sample_firmware import sample_build, sample_diff_entries, sample_diff_payload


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

    entries = sample_diff_entries()
    payload = sample_diff_payload(rank_top_regressions(entries), rank_top_reductions(entries))
    html_path = args.out / "diff_report.html"
    html_path.write_text(render_diff_html(payload), encoding="utf-8")

    print(f"Contract {contract['schema_version']}: {len(contract['regions'])} regions, "
          f"{sum(r['range_count'] for r in contract['regions'])} ranges, "
          f"{len(contract['ownership']['by_component'])} components, "
          f"{len(contract['policy_issue_index'])} indexed issues")
    for large in added_large_symbols(entries):
        print(f"Added large symbol: {large['name']} ({large['size']} B)")
    print()
    print(render_diff_console_summary(payload, output_paths={"json": str(contract_path), "html": str(html_path)}))


if __name__ == "__main__":
    main()
