"""Helpers of the reference and memory safety tests.

`check_stable(step, watched)` calls `step(i)` a few hundred times and fails when the reference
count of any watched object, or the memory the host's allocators hold (tracemalloc), grows with the
calls. Failing inputs come from a `Fuse`: records wrapped in `Wired` and mappings of type
`FusedDict` count their attribute reads and `get` calls on a shared fuse, which raises `Boom`
at a chosen read and at every read after it.
"""

import dataclasses
import gc
import sys
import tracemalloc
import types

from sample_calls import faulty_config  # noqa: F401  (the safety tests take it from here)

WARMUP = 30
CALLS = 300
# Allowed growth of the traced memory over CALLS calls, for the odd object a cache of the host keeps;
# a small object leaked in one call out of ten exceeds it.
SLACK_BYTES = 1024


class Boom(Exception):
    """The error a blown fuse raises."""


class Fuse:
    """Counts reads; from read number `limit` on (counted from 0), every read raises Boom."""

    def __init__(self):
        self.reads = 0
        self.limit = None

    def arm(self, limit):
        self.reads = 0
        self.limit = limit

    def disarm(self):
        self.reads = 0
        self.limit = None

    @property
    def blown(self):
        return self.limit is not None and self.reads > self.limit

    def tick(self):
        self.reads += 1
        if self.limit is not None and self.reads > self.limit:
            raise Boom(self.reads)


class Wired:
    """A record whose every attribute read goes through a fuse; nested records are wired too."""

    __slots__ = ("_target", "_fuse")

    def __init__(self, target, fuse):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_fuse", fuse)

    def __getattr__(self, name):
        self._fuse.tick()
        value = getattr(self._target, name)
        if dataclasses.is_dataclass(value) and not isinstance(value, type):
            return Wired(value, self._fuse)
        return value


class Exploding:
    """A value whose every operation raises Boom: truth, text and number forms, comparisons,
    arithmetic, hashing, iteration and attribute reads."""

    def _boom(self, *args, **kwargs):
        raise Boom("exploding value")

    __str__ = __format__ = __bool__ = __len__ = __iter__ = __hash__ = _boom
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _boom
    __int__ = __float__ = __index__ = __round__ = __abs__ = __neg__ = _boom
    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = __truediv__ = __rtruediv__ = _boom
    __getitem__ = __contains__ = _boom

    def __getattr__(self, name):
        raise Boom(name)

    def __repr__(self):
        return "<exploding>"


EXPLODING = Exploding()


class FusedDict(dict):
    """A dict whose `get` and `items` go through a fuse."""

    def __init__(self, data, fuse):
        super().__init__(data)
        self.fuse = fuse

    def get(self, key, default=None):
        self.fuse.tick()
        return super().get(key, default)

    def items(self):
        self.fuse.tick()
        return super().items()


def fused_tree(value, fuse):
    """`value` with every dict (at any depth) made a FusedDict on `fuse`."""
    if isinstance(value, dict):
        return FusedDict({k: fused_tree(v, fuse) for k, v in value.items()}, fuse)
    if isinstance(value, list):
        return [fused_tree(v, fuse) for v in value]
    return value


def fused_callable(function, fuse):
    """`function` with a fuse tick before each call: a rebound module helper that raises."""
    def wrapper(*args, **kwargs):
        fuse.tick()
        return function(*args, **kwargs)
    return wrapper


def fields_of(record):
    """The attribute values of a record, read without running its code: a dataclass's fields, an
    instance's `__dict__` and its slots."""
    values = []
    if dataclasses.is_dataclass(record) and not isinstance(record, type):
        for field in dataclasses.fields(record):
            try:
                values.append(object.__getattribute__(record, field.name))
            except AttributeError:
                pass
        return values
    try:
        values.extend(dict.values(object.__getattribute__(record, "__dict__")))
    except (AttributeError, TypeError):
        pass
    for cls in type(record).__mro__:
        for name in cls.__dict__.get("__slots__", ()):
            try:
                values.append(object.__getattribute__(record, name))
            except AttributeError:
                pass
    return values


# Not walked into: their attributes are code and shared state, not data of the call.
_OPAQUE = (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType, Fuse)


def record_values(records, every=1):
    """Every `every`-th record and the values of its fields (of any record type)."""
    out = []
    for record in list(records)[::every]:
        out.append(record)
        if not isinstance(record, _OPAQUE):
            out.extend(fields_of(record))
    return out


def tree_values(value, limit=400):
    """The containers and leaves of a tree of dicts, lists, tuples, sets and records (the keys and
    values of dicts, dict subclasses included, the items of the others, and the attribute values
    of records and of mappings that are no dicts), breadth first, up to `limit`: the values a
    call reads out of its arguments."""
    out, queue, seen = [], [value], set()
    while queue and len(out) < limit:
        item = queue.pop(0)
        if id(item) in seen:
            continue
        seen.add(id(item))
        out.append(item)
        if isinstance(item, dict):
            out.extend(dict.keys(item))
            queue.extend(dict.values(item))
        elif isinstance(item, (list, tuple, set, frozenset)):
            queue.extend(item)
        if type(item) not in (dict, list, tuple, set, frozenset, str, bytes, int, float, bool, type(None)) \
                and not isinstance(item, _OPAQUE):
            queue.extend(fields_of(item))
    return out


class Extra:
    """An object found where a pair ends."""

    def __repr__(self):
        return "<extra>"


class HalfPair:
    """An entry whose iteration gives a key, then raises Boom."""

    def __init__(self, key):
        self.key = key

    def __iter__(self):
        yield self.key
        raise Boom("half a pair")


class OddItems(dict):
    """A dict whose `items()` gives the entries it was made with, pairs or not (its own entry
    makes it truthy)."""

    def __init__(self, entries):
        super().__init__(entry="odd")
        self.entries = entries

    def items(self):
        return list(self.entries)


def odd_item_mappings(key, value):
    """Dicts whose items are no (key, value) pairs: three items, a list of three, one item, no
    iterable, half a pair, a text of three characters; each after a good pair now and then."""
    return [
        OddItems([(key, value, Extra())]),
        OddItems([(key, value), (key, value, Extra())]),
        OddItems([[key, value, Extra()]]),
        OddItems([(key,)]),
        OddItems([Extra()]),
        OddItems([HalfPair(key)]),
        OddItems(["abc"]),
    ]


def _counts(objects):
    return [sys.getrefcount(o) for o in objects]


def _settle():
    """Collects cycles and empties the host's attribute lookup cache, which keeps a reference to
    the last name looked up in each of its slots (every error raised through the binding layer
    looks up a new text)."""
    gc.collect()
    sys._clear_type_cache()


def check_stable(step, watched=(), calls=CALLS, warmup=WARMUP):
    """Runs step(i) for `warmup` then `calls` values of i and checks that neither the reference
    counts of `watched` nor the traced memory grow over the measured calls."""
    watched = list(watched)
    was_tracing = tracemalloc.is_tracing()
    if not was_tracing:
        tracemalloc.start()
    try:
        for i in range(warmup):
            step(i)
        _settle()
        counts = _counts(watched)
        before = tracemalloc.get_traced_memory()[0]
        for i in range(warmup, warmup + calls):
            step(i)
        _settle()
        after = tracemalloc.get_traced_memory()[0]
        grown = [(type(o).__name__, c0, c1) for o, c0, c1 in zip(watched, counts, _counts(watched)) if c1 != c0]
    finally:
        if not was_tracing:
            tracemalloc.stop()
    assert not grown, f"reference counts changed: {grown[:10]}"
    assert after - before < SLACK_BYTES, f"traced memory grew by {after - before} bytes over {calls} calls"


def spread(i, total, calls=CALLS + WARMUP):
    """The i-th of `calls` read positions spread evenly over 0 ... total - 1."""
    return (i * total // calls) % max(total, 1)


def expect_boom(fuse, function, *args, **kwargs):
    """Calls function; a blown fuse must surface as Boom, an intact one must give a result."""
    try:
        function(*args, **kwargs)
    except Boom:
        assert fuse.blown
    else:
        assert not fuse.blown, "the fuse blew but the call returned"


def count_reads(fuse, function, *args, **kwargs):
    """The number of fused reads a successful call makes."""
    fuse.disarm()
    function(*args, **kwargs)
    total = fuse.reads
    assert total > 0
    return total
