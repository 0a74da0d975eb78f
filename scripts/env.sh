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

# make_venv DIR: a virtual environment with the build and test tools. The build needs CMake 3.24 or
# newer and Ninja: when the machine has none that fits, they come from PyPI into the environment,
# as the build backend asks (the same it asks of an isolated `pip install .`).
make_venv() {
    local venv=$1
    if [ ! -x "$venv/bin/python" ]; then
        "$(find_python312)" -m venv "$venv"
    fi
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
    "$venv/bin/python" -m pip install -q --disable-pip-version-check \
        "scikit-build-core>=0.10" "pybind11>=3.0" "pytest>=8" "hypothesis>=6.100" "playwright>=1.40"
    local tools
    tools=$("$venv/bin/python" -c \
        'from scikit_build_core.build import get_requires_for_build_wheel as r; print(" ".join(r()))')
    if [ -n "$tools" ]; then
        # shellcheck disable=SC2086  # one requirement per word
        "$venv/bin/python" -m pip install -q --disable-pip-version-check $tools
    fi
}

# The options of the builds made for development (scripts/dev-install.sh) and for the sanitizer
# run: debug information, at the optimisation level of the installed build.
DEV_BUILD=(-Ccmake.build-type=RelWithDebInfo -Cinstall.strip=false)
SANITIZED_BUILD=("${DEV_BUILD[@]}" -Ccmake.define.KORVANE_SANITIZE=ON)
# A compiler warning ends the build: the test script's builds and the development builds.
WARNINGS_AS_ERRORS=(-Ccmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON)

# install_package VENV BUILD_DIR [pip -C options...]: builds and installs korvane into VENV,
# keeping the CMake build in BUILD_DIR so that later builds are incremental. Without options it
# is the build a user's `pip install .` makes.
install_package() {
    local venv=$1 build=$2
    shift 2
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        -Cbuild-dir="$build" "$@" .
}

# build_wheel VENV BUILD_DIR WHEEL_DIR [pip -C options...]: the wheel a user's `pip wheel .` makes,
# built with VENV's tools, written alone into WHEEL_DIR.
build_wheel() {
    local venv=$1 build=$2 wheels=$3
    shift 3
    rm -rf "$wheels"
    "$venv/bin/python" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps \
        -Cbuild-dir="$build" -w "$wheels" "$@" .
}
