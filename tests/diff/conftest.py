import types

import pytest

from korvane.diff import quellam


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
