#!/usr/bin/env bash
# Sets up .venv with the package and runs the example: a sample firmware build turned into the
# visualization contract, a diff report page and a console summary, written to out/.
cd "$(dirname "$0")/.."
case ${1:-} in
    -h|--help)
        cat <<'TEXT'
usage: scripts/run-example.sh [OPTION...]

Sets up the virtual environment .venv (Python 3.12 with the build and test tools), builds the
package as `pip install .` does and installs it there, then runs examples/firmware_report.py,
which turns a sample firmware build into its visualization contract (out/contract.json) and
compares it with a baseline build, as an HTML report (out/diff_report.html) and a console summary.
The options are passed to the example.
TEXT
        if .venv/bin/python -c 'import korvane.diff.quellam' >/dev/null 2>&1; then
            echo
            .venv/bin/python examples/firmware_report.py --help
        else
            echo "Once .venv is made, '.venv/bin/python examples/firmware_report.py --help' lists them."
        fi
        exit 0 ;;
esac
source scripts/env.sh
make_venv .venv
install_package .venv build/example
.venv/bin/python examples/firmware_report.py --out out "$@"
