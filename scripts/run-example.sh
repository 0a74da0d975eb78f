#!/usr/bin/env bash
# Sets up .venv with the package and runs the example: a sample firmware build turned into the
# visualization contract, a diff report page and a console summary, written to out/.
cd "$(dirname "$0")/.."
source scripts/env.sh
make_venv .venv
install_package .venv build/release
.venv/bin/python examples/firmware_report.py --out out "$@"
