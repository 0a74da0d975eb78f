#!/usr/bin/env bash
# Runs the whole test suite: the build users get (the wheel, checked on its own first) with the
# browser tests in headless Chromium, then the suite again against a build with AddressSanitizer
# and UndefinedBehaviorSanitizer.
cd "$(dirname "$0")/.."
case ${1:-} in
    -h|--help)
        cat <<'TEXT'
usage: scripts/test.sh [PYTEST OPTION...]

Runs the whole test suite twice. First against the build users get: the wheel `pip wheel .` makes,
checked in a fresh environment of its own (scripts/check_wheel.py), then installed into .venv for
the suite, browser tests included (Chromium is installed from Debian when /usr/bin/chromium is
missing). Then against a build with AddressSanitizer and UndefinedBehaviorSanitizer, installed into
.venv-asan, without the browser tests. A compiler warning ends either build. The options are passed
to both pytest runs.
TEXT
        exit 0 ;;
esac
source scripts/env.sh

if [ ! -x /usr/bin/chromium ]; then
    sudo_cmd=""
    [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq chromium >/dev/null
fi

make_venv .venv
# The build users get, as a wheel: checked on its own, then installed for the suite.
build_wheel .venv build/release build/wheel "${WARNINGS_AS_ERRORS[@]}"
wheel=(build/wheel/korvane-*.whl)
.venv/bin/python scripts/check_wheel.py "${wheel[0]}"
.venv/bin/python -m pip install -q --disable-pip-version-check --no-deps --force-reinstall "${wheel[0]}"
.venv/bin/python -m pytest -q "$@"

make_venv .venv-asan
install_package .venv-asan build/asan "${SANITIZED_BUILD[@]}" "${WARNINGS_AS_ERRORS[@]}"
# The interpreter is not instrumented: the runtime is preloaded (with libstdc++, whose exception
# machinery the sanitizer intercepts), leaks of the interpreter itself are not reported, and
# pymalloc is off so that every object allocation is checked.
sanitized() {
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    PYTHONMALLOC=malloc \
    KORVANE_SANITIZED=1 \
        "$@"
}
# A run that cannot fail proves nothing: the modules it imports must be the instrumented build,
# and a memory error must end the process.
sanitized .venv-asan/bin/python scripts/check_sanitized.py
# Sanitizer reports are written to the process's own stderr: captured at that level they would
# vanish with the process.
sanitized .venv-asan/bin/python -m pytest -q -m "not browser" -p no:cacheprovider --capture=sys "$@"
