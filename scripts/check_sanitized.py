"""Checks that the sanitized test run can fail, before it starts (scripts/test.sh runs it with the
run's own interpreter and environment):

- the extension modules the tests import are the instrumented build: they call the address
  sanitizer, and every undefined-behaviour check they make ends the process (no recoverable
  handler, as a build without -fno-sanitize-recover would have);
- a memory error in the process ends it with a report: the runtime is loaded and its options keep
  errors fatal.
"""

from __future__ import annotations

import importlib.util
import re
import subprocess
import sys

MODULES = ["korvane.analysis.tessary", "korvane.diff.quellam", "korvane.config.validator"]
# Undefined-behaviour handlers that end the process whatever the build options.
ALWAYS_FATAL = {"__ubsan_handle_builtin_unreachable", "__ubsan_handle_missing_return"}

# A use of freed memory through the C library, which the runtime intercepts.
USE_AFTER_FREE = """
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
block = libc.malloc(64)
libc.free(ctypes.c_void_p(block))
ctypes.memset(block, 0, 64)
"""


def problems_of(name: str) -> list[str]:
    found = importlib.util.find_spec(name)  # finds the file without loading it
    if found is None or not found.origin:
        return [f"{name}: not found"]
    with open(found.origin, "rb") as library:
        data = library.read()
    problems = []
    if b"__asan_init" not in data:
        problems.append(f"{found.origin}: not built with the address sanitizer")
    handlers = {h.decode() for h in re.findall(rb"__ubsan_handle_\w+", data)}
    if not handlers:
        problems.append(f"{found.origin}: not built with the undefined-behaviour sanitizer")
    recoverable = sorted(h for h in handlers if not h.endswith("_abort") and h not in ALWAYS_FATAL)
    if recoverable:
        problems.append(f"{found.origin}: undefined behaviour would not end the process ({', '.join(recoverable)})")
    return problems


def main() -> int:
    problems = [p for name in MODULES for p in problems_of(name)]
    canary = subprocess.run([sys.executable, "-c", USE_AFTER_FREE], capture_output=True, text=True)
    if canary.returncode == 0 or "heap-use-after-free" not in canary.stderr:
        problems.append("a use of freed memory did not end the process with the sanitizer's report "
                        f"(exit status {canary.returncode}): is the runtime preloaded, are its errors fatal?")
    for problem in problems:
        print(f"check_sanitized: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
