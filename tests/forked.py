"""Running a piece of a test in a forked child, so that a crash, a sanitizer abort or a hang of
the native code fails that test instead of ending the test run."""

from __future__ import annotations

import os
import pickle
import select
import signal
import sys
import time


class ChildLost(str):
    """What `in_child` returns when the child gave no answer: it crashed, exited or hung."""


def in_child(task, hang_seconds: float = 120):
    """Runs task() in a forked child and returns what it returned (a picklable value), or a
    `ChildLost` description when the child dies by a signal, exits abnormally (the sanitizer exits
    with status 1 after its report) or gives no answer within `hang_seconds` (0: no limit)."""
    read_end, write_end = os.pipe()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:  # the child: run, report, leave without any cleanup of the parent's state
        os.close(read_end)
        try:
            try:
                outcome = task()
            except BaseException as exc:  # noqa: BLE001
                outcome = f"the harness failed in the child: {type(exc).__name__}: {exc}"
            os.write(write_end, pickle.dumps(outcome))
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(0)
    os.close(write_end)
    chunks = []
    deadline = time.monotonic() + hang_seconds if hang_seconds else None
    with os.fdopen(read_end, "rb") as reader:
        while True:
            timeout = None if deadline is None else max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([reader], [], [], timeout)
            if not ready:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return ChildLost(f"the child hung (no answer within {hang_seconds} s)")
            chunk = os.read(reader.fileno(), 1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return ChildLost(f"the child died of {signal.Signals(os.WTERMSIG(status)).name}")
    if os.WEXITSTATUS(status) != 0 or not chunks:
        return ChildLost(f"the child exited with status {os.WEXITSTATUS(status)} (a sanitizer report is on stderr)")
    return pickle.loads(b"".join(chunks))
