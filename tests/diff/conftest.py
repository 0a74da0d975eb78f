import types

import pytest

from korvane.diff import quellam

# A payload text that tries to leave every place it is written to.
HOSTILE = "</script><script>alert(1)</script> \"quoted\" 'single' & more"


def ranked_row(kind="symbol", name="main", delta=4521, status="changed", delta_pct=None):
    return {"kind": kind, "name": name, "delta": delta, "delta_pct": delta_pct, "status": status}


@pytest.fixture
def swap(monkeypatch):
    """Rebinds a module attribute of quellam for one test: swap("_as_number", fn)."""
    def rebind(name, value):
        monkeypatch.setattr(quellam, name, value)
        return value
    return rebind


@pytest.fixture
def recording_html(swap):
    """Replaces the module's `html` with one whose escape records its arguments and marks its output."""
    calls = []

    def escape(text, quote=True):
        calls.append(text)
        return "{" + text + "}"

    swap("html", types.SimpleNamespace(escape=escape))
    return calls
