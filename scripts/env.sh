# Shared by the scripts: finds Python 3.12 and makes virtual environments with the package built.
# Source it from the repository root.

set -euo pipefail

find_python312() {
    if [ -n "${KORVANE_PYTHON:-}" ]; then echo "$KORVANE_PYTHON"; return; fi
    if command -v pyenv >/dev/null 2>&1 && [ -x "$(pyenv root)/versions/3.12.1/bin/python3.12" ]; then
        echo "$(pyenv root)/versions/3.12.1/bin/python3.12"; return
    fi
    if python3.12 -c 'import sys' >/dev/null 2>&1; then command -v python3.12; return; fi
    echo "Python 3.12 is required (pyenv version 3.12.1, or set KORVANE_PYTHON)" >&2
    return 1
}

# make_venv DIR: a virtual environment with the build and test tools.
make_venv() {
    local venv=$1
    if [ ! -x "$venv/bin/python" ]; then
        "$(find_python312)" -m venv "$venv"
    fi
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
    "$venv/bin/python" -m pip install -q --disable-pip-version-check \
        "scikit-build-core>=0.10" "pybind11>=3.0" "pytest>=8" "hypothesis>=6.100" "playwright>=1.40"
}

# install_package VENV BUILD_DIR [extra pip -C options...]: builds and installs korvane into VENV,
# keeping the CMake build in BUILD_DIR so that later builds are incremental.
install_package() {
    local venv=$1 build=$2
    shift 2
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        -Cbuild-dir="$build" "$@" .
}
