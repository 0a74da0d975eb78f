"""Hostile values for crash tests of the native modules, and the checks made around one call.

Nothing here knows a module. The strategies take plain argument structures (lists, dicts, tuples
and records) and poison some of their places with hostile stand-ins:

- wrong kinds: null, texts for numbers, NaN and infinities, integers beyond 64 bits, bools where
  numbers go, plain subclasses of str, int, float, list and dict, mappings that are not dicts,
  one-shot iterators, objects whose every use raises (`Bomb`);
- trapped values: subclasses of str, int, float, list and dict, a mapping that is no dict,
  duck-typed numbers, records whose attributes are properties, and records whose attribute is
  stored under a str subclass, whose methods (`__eq__`, `__lt__`, `__hash__`, `__str__`,
  `__index__`, `__float__`, `__bool__`, `strip`, `lower`, `get`, `items`, `__iter__`, an attribute
  read, ...) raise, lie about their result, or change a container of the arguments (the one that
  holds them, or any other) before they answer honestly.

Traps fire only while a call runs in the child process (`ARENA.armed`), so the parent may print,
hash and compare every value. Every change a trap makes is written to the `Ledger`, which holds
the identities of everything the arguments contain, read without running any of their code, so
that a change made by the module is told apart from a change made by hostile code.
"""

from __future__ import annotations

import collections
import dataclasses
import enum
import gc
import math
import sys
import types
from collections.abc import Mapping
from decimal import Decimal
from fractions import Fraction
from typing import Any

from hypothesis import strategies as st


class Sabotage(Exception):
    """The error of a trap, besides the host's own error types."""


# Errors a trap raises: its own, and host errors that code might take for a missing key, a
# missing attribute, the end of an iteration or a bad value.
TRAP_ERRORS = (Sabotage, KeyError, AttributeError, StopIteration, TypeError, ValueError, IndexError)

# What a trap may do to a container: lists, dicts and records each have their own meaning. "heap"
# changes nothing: it copies every list and tuple the collector knows of, as code walking
# gc.get_objects() may, which finds a list or tuple that is only partly filled.
MUTATIONS = ("append", "clear", "pop", "insert0", "shrink", "reverse", "grow", "heap")


# ---------------------------------------------------------------------------------------------
# Records: objects read through attributes (plain, dataclass, slotted dataclass, namespaces).

class Record:
    """A plain record: its attributes are the keyword arguments."""

    def __init__(self, **fields) -> None:
        self.__dict__.update(fields)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({', '.join(f'{k}={v!r}' for k, v in self.__dict__.items())})"


def _is_record(obj: Any) -> bool:
    if isinstance(obj, (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, enum.Enum)):
        return False
    return isinstance(obj, (Record, types.SimpleNamespace)) or dataclasses.is_dataclass(obj)


def _instance_dict(obj: Any) -> dict | None:
    try:
        return object.__getattribute__(obj, "__dict__")
    except AttributeError:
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
# The arena: the state of one call, in the child process.

class Arena:
    def __init__(self) -> None:
        self.armed = False
        self.budget = 0  # mutations left
        self.mutations = 0
        self.ledger: Ledger | None = None
        self.counter = 0

    def arm(self, ledger: Ledger, budget: int) -> None:
        self.ledger, self.budget, self.mutations, self.armed = ledger, budget, 0, True

    def disarm(self) -> None:
        self.armed = False

    def mutate(self, op: str, target: int, owner: Any) -> None:
        """Changes the container holding `owner` (target -1) or container `target` of the ledger."""
        ledger = self.ledger
        if ledger is None or self.budget <= 0:
            return
        if op == "heap":
            self.budget -= 1
            self.armed = False
            try:
                walk_heap()
            finally:
                self.armed = True
            return
        if target < 0:
            container = ledger.parents.get(id(owner))
        else:
            container = ledger.containers[target % len(ledger.containers)] if ledger.containers else None
        if isinstance(container, HostileMapping):
            container = container._data
        if container is None:
            return
        self.budget -= 1
        self.mutations += 1
        self.armed = False  # the change itself springs no traps
        try:
            _apply(op, container, self)
            ledger.refresh(container)
        finally:
            self.armed = True

    def fresh_key(self) -> str:
        self.counter += 1
        return f"__hostile_{self.counter}"


ARENA = Arena()


def walk_heap() -> None:
    """Copies every list and tuple the garbage collector tracks: a slot left empty crashes here."""
    for obj in gc.get_objects():
        if type(obj) is list or type(obj) is tuple:
            list(obj)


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
    elif _is_record(container):
        fields = _field_items(container)
        if not fields:
            return
        name = fields[len(fields) // 2][0]
        if op == "clear":
            _set_field(container, name, None)
        elif op == "pop":
            _del_field(container, name)
        else:
            _set_field(container, name, fields[0][1])


# ---------------------------------------------------------------------------------------------
# Traps.

@dataclasses.dataclass(frozen=True)
class Trap:
    """What a hostile value does when one of its `hooks` is used during the call: first the
    mutation (if any), then the error (if any); otherwise it answers `lie` when `lies` is set, or
    honestly."""

    hooks: frozenset[str]
    error: type[BaseException] | None = None
    mutation: str | None = None
    target: int = -1  # -1: the container holding the value; else a position among all containers
    lie: Any = dataclasses.field(default=None, compare=False)
    lies: bool = False

    def spring(self, owner: Any, hook: str) -> tuple[bool, Any]:
        """Runs the trap for `hook`; (True, lie) when the hook must answer the lie."""
        if not ARENA.armed or hook not in self.hooks:
            return False, None
        if self.mutation:
            ARENA.mutate(self.mutation, self.target, owner)
        if self.error is not None:
            raise self.error(f"hostile {hook}")
        return self.lies, self.lie

    def __repr__(self) -> str:
        what = []
        if self.mutation:
            what.append(f"{self.mutation} {'holder' if self.target < 0 else self.target}")
        if self.error:
            what.append(f"raise {self.error.__name__}")
        if self.lies:
            what.append(f"lie {self.lie!r}")
        return f"Trap({'/'.join(sorted(self.hooks))}: {', '.join(what) or 'honest'})"


def _trapped(hook: str, honest):
    """A method that springs its owner's trap for `hook`, then answers honestly or lies."""

    def method(self, *args, **kwargs):
        lying, lie = self._trap.spring(self, hook)
        if lying:
            return lie
        return honest(self, *args, **kwargs)

    method.__name__ = hook
    return method


def _trapped_class(name: str, base: type, hooks: tuple[str, ...], honest: dict | None = None) -> type:
    honest = honest or {}
    namespace = {hook: _trapped(hook, honest.get(hook, getattr(base, hook, None))) for hook in hooks}

    def __repr__(self):
        return f"{name}({base.__repr__(self)}, {self._trap!r})"

    namespace["__repr__"] = __repr__
    if base in (list, dict):
        namespace["__hash__"] = None
    return type(name, (base,), namespace)


_COMPARE = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__hash__")
_NUMBER = ("__index__", "__int__", "__float__", "__bool__", "__add__", "__radd__", "__sub__", "__rsub__",
           "__neg__", "__mul__", "__rmul__", "__truediv__", "__rtruediv__", "__str__", "__format__",
           "__round__", "__abs__")
STR_HOOKS = _COMPARE + ("__str__", "__format__", "__len__", "__contains__", "__iter__", "__getitem__",
                        "__add__", "__radd__", "strip", "lower")
INT_HOOKS = _COMPARE + _NUMBER
FLOAT_HOOKS = _COMPARE + tuple(h for h in _NUMBER if h != "__index__")
LIST_HOOKS = ("__iter__", "__len__", "__getitem__", "__contains__", "__eq__", "__reversed__", "copy", "index")
DICT_HOOKS = ("get", "items", "keys", "values", "__getitem__", "__iter__", "__len__", "__contains__",
              "__eq__", "setdefault", "copy")

# str() of an int or float subclass goes through repr(): the honest text is the plain number's.
HostileStr = _trapped_class("HostileStr", str, STR_HOOKS)
HostileInt = _trapped_class("HostileInt", int, INT_HOOKS, {"__str__": int.__repr__})
HostileFloat = _trapped_class("HostileFloat", float, FLOAT_HOOKS, {"__str__": float.__repr__})
HostileList = _trapped_class("HostileList", list, LIST_HOOKS)
HostileDict = _trapped_class("HostileDict", dict, DICT_HOOKS)
_HOSTILE_OF = {str: HostileStr, int: HostileInt, float: HostileFloat, list: HostileList, dict: HostileDict}


def hostile(value: Any, trap: Trap) -> Any:
    """`value` as a trapped instance of a subclass of its own type (str, int, float, list, dict)."""
    obj = _HOSTILE_OF[type(value)](value)
    obj._trap = trap
    return obj


class HostileMapping(Mapping):
    """A mapping that is no dict; its entries live in `_data`, a plain dict."""

    HOOKS = ("__getitem__", "__iter__", "__len__", "__contains__", "get", "items", "keys", "values", "__eq__")

    def __init__(self, data: dict, trap: Trap) -> None:
        self._data = dict(data)
        self._trap = trap

    def _answer(self, hook, honest):
        lying, lie = self._trap.spring(self, hook)
        return lie if lying else honest()

    def __getitem__(self, key):
        return self._answer("__getitem__", lambda: self._data[key])

    def __iter__(self):
        return self._answer("__iter__", lambda: iter(self._data))

    def __len__(self):
        return self._answer("__len__", lambda: len(self._data))

    def __contains__(self, key):
        return self._answer("__contains__", lambda: key in self._data)

    def get(self, key, default=None):
        return self._answer("get", lambda: self._data.get(key, default))

    def items(self):
        return self._answer("items", self._data.items)

    def keys(self):
        return self._answer("keys", self._data.keys)

    def values(self):
        return self._answer("values", self._data.values)

    def __eq__(self, other):
        return self._answer("__eq__", lambda: self._data == other)

    __hash__ = None

    def __repr__(self) -> str:
        return f"HostileMapping({self._data!r}, {self._trap!r})"


class OneShot:
    """An iterator over some items: a second pass finds nothing."""

    HOOKS = ("__next__", "__iter__")

    def __init__(self, items, trap: Trap | None = None) -> None:
        self._items = list(items)
        self._it = iter(self._items)
        self._trap = trap or Trap(frozenset())

    def __iter__(self):
        lying, lie = self._trap.spring(self, "__iter__")
        return lie if lying else self

    def __next__(self):
        lying, lie = self._trap.spring(self, "__next__")
        if not lying:
            return next(self._it)
        # A lie in place of every item would make an endless iterator, which a host loop would
        # also follow forever: the lies stop after as many as there are items, and one more.
        self._lies = getattr(self, "_lies", 0) + 1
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
    """While armed, every use raises: comparisons, hashing, truth, conversions, any attribute."""

    def __init__(self, tag: str = "") -> None:
        object.__setattr__(self, "_tag", tag)

    def __getattr__(self, name):
        if ARENA.armed:
            raise Sabotage(f"bomb .{name}")
        raise AttributeError(name)

    def __hash__(self):
        if ARENA.armed:
            raise Sabotage("bomb __hash__")
        return id(self)

    def __repr__(self) -> str:
        return f"Bomb({self._tag!r})"


def _bomb_method(hook: str):
    plain = getattr(object, hook, None)

    def method(self, *args):
        if ARENA.armed or plain is None:
            raise Sabotage(f"bomb {hook}")
        return plain(self, *args)

    return method


for _hook in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__bool__", "__len__", "__iter__",
              "__index__", "__int__", "__float__", "__str__", "__format__", "__contains__", "__getitem__",
              "__add__", "__radd__", "__sub__", "__rsub__", "__neg__", "__mul__", "__rmul__", "__truediv__",
              "__rtruediv__", "__round__", "__abs__", "__next__"):
    setattr(Bomb, _hook, _bomb_method(_hook))


def hostile_record(fields: dict[str, Any], traps: dict[str, Trap], missing: frozenset = frozenset()) -> Record:
    """A record whose attributes in `traps` are properties that spring their trap (hook ".name")
    before answering, and that lacks the attributes in `missing`."""
    namespace = {}
    for name, trap in traps.items():
        def getter(self, _name=name, _trap=trap):
            lying, lie = _trap.spring(self, f".{_name}")
            return lie if lying else self.__dict__[_name]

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
        lying, lie = self._trap.spring(self, "__eq__")
        return lie if lying else str.__eq__(self, other)

    __hash__ = str.__hash__

    def __repr__(self) -> str:
        return f"TrapKey({str.__repr__(self)}, {self._trap!r})"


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
# The ledger: the identities of everything the arguments hold, read without running their code.

def _contents(obj: Any) -> tuple | None:
    kind = type(obj)
    if kind is HostileMapping:
        return ("mapping", obj._data)
    if issubclass(kind, list):
        return ("list", list.copy(obj))
    if issubclass(kind, dict):
        return ("dict", list(dict.items(obj)))
    if issubclass(kind, tuple):
        return ("tuple", list(tuple.__iter__(obj)))
    if issubclass(kind, (set, frozenset)):
        return ("set", list(set.__iter__(obj) if issubclass(kind, set) else frozenset.__iter__(obj)))
    if kind is OneShot:
        return ("oneshot", obj._items)
    if _is_record(obj):
        return ("record", _field_items(obj))
    return None


def _children(contents: tuple) -> list:
    kind, items = contents
    if kind == "mapping":
        return [items]
    if kind in ("dict", "record"):
        return [x for pair in items for x in pair]
    return list(items)


def _same(before: list, now: list, pairs: bool) -> bool:
    if len(before) != len(now):
        return False
    if pairs:
        return all(a[0] is b[0] and a[1] is b[1] for a, b in zip(before, now))
    return all(a is b for a, b in zip(before, now))


class Ledger:
    """The contents of every container and record reachable from the roots, as identities."""

    def __init__(self, roots: list) -> None:
        self.expected: dict[int, tuple[Any, tuple]] = {}
        self.parents: dict[int, Any] = {}
        self.containers: list = []  # what a trap may change
        for root in roots:
            self._walk(root, None)

    def _walk(self, obj: Any, parent: Any) -> None:
        stack = [(obj, parent)]
        while stack:
            obj, parent = stack.pop()
            if parent is not None:
                self.parents.setdefault(id(obj), parent)
            if id(obj) in self.expected:
                continue
            contents = _contents(obj)
            if contents is None:
                continue
            self.expected[id(obj)] = (obj, contents)
            if contents[0] in ("list", "dict", "record", "mapping"):
                self.containers.append(obj)
            stack.extend((child, obj) for child in reversed(_children(contents)))

    def refresh(self, container: Any) -> None:
        """Takes the present contents of a container as expected (a trap changed it)."""
        contents = _contents(container)
        self.expected[id(container)] = (container, contents)
        for child in _children(contents):
            self._walk(child, container)

    def changes(self) -> list[str]:
        problems = []
        for obj, (kind, before) in self.expected.values():
            if kind in ("set", "oneshot"):
                continue
            now = _contents(obj)[1]
            if kind == "mapping":
                same = now is before
            else:
                same = _same(before, now, kind in ("dict", "record"))
            if not same:
                problems.append(f"the call changed a {type(obj).__name__}: {short(before)} -> {short(now)}")
        return problems

    def refcounts(self) -> dict[int, int]:
        return {key: sys.getrefcount(obj) for key, (obj, _) in self.expected.items()}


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


def checked_call(fn, args: tuple, kwargs: dict, *, budget: int = 4, check_result=None) -> str | None:
    """Calls fn(*args, **kwargs) with the traps armed and describes every problem, or returns None.

    Problems: a fault (`fault_in`); a change to the arguments that no trap made; reference counts
    of the arguments' containers and records that differ after the call (checked when no trap
    changed anything); and the complaint of `check_result(result)` when the call returns."""
    # No collection runs between the two counts: a collection could free garbage that still
    # referred to the arguments and make their counts drop.
    collecting = gc.isenabled()
    gc.disable()
    try:
        return _checked_call(fn, args, kwargs, budget, check_result)
    finally:
        if collecting:
            gc.enable()


def _checked_call(fn, args: tuple, kwargs: dict, budget: int, check_result) -> str | None:
    ledger = Ledger([*args, *kwargs.values()])
    counts = ledger.refcounts()
    result = raised = None
    ARENA.arm(ledger, budget)
    try:
        result = fn(*args, **kwargs)
    except BaseException as exc:  # noqa: BLE001 - every escape is examined
        raised = exc
    finally:
        ARENA.disarm()
    problems = []
    if raised is not None:
        fault = fault_in(raised)
        if fault:
            problems.append(fault)
        raised = None
    else:
        walk_result(result)
        if check_result is not None:
            try:
                complaint = check_result(result)
            except Exception as exc:  # noqa: BLE001
                complaint = f"the result check failed: {type(exc).__name__}: {safe_text(exc)}"
            if complaint:
                problems.append(complaint)
    problems += ledger.changes()
    result = None
    if ARENA.mutations == 0:
        after = ledger.refcounts()
        for key in [k for k in counts if after[k] != counts[k]][:3]:
            obj = ledger.expected[key][0]
            problems.append(f"the reference count of {type(obj).__name__} {short([obj])} went from "
                            f"{counts[key]} to {after[key]}")
    return "; ".join(problems) or None


# ---------------------------------------------------------------------------------------------
# Strategies.

JUNK = (None, True, False, 0, -1, 1, 2 ** 64, -(2 ** 63) - 1, 2 ** 100, math.nan, math.inf, -math.inf, -0.0,
        1e308, "", "  ", "12", "x", "\udc80", b"", [], {}, (), object(), NotImplemented)


def junk() -> st.SearchStrategy:
    """A value of the wrong kind almost anywhere."""
    return st.one_of(st.sampled_from(JUNK), st.builds(Bomb, st.just("junk")))


def traps(hooks: tuple[str, ...], *, lies: bool = True) -> st.SearchStrategy:
    """A trap on some of `hooks`: raising, changing a container of the arguments, both, or lying."""
    chosen = st.frozensets(st.sampled_from(hooks), min_size=1, max_size=3)
    errors = st.sampled_from(TRAP_ERRORS)
    mutations = st.sampled_from(MUTATIONS)
    targets = st.one_of(st.just(-1), st.integers(0, 40))
    kinds = [
        st.builds(Trap, chosen, error=errors),
        st.builds(Trap, chosen, mutation=mutations, target=targets),
        st.builds(Trap, chosen, error=errors, mutation=mutations, target=targets),
    ]
    if lies:
        kinds.append(st.builds(Trap, chosen, lie=junk(), lies=st.just(True)))
    return st.one_of(kinds)


PlainStr = type("PlainStr", (str,), {})
PlainInt = type("PlainInt", (int,), {})
PlainFloat = type("PlainFloat", (float,), {})
PlainList = type("PlainList", (list,), {})
PlainDict = type("PlainDict", (dict,), {})


def _attribute_traps(names: list[str]) -> st.SearchStrategy:
    return st.dictionaries(st.sampled_from(names), traps(("attr",)), min_size=1, max_size=3).map(
        lambda chosen: {name: dataclasses.replace(t, hooks=frozenset({f".{name}"})) for name, t in chosen.items()})


def variants(value: Any) -> st.SearchStrategy:
    """Hostile stand-ins for `value`: wrong kinds, lookalikes and trapped versions of it."""
    options: list[st.SearchStrategy] = [junk()]
    kind = type(value)
    if kind is str:
        options += [
            st.sampled_from([PlainStr(value), f" {value}\t", value.upper(), value + "\u0130", "\U0001f4be" + value,
                             value + "\udc80", None, 0, b"x"]),
            traps(STR_HOOKS).map(lambda t: hostile(value, t)),
        ]
    elif kind is bool:
        options += [st.sampled_from([int(value), PlainInt(value), "True", None, 1.0])]
    elif kind is int:
        options += [
            st.sampled_from([PlainInt(value), float(value), str(value), value + 2 ** 64, -value - 2 ** 70, True,
                             Decimal(value), Fraction(value, 3), complex(value, 1), None]),
            traps(INT_HOOKS).map(lambda t: hostile(value, t)),
            traps(Numberish.HOOKS).map(lambda t: Numberish(value, t)),
        ]
    elif kind is float:
        options += [
            st.sampled_from([PlainFloat(value), math.nan, math.inf, -math.inf, str(value), None, Decimal("0.5"),
                             int(value) if math.isfinite(value) else 0]),
            traps(FLOAT_HOOKS).map(lambda t: hostile(value, t)),
            traps(Numberish.HOOKS).map(lambda t: Numberish(value, t)),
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
                st.tuples(st.sampled_from(names), traps(("__eq__",))).map(
                    lambda pair: record_with_trap_key(fields, *pair)),
                st.builds(lambda: dict(fields)),
            ]
    elif isinstance(value, enum.Enum):
        options += [_attribute_traps(["value"]).map(
            lambda chosen: hostile_record({"value": value.value, "name": value.name}, chosen))]
    return st.one_of(options)


class Saboteur:
    """A stand-in for a module function or class: each call springs its trap (hook "__call__"),
    then calls the original and returns its result, or a trapped copy of it when `taint` is set."""

    def __init__(self, original, trap: Trap, taint: Trap | None = None) -> None:
        self._original, self._trap, self._taint = original, trap, taint

    def __call__(self, *args, **kwargs):
        lying, lie = self._trap.spring(self, "__call__")
        if lying:
            return lie
        result = self._original(*args, **kwargs)
        if self._taint is not None and type(result) in _HOSTILE_OF:
            return hostile(result, self._taint)
        return result

    def __repr__(self) -> str:
        name = getattr(self._original, "__name__", "?")
        return f"Saboteur({name}, {self._trap!r}" + (f", taint={self._taint!r})" if self._taint else ")")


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


def stand_ins(original: Any) -> st.SearchStrategy:
    """Hostile replacements for a module attribute: for a function or class a Saboteur (and for a
    class a class whose isinstance test is trapped), for data its variants; junk for anything."""
    if isinstance(original, type) or callable(original):
        options = [junk(), st.builds(Saboteur, st.just(original), traps(("__call__",)),
                                     st.one_of(st.none(), traps(STR_HOOKS + DICT_HOOKS + LIST_HOOKS + INT_HOOKS)))]
        if isinstance(original, type):
            options.append(traps(("__instancecheck__",)).map(lambda t: trapped_type(original, t)))
        return st.one_of(options)
    return variants(original)


def places(root: Any) -> list[tuple[Any, str, Any]]:
    """The places of a plain structure that poisoning may replace: (holder, kind, where) for the
    items of lists, the values and text keys of dicts and the fields of records."""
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
            found += [(obj, "item", i) for i in range(len(obj))]
            stack.extend(obj)
        elif kind is dict:
            for key, item in obj.items():
                found.append((obj, "value", key))
                if type(key) is str:
                    found.append((obj, "key", key))
                stack.append(item)
        elif kind is tuple:
            stack.extend(obj)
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
                st.sampled_from([PlainStr(where), 0, None, (where,)])))
        else:
            replacement = draw(variants(_read(holder, kind, where)))
        _write(holder, kind, where, replacement)
    return root
