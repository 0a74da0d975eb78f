"""Hostile arguments for the crash tests of the native modules, and the checks made around a call.

Nothing here knows a module. Both hostile suites take from here:

- Traps (`Trap`): what a hostile value does when one of its hooked methods runs during a call:
  after `delay` quiet uses it acts, every time or `shots` times: it changes a container of the
  arguments (the one holding the value, its own, or any other: add, drop, reorder, replace,
  clear, grow past a resize, clear every container that holds it, or copy every list the
  collector knows of, which finds a half-filled one), then raises (its own `Sabotage`, or a host
  error that code might take for a missing key, a missing attribute or the end of an iteration),
  or answers a lie (a value of the wrong kind for that protocol, or any junk), or answers
  honestly.
- Hostile values: trapped subclasses of object, str, int, float, list and dict (their iterators
  trapped too, so a walk may fail part-way), a mapping that is no dict, one-shot iterators, numbers
  that are neither int nor float, records whose attributes are trapped properties or stored under
  a trapped key, values whose every use raises (`Bomb`) or whose hash raises (`unhashable`),
  stand-ins for module functions and classes.
- The call check (`run_checked`, with `checked_call` and `exercise` over it): a call ends with a
  result or an ordinary error, never a crash, a SystemError or an error of the binding; when a
  trap raised Sabotage the call ends with that very error (an error the code under test leaves
  pending, or drops, shows here); the arguments are left as they were unless a trap changed them;
  and the reference counts of everything the arguments hold, the values read out of records and
  mappings included, are the same after the call. `crash_proof` runs a whole test in a forked
  child, so that a crash fails the test with the example that was running.
- Meddling values (`meddling`, `meddling_record`, `MeddlingKey`): built-in values, dict keys and
  records that answer honestly but run a test's action whenever the code under test uses them, for
  tests that need the caller's code to run at one place only.
- Strategies: `poisoned` puts hostile stand-ins into plain argument structures; `tainted`,
  `anything`, `sequences_of`, `mappings_of`, `records` and their kin generate hostile values of
  every kind directly.

Traps fire only while a call runs (`ARENA.armed`), so building, printing, hashing and comparing
the arguments outside a call never sets them off. Every change a trap makes is noted, so that a
change made by the module is told apart from one made by hostile code.
"""

from __future__ import annotations

import collections
import dataclasses
import enum
import functools
import gc
import math
import os
import sys
import tempfile
import traceback
import types
from collections.abc import Mapping
from decimal import Decimal
from fractions import Fraction
from typing import Any

from forked import ChildLost, in_child
from hypothesis import strategies as st

# ---------------------------------------------------------------------------------------------
# Errors and plain stand-ins.


class Sabotage(Exception):
    """The error of a trap, a bomb or an unhashable key: no code under test catches it."""


Boom = Sabotage

# Errors a trap raises: its own, and host errors that code might take for a missing key, a
# missing attribute, the end of an iteration or a bad value.
TRAP_ERRORS = (Sabotage, KeyError, AttributeError, StopIteration, TypeError, ValueError, IndexError)


class Debris:
    """A plain object put where something else was expected."""

    def __repr__(self) -> str:
        return "Debris()"


class Unruly:
    """A comparison result whose truth test raises."""

    def __bool__(self):
        raise ARENA.sabotage(Sabotage("__bool__ of a comparison result"))

    def __repr__(self) -> str:
        return "Unruly()"


# ---------------------------------------------------------------------------------------------
# The arena: the state of one call.

class Arena:
    def __init__(self) -> None:
        self.armed = False
        self.generation = 0  # traps start their count afresh in each call
        self.budget = 0  # changes left
        self.mutations = 0
        self.ledger: Ledger | None = None
        self.counter = 0
        self.raised: list[tuple[Sabotage, bool]] = []  # every Sabotage raised in the call, and if forgivable
        self.record = None  # where crash_proof keeps the call being run

    def arm(self, ledger: Ledger, budget: int) -> None:
        self.ledger, self.budget, self.mutations, self.raised = ledger, budget, 0, []
        self.generation += 1
        self.armed = True

    def disarm(self) -> None:
        self.armed = False
        self.ledger = None

    def sabotage(self, error: BaseException, forgivable: bool = False) -> BaseException:
        """Notes a Sabotage about to be raised in a call; returns the error. No code under test
        catches it, so the call must end with the first one raised, unless that one is
        `forgivable`: raised by a read that the code may make ahead of its time, dropping what it
        finds, and make again at its time."""
        if self.armed and isinstance(error, Sabotage):
            self.raised.append((error, forgivable))
        return error

    def mutate(self, op: str, target: int, owner: Any) -> None:
        """Changes a container of the arguments: the one holding `owner` (HOLDER), its own (SELF:
        the container itself, else the last container) or container `target` of the ledger."""
        ledger = self.ledger
        if ledger is None or self.budget <= 0:
            return
        self.budget -= 1
        self.armed = False  # the change itself springs no traps
        try:
            if op == "heap":
                walk_heap()
            elif op == "orphan":
                for holder in _holders(owner, ledger):
                    self.mutations += 1
                    _clear(holder)
                    ledger.refresh(holder)
            else:
                container = ledger.target(target, owner)
                if container is not None:
                    self.mutations += 1
                    _apply(op, container, self)
                    ledger.refresh(container)
        finally:
            self.armed = True

    def fresh_key(self) -> str:
        self.counter += 1
        return f"__hostile_{self.counter}"


ARENA = Arena()
STATE = ARENA

HOLDER, SELF = -1, -2

# What a trap may do to a container. "heap" changes nothing: it copies every list and tuple the
# collector knows of, as code walking gc.get_objects() may. "orphan" clears every list, dict and
# set holding the hooked value, private ones of the code under test included.
MUTATIONS = ("append", "clear", "pop", "insert0", "shrink", "reverse", "grow", "debris", "flood", "replace", "heap",
             "orphan")


def walk_heap() -> None:
    """Copies every list and tuple the garbage collector tracks: a slot left empty crashes here."""
    for obj in gc.get_objects():
        if type(obj) is list or type(obj) is tuple:
            list(obj)


def _holders(owner: Any, ledger: Ledger) -> list:
    """The lists, dicts and sets holding `owner`, other than module namespaces and the toolkit's
    own books."""
    skip = {id(getattr(module, "__dict__", None)) for module in list(sys.modules.values())}
    skip |= ledger.own_ids()
    return [holder for holder in gc.get_referrers(owner)
            if type(holder) in (list, dict, set) and id(holder) not in skip]


def _clear(container: Any) -> None:
    for base in (list, dict, set):
        if isinstance(container, base):
            base.clear(container)


def _apply(op: str, container: Any, arena: Arena) -> None:
    """Changes a container in place, through C-level methods only."""
    kind = type(container)
    if issubclass(kind, list):
        items = list.copy(container)
        filler = items[0] if items else None
        if op == "append":
            list.append(container, filler)
        elif op == "clear":
            list.clear(container)
        elif op == "pop" and items:
            list.pop(container)
        elif op == "insert0":
            list.insert(container, 0, filler)
        elif op == "shrink":
            list.__delitem__(container, slice(len(items) // 2, None))
        elif op == "reverse":
            list.reverse(container)
        elif op == "grow":
            list.extend(container, items[:8] or [None])
        elif op == "debris":
            list.append(container, Debris())
        elif op == "flood":
            list.extend(container, [Debris() for _ in range(40)])
        elif op == "replace":
            for i in range(len(items)):
                list.__setitem__(container, i, Debris())
    elif issubclass(kind, dict):
        pairs = list(dict.items(container))
        filler = pairs[0][1] if pairs else None
        if op in ("append", "grow"):
            dict.__setitem__(container, arena.fresh_key(), filler)
        elif op == "clear":
            dict.clear(container)
        elif op == "pop" and pairs:
            dict.popitem(container)
        elif op == "insert0":
            dict.clear(container)
            dict.__setitem__(container, arena.fresh_key(), filler)
            dict.update(container, pairs)
        elif op == "shrink":
            for key, _ in pairs[len(pairs) // 2:]:
                dict.__delitem__(container, key)
        elif op == "reverse":
            dict.clear(container)
            dict.update(container, pairs[::-1])
        elif op == "debris":
            dict.__setitem__(container, Debris(), Debris())
        elif op == "flood":  # enough new keys to resize the table
            for _ in range(40):
                dict.__setitem__(container, Debris(), Debris())
        elif op == "replace":
            for key, _ in pairs:
                dict.__setitem__(container, key, Debris())
    elif issubclass(kind, set):
        count = set.__len__(container)
        if op == "clear":
            set.clear(container)
        elif op == "pop" and count:
            set.pop(container)
        elif op == "replace":
            set.clear(container)
            set.update(container, [Debris() for _ in range(count)])
        else:
            set.update(container, [Debris() for _ in range(40 if op == "flood" else 1)])
    elif _is_record(container):
        fields = _field_items(container)
        if not fields:
            return
        name = fields[len(fields) // 2][0]
        if op == "clear":
            _set_field(container, name, None)
        elif op == "pop":
            _del_field(container, name)
        elif op in ("debris", "flood", "replace"):
            _set_field(container, name, Debris())
        else:
            _set_field(container, name, fields[0][1])


# ---------------------------------------------------------------------------------------------
# Traps.

PROTOCOL_LIE = type("ProtocolLie", (), {"__repr__": lambda self: "PROTOCOL_LIE"})()

# The lie a hook tells for PROTOCOL_LIE: a value the host refuses for that protocol.
_LIES = {
    "__bool__": lambda: 2,
    "__hash__": lambda: "hash",
    "__str__": lambda: 5,
    "__format__": lambda: 5,
    "__index__": lambda: "7",
    "__int__": lambda: "7",
    "__float__": lambda: "7.5",
    "__len__": lambda: -1,
    "__iter__": lambda: 5,
    "strip": lambda: 5,
    "lower": lambda: 5,
    "replace": lambda: 5,
}
for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__contains__"):
    _LIES[_name] = Unruly


class Trap:
    """What a hostile value does when one of its `hooks` is used during a call: after `delay`
    quiet uses it acts (every time, or `shots` times): first the change of a container (if any),
    then the error (if any); otherwise it answers `lie` when `lies` is set, or honestly.

    `target` is HOLDER (the container holding the value), SELF (the value's own container) or a
    position among all containers of the arguments. A `lie` of PROTOCOL_LIE is the wrong kind of
    answer for the hook used. Hooks that end in a finalizer ("__del__") only change containers."""

    __slots__ = ("hooks", "error", "mutation", "target", "lie", "lies", "delay", "shots", "_generation", "_waiting",
                 "_left")

    def __init__(self, hooks=frozenset(), error=None, mutation=None, target=HOLDER, lie=None, lies=False, *,
                 delay=0, shots=None) -> None:
        self.hooks, self.error, self.mutation, self.target = frozenset(hooks), error, mutation, target
        self.lie, self.lies, self.delay, self.shots = lie, lies, delay, shots
        self._generation = -1
        self._waiting = self._left = 0

    def with_hooks(self, hooks) -> Trap:
        return Trap(hooks, self.error, self.mutation, self.target, self.lie, self.lies, delay=self.delay,
                    shots=self.shots)

    def spring(self, owner: Any, hook: str, forgivable: bool = False) -> tuple[bool, Any]:
        """Runs the trap for `hook`; (True, lie) when the hook must answer the lie. A `forgivable`
        error is one of a read the code may make ahead of its time (`Arena.sabotage`)."""
        if not ARENA.armed or hook not in self.hooks:
            return False, None
        if self._generation != ARENA.generation:
            self._generation, self._waiting, self._left = ARENA.generation, self.delay, self.shots
        if self._waiting:
            self._waiting -= 1
            return False, None
        if self._left is not None:
            if self._left <= 0:
                return False, None
            self._left -= 1
        if self.mutation:
            ARENA.mutate(self.mutation, self.target, owner)
        if hook == "__del__":  # an error or a lie in a finalizer is only printed
            return False, None
        if self.error is not None:
            raise ARENA.sabotage(self.error(f"hostile {hook}"), forgivable)
        if not self.lies:
            return False, None
        return True, (_LIES.get(hook, Debris)() if self.lie is PROTOCOL_LIE else self.lie)

    def __repr__(self) -> str:
        what = []
        if self.mutation:
            where = {HOLDER: "holder", SELF: "own"}.get(self.target, self.target)
            what.append(f"{self.mutation} {where}")
        if self.error:
            what.append(f"raise {self.error.__name__}")
        if self.lies:
            what.append(f"lie {self.lie!r}")
        if self.delay or self.shots is not None:
            what.append(f"after {self.delay}" + ("" if self.shots is None else f" x{self.shots}"))
        return f"Trap({'/'.join(sorted(self.hooks))}: {', '.join(what) or 'honest'})"


HONEST = Trap()


# ---------------------------------------------------------------------------------------------
# Hostile values.

def _trapped(hook: str, honest):
    """A method that springs its owner's trap for `hook`, then answers honestly or lies."""

    def method(self, *args, **kwargs):
        lying, lie = self._trap.spring(self, hook)
        if lying:
            return lie
        return honest(self, *args, **kwargs)

    method.__name__ = hook
    return method


class TrappedIterator:
    """The iterator of a hostile container: each step springs the owner's trap for "__next__"."""

    __slots__ = ("_items", "_owner")

    def __init__(self, items, owner) -> None:
        self._items, self._owner = items, owner

    def __iter__(self):
        return self

    def __next__(self):
        lying, lie = self._owner._trap.spring(self._owner, "__next__")
        if lying:
            raise StopIteration
        return next(self._items)

    def __repr__(self) -> str:
        return f"TrappedIterator({safe_text(self._owner)})"


class TrappedView:
    """A view of a hostile mapping (items, keys, values) whose walk is trapped like its iterator."""

    __slots__ = ("_view", "_owner")

    def __init__(self, view, owner) -> None:
        self._view, self._owner = view, owner

    def __iter__(self):
        return TrappedIterator(iter(self._view), self._owner)

    def __len__(self):
        return len(self._view)

    def __contains__(self, item):
        return item in self._view

    def __repr__(self) -> str:
        return f"TrappedView({safe_text(self._owner)})"


_COMPARE = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__hash__")
_NUMBER = ("__index__", "__int__", "__float__", "__bool__", "__add__", "__radd__", "__sub__", "__rsub__",
           "__neg__", "__mul__", "__rmul__", "__truediv__", "__rtruediv__", "__str__", "__format__",
           "__round__", "__abs__")
STR_HOOKS = _COMPARE + ("__str__", "__format__", "__bool__", "__len__", "__contains__", "__iter__", "__getitem__",
                        "__add__", "__radd__", "strip", "lower", "replace")
INT_HOOKS = _COMPARE + _NUMBER
FLOAT_HOOKS = _COMPARE + tuple(h for h in _NUMBER if h != "__index__")
LIST_HOOKS = ("__iter__", "__next__", "__len__", "__getitem__", "__contains__", "__eq__", "__reversed__", "__bool__",
              "copy", "index")
DICT_HOOKS = ("get", "items", "keys", "values", "__getitem__", "__iter__", "__next__", "__len__", "__contains__",
              "__eq__", "__bool__", "setdefault", "copy")

# Honest answers of a hostile object that is no builtin: a number-like object.
_OBJECT_HONEST = {
    "__eq__": lambda self, other: self is other,
    "__ne__": lambda self, other: self is not other,
    "__lt__": lambda self, other: NotImplemented,
    "__le__": lambda self, other: NotImplemented,
    "__gt__": lambda self, other: NotImplemented,
    "__ge__": lambda self, other: NotImplemented,
    "__hash__": object.__hash__,
    "__str__": lambda self: "hostile",
    "__format__": lambda self, format_spec: "hostile",
    "__index__": lambda self: 7,
    "__int__": lambda self: 7,
    "__float__": lambda self: 7.5,
    "__bool__": lambda self: True,
    "__abs__": lambda self: self,
    "__neg__": lambda self: self,
    "__del__": lambda self: None,
}
OBJECT_HOOKS = tuple(_OBJECT_HONEST)


def _honest(base: type, hook: str):
    if base is object:
        return _OBJECT_HONEST[hook]
    if hook == "__str__" and base in (int, float):
        return base.__repr__  # str() of an int or float subclass goes through repr(): the plain number's text
    if hook == "__bool__" and not hasattr(base, "__bool__"):  # str, list and dict test their length
        return lambda self: base.__len__(self) != 0
    if hook == "__iter__" and base in (list, dict):
        return lambda self: TrappedIterator(base.__iter__(self), self)
    if hook in ("items", "keys", "values"):
        view = getattr(dict, hook)
        return lambda self: TrappedView(view(self), self)
    # A reflected operation the base lacks (str + a hostile text): the host's other side answers.
    return getattr(base, hook, lambda self, *args: NotImplemented)


def _hostile_class(name: str, base: type, hooks: tuple[str, ...]) -> type:
    namespace = {hook: _trapped(hook, _honest(base, hook)) for hook in hooks if hook != "__next__"}

    def __repr__(self):
        shown = "" if base is object else f"{base.__repr__(self)}, "
        return f"{name}({shown}{self._trap!r})"

    namespace["__repr__"] = __repr__
    namespace["_trap"] = HONEST
    if base in (list, dict):
        namespace["__hash__"] = None
    return type(name, (base,) if base is not object else (), namespace)


HOOKS = {object: OBJECT_HOOKS, str: STR_HOOKS, int: INT_HOOKS, float: FLOAT_HOOKS, list: LIST_HOOKS,
         dict: DICT_HOOKS}
HostileObject = _hostile_class("HostileObject", object, OBJECT_HOOKS)
HostileStr = _hostile_class("HostileStr", str, STR_HOOKS)
HostileInt = _hostile_class("HostileInt", int, INT_HOOKS)
HostileFloat = _hostile_class("HostileFloat", float, FLOAT_HOOKS)
HostileList = _hostile_class("HostileList", list, LIST_HOOKS)
HostileDict = _hostile_class("HostileDict", dict, DICT_HOOKS)
HOSTILE_CLASSES = {object: HostileObject, str: HostileStr, int: HostileInt, float: HostileFloat, list: HostileList,
                   dict: HostileDict}


def hostile(value: Any, trap: Trap) -> Any:
    """`value` as a trapped instance of a subclass of its type (str, int, float, list or dict,
    subclasses included)."""
    base = next(base for base in (dict, list, str, float, int) if isinstance(value, base))
    obj = HOSTILE_CLASSES[base](value)
    obj._trap = trap
    return obj


def hostile_object(trap: Trap) -> Any:
    """A trapped object that is no builtin: a number-like object."""
    obj = HostileObject()
    obj._trap = trap
    return obj


def unhashable(value: Any) -> Any:
    """`value` (a str, int or float) as an equal value whose hash raises during a call: a key that
    no mapping can look up."""
    return hostile(value, Trap({"__hash__"}, Sabotage))


class HostileMapping(Mapping):
    """A mapping that is no dict; its entries live in `_data`, a plain dict. `hooks`, when given,
    are the trapped methods (else the trap's own)."""

    HOOKS = ("__getitem__", "__iter__", "__next__", "__len__", "__contains__", "__bool__", "get", "items", "keys",
             "values", "__eq__")

    def __init__(self, data: dict, trap: Trap | None = None, hooks=None) -> None:
        self._data = dict(data)
        trap = trap or HONEST
        self._trap = trap if hooks is None else trap.with_hooks(hooks)

    def _answer(self, hook, honest):
        lying, lie = self._trap.spring(self, hook)
        return lie if lying else honest()

    def __getitem__(self, key):
        return self._answer("__getitem__", lambda: self._data[key])

    def __iter__(self):
        return self._answer("__iter__", lambda: TrappedIterator(iter(self._data), self))

    def __len__(self):
        return self._answer("__len__", lambda: len(self._data))

    def __contains__(self, key):
        return self._answer("__contains__", lambda: key in self._data)

    def __bool__(self):
        return self._answer("__bool__", lambda: bool(self._data))

    def get(self, key, default=None):
        return self._answer("get", lambda: self._data.get(key, default))

    def items(self):
        return self._answer("items", lambda: TrappedView(self._data.items(), self))

    def keys(self):
        return self._answer("keys", lambda: TrappedView(self._data.keys(), self))

    def values(self):
        return self._answer("values", lambda: TrappedView(self._data.values(), self))

    def __eq__(self, other):
        return self._answer("__eq__", lambda: self._data == other)

    __hash__ = None

    def __repr__(self) -> str:
        return f"HostileMapping({self._data!r}, {self._trap!r})"


class OneShot:
    """An iterator over some items: a second pass finds nothing. Its trap may make a step raise
    (part-way through, after a delay), change a container or lie."""

    HOOKS = ("__next__", "__iter__")
    # The position is no attribute: walking the iterator is no change of the arguments.
    __slots__ = ("_position", "_lies", "__dict__")

    def __init__(self, items, trap: Trap | None = None) -> None:
        self._items = list(items)
        self._trap = trap or HONEST
        self._position = self._lies = 0

    def __iter__(self):
        lying, lie = self._trap.spring(self, "__iter__")
        return lie if lying else self

    def __next__(self):
        lying, lie = self._trap.spring(self, "__next__")
        if not lying:
            if self._position >= len(self._items):
                raise StopIteration
            self._position += 1
            return self._items[self._position - 1]
        # A lie in place of every item would make an endless iterator, which a host loop would
        # also follow forever: the lies stop after as many as there are items, and one more.
        self._lies += 1
        if self._lies > len(self._items) + 1:
            raise StopIteration
        return lie

    def __repr__(self) -> str:
        return f"OneShot({self._items!r}, {self._trap!r})"


class Numberish:
    """A number that is neither int nor float: it answers through its methods only."""

    HOOKS = INT_HOOKS

    def __init__(self, value, trap: Trap) -> None:
        self._value = value
        self._trap = trap

    def __repr__(self) -> str:
        return f"Numberish({self._value!r}, {self._trap!r})"


def _numberish_honest(hook: str):
    special = {
        "__hash__": lambda self: hash(self._value),
        "__format__": lambda self, format_spec: format(self._value, format_spec),
        "__str__": lambda self: str(self._value),
        "__index__": lambda self: int(self._value),
        "__int__": lambda self: int(self._value),
        "__float__": lambda self: float(self._value),
        "__bool__": lambda self: bool(self._value),
        "__round__": lambda self, *n: round(self._value, *n),
    }
    if hook in special:
        return special[hook]

    def honest(self, *args):
        return getattr(self._value, hook)(*(a._value if isinstance(a, Numberish) else a for a in args))

    return honest


for _hook in Numberish.HOOKS:
    setattr(Numberish, _hook, _trapped(_hook, _numberish_honest(_hook)))


class Bomb:
    """While armed, every use raises Sabotage: comparisons, hashing, truth, conversions, any
    attribute."""

    def __init__(self, tag: str = "") -> None:
        object.__setattr__(self, "_tag", tag)

    def __getattr__(self, name):
        if ARENA.armed:
            raise ARENA.sabotage(Sabotage(f"bomb .{name}"))
        raise AttributeError(name)

    def __hash__(self):
        if ARENA.armed:
            raise ARENA.sabotage(Sabotage("bomb __hash__"))
        return id(self)

    def __repr__(self) -> str:
        return f"Bomb({self._tag!r})"


def _bomb_method(hook: str):
    plain = getattr(object, hook, None)

    def method(self, *args):
        if ARENA.armed or plain is None:
            raise ARENA.sabotage(Sabotage(f"bomb {hook}"))
        return plain(self, *args)

    return method


for _hook in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__bool__", "__len__", "__iter__",
              "__index__", "__int__", "__float__", "__str__", "__format__", "__contains__", "__getitem__",
              "__add__", "__radd__", "__sub__", "__rsub__", "__neg__", "__mul__", "__rmul__", "__truediv__",
              "__rtruediv__", "__round__", "__abs__", "__next__"):
    setattr(Bomb, _hook, _bomb_method(_hook))


# ---------------------------------------------------------------------------------------------
# Records: objects read through attributes.

class Record:
    """A plain record: its attributes are the entries of `fields` and the keyword arguments."""

    def __init__(self, fields: dict | None = None, /, **more) -> None:
        self.__dict__.update(fields or {}, **more)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({', '.join(f'{k}={v!r}' for k, v in self.__dict__.items())})"


def hostile_record(fields: dict[str, Any], traps: dict[str, Trap], missing=frozenset()) -> Record:
    """A record whose attributes in `traps` are properties that spring their trap (hook ".name",
    so one trap may guard several attributes and count their reads together) before answering, and
    that lacks the attributes in `missing`."""
    namespace = {}
    for name, trap in traps.items():
        def getter(self, _name=name, _trap=trap):
            lying, lie = _trap.spring(self, f".{_name}")
            if lying:
                return lie
            try:
                return self.__dict__[_name]
            except KeyError:
                raise AttributeError(_name) from None

        namespace[name] = property(getter)

    def __repr__(self):
        shown = ", ".join(f"{k}={v!r}" for k, v in self.__dict__.items())
        return (f"HostileRecord({shown}" + (f"; traps={traps!r}" if traps else "")
                + (f"; missing={sorted(missing)}" if missing else "") + ")")

    namespace["__repr__"] = __repr__
    record = type("HostileRecord", (Record,), namespace)()
    record.__dict__.update({k: v for k, v in fields.items() if k not in missing})
    return record


class TrapKey(str):
    """An attribute name kept as a str subclass in a record's `__dict__`: the host's attribute
    lookup compares it with `==`, which springs the trap."""

    def __eq__(self, other):
        # The host's attribute lookup runs it, also for a read ahead of time of a record that
        # looks plain.
        lying, lie = self._trap.spring(self, "__eq__", forgivable=True)
        return lie if lying else str.__eq__(self, other)

    __hash__ = str.__hash__

    def __repr__(self) -> str:
        return f"TrapKey({str.__repr__(self)}, {self._trap!r})"


class Compared(Exception):
    """Raised by a CountingKey's comparison."""


class CountingKey(str):
    """An attribute name kept as a str subclass in an instance's `__dict__`, without any trap: the
    host's lookup of that attribute compares it with the name by this __eq__, which counts its calls
    (in `calls`, shared by the keys of one test) and raises Compared when `raising`."""

    def __new__(cls, name: str, calls: list, raising: bool = False):
        key = super().__new__(cls, name)
        key.calls, key.raising = calls, raising
        return key

    def __eq__(self, other):
        self.calls.append(other)
        if self.raising:
            raise Compared(f"{str(self)!r} compared")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def keep_under_counting_key(obj: Any, name: str, calls: list, raising: bool = False) -> None:
    """Stores attribute `name` of `obj` again, in its `__dict__`, under a CountingKey."""
    value = vars(obj).pop(name)
    vars(obj)[CountingKey(name, calls, raising)] = value


def record_with_trap_key(fields: dict[str, Any], name: str, trap: Trap) -> Record:
    """A plain record whose attribute `name` is stored under a TrapKey."""
    record = Record()
    for key, value in fields.items():
        if key == name:
            key = TrapKey(key)
            key._trap = trap
        record.__dict__[key] = value
    return record


# ---------------------------------------------------------------------------------------------
# Meddling values: built-in values and records that answer honestly, but whose methods (or whose
# attribute reads) first run an action of the test's, once the code under test uses them. Unlike
# the traps, they act whenever they are used, armed or not: a test builds them for one call.

_MEDDLING_HOOKS = {
    int: INT_HOOKS,
    float: FLOAT_HOOKS,
    str: STR_HOOKS,
    list: tuple(h for h in LIST_HOOKS if h != "__next__"),
    tuple: ("__iter__", "__len__", "__getitem__", "__contains__", "__eq__", "__hash__", "__bool__", "index"),
    dict: tuple(h for h in DICT_HOOKS if h != "__next__"),
    set: ("__iter__", "__len__", "__contains__", "__eq__", "__bool__"),
    frozenset: ("__iter__", "__len__", "__contains__", "__eq__", "__hash__", "__bool__"),
}


def _meddling_method(base: type, hook: str):
    # The traps' honest answers, but for walks: a meddling value's iterators and views are its base's.
    honest = getattr(base, hook) if hook in ("__iter__", "items", "keys", "values") else _honest(base, hook)

    def method(self, *args, **kwargs):
        self._act()
        return honest(self, *args, **kwargs)

    method.__name__ = hook
    return method


@functools.cache
def _meddling_class(base: type) -> type:
    namespace = {hook: _meddling_method(base, hook) for hook in _MEDDLING_HOOKS[base]}
    # A type test that fails (isinstance of another type) asks the value for its class.
    namespace["__class__"] = property(lambda self: (self._act(), type(self))[1])
    if base in (list, dict, set):
        namespace["__hash__"] = None
    return type(f"Meddling{base.__name__.capitalize()}", (base,), namespace)


def meddling(value: Any, act) -> Any:
    """`value` (an int, float, str, list, tuple, dict, set or frozenset; a bool becomes an int) as
    an instance of a subclass of its type whose every method, and its class when a type test asks
    for it, runs `act()` before it answers."""
    base = int if type(value) is bool else type(value)
    obj = _meddling_class(base)(value)
    obj._act = act
    return obj


class MeddlingKey(str):
    """A text kept as a key of a dict (or of an instance's attributes): a lookup of an equal text
    compares it by this __eq__, which runs `act()` first."""

    def __new__(cls, text: str, act):
        key = super().__new__(cls, text)
        key._act = act
        return key

    def __eq__(self, other):
        self._act()
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def with_meddling_key(mapping: dict, act, key: Any = None) -> dict:
    """A copy of `mapping` (in its order) whose `key` (its first by default) is kept as a MeddlingKey."""
    key = next(iter(mapping)) if key is None else key
    return {MeddlingKey(k, act) if k == key else k: v for k, v in mapping.items()}


RECORD_HOOKS = ("property", "__getattr__", "__getattribute__", "key")


def meddling_record(record: Any, name: str, how: str, act) -> Any:
    """A copy of `record` (an instance with a __dict__) whose attribute `name` is read through code
    that runs `act()` first: a property of a subclass, the subclass's __getattr__ (the attribute
    left out of the instance), its __getattribute__ (every read), or, with "key", the record's own
    class with the attribute kept in its __dict__ under a MeddlingKey."""
    cls = type(record)
    fields = dict(vars(record))
    if how == "key":
        copy = cls.__new__(cls)
        vars(copy).update(with_meddling_key(fields, act, name))
        return copy
    if how == "property":
        namespace = {name: property(lambda self: (act(), vars(self)[name])[1])}
    elif how == "__getattr__":
        hidden = fields.pop(name)

        def __getattr__(self, attribute):
            if attribute != name:
                raise AttributeError(attribute)
            act()
            return hidden

        namespace = {"__getattr__": __getattr__}
    elif how == "__getattribute__":
        def __getattribute__(self, attribute):
            act()
            return object.__getattribute__(self, attribute)

        namespace = {"__getattribute__": __getattribute__}
    else:
        raise ValueError(how)
    subclass = type(cls.__name__, (cls,), namespace)
    copy = subclass.__new__(subclass)
    object.__getattribute__(copy, "__dict__").update(fields)  # not through its own reads
    return copy


def _is_record(obj: Any) -> bool:
    if isinstance(obj, (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, enum.Enum)):
        return False
    return isinstance(obj, (Record, types.SimpleNamespace)) or dataclasses.is_dataclass(obj)


def _instance_dict(obj: Any) -> dict | None:
    try:
        return object.__getattribute__(obj, "__dict__")
    except (AttributeError, TypeError):
        return None


def _field_items(obj: Any) -> list[tuple[Any, Any]]:
    """The (name, value) pairs of a record, read without running its code."""
    fields = _instance_dict(obj)
    if fields is not None:
        return list(dict.items(fields))
    items = []
    for field in dataclasses.fields(obj):
        try:
            items.append((field.name, object.__getattribute__(obj, field.name)))
        except AttributeError:
            pass
    return items


def _set_field(obj: Any, name: Any, value: Any) -> None:
    fields = _instance_dict(obj)
    if fields is not None:
        dict.__setitem__(fields, name, value)
    else:
        object.__setattr__(obj, name, value)


def _del_field(obj: Any, name: Any) -> None:
    fields = _instance_dict(obj)
    if fields is not None:
        dict.__delitem__(fields, name)
    else:
        object.__delattr__(obj, name)


# ---------------------------------------------------------------------------------------------
# Stand-ins for module functions and classes.

DELEGATE = "delegate"


class StandIn:
    """Stands in for a module function or class: each call springs its trap (hook "__call__"),
    then raises `error`, returns `result`, or calls the original (`result` DELEGATE) and returns
    its result, or a trapped copy of it when `taint` is set."""

    def __init__(self, original, trap: Trap | None = None, result=DELEGATE, error=None, taint: Trap | None = None):
        self._original, self._trap, self._result, self._error, self._taint = original, trap, result, error, taint

    def __call__(self, *args, **kwargs):
        if self._trap is not None:
            lying, lie = self._trap.spring(self, "__call__")
            if lying:
                return lie
        if self._error is not None:
            raise ARENA.sabotage(self._error)
        if self._result is not DELEGATE:
            return self._result
        result = self._original(*args, **kwargs)
        if self._taint is not None and type(result) in (str, int, float, list, dict):
            return hostile(result, self._taint)
        return result

    def __repr__(self) -> str:
        name = getattr(self._original, "__name__", type(self._original).__name__)
        shown = [name, repr(self._trap)]
        if self._result is not DELEGATE:
            shown.append(f"result={self._result!r}")
        if self._error is not None:
            shown.append(f"error={self._error!r}")
        if self._taint is not None:
            shown.append(f"taint={self._taint!r}")
        return f"StandIn({', '.join(shown)})"


class _TrappedMeta(type):
    def __instancecheck__(cls, obj):
        lying, lie = cls._trap.spring(cls, "__instancecheck__")
        return lie if lying else isinstance(obj, cls._original)

    def __repr__(cls):
        return f"TrappedType({cls._original.__name__}, {cls._trap!r})"


def trapped_type(original: type, trap: Trap) -> type:
    """A class whose isinstance test springs its trap, then answers as `original` does."""
    cls = _TrappedMeta(f"Trapped{original.__name__}", (), {})
    cls._original, cls._trap = original, trap
    return cls


# ---------------------------------------------------------------------------------------------
# The ledger: the identities of everything the arguments hold, read without running their code.

# Not walked into: code, shared state, and the toolkit's own machinery.
_OPAQUE = (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType,
           types.BuiltinMethodType, Trap, Arena, enum.Enum)
_LEAVES = (type(None), bool, int, float, complex, str, bytes, Decimal, Fraction)


def _contents(obj: Any) -> tuple | None:
    """(kind, items, attributes) of a container or record: identities to compare, and children."""
    kind = type(obj)
    if kind in _LEAVES or isinstance(obj, _OPAQUE):
        return None
    attributes = _instance_dict(obj)
    attributes = tuple(dict.items(attributes)) if attributes is not None else ()
    if issubclass(kind, list):
        return ("list", tuple(list.copy(obj)), attributes)
    if issubclass(kind, dict):
        return ("dict", tuple(dict.items(obj)), attributes)
    if issubclass(kind, tuple):
        return ("tuple", tuple.__getitem__(obj, slice(None)), attributes)
    if issubclass(kind, (set, frozenset)):
        return ("set", frozenset.union(frozenset(), obj), attributes)
    if dataclasses.is_dataclass(obj) and not attributes:
        return ("record", tuple(_field_items(obj)), ())
    if attributes or _is_record(obj):
        return ("record", attributes, ())
    return None


def _children(contents: tuple) -> list:
    kind, items, attributes = contents
    found = [value for _, value in attributes]
    if kind == "dict":
        found += [x for pair in items for x in pair]
    elif kind == "record":
        found += [value for _, value in items]
    else:
        found += list(items)
    return found


def _same(before: tuple, now: tuple) -> bool:
    kind, items, attributes = before
    if kind == "set":
        if {id(x) for x in items} != {id(x) for x in now[1]}:
            return False
    elif not _same_items(items, now[1], kind in ("dict", "record")):
        return False
    return _same_items(attributes, now[2], True)


def _same_items(before, now, pairs: bool) -> bool:
    if len(before) != len(now):
        return False
    if pairs:
        return all(a[0] is b[0] and a[1] is b[1] for a, b in zip(before, now))
    return all(a is b for a, b in zip(before, now))


class Ledger:
    """The contents of every container and record reachable from the roots, as identities, and
    the values they hold."""

    def __init__(self, roots: list) -> None:
        self.expected: dict[int, tuple[Any, tuple]] = {}
        self.values: dict[int, Any] = {}  # every value met, containers and leaves
        self.parents: dict[int, Any] = {}
        self.owners: dict[int, Any] = {}  # the objects whose attributes a dict holds, by the dict
        self.containers: tuple = ()  # what a trap may change
        for root in roots:
            self._walk(root, None)

    def _walk(self, obj: Any, parent: Any) -> None:
        stack = [(obj, parent)]
        found = []
        while stack:
            obj, parent = stack.pop()
            if parent is not None:
                self.parents.setdefault(id(obj), parent)
            if id(obj) in self.values:
                continue
            self.values[id(obj)] = obj
            contents = _contents(obj)
            if contents is None:
                continue
            self.expected[id(obj)] = (obj, contents)
            attributes = _instance_dict(obj)
            if attributes is not None:
                self.owners[id(attributes)] = obj
            if isinstance(obj, (list, dict, set)) or _is_record(obj):
                found.append(obj)
            stack.extend((child, obj) for child in reversed(_children(contents)))
        self.containers = (*self.containers, *found)

    def own_ids(self) -> set[int]:
        return {id(self.expected), id(self.values), id(self.parents), id(self.owners), id(ARENA.raised)}

    def target(self, target: int, owner: Any) -> Any:
        """The container a trap of `owner` changes."""
        if target == HOLDER:
            container = self.parents.get(id(owner))
        elif target == SELF:
            container = owner if isinstance(owner, (list, dict, set)) or _is_record(owner) else (
                self.containers[-1] if self.containers else None)
        else:
            container = self.containers[target % len(self.containers)] if self.containers else None
        if isinstance(container, HostileMapping):
            container = container._data
        return container

    def refresh(self, container: Any) -> None:
        """Takes the present contents of a container as expected (a trap changed it)."""
        contents = _contents(container)
        if contents is None:
            return
        self.expected[id(container)] = (container, contents)
        for child in _children(contents):
            self._walk(child, container)
        owner = self.owners.get(id(container))
        if owner is not None and owner is not container:  # the attributes of a record changed
            self.refresh(owner)

    def changes(self) -> list[str]:
        problems = []
        for obj, before in self.expected.values():
            now = _contents(obj)
            if now is None or not _same(before, now):
                problems.append(f"the call changed a {type(obj).__name__}: {short(list(before[1]))} -> "
                                f"{short(list(now[1])) if now else '?'}")
        return problems

    def refcounts(self) -> dict[int, int]:
        # The host's attribute cache holds the names last looked up: emptied, it holds none.
        sys._clear_type_cache()
        counts = {key: sys.getrefcount(obj) for key, obj in self.values.items() if not isinstance(obj, _OPAQUE)}
        # Immortal objects (None, small integers, interned constants) keep one fixed count; code,
        # classes, enumeration members and traps are shared with all the rest of the process.
        return {key: count for key, count in counts.items() if count < _IMMORTAL}


_IMMORTAL = 1 << 30


def short(items, limit: int = 6) -> str:
    if not isinstance(items, list):
        return safe_text(items)
    shown = [safe_text(item)[:60] for item in items[:limit]]
    more = "" if len(items) <= limit else f", ... ({len(items)} items)"
    return "[" + ", ".join(shown) + more + "]"


def safe_text(value: Any) -> str:
    """repr(value) with the traps disarmed; never raises."""
    was = ARENA.armed
    ARENA.armed = False
    try:
        return repr(value)[:300]
    except BaseException as exc:  # noqa: BLE001 - a broken repr
        return f"<unprintable {type(value).__name__}: {type(exc).__name__}>"
    finally:
        ARENA.armed = was


def reachable(root: Any) -> list:
    """Every object reachable from `root` through container items and instance attributes."""
    return list(Ledger([root]).values.values())


# ---------------------------------------------------------------------------------------------
# One call, checked.

# An exception that shows a fault of the native code rather than an error of the host or of
# hostile code: SystemError (a NULL result without an error, or a result with an error set),
# MemoryError (runaway sizes; no hostile value here claims a size that would need one), or an
# error of the C++ binding.
_BINDING_WORDS = ("Unable to cast", "pybind11", "unknown C++ exception")


def fault_in(exc: BaseException) -> str | None:
    """How `exc` shows a fault of the native code, or None for an ordinary error."""
    text = f"{type(exc).__name__}: {safe_text(exc)}"
    if isinstance(exc, (SystemError, MemoryError)):
        return text
    if not isinstance(exc, Exception):
        return f"no ordinary exception: {text}"
    if isinstance(exc, RuntimeError) and any(word in text for word in _BINDING_WORDS):
        return f"error of the binding: {text}"
    return None


def lost_error(raised: list, exc: BaseException | None) -> str | None:
    """When a Sabotage was raised in the call, how the call failed to end with the first one (or,
    when all were forgivable, with any of them), or None."""
    if not raised:
        return None
    firm = [error for error, forgivable in raised if not forgivable]
    expected = firm[:1] or [error for error, _ in raised]
    first = f"{type(expected[0]).__name__}({safe_text(str(expected[0]))})"
    if exc is None:
        return f"{first} was raised in the call, which returned a result: the error was dropped"
    if not any(exc is error for error in expected):
        ended = "another Sabotage" if isinstance(exc, Sabotage) else type(exc).__name__
        return f"{first} was raised in the call, which ended with {ended}: {safe_text(exc)}"
    return None


def walk_result(value: Any, limit: int = 500_000) -> None:
    """Touches every item of the exact lists, tuples and dicts of a result, so that a broken
    container or a freed item shows here (under the sanitizer at the latest)."""
    stack = [value]
    while stack and limit:
        limit -= 1
        item = stack.pop()
        kind = type(item)
        if kind is list or kind is tuple:
            stack.extend(item)
        elif kind is dict:
            for key, val in dict.items(item):
                stack.append(key)
                stack.append(val)


class Outcome:
    def __init__(self, result=None, error=None) -> None:
        self.result, self.error = result, error


def _note(text: str) -> None:
    """Keeps the call being run where crash_proof finds it after a crash."""
    record = ARENA.record
    if record is not None:
        data = text.encode("utf-8", "backslashreplace")[:20000]
        os.ftruncate(record, 0)
        os.pwrite(record, data, 0)


def run_checked(fn, args: tuple, kwargs: dict, *, rebinds=(), budget: int = 8, self_changing: bool = False,
                check_result=None, keep: bool = True) -> tuple[Outcome, list[str]]:
    """Calls fn(*args, **kwargs) with the module attributes of `rebinds` ((module, name, value)
    triples) replaced and the traps armed; returns the outcome and every problem found:

    - a fault (`fault_in`);
    - a Sabotage raised in the call that the call did not end with (`lost_error`);
    - a change to the arguments that no trap made (unless `self_changing`: the arguments' own
      code changes them);
    - reference counts of anything the arguments hold, containers, records and the values read
      out of them, that differ after the call (checked when nothing changed the arguments);
    - the complaint of `check_result(result)` when the call returns.

    Without `keep` the outcome comes back empty: the result and the error are let go before the
    counts are taken (so the counts need not tell apart the references they hold)."""
    # No collection runs between the two counts: a collection could free garbage that still
    # referred to the arguments and make their counts drop.
    collecting = gc.isenabled()
    gc.disable()
    try:
        return _run_checked(fn, args, kwargs, rebinds, budget, self_changing, check_result, keep)
    finally:
        if collecting:
            gc.enable()


def _run_checked(fn, args, kwargs, rebinds, budget, self_changing, check_result, keep):
    _note(f"{getattr(fn, '__name__', fn)!s}(*{safe_text(args)}, **{safe_text(kwargs)}) "
          f"with {safe_text(list(rebinds))}")
    ledger = Ledger([args, kwargs])
    counts = ledger.refcounts()
    saved = [(module, name, module.__dict__[name]) for module, name, _ in rebinds]
    outcome = Outcome()
    try:
        for module, name, value in rebinds:
            setattr(module, name, value)
        ARENA.arm(ledger, budget)
        try:
            outcome.result = fn(*args, **kwargs)
        except BaseException as exc:  # noqa: BLE001 - every escape is examined
            outcome.error = exc
        finally:
            ARENA.disarm()
    finally:
        for module, name, value in reversed(saved):
            setattr(module, name, value)
    problems = []
    if outcome.error is not None:
        fault = fault_in(outcome.error)
        if fault:
            problems.append(fault)
    else:
        walk_result(outcome.result)
        if check_result is not None:
            try:
                complaint = check_result(outcome.result)
            except Exception as exc:  # noqa: BLE001
                complaint = f"the result check failed: {type(exc).__name__}: {safe_text(exc)}"
            if complaint:
                problems.append(complaint)
    lost = lost_error(ARENA.raised, outcome.error)
    if lost:
        problems.append(lost)
    # The errors noted and the frames of their tracebacks are let go, here rather than in the
    # next call, whose counts they would change.
    ARENA.raised = []
    _let_go(outcome.error)
    # Objects that were there before the call (the replacements of module attributes and, below,
    # the module's own values), by identity: no reference of the books may change the counts.
    before = _let_go_within([[value for _, _, value in rebinds]]) | _let_go_within([], ledger)
    if not self_changing:
        problems += ledger.changes()
    if not keep:
        outcome.result = outcome.error = None
    if ARENA.mutations == 0 and not self_changing:
        after = ledger.refcounts()
        held = collections.Counter()
        moved = [k for k in counts if after.get(k, _IMMORTAL) != counts[k]]
        if moved:
            # The references that the outcome holds to what the arguments hold are told apart.
            # Objects that were there before the call (the replacements of module attributes and
            # the module's own values) hold theirs before and after it.
            before |= set(Ledger(_namespaces(fn)).values)
            held = _held_by((outcome.result, outcome.error), ledger.values, before)
            moved = [k for k in moved if after.get(k, _IMMORTAL) - held[k] != counts[k]]
        if any(after.get(k, _IMMORTAL) - held[k] > counts[k] for k in moved):
            # Garbage in reference cycles (the host's own encoder leaves some behind an error)
            # holds references until a collection; one that frees older garbage may only lower
            # counts, so after it only a rise is a leak.
            gc.collect()
            after = ledger.refcounts()
            moved = [k for k in moved if after.get(k, _IMMORTAL) - held[k] > counts[k]]
        for key in moved[:3]:
            obj = ledger.values[key]
            problems.append(f"the reference count of {type(obj).__name__} {short([obj])} went from "
                            f"{counts[key]} to {after[key] - held[key]}")
    return outcome, problems


def _let_go_within(roots: list, ledger: Ledger | None = None) -> set[int]:
    """Lets go of the tracebacks of the errors that the roots (or the ledger's values) hold, which
    a call raised: a stand-in's error, an error among the arguments. Returns the identities of all
    those values."""
    values = (ledger or Ledger(roots)).values
    for value in values.values():
        if isinstance(value, BaseException):
            _let_go(value)
    return set(values)


def _let_go(error: BaseException | None) -> None:
    """Drops the tracebacks of an error and of the errors chained to it."""
    pending, seen = [error], set()
    while pending:
        error = pending.pop()
        if error is None or id(error) in seen:
            continue
        seen.add(id(error))
        error.__traceback__ = None
        pending += [error.__context__, error.__cause__]


def _namespaces(fn) -> list:
    """The values of the namespace of the module that `fn` belongs to (its class's, for a method)."""
    owner = getattr(fn, "__self__", None)
    name = getattr(fn, "__module__", None) or getattr(owner, "__module__", None) or getattr(
        type(owner), "__module__", None)
    module = sys.modules.get(name) if isinstance(name, str) else None
    return [] if module is None else [list(vars(module).values())]


def _held_by(roots, watched: dict[int, Any], outside: set[int]) -> collections.Counter:
    """How many references the roots, and the objects they lead to that are no older objects
    (`outside`), hold to each watched object (a root itself counts once: its holder refers to it)."""
    held = collections.Counter(id(root) for root in roots if id(root) in watched)
    pending = [root for root in roots if id(root) not in watched]
    seen, instance_dicts = set(), set()
    while pending:
        node = pending.pop()
        if id(node) in seen or id(node) in outside or isinstance(node, _OPAQUE):
            continue
        seen.add(id(node))
        referents = gc.get_referents(node)
        attributes = _instance_dict(node)
        if attributes is not None:
            instance_dicts.add(id(attributes))
        if isinstance(node, dict) and id(node) not in instance_dicts:
            # A dict whose keys are all exact texts holds them without showing them to the
            # collector (an instance's dict may share its keys with its class instead).
            keys = list(dict.keys(node))
            if all(type(key) is str for key in keys):
                referents += keys
        for referent in referents:
            if id(referent) in watched:
                held[id(referent)] += 1
            else:
                pending.append(referent)
    return held


def checked_call(fn, args: tuple, kwargs: dict, *, budget: int = 4, check_result=None) -> str | None:
    """Calls fn(*args, **kwargs) with at most `budget` changes by traps; describes every problem
    (`run_checked`), or returns None."""
    _, problems = run_checked(fn, args, kwargs, budget=budget, check_result=check_result, keep=False)
    return "; ".join(problems) or None


def exercise(fn, args=(), kwargs=None, rebinds=(), self_changing=False) -> Outcome:
    """Calls fn(*args, **kwargs) as `run_checked` does and fails on any problem; returns the
    outcome: a result or an ordinary error."""
    outcome, problems = run_checked(fn, tuple(args), dict(kwargs or {}), rebinds=rebinds,
                                    self_changing=self_changing)
    if problems:
        raise AssertionError("; ".join(problems)) from outcome.error
    return outcome


def exercise_drawn(data, fn, calls, rebinds=st.just(())) -> Outcome:
    """Draws (args, kwargs) from `calls` and module rebinds from `rebinds`, then exercises fn."""
    args, kwargs = data.draw(calls, label="arguments")
    return exercise(fn, args, kwargs, data.draw(rebinds, label="rebinds"))


def check_realistic(data, fn, calls, check) -> None:
    """Draws realistic arguments from `calls`: the call must succeed and pass `check`."""
    outcome = exercise_drawn(data, fn, calls)
    assert outcome.error is None, repr(outcome.error)
    check(outcome.result)


def _fail(message: str) -> None:
    import pytest

    pytest.fail(message, pytrace=False)


def crash_proof(test, hang_seconds=None):
    """Runs the test in a forked child: a crash, a sanitizer abort or a hang (after `hang_seconds`,
    from the KORVANE_HOSTILE_HANG_SECONDS environment variable, default 600, 0 for none) fails the
    test with the call that was running instead of ending the test run."""
    if hang_seconds is None:
        hang_seconds = int(os.environ.get("KORVANE_HOSTILE_HANG_SECONDS", "600"))

    @functools.wraps(test)
    def run(*args, **kwargs):
        with tempfile.TemporaryFile() as example:
            def task():
                ARENA.record = example.fileno()
                try:
                    test(*args, **kwargs)
                except BaseException:  # noqa: BLE001
                    return traceback.format_exc()
                return None

            problem = in_child(task, hang_seconds)
            example.seek(0)
            last = example.read().decode("utf-8", "replace")
        if isinstance(problem, ChildLost):
            _fail(f"{problem} while running:\n{last}")
        if problem is not None:
            _fail(problem)

    return run


# ---------------------------------------------------------------------------------------------
# Strategies: traps and junk.

JUNK = (None, True, False, 0, -1, 1, 2 ** 64, -(2 ** 63) - 1, 2 ** 100, math.nan, math.inf, -math.inf, -0.0,
        1e308, "", "  ", "12", "x", "\udc80", b"", [], {}, (), object(), NotImplemented)
DELAYS = (0, 0, 1, 2, 3, 5, 8, 13, 30)


@functools.cache
def junk() -> st.SearchStrategy:
    """A value of the wrong kind almost anywhere."""
    return st.one_of(st.sampled_from(JUNK), st.builds(Bomb, st.just("junk")))


def hook_sets(hooks) -> st.SearchStrategy:
    """Every hook (the first use of any springs the trap), or a few chosen ones."""
    hooks = tuple(hooks)
    return st.one_of(st.just(frozenset(hooks)), st.frozensets(st.sampled_from(hooks), min_size=1, max_size=3))


def traps(hooks, *, lies: bool = True, timed: bool = True) -> st.SearchStrategy:
    """A trap on some of `hooks`: raising, changing a container of the arguments, both, or lying;
    with `timed`, after a delay and for a few shots (a walk that fails part-way)."""
    return _traps(tuple(hooks), lies, timed)


@functools.cache  # strategies are values: one per set of hooks spares building and checking it anew
def _traps(hooks: tuple[str, ...], lies: bool, timed: bool) -> st.SearchStrategy:
    chosen = hook_sets(hooks)
    errors = st.one_of(st.just(Sabotage), st.sampled_from(TRAP_ERRORS))
    mutations = st.sampled_from(MUTATIONS)
    targets = st.one_of(st.sampled_from([HOLDER, SELF]), st.integers(0, 40))
    timing = dict(delay=st.sampled_from(DELAYS), shots=st.one_of(st.none(), st.integers(1, 3))) if timed else {}
    kinds = [
        st.builds(Trap, chosen, error=errors, **timing),
        st.builds(Trap, chosen, mutation=mutations, target=targets, **timing),
        st.builds(Trap, chosen, error=errors, mutation=mutations, target=targets, **timing),
    ]
    if lies:
        kinds.append(st.builds(Trap, chosen, lie=st.one_of(st.just(PROTOCOL_LIE), junk()), lies=st.just(True),
                               **timing))
    return st.one_of(kinds)


PlainStr = type("PlainStr", (str,), {})
PlainInt = type("PlainInt", (int,), {})
PlainFloat = type("PlainFloat", (float,), {})
PlainList = type("PlainList", (list,), {})
PlainDict = type("PlainDict", (dict,), {})


# ---------------------------------------------------------------------------------------------
# Strategies: poisoning plain argument structures.

def _attribute_traps(names: list[str]) -> st.SearchStrategy:
    return st.dictionaries(st.sampled_from(names), traps(("attr",)), min_size=1, max_size=3).map(
        lambda chosen: {name: t.with_hooks({f".{name}"}) for name, t in chosen.items()})


def variants(value: Any) -> st.SearchStrategy:
    """Hostile stand-ins for `value`: wrong kinds, lookalikes, trapped versions of it, and, for
    texts and numbers, an equal value whose hash raises."""
    options: list[st.SearchStrategy] = [junk()]
    kind = type(value)
    if kind is str:
        options += [
            st.sampled_from([PlainStr(value), f" {value}\t", value.upper(), value + "\u0130", "\U0001f4be" + value,
                             value + "\udc80", None, 0, b"x"]),
            traps(STR_HOOKS).map(lambda t: hostile(value, t)),
            st.builds(lambda: unhashable(value)),
        ]
    elif kind is bool:
        options += [st.sampled_from([int(value), PlainInt(value), "True", None, 1.0])]
    elif kind is int:
        options += [
            st.sampled_from([PlainInt(value), float(value), str(value), value + 2 ** 64, -value - 2 ** 70, True,
                             Decimal(value), Fraction(value, 3), complex(value, 1), None]),
            traps(INT_HOOKS).map(lambda t: hostile(value, t)),
            traps(Numberish.HOOKS).map(lambda t: Numberish(value, t)),
            st.builds(lambda: unhashable(value)),
        ]
    elif kind is float:
        options += [
            st.sampled_from([PlainFloat(value), math.nan, math.inf, -math.inf, str(value), None, Decimal("0.5"),
                             int(value) if math.isfinite(value) else 0]),
            traps(FLOAT_HOOKS).map(lambda t: hostile(value, t)),
            traps(Numberish.HOOKS).map(lambda t: Numberish(value, t)),
            st.builds(lambda: unhashable(value)),
        ]
    elif kind is list or kind is tuple:
        items = list(value)
        options += [
            st.sampled_from([None, {}, "abc"]),
            st.builds(lambda: tuple(items)),
            st.builds(lambda: PlainList(items)),
            st.builds(lambda: OneShot(items)),
            traps(OneShot.HOOKS).map(lambda t: OneShot(items, t)),
            traps(LIST_HOOKS).map(lambda t: hostile(list(items), t)),
        ]
    elif issubclass(kind, dict):
        data = dict(value)
        options += [
            st.sampled_from([None, []]),
            st.builds(lambda: list(data.items())),
            st.builds(lambda: PlainDict(data)),
            st.builds(lambda: collections.OrderedDict(data)),
            st.builds(lambda: types.MappingProxyType(dict(data))),
            traps(DICT_HOOKS).map(lambda t: hostile(dict(data), t)),
            traps(HostileMapping.HOOKS).map(lambda t: HostileMapping(data, t)),
        ]
    elif _is_record(value):
        fields = dict(_field_items(value))
        names = sorted(fields)
        if names:
            options += [
                _attribute_traps(names).map(lambda chosen: hostile_record(fields, chosen)),
                st.frozensets(st.sampled_from(names), min_size=1, max_size=2).map(
                    lambda gone: hostile_record(fields, {}, gone)),
                # An attribute read that runs code may happen ahead of its time (and again at it):
                # this trap acts at every use, so that both reads see the same.
                st.tuples(st.sampled_from(names), traps(("__eq__",), timed=False)).map(
                    lambda pair: record_with_trap_key(fields, *pair)),
                st.builds(lambda: dict(fields)),
            ]
    elif isinstance(value, enum.Enum):
        options += [_attribute_traps(["value"]).map(
            lambda chosen: hostile_record({"value": value.value, "name": value.name}, chosen))]
    return st.one_of(options)


def stand_ins(original: Any, results: st.SearchStrategy | None = None) -> st.SearchStrategy:
    """Hostile replacements for a module attribute: for a function or class a StandIn that
    springs a trap before it calls the original (and may taint its result), with `results` also
    one that returns one of them or raises; for a class also a class whose isinstance test is
    trapped; for data its variants; junk for anything."""
    if not (isinstance(original, type) or callable(original)):
        return variants(original)
    options = [junk(), st.builds(StandIn, st.just(original), traps(("__call__",)), taint=st.one_of(
        st.none(), traps(STR_HOOKS + DICT_HOOKS + LIST_HOOKS + INT_HOOKS)))]
    if isinstance(original, type):
        options.append(traps(("__instancecheck__",)).map(lambda t: trapped_type(original, t)))
    if results is not None:
        options += [
            st.builds(StandIn, st.just(original), st.none(), results),
            st.builds(StandIn, st.just(original), st.none(), st.just(DELEGATE),
                      st.sampled_from([Sabotage("stand-in"), ValueError("stand-in"), TypeError("stand-in")])),
        ]
    return st.one_of(options)


def places(root: Any, *, most_items: int | None = None) -> list[tuple[Any, str, Any]]:
    """The places of a plain structure that poisoning may replace: (holder, kind, where) for the
    items of lists, the values and text keys of dicts and the fields of records; with
    `most_items`, only in the first few items of each list and tuple (the code that reads an item
    is the same for the rest)."""
    found = []
    seen = set()
    stack = [root]
    while stack:
        obj = stack.pop()
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        kind = type(obj)
        if kind is list:
            items = obj[:most_items]
            found += [(obj, "item", i) for i in range(len(items))]
            stack.extend(items)
        elif kind is dict:
            for key, item in list(obj.items()):
                found.append((obj, "value", key))
                if type(key) is str:
                    found.append((obj, "key", key))
                stack.append(item)
        elif kind is tuple:
            stack.extend(obj[:most_items])
        elif _is_record(obj):
            for name, item in _field_items(obj):
                found.append((obj, "field", name))
                stack.append(item)
    return found


def _read(holder: Any, kind: str, where: Any) -> Any:
    if kind in ("item", "value"):
        return holder[where]
    if kind == "key":
        return where
    return dict(_field_items(holder))[where]


def _write(holder: Any, kind: str, where: Any, value: Any) -> None:
    if kind in ("item", "value"):
        holder[where] = value
    elif kind == "key":
        pairs = [(value if type(key) is str and key == where else key, item) for key, item in holder.items()]
        holder.clear()
        holder.update(pairs)
    else:
        _set_field(holder, where, value)


@st.composite
def poisoned(draw, plain: st.SearchStrategy, *, most: int = 4) -> Any:
    """A structure drawn from `plain` (lists, dicts, tuples, records, made anew for each example)
    with up to `most` of its places replaced by hostile stand-ins."""
    root = draw(plain)
    for _ in range(draw(st.integers(0, most))):
        found = places(root)
        if not found:
            break
        holder, kind, where = found[draw(st.integers(0, len(found) - 1))]
        if kind == "key":
            replacement = draw(st.one_of(
                traps(STR_HOOKS, lies=False).map(lambda t: hostile(where, t)),
                st.builds(lambda: unhashable(where)),
                st.sampled_from([PlainStr(where), 0, None, (where,)])))
        else:
            replacement = draw(variants(_read(holder, kind, where)))
        _write(holder, kind, where, replacement)
    return root


# ---------------------------------------------------------------------------------------------
# Strategies: hostile values of every kind.

def mostly(usual, rare):
    """`usual` four times out of five, else `rare`."""
    return st.one_of(usual, usual, usual, usual, rare)


texts = st.one_of(
    st.sampled_from(["", " ", "ok", "OK", "None", "symbol", "added", "region", " region ", "T", "<b>&'\"",
                     "a\\b/c", "\u00e9\u2192", "\ud800", "\x00\n", "</script>", "1", "-5", "nan"]),
    st.text(max_size=6),
)
integers = st.one_of(
    st.integers(-(10**6), 10**6),
    st.sampled_from([0, 1, -1, 2**31, 2**53 + 1, 2**63 - 1, 2**63, -(2**63) - 1, 2**64, 10**400, -(10**400)]),
)
floats = st.one_of(st.floats(), st.sampled_from([0.0, -0.0, 0.5, 1.5, 2.5, -0.3, 1e16, 1e308, math.inf, -math.inf,
                                                 math.nan]))
numbers = st.one_of(integers, floats)


def trapped(base: type, values: st.SearchStrategy) -> st.SearchStrategy:
    """Trapped instances of `base` (object, str, int, float, list or dict) holding `values`."""
    if base is object:
        return traps(OBJECT_HOOKS).map(hostile_object)
    return st.builds(hostile, values, traps(HOOKS[base]))


def disguised(values: st.SearchStrategy) -> st.SearchStrategy:
    """Values of `values`; an exact str, int or float is now and then a hostile instance of its own
    type with the same value, or an equal value whose hash raises."""
    def disguise(value, trap, hashless):
        if type(value) not in (str, int, float):
            return value
        if hashless:
            return unhashable(value)
        return hostile(value, trap.with_hooks(trap.hooks & set(HOOKS[type(value)])))

    hooks = sorted(set(STR_HOOKS + INT_HOOKS + FLOAT_HOOKS))
    return st.one_of(values, st.builds(disguise, values, traps(hooks), st.booleans()))


hostile_scalars = st.one_of(
    trapped(object, st.none()),
    trapped(str, texts),
    trapped(int, integers),
    trapped(float, floats),
)
plain_scalars = st.one_of(st.none(), st.booleans(), integers, floats, texts, st.binary(max_size=3))
scalars = st.one_of(
    plain_scalars,
    st.builds(PlainStr, texts),
    st.builds(PlainInt, integers),
    st.builds(PlainFloat, floats),
    st.builds(Debris),
    hostile_scalars,
)
keys = st.one_of(texts, integers, st.none(), st.booleans(), floats, st.builds(PlainStr, texts), trapped(str, texts),
                 trapped(int, integers), st.builds(unhashable, texts))


def hostile_lists(items):
    return trapped(list, items)


def hostile_dicts(entries):
    return trapped(dict, entries)


def hostile_mappings(entries):
    return st.builds(HostileMapping, entries, traps(HostileMapping.HOOKS))


def sequences_of(items, max_size=6):
    """Lists of `items` in every container kind: list, list subclass, hostile list, tuple,
    one-shot iterator, one that fails part-way."""
    lists = st.lists(items, max_size=max_size)
    return st.one_of(lists, lists, lists.map(PlainList), hostile_lists(lists), lists.map(tuple), lists.map(OneShot),
                     st.builds(OneShot, lists, traps(OneShot.HOOKS)))


def mappings_of(entries):
    """Dicts of `entries` (a strategy of dicts) in every mapping kind: dict, dict subclass, hostile
    dict, mapping that is no dict."""
    return st.one_of(entries, entries, entries.map(PlainDict), hostile_dicts(entries), hostile_mappings(entries))


# Values of any kind: scalars, containers of every kind, hostile objects, nested.
anything = st.recursive(
    scalars,
    lambda inner: st.one_of(
        sequences_of(inner, max_size=4),
        mappings_of(st.dictionaries(keys, inner, max_size=4)),
        st.frozensets(plain_scalars, max_size=3),
        st.sets(plain_scalars, max_size=3),
    ),
    max_leaves=6,
)


def tainted(values, one_in=8):
    """Realistic `values` (sometimes a hostile look-alike), one time in `one_in` anything at all."""
    disguise = disguised(values)
    return st.one_of(*[disguise] * (one_in - 1), anything)


def records(fields):
    """Records of the given fields (name -> strategy), now and then one missing, one trap on some
    of their attributes (counting their reads together) now and then."""

    present = st.sampled_from([True] * 19 + [False])
    names = sorted(fields)
    shared_traps = st.one_of(st.none(), traps([f".{name}" for name in names])) if names else st.none()

    @st.composite
    def build(draw):
        chosen = {name: draw(strategy) for name, strategy in fields.items() if draw(present)}
        trap = draw(shared_traps)
        if trap is None:
            return Record(chosen)
        return hostile_record(chosen, {name: trap for name in names})

    return build()


def calls(*args, **kwargs):
    """(args, kwargs) pairs: positional values from `args`, keywords from `kwargs`, each keyword
    left out now and then."""
    return st.tuples(st.tuples(*args), st.fixed_dictionaries({}, optional=kwargs))


def rebinds(module, replacements):
    """A few attributes of `module` replaced for one call (name -> strategy of replacements), or
    none at all half of the time."""
    one = st.sampled_from(sorted(replacements)).flatmap(
        lambda name: replacements[name].map(lambda value: (module, name, value)))
    return st.one_of(st.just(()), st.lists(one, min_size=1, max_size=3, unique_by=lambda triple: triple[1]).map(tuple))


# ---------------------------------------------------------------------------------------------
# Every read spoiled in turn: realistic arguments with one place at a time made to fail.

def spoilers(value: Any) -> list[tuple[str, Any]]:
    """Stand-ins for `value` that raise Sabotage when read: for a list, tuple or set one whose walk
    raises at its start, midway or at its last item (a one-shot iterator and, for a list or tuple,
    a list); for a dict the same walks, one whose every read raises and a mapping that is no dict
    whose every read raises; for a text or number an equal value whose hash raises (a key no
    mapping can look up). (description, stand-in) pairs; none for other values."""
    kind = type(value)
    if kind in (str, int, float):
        return [("a key whose hash raises", unhashable(value))]
    if kind not in (list, tuple, set, frozenset, dict):
        return []
    items = list(value)
    found = []
    for at in sorted({0, len(items) // 2, max(len(items) - 1, 0)}):
        def walk(at=at):
            return Trap({"__next__"}, Sabotage, delay=at, shots=1)

        if kind is dict:
            found.append((f"a walk that raises at item {at}", hostile(dict(value), walk())))
        else:
            found.append((f"an iterator that raises at item {at}", OneShot(items, walk())))
            if kind in (list, tuple):
                found.append((f"a list whose walk raises at item {at}", hostile(list(items), walk())))
    if kind is dict:
        found.append(("a dict whose every read raises", hostile(dict(value), Trap(set(DICT_HOOKS) - {"__next__"},
                                                                                  Sabotage))))
        found.append(("a mapping whose every read raises", HostileMapping(value, Trap(HostileMapping.HOOKS,
                                                                                      Sabotage))))
    return found


def spoiled(args: tuple, kwargs: dict, *, most_items: int = 2):
    """Yields (description, args, kwargs) with one read place of the arguments replaced by each of
    its `spoilers` in turn; the place is put back when the next one is taken."""
    root = [list(args), dict(kwargs)]
    for holder, kind, where in places(root, most_items=most_items):
        if holder is root:
            continue
        original = _read(holder, kind, where)
        for description, stand_in in spoilers(original):
            _put(holder, kind, where, original, stand_in)
            try:
                yield f"{description} at {kind} {where!r} of a {type(holder).__name__}", tuple(root[0]), root[1]
            finally:
                _put(holder, kind, where, stand_in, original)


def _put(holder: Any, kind: str, where: Any, old: Any, new: Any) -> None:
    """Puts `new` in place of `old` at a place (for a key: the key that is `old`, in its place)."""
    if kind != "key":
        _write(holder, kind, where, new)
        return
    pairs = [(new if key is old else key, item) for key, item in dict.items(holder)]
    dict.clear(holder)
    dict.update(holder, pairs)
