"""Shared values of the diff page tests."""

# A payload text that tries to leave every place it is written to.
HOSTILE = "</script><script>alert(1)</script> \"quoted\" 'single' & more"


def ranked_row(kind="symbol", name="main", delta=4521, status="changed", delta_pct=None):
    return {"kind": kind, "name": name, "delta": delta, "delta_pct": delta_pct, "status": status}
