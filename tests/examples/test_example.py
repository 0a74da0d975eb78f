"""The main job, run as a user runs it: what it prints agrees with the files it writes."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "firmware_report.py"


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    out = tmp_path_factory.mktemp("out")
    done = subprocess.run([sys.executable, str(EXAMPLE), "--out", str(out)], capture_output=True, text=True,
                          check=True)
    return done.stdout.split("\n"), json.loads((out / "contract.json").read_text()), \
        (out / "diff_report.html").read_text(encoding="utf-8")


def test_the_printed_figures_are_the_contracts_and_the_pages(run):
    lines, contract, page = run
    for region in contract["regions"]:
        assert (f"  {region['name']:<12} {region['used_bytes']:>9,} of {region['size_bytes']:>9,} B used "
                f"({region['utilization_ratio']:.1%}), {region['stats']['padding_bytes']:,} B padding") in lines
    for issue in contract["policy_issue_index"].values():
        assert f"  {issue['id']} {issue['severity']:<7} {issue['title']}: {issue['description']}" in lines
    flash, ram = contract["diff"]["flash_delta_bytes"], contract["diff"]["ram_delta_bytes"]
    assert f"Flash delta: {flash} B" in lines and f"RAM delta: {ram} B" in lines
    assert f"Flash delta: {flash:+,} B" in page and f"RAM delta: {ram:+,} B" in page


def test_the_configuration_checks(run):
    lines = run[0]
    check = lines[lines.index("Configuration check"):]
    assert check[1] == "  the sample configuration: no issues"
    # A section of the wrong type is all the first check reports.
    assert check[2:5] == ['  with policies = "config/policies.toml" (a file name where a table belongs):',
                          "    policies: expected table", "  with the policies table in place:"]
    issues = [line.strip() for line in check[5:9]]
    assert [issue.split(": ")[0] for issue in issues] == [
        "budgets.flash.app", "policies.suppress_categories[1]", "inputs.map", "telemetry.endpoint"]
    assert check[9] == f"  validate_or_raise raises ConfigValidationError with 4 issues: {'; '.join(issues)}"
    assert check[10:] == [""]
