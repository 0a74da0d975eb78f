#!/usr/bin/env bash
# Development build: builds into build/NAME and installs into .venv-NAME, so that several checkouts
# or builds can live side by side.
usage() {
    cat <<'TEXT'
usage: scripts/dev-install.sh NAME [--asan]

Builds the package into build/NAME and installs it into the virtual environment .venv-NAME, which
is made on the first run with the build and test tools. The build keeps debug information at the
optimisation level of the installed build, and a compiler warning ends it. With --asan the build
is instrumented with AddressSanitizer and UndefinedBehaviorSanitizer; scripts/test.sh shows how
to run the tests under it.
TEXT
}
name="" asan=0
for arg in "$@"; do
    case $arg in
        -h|--help) usage; exit 0 ;;
        --asan) asan=1 ;;
        -*|*/*) usage >&2; exit 2 ;;
        *) [ -z "$name" ] || { usage >&2; exit 2; }; name=$arg ;;
    esac
done
[ -n "$name" ] || { usage >&2; exit 2; }

cd "$(dirname "$0")/.."
source scripts/env.sh
build=("${DEV_BUILD[@]}")
[ "$asan" = 1 ] && build=("${SANITIZED_BUILD[@]}")
[ -x ".venv-$name/bin/python" ] || make_venv ".venv-$name"
install_package ".venv-$name" "build/$name" "${build[@]}" "${WARNINGS_AS_ERRORS[@]}"
