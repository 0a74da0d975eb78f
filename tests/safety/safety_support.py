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

from sample_config import sample_config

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


def record_values(records, every=1):
    """Every `every`-th record and the values of its fields."""
    out = []
    for record in list(records)[::every]:
        out.append(record)
        if dataclasses.is_dataclass(record):
            out.extend(getattr(record, f.name) for f in dataclasses.fields(record))
    return out


def tree_values(value, limit=400):
    """The containers and leaves of a tree of dicts and lists, breadth first, up to `limit`."""
    out, queue = [], [value]
    while queue and len(out) < limit:
        item = queue.pop(0)
        out.append(item)
        if isinstance(item, dict):
            out.extend(item.keys())
            queue.extend(item.values())
        elif isinstance(item, (list, tuple)):
            queue.extend(item)
    return out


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


def faulty_config():
    """A configuration the schema accepts with at least one problem for every validator."""
    data = sample_config(groups=4, partitions=4)
    data["inputs"] = {"elf": "http://ci/app.elf", "map": "//server/share/app.map"}
    data["reports"]["html"] = "smb://nas/report.html"
    data["budgets"]["flash"]["app"] = 1.5
    data["budgets"]["ram"]["heap"] = 0
    data["policies"].update(warn_on_large_bss_symbol_kb=0, warn_on_near_capacity_ratio=2, max_ram_growth_bytes=-1,
                            ota_slot_a_max_bytes=0, ota_warn_ratio=0, ota_source_regions=[])
    data["policies"]["partition_max_bytes"]["part_00"] = 0
    data["policies"]["cacheable_regions"].append("dtcm")
    data["policies"]["forbidden_component_regions"][" "] = []
    data["policies"]["suppress_categories"].append("nope")
    data["groups"]["empty"] = []
    data["telemetry"] = {"enabled": True}
    return data
