"""The hostile-input toolkit under the name the diff and configuration suites first gave it:
everything lives in hostile_toolkit (shared with the analysis suite); this module names it and
keeps the call forms of its first traps, records and stand-ins."""

from hypothesis import strategies as st

import hostile_toolkit as _toolkit
from hostile_toolkit import *  # noqa: F401,F403
from hostile_toolkit import HOOKS, PROTOCOL_LIE, SELF, Ledger, StandIn, Trap as _Trap, hostile_record

# What a trap of the first form does when it acts.
TRAP_ACTIONS = ("raise", "lie", "orphan", "clear", "append", "grow", "pop", "replace")
_MUTATION_OF = {"orphan": "orphan", "clear": "clear", "append": "debris", "grow": "flood", "pop": "pop",
                "replace": "replace"}

SubStr, SubInt, SubFloat, SubDict, SubList = (_toolkit.PlainStr, _toolkit.PlainInt, _toolkit.PlainFloat,
                                              _toolkit.PlainDict, _toolkit.PlainList)


def Trap(action, selector=-1, delay=0, shots=1):  # noqa: N802  (once a class of this module)
    """A trap that acts `shots` times after `delay` quiet uses: "raise" (Boom), "lie" (a value of
    the wrong kind for the hook), or a change of a container (`selector` -1: the hooked value's
    own). Its hooks are those of the value it is given to."""
    target = SELF if selector < 0 else selector
    if action == "raise":
        return _Trap(error=_toolkit.Sabotage, delay=delay, shots=shots)
    if action == "lie":
        return _Trap(lie=PROTOCOL_LIE, lies=True, delay=delay, shots=shots)
    return _Trap(mutation=_MUTATION_OF[action], target=target, delay=delay, shots=shots)


def _hooked(trap, hooks):
    return (trap or _toolkit.HONEST).with_hooks(hooks)


def hostile(base, value=None, trap=None, hooks=()):
    """A hostile instance of `base` holding `value` (its items, for dict and list)."""
    if base is object:
        return _toolkit.hostile_object(_hooked(trap, hooks))
    return _toolkit.hostile(base(value), _hooked(trap, set(hooks) & set(HOOKS[base])))


def Record(fields, trap=None, hooks=()):  # noqa: N802  (once a class of this module)
    """A record of `fields` whose attributes in `hooks` spring the one trap."""
    names = sorted(hooks)
    if not names:
        return _toolkit.Record(fields)
    shared = _hooked(trap, {f".{name}" for name in names})
    return hostile_record(fields, {name: shared for name in names})


def HostileCallable(original, trap=None, result=DELEGATE, error=None):  # noqa: F405,N802
    """A stand-in for a function: its trap, then `error`, `result` or the original's result."""
    return StandIn(original, None if trap is None else _hooked(trap, {"__call__"}), result, error)


def arm(*roots):
    """Traps now start their count afresh in every call on their own."""


def snapshot(root):
    """A comparable picture of `root`: the identities of everything it holds."""
    ledger = Ledger([root])
    return [(type(obj), key, tuple(id(x) for x in _toolkit._children(contents)))
            for key, (obj, contents) in ledger.expected.items()] + sorted(ledger.values)


traps = st.builds(Trap, action=st.sampled_from(TRAP_ACTIONS), selector=st.integers(-1, 30),
                  delay=st.sampled_from([0, 0, 1, 2, 3, 5, 8, 13, 30]), shots=st.integers(1, 3))
hostile_values = _toolkit.trapped
