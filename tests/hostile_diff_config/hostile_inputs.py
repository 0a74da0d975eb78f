"""Hostile inputs for proving that native functions survive whatever the caller hands them.

Three parts, all independent of the module under test:

- Hostile objects: subclasses of object, str, int, float, dict and list, a non-dict mapping, an
  attribute record and a callable, each with a set of hooked methods and a `Trap` saying what a
  hooked method does when it runs: raise, return a value of the wrong type, change one of the
  containers of the call's arguments (clear it, add to it, grow it past a resize, pop from it,
  replace its items so that the old ones are freed), or clear whatever list, dict or set holds the
  hooked object (the private ones of the code under test included). Traps only fire while a call runs
  (`exercise`), so building, printing and snapshotting the inputs never sets them off.
- Strategies (hypothesis) for values of every kind: plain, wrong-typed, subclassed, one-shot and
  hostile, and helpers to wrap realistic values into every container kind.
- `exercise` runs one call and checks it: an ordinary exception or a result, never a SystemError,
  and arguments unchanged (by a deep snapshot) unless the caller's own hooks changed them.
  `crash_proof` runs a whole test in a forked child, so that a crash or sanitizer abort becomes a
  test failure that names the example being run.
"""

from __future__ import annotations

import functools
import gc
import math
import os
import sys
import tempfile
import traceback
import types
from collections.abc import Mapping

from forked import ChildLost, in_child
from hypothesis import strategies as st


class Boom(Exception):
    """The error a hostile hook raises."""


class Debris:
    """A plain object put where something else was expected."""

    def __repr__(self):
        return "Debris()"


class Unruly:
    """A comparison result whose truth test raises."""

    def __bool__(self):
        raise Boom("__bool__ of a comparison result")

    def __repr__(self):
        return "Unruly()"


# ------------------------------------------------------------------------------------------------
# Traps


class _State:
    armed = False  # hooks only misbehave while the call under test runs
    mutations = 0  # container changes made by hooks during the current call
    record = None  # where crash_proof keeps the example being run


STATE = _State()


def _add_one(container):
    if isinstance(container, list):
        list.append(container, Debris())
    elif isinstance(container, dict):
        dict.__setitem__(container, Debris(), Debris())
    else:
        set.add(container, Debris())


def _pop_one(container):
    if isinstance(container, list):
        if list.__len__(container):
            list.pop(container)
    elif isinstance(container, dict):
        if dict.__len__(container):
            dict.popitem(container)
    elif set.__len__(container):
        set.pop(container)


def _clear(container):
    for base in (list, dict, set):
        if isinstance(container, base):
            base.clear(container)


def _grow(container):
    for _ in range(40):  # enough new keys to resize a dict's table
        _add_one(container)


def _replace(container):
    # New items in place of the old ones, which are freed when nothing else holds them.
    if isinstance(container, list):
        for i in range(list.__len__(container)):
            list.__setitem__(container, i, Debris())
    elif isinstance(container, dict):
        for key in list(dict.keys(container)):
            dict.__setitem__(container, key, Debris())
    else:
        count = set.__len__(container)
        set.clear(container)
        for _ in range(count):
            set.add(container, Debris())


def _orphan(owner):
    """Clears the lists, dicts and sets that hold the hooked object, other than module
    namespaces: arguments, and also the private containers of the code under test."""
    namespaces = {id(getattr(module, "__dict__", None)) for module in list(sys.modules.values())}
    for holder in gc.get_referrers(owner):
        if type(holder) in (list, dict, set) and id(holder) not in namespaces:
            STATE.mutations += 1
            _clear(holder)


_MUTATIONS = {"clear": _clear, "append": _add_one, "grow": _grow, "pop": _pop_one, "replace": _replace}
TRAP_ACTIONS = ("raise", "lie", "orphan", *_MUTATIONS)


class Trap:
    """What a hooked method does when it runs: after `delay` quiet calls it acts `shots` times.

    `action` is "raise" (Boom), "lie" (the hook returns a value of the wrong type), "orphan" (every
    container holding the hooked object is cleared) or a change of its target container;
    `selector` picks the target among the containers of the call (-1: the hostile object itself
    when it is a container)."""

    __slots__ = ("action", "selector", "delay", "shots", "target", "_waiting", "_left")

    def __init__(self, action, selector=-1, delay=0, shots=1):
        self.action, self.selector, self.delay, self.shots = action, selector, delay, shots
        self.target = None
        self._waiting, self._left = delay, shots

    def reset(self, target):
        self.target = target
        self._waiting, self._left = self.delay, self.shots

    def fire(self, hook, owner):
        """Acts when its turn has come; returns True when the hook of `owner` should lie."""
        if not STATE.armed:
            return False
        if self._waiting:
            self._waiting -= 1
            return False
        if not self._left:
            return False
        self._left -= 1
        if self.action == "raise":
            if hook == "__del__":
                return False  # an error in a finalizer is only printed
            raise Boom(hook)
        if self.action == "lie":
            return hook != "__del__"
        if self.action == "orphan":
            _orphan(owner)
            return False
        if self.target is not None:
            STATE.mutations += 1
            _MUTATIONS[self.action](self.target)
        return False

    def __repr__(self):
        return f"Trap({self.action!r}, selector={self.selector}, delay={self.delay}, shots={self.shots})"


# What a lying hook returns: a value the host refuses for that protocol.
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


def _lie(hook):
    return _LIES.get(hook, Debris)()


# ------------------------------------------------------------------------------------------------
# Hostile objects


def _hooked(name, fallback):
    def method(self, *args, **kwargs):
        if name in self._hooks and self._trap.fire(name, self):
            return _lie(name)
        return fallback(self, *args, **kwargs)

    method.__name__ = name
    return method


_COMPARISONS = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__")

# Fallbacks of object-based hostile values: a number-like object.
_OBJECT_DEFAULTS = {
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
_SCALAR_HOOKS = (*_COMPARISONS, "__hash__", "__str__", "__format__", "__bool__")
_CONTAINER_HOOKS = ("__iter__", "__getitem__", "__len__", "__contains__", "__bool__")
HOOKS = {
    object: tuple(_OBJECT_DEFAULTS),
    str: (*_SCALAR_HOOKS, "strip", "lower", "replace"),
    int: (*_SCALAR_HOOKS, "__index__", "__int__", "__float__", "__abs__", "__neg__"),
    float: (*_SCALAR_HOOKS, "__int__", "__float__", "__abs__", "__neg__"),
    list: _CONTAINER_HOOKS,
    dict: (*_CONTAINER_HOOKS, "get", "items", "keys", "values"),
}


def _builtin_fallback(base, name):
    if name == "__bool__" and not hasattr(base, name):  # str, dict and list test their length
        return lambda self: base.__len__(self) != 0
    return getattr(base, name)


def _safe_repr(self):
    base = self._base
    shown = "" if base is object else base.__repr__(self)
    return f"{type(self).__name__}({shown}, hooks={sorted(self._hooks)}, trap={self._trap!r})"


class _Hostile:
    """Marker base of the hostile value classes."""

    _hooks = frozenset()
    _trap = None


def _hostile_class(base):
    namespace = {
        name: _hooked(name, _OBJECT_DEFAULTS[name] if base is object else _builtin_fallback(base, name))
        for name in HOOKS[base]
    }
    namespace["__repr__"] = _safe_repr
    namespace["_base"] = base
    bases = (_Hostile,) if base is object else (base, _Hostile)
    return type(f"Hostile{base.__name__.capitalize()}", bases, namespace)


HOSTILE_CLASSES = {base: _hostile_class(base) for base in HOOKS}


def hostile(base, value=None, trap=None, hooks=()):
    """A hostile instance of `base` holding `value` (its items, for dict and list)."""
    cls = HOSTILE_CLASSES[base]
    obj = cls() if base is object else cls(value)
    obj._trap = trap
    obj._hooks = frozenset(hooks)
    return obj


class HostileMapping(Mapping):
    """A mapping that is not a dict, reading from a private dict; any method may be trapped."""

    HOOKS = ("get", "items", "keys", "values", "__getitem__", "__iter__", "__len__", "__contains__", "__bool__")

    def __init__(self, data, trap=None, hooks=()):
        self._data = dict(data)
        self._trap = trap
        self._hooks = frozenset(hooks)

    __getitem__ = _hooked("__getitem__", lambda self, key: self._data[key])
    __iter__ = _hooked("__iter__", lambda self: iter(self._data))
    __len__ = _hooked("__len__", lambda self: len(self._data))
    __contains__ = _hooked("__contains__", lambda self, key: key in self._data)
    __bool__ = _hooked("__bool__", lambda self: bool(self._data))
    get = _hooked("get", lambda self, key, default=None: self._data.get(key, default))
    items = _hooked("items", lambda self: self._data.items())
    keys = _hooked("keys", lambda self: self._data.keys())
    values = _hooked("values", lambda self: self._data.values())

    def __repr__(self):
        return f"HostileMapping({self._data!r}, hooks={sorted(self._hooks)}, trap={self._trap!r})"


class Record:
    """An object whose attributes are the entries of a private dict (a missing one raises
    AttributeError); reading a hooked attribute runs the trap, a lying one gives Debris."""

    def __init__(self, fields, trap=None, hooks=()):
        object.__setattr__(self, "_fields", dict(fields))
        object.__setattr__(self, "_trap", trap)
        object.__setattr__(self, "_hooks", frozenset(hooks))

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        if name in self._hooks and self._trap.fire(name, self):
            return Debris()
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(name) from None

    def __repr__(self):
        return f"Record({self._fields!r}, hooks={sorted(self._hooks)}, trap={self._trap!r})"


DELEGATE = "delegate"


class HostileCallable:
    """Stands in for a function: runs its trap, then raises `error`, returns `result`, or calls
    the original function (`result` DELEGATE)."""

    def __init__(self, original, trap=None, result=DELEGATE, error=None):
        self.original, self.trap, self.result, self.error = original, trap, result, error

    def __call__(self, *args, **kwargs):
        if self.trap is not None and self.trap.fire("__call__", self):
            return Debris()
        if self.error is not None:
            raise self.error
        if self.result == DELEGATE:
            return self.original(*args, **kwargs)
        return self.result

    def __repr__(self):
        name = getattr(self.original, "__name__", type(self.original).__name__)
        return f"HostileCallable({name}, trap={self.trap!r}, result={self.result!r}, error={self.error!r})"


class OneShot:
    """An iterator over the given items, empty once walked."""

    __slots__ = ("_items", "__dict__")  # what is left is no attribute: walking it is no change

    def __init__(self, items):
        self._items = list(items)
        self._shown = list(self._items)

    def __iter__(self):
        return self

    def __next__(self):
        if not self._items:
            raise StopIteration
        return self._items.pop(0)

    def __repr__(self):
        return f"OneShot({self._shown!r})"


class SubStr(str):
    pass


class SubInt(int):
    pass


class SubFloat(float):
    pass


class SubDict(dict):
    pass


class SubList(list):
    pass


# ------------------------------------------------------------------------------------------------
# Walking and snapshots (builtin base methods only, so that no hook runs)


# Not walked into: their attributes are code, not data.
_OPAQUE = (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType)


def _children(value):
    mro = type(value).__mro__
    if dict in mro:
        for key, item in dict.items(value):
            yield key
            yield item
    elif list in mro:
        yield from list.copy(value)
    elif tuple in mro:
        yield from tuple.__getitem__(value, slice(None))
    elif set in mro or frozenset in mro:
        yield from frozenset.union(frozenset(), value)
    if isinstance(value, _OPAQUE):
        return
    try:
        attributes = object.__getattribute__(value, "__dict__")
    except (AttributeError, TypeError):
        return
    yield from dict.values(attributes)


def reachable(root):
    """Every object reachable from `root` through container items and instance attributes."""
    seen = {}
    pending = [root]
    while pending:
        value = pending.pop()
        if id(value) in seen:
            continue
        seen[id(value)] = value
        pending.extend(_children(value))
    return list(seen.values())


_LEAVES = (type(None), bool, int, float, str, bytes)


def snapshot(root):
    """A comparable picture of `root`: every reachable object's type and identity, the items of
    containers and attributes in order, and the values of exact builtin scalars."""
    memo = {}

    def picture(value):
        if id(value) in memo:
            return ("seen", id(value))
        memo[id(value)] = value  # held, so that no id is reused while the picture is taken
        kind = type(value)
        if kind in _LEAVES:
            return (kind, value.hex() if kind is float else value)
        mro = kind.__mro__
        if set in mro or frozenset in mro:
            return (kind, id(value), tuple(sorted(id(item) for item in frozenset.union(frozenset(), value))))
        return (kind, id(value), tuple(picture(child) for child in _children(value)))

    return picture(root)


# ------------------------------------------------------------------------------------------------
# Arming and running one call


def _own_container(obj):
    if isinstance(obj, (list, dict)):
        return obj
    if isinstance(obj, HostileMapping):
        return obj._data
    if isinstance(obj, Record):
        return obj._fields
    return None


def arm(*roots):
    """Points every trap reachable from the roots at its target container and resets it."""
    objects = [obj for root in roots for obj in reachable(root)]
    containers = [obj for obj in objects if isinstance(obj, (list, dict, set))]
    for obj in objects:
        trap = None
        if isinstance(obj, (_Hostile, HostileMapping, Record)):
            trap = obj._trap
        elif isinstance(obj, HostileCallable):
            trap = obj.trap
        if trap is None:
            continue
        own = _own_container(obj)
        if trap.selector < 0 and own is not None:
            trap.reset(own)
        else:
            trap.reset(containers[trap.selector % len(containers)] if containers else None)


def _note(text):
    record = STATE.record
    if record is not None:
        data = text.encode("utf-8", "backslashreplace")[:20000]
        os.ftruncate(record, 0)
        os.pwrite(record, data, 0)


class Outcome:
    def __init__(self, result=None, error=None):
        self.result, self.error = result, error


def exercise(fn, args=(), kwargs=None, rebinds=(), self_changing=False):
    """Calls fn(*args, **kwargs) with the module attributes of `rebinds` ((module, name, value)
    triples) replaced and the traps armed; checks that it returns or raises an ordinary error
    (never SystemError) and that it left its arguments as they were (unless a trap or, with
    `self_changing`, the arguments' own code changed them)."""
    kwargs = dict(kwargs or {})
    arm(args, kwargs, [value for _, _, value in rebinds])
    _note(f"{getattr(fn, '__name__', fn)!s}(*{args!r}, **{kwargs!r}) with {list(rebinds)!r}")
    roots = (args, kwargs)
    before = snapshot(roots)
    saved = [(module, name, module.__dict__[name]) for module, name, _ in rebinds]
    STATE.mutations = 0
    outcome = Outcome()
    try:
        for module, name, value in rebinds:
            setattr(module, name, value)
        STATE.armed = True
        try:
            outcome.result = fn(*args, **kwargs)
        except Exception as error:  # any ordinary error is an acceptable answer to bad input
            outcome.error = error
        finally:
            STATE.armed = False
    finally:
        for module, name, value in reversed(saved):
            setattr(module, name, value)
    if isinstance(outcome.error, SystemError):
        raise AssertionError(f"SystemError: {outcome.error}") from outcome.error
    if STATE.mutations == 0 and not self_changing:
        assert snapshot(roots) == before, "the call changed its arguments"
    return outcome


def exercise_drawn(data, fn, calls, rebinds=st.just(())):
    """Draws (args, kwargs) from `calls` and module rebinds from `rebinds`, then exercises fn."""
    args, kwargs = data.draw(calls, label="arguments")
    return exercise(fn, args, kwargs, data.draw(rebinds, label="rebinds"))


def check_realistic(data, fn, calls, check):
    """Draws realistic arguments from `calls`: the call must succeed and pass `check`."""
    outcome = exercise_drawn(data, fn, calls)
    assert outcome.error is None, repr(outcome.error)
    check(outcome.result)


def _fail(message):
    import pytest

    pytest.fail(message, pytrace=False)


def crash_proof(test, hang_seconds=None):
    """Runs the test in a forked child: a crash, a sanitizer abort or a hang (after `hang_seconds`,
    from the KORVANE_HOSTILE_HANG_SECONDS environment variable, default 600, 0 for none) fails the
    test with the example that was running instead of ending the test run."""
    if hang_seconds is None:
        hang_seconds = int(os.environ.get("KORVANE_HOSTILE_HANG_SECONDS", "600"))

    @functools.wraps(test)
    def run(*args, **kwargs):
        with tempfile.TemporaryFile() as example:
            def task():
                STATE.record = example.fileno()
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


# ------------------------------------------------------------------------------------------------
# Strategies


def mostly(usual, rare):
    """`usual` four times out of five, else `rare`."""
    return st.one_of(usual, usual, usual, usual, rare)


traps = st.builds(
    Trap,
    action=st.sampled_from(TRAP_ACTIONS),
    selector=st.integers(-1, 30),
    delay=st.sampled_from([0, 0, 1, 2, 3, 5, 8, 13, 30]),
    shots=st.integers(1, 3),
)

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


def hook_sets(names):
    """Every hook (the first call of any fires), or a few chosen ones."""
    names = tuple(names)
    return st.one_of(st.just(frozenset(names)), st.frozensets(st.sampled_from(names), min_size=1, max_size=3))


def hostile_values(base, values):
    return st.builds(hostile, st.just(base), values, traps, hook_sets(HOOKS[base]))


def _disguise(value, trap, hooks):
    base = type(value)
    if base not in (str, int, float):
        return value
    return hostile(base, value, trap, hooks.intersection(HOOKS[base]))


def disguised(values):
    """Values of `values`; an exact str, int or float is now and then a hostile instance of its own
    type with the same value."""
    hooks = hook_sets(sorted(set(HOOKS[str] + HOOKS[int] + HOOKS[float])))
    return st.one_of(values, st.builds(_disguise, values, traps, hooks))


hostile_scalars = st.one_of(
    hostile_values(object, st.none()),
    hostile_values(str, texts),
    hostile_values(int, integers),
    hostile_values(float, floats),
)
plain_scalars = st.one_of(st.none(), st.booleans(), integers, floats, texts, st.binary(max_size=3))
scalars = st.one_of(
    plain_scalars,
    st.builds(SubStr, texts),
    st.builds(SubInt, integers),
    st.builds(SubFloat, floats),
    st.builds(Debris),
    hostile_scalars,
)
keys = st.one_of(texts, integers, st.none(), st.booleans(), floats, st.builds(SubStr, texts),
                 hostile_values(str, texts), hostile_values(int, integers))


def hostile_lists(items):
    return st.builds(hostile, st.just(list), items, traps, hook_sets(HOOKS[list]))


def hostile_dicts(entries):
    return st.builds(hostile, st.just(dict), entries, traps, hook_sets(HOOKS[dict]))


def hostile_mappings(entries):
    return st.builds(HostileMapping, entries, traps, st.one_of(st.just(frozenset()), hook_sets(HostileMapping.HOOKS)))


def sequences_of(items, max_size=6):
    """Lists of `items` in every container kind: list, list subclass, hostile list, tuple,
    one-shot iterator."""
    lists = st.lists(items, max_size=max_size)
    return st.one_of(lists, lists, lists.map(SubList), hostile_lists(lists), lists.map(tuple), lists.map(OneShot))


def mappings_of(entries):
    """Dicts of `entries` (a strategy of dicts) in every mapping kind: dict, dict subclass, hostile
    dict, mapping that is no dict."""
    return st.one_of(entries, entries, entries.map(SubDict), hostile_dicts(entries), hostile_mappings(entries))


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
    """Records of the given fields (name -> strategy), now and then one missing, hooks on some."""

    present = st.sampled_from([True] * 19 + [False])
    hooks = st.one_of(st.just(frozenset()), hook_sets(sorted(fields)))

    @st.composite
    def build(draw):
        chosen = {name: draw(strategy) for name, strategy in fields.items() if draw(present)}
        hooked = draw(hooks)
        return Record(chosen, draw(traps) if hooked else None, hooked)

    return build()


def calls(*args, **kwargs):
    """(args, kwargs) pairs: positional values from `args`, keywords from `kwargs`, each keyword
    left out now and then."""
    return st.tuples(st.tuples(*args), st.fixed_dictionaries({}, optional=kwargs))


def stand_ins(original, results):
    """Replacements of a function: the original behind a trap, a fixed result, or an error."""
    return st.one_of(
        st.builds(HostileCallable, st.just(original), traps),
        st.builds(HostileCallable, st.just(original), st.none(), results),
        st.builds(HostileCallable, st.just(original), st.none(), st.just(DELEGATE),
                  st.sampled_from([Boom("stand-in"), ValueError("stand-in"), TypeError("stand-in")])),
    )


def rebinds(module, replacements):
    """A few attributes of `module` replaced for one call (name -> strategy of replacements), or
    none at all half of the time."""
    one = st.sampled_from(sorted(replacements)).flatmap(
        lambda name: replacements[name].map(lambda value: (module, name, value)))
    return st.one_of(st.just(()), st.lists(one, min_size=1, max_size=3, unique_by=lambda triple: triple[1]).map(tuple))
