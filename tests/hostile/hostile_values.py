"""The hostile-input toolkit under the name the analysis suite first gave it: everything lives in
hostile_toolkit (shared with the diff and configuration suites); this module only names it."""

from hostile_toolkit import *  # noqa: F401,F403
from hostile_toolkit import StandIn


def Saboteur(original, trap, taint=None):  # noqa: N802  (once a class of this module)
    """A stand-in that springs its trap, then calls the original (its result tainted when `taint` is set)."""
    return StandIn(original, trap, taint=taint)
