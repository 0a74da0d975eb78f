#!/usr/bin/env bash
# Development build: scripts/dev-install.sh NAME [--asan] builds into build/NAME and installs into
# .venv-NAME, so that several checkouts or builds can live side by side.
cd "$(dirname "$0")/.."
source scripts/env.sh
name=${1:?usage: scripts/dev-install.sh NAME [--asan]}
extra=()
[ "${2:-}" = "--asan" ] && extra=(-Ccmake.define.KORVANE_SANITIZE=ON)
[ -x ".venv-$name/bin/python" ] || make_venv ".venv-$name"
install_package ".venv-$name" "build/$name" "${extra[@]}"
