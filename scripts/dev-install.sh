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
fail() {
    echo "scripts/dev-install.sh: $1" >&2
    echo "usage: scripts/dev-install.sh NAME [--asan]   (--help tells more)" >&2
    exit 2
}
name="" asan=0
for arg in "$@"; do
    case $arg in
        -h|--help) usage; exit 0 ;;
        --asan) asan=1 ;;
        -*) fail "unknown option $arg" ;;
        */*) fail "the build name is a single word, not a path: $arg" ;;
        *) [ -z "$name" ] || fail "one build name only, not both $name and $arg"; name=$arg ;;
    esac
done
[ -n "$name" ] || fail "a build name is required"

cd "$(dirname "$0")/.."
source scripts/env.sh
build=("${DEV_BUILD[@]}")
[ "$asan" = 1 ] && build=("${SANITIZED_BUILD[@]}")
[ -x ".venv-$name/bin/python" ] || make_venv ".venv-$name"
install_package ".venv-$name" "build/$name" "${build[@]}" "${WARNINGS_AS_ERRORS[@]}"
