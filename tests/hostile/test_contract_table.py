"""build_visualization_contract reads every symbol once, up front, when the call can run none of the
caller's code, and its helpers take their symbol reads from that table. These tests hold that path
to the reading path (each helper reading the symbols itself), which the same call takes as soon as
any input could run code: values of other types, attributes turned into properties, rebound helpers,
and finalizers that change symbols while the contract is being built."""

from __future__ import annotations

import copy
import gc
import weakref
from dataclasses import fields

import pytest
from hypothesis import given
from hypothesis import strategies as st

import hostile_toolkit as h
import symbol_ties
from exact import assert_same
from forked import in_child
from hypothesis_profiles import budget
from korvane.analysis import tessary
from korvane.domain import SymbolEntry
from sample_firmware import sample_build
from tessary_inputs import Inputs

VIEWS = {"sankey_enabled": True, "relationship_graph_enabled": True}


def outcome(model, kwargs):
    """The contract, or the type and text of the error it raised."""
    try:
        return tessary.build_visualization_contract(model, **kwargs)
    except Exception as exc:  # noqa: BLE001
        return (type(exc), str(exc))


def reading_path(model, kwargs):
    return outcome(model, symbol_ties.reading(kwargs))


def assert_same_outcome(actual, expected):
    if isinstance(expected, tuple) or isinstance(actual, tuple):
        assert actual == expected
    else:
        assert_same(actual, expected)


def symbol_like(symbol, cls):
    """A copy of `symbol` as an instance of `cls` (a subclass of SymbolEntry), made without its
    __init__ so that the subclass may read some fields through properties."""
    copy_ = cls.__new__(cls)
    copy_.__dict__.update(vars(symbol))
    return copy_


@pytest.fixture(scope="module")
def build():
    return sample_build(1500, seed=3)


def fresh(build):
    """A deep copy of the sample build's model: tests may change its symbols."""
    return copy.deepcopy(build.model)


# ---------------------------------------------------------------------------------------------
# The two paths agree.

@pytest.mark.parametrize("ties", [None, symbol_ties.Places.across()], ids=["no ties", "ties across the cuts"])
@pytest.mark.parametrize("views", [None, VIEWS], ids=["views off", "views on"])
@pytest.mark.parametrize("count, seed", [(0, 1), (40, 2), (1500, 3), (6000, 5)])
def test_the_table_gives_what_the_helpers_read(count, seed, views, ties):
    # With ties, the sample's symbols come after groups of symbols that tie in each order the table
    # makes, the module's own limits cutting through every group (see symbol_ties).
    build = sample_build(count, seed)
    model, kwargs = build.model, build.contract_kwargs(views)
    if ties:
        model, kwargs = symbol_ties.with_ties(model, kwargs, ties)
    assert_same(outcome(model, kwargs), reading_path(model, kwargs))


@pytest.mark.parametrize("views", [None, VIEWS], ids=["views off", "views on"])
def test_owner_texts_far_more_numerous_than_a_sections_members(build, views):
    # A text of its own for every symbol's object file, and equal texts as distinct objects: small
    # sections then have far fewer members than there are texts, large ones many more.
    model = fresh(build)
    for i, symbol in enumerate(model.symbols):
        symbol.object_file = f"src/unit_{i:04d}.o"
        symbol.source_file = f"src/unit_{i % 1400:04d}.c"
        symbol.archive = "".join(["lib", str(i % 3), ".a"]) if i % 5 else ""
    kwargs = build.contract_kwargs(views)
    assert_same_outcome(outcome(model, kwargs), reading_path(model, kwargs))


@budget("hostile-valid")
@given(call=st.one_of(Inputs(odd=False).contract(), Inputs(odd=True).contract()), limits=symbol_ties.limits())
def test_generated_contracts_agree_with_the_reading_path(call, limits):
    (model,), kwargs = call

    def task():
        # Small limits cut through the tie groups of small models; the child's module is its own.
        for name, value in limits.items():
            setattr(tessary, name, value)
        actual = outcome(model, kwargs)
        expected = reading_path(model, kwargs)
        try:
            assert_same_outcome(actual, expected)
        except AssertionError as exc:
            return str(exc)[:2000]
        return None

    assert in_child(task) is None


class Text(str):
    """A text whose order is the reverse of the host's: sorting by it runs its own __lt__."""

    def __lt__(self, other):
        return str.__gt__(self, other)

    def __gt__(self, other):
        return str.__lt__(self, other)

    __hash__ = str.__hash__


class Size(int):
    """An int whose negation is its own code."""

    def __neg__(self):
        return Size(int.__neg__(self))


def huge(value):
    return value + 2 ** 64


def near_the_word_limit(value):
    """Still a 64-bit int, so the table takes it, but sums of two leave 64 bits."""
    return value + 2 ** 62


@pytest.mark.parametrize("field, make", [
    ("name", Text), ("section_name", Text), ("object_file", Text), ("source_file", Text),
    ("demangled_name", Text), ("size", Size), ("size", bool), ("size", float), ("size", huge),
    ("size", near_the_word_limit), ("address", near_the_word_limit), ("compilation_unit", Text),
    ("address", Size), ("address", float),
], ids=lambda v: getattr(v, "__name__", str(v)))
def test_values_of_other_types_among_plain_symbols(build, field, make):
    model = fresh(build)
    for symbol in model.symbols[::7]:
        value = getattr(symbol, field)
        if value is not None:
            setattr(symbol, field, make(value))
    kwargs = build.contract_kwargs(VIEWS)
    assert_same_outcome(outcome(model, kwargs), reading_path(model, kwargs))


def without_archive(model):
    del model.symbols[5].archive


def with_class_default(model):
    class Symbol(SymbolEntry):
        archive = "libdefault.a"

    model.symbols = [symbol_like(s, Symbol) for s in model.symbols]
    for symbol in model.symbols[::3]:
        del symbol.__dict__["archive"]


def with_own_dicts(model):
    for symbol in model.symbols[::2]:
        vars(symbol)  # the instance now keeps a dict of its own


@pytest.mark.parametrize("change", [without_archive, with_class_default, with_own_dicts])
def test_symbols_whose_attributes_are_kept_elsewhere(build, change):
    model = fresh(build)
    change(model)
    kwargs = build.contract_kwargs(VIEWS)
    assert_same_outcome(outcome(model, kwargs), reading_path(model, kwargs))


@pytest.mark.parametrize("attribute", ["archive", "size", "name"])
def test_a_symbol_dict_whose_key_compares_by_code(build, attribute):
    # The lookup of that attribute runs the key's __eq__: the call reads the symbol as the helpers
    # read it, no more often.
    counts = []
    for path in (outcome, reading_path):
        model = fresh(build)
        calls = []
        h.keep_under_counting_key(model.symbols[7], attribute, calls)
        kwargs = build.contract_kwargs(VIEWS)
        counts.append((path(model, kwargs), len(calls)))
    (result, calls), (expected, expected_calls) = counts
    assert_same_outcome(result, expected)
    assert calls == expected_calls > 0


@pytest.mark.parametrize("attribute", ["object_file", "archive", "source_file"])
def test_owners_stop_at_a_comparison_that_raises(build, attribute):
    symbols = fresh(build).symbols[:20]
    for symbol in symbols:
        symbol.object_file, symbol.archive, symbol.source_file = "a.o", "lib.a", "a.c"
    calls = []
    h.keep_under_counting_key(symbols[3], attribute, calls, raising=True)
    with pytest.raises(h.Compared):
        tessary._owners_from_symbols(symbols)
    assert len(calls) == 1


# ---------------------------------------------------------------------------------------------
# Between two calls.

def test_an_attribute_that_becomes_a_property_between_calls(build):
    class Symbol(SymbolEntry):
        pass

    model = fresh(build)
    model.symbols = [symbol_like(s, Symbol) for s in model.symbols]
    kwargs = build.contract_kwargs(VIEWS)
    first = outcome(model, kwargs)
    assert_same(first, outcome(fresh(build), kwargs))

    # From now on every size is read through the property, which doubles it.
    Symbol.size = property(lambda self: self.__dict__["size"] * 2)
    doubled = fresh(build)
    for symbol in doubled.symbols:
        symbol.size *= 2
    assert_same(outcome(model, kwargs), outcome(doubled, kwargs))


@pytest.mark.parametrize("helper", ["_symbols_by_section", "_owners_from_symbols", "_section_panel_data",
                                    "_build_ownership_views", "_category_for_ownership", "_build_sankey_view",
                                    "_build_relationship_graph_view"])
def test_a_helper_rebound_between_calls_is_called_with_todays_arguments(build, helper, monkeypatch):
    kwargs = build.contract_kwargs(VIEWS)
    first = outcome(build.model, kwargs)
    own = getattr(tessary, helper)
    calls = []

    def wrapper(*args, **kw):
        calls.append((args, kw))
        return own(*args, **kw)

    monkeypatch.setattr(tessary, helper, wrapper)
    second = outcome(build.model, kwargs)
    assert_same(second, first)
    assert calls
    if helper == "_category_for_ownership":
        # Once per symbol with bytes, with the section of its stripped name.
        assert len(calls) == sum(1 for s in build.model.symbols if s.size > 0)
        assert all(set(kw) == {"region_name", "section"} for _, kw in calls)
    if helper == "_owners_from_symbols":
        # Once per section row, with the section's symbols in their sorted order.
        lists = [args[0] for args, _ in calls]
        assert all(isinstance(symbols, list) for symbols in lists)
        assert sum(map(len, lists)) > 0

    monkeypatch.setattr(tessary, helper, own)
    assert_same(outcome(build.model, kwargs), first)


def test_the_interval_class_changed_between_calls(build):
    def task():
        kwargs = build.contract_kwargs()
        first = outcome(build.model, kwargs)
        made = []
        own_init = tessary._Interval.__init__

        def counting_init(self, *args, **kw):
            made.append(1)
            own_init(self, *args, **kw)

        tessary._Interval.__init__ = counting_init
        second = outcome(build.model, kwargs)
        try:
            assert_same(second, first)
        except AssertionError as exc:
            return str(exc)[:500]
        return None if made else "the changed class was not called"

    assert in_child(task) is None


def test_a_rebound_helper_decides_its_part(build, monkeypatch):
    monkeypatch.setattr(tessary, "_category_for_ownership", lambda *, region_name, section: "ram")
    views = outcome(build.model, build.contract_kwargs())["ownership"]
    for row in views["by_object"]:
        assert (row["flash_bytes"], row["other_bytes"], row["ram_bytes"]) == (0, 0, row["total_bytes"])


@pytest.mark.parametrize("limit", [3, 0, -2, None, 10 ** 30])
def test_a_limit_rebound_between_calls(build, limit, monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_RANGE_SYMBOLS", limit)
    kwargs = build.contract_kwargs()
    result = outcome(build.model, kwargs)
    assert_same(result, reading_path(build.model, kwargs))
    if limit == 3:
        rows = [row for region in result["regions"] for row in region["ranges"] if not row["is_synthetic"]]
        assert any(len(row["owners"]["sources"]) == 3 for row in rows)
        assert all(len(owners) <= 3 for row in rows for owners in row["owners"].values())


# ---------------------------------------------------------------------------------------------
# During a call: finalizers run by the collector.

def changes(model, done):
    """What a finalizer does to the model, once: the largest symbols change size, section, name and
    object file."""
    if done:
        return
    done.append(True)
    for symbol in sorted(model.symbols, key=lambda s: -s.size)[:5]:
        symbol.size = symbol.size * 3 + 1
        symbol.section_name = ".bss"
        symbol.name = symbol.name + "_moved"
        symbol.demangled_name = None
        symbol.object_file = "moved.o"


def contract_during_collections(build, arm, threshold):
    """The contract of a copy of the model while `arm(model)` has left garbage whose collection
    applies `changes` to it, with the collector due after `threshold` allocations; then the
    contracts of the model as it was before and after the change (made without any finalizer)."""
    model = fresh(build)
    before = fresh(build)
    after = fresh(build)
    changes(after, [])
    kwargs = build.contract_kwargs(VIEWS)
    expected = [outcome(before, kwargs), outcome(after, kwargs)]
    thresholds = gc.get_threshold()
    gc.collect()
    arm(model)
    gc.set_threshold(threshold)
    try:
        result = outcome(model, kwargs)
    finally:
        gc.set_threshold(*thresholds)
    gc.collect()
    changed = [s.name for s in model.symbols if s.name.endswith("_moved")]
    return result, expected, changed


def cycle_with_finalizer(model):
    done = []

    class Garbage:
        def __del__(self):
            changes(model, done)

    first, second = Garbage(), Garbage()
    first.other, second.other = second, first


def cycle_with_weakref_callback(model):
    done = []

    class Node:
        pass

    node = Node()
    node.self = node
    model.watch = weakref.ref(node, lambda _ref: changes(model, done))


def collector_callback(model):
    done = []

    def callback(phase, info):
        if phase == "start" and not done:
            changes(model, done)
            gc.callbacks.remove(callback)

    gc.callbacks.append(callback)


@pytest.mark.parametrize("threshold", [1, 30, 300, 3000])
@pytest.mark.parametrize("arm", [cycle_with_finalizer, cycle_with_weakref_callback, collector_callback])
def test_code_run_by_the_collector_sees_no_half_built_contract(build, arm, threshold):
    """The table path runs neither bytecode nor the host's signal poll while the table lives, so
    the collector cannot run there: the result is the contract of the model as it was before the
    change or after it, never a mixture, and nothing freed by the change is used."""

    def task():
        result, (before, after), changed = contract_during_collections(build, arm, threshold)
        assert len(changed) == 5, "the change was never made"
        for candidate in (before, after):
            try:
                assert_same(result, candidate)
                return None
            except AssertionError as exc:
                problem = str(exc)[:500]
        return f"neither the contract before the change nor after it: {problem}"

    assert in_child(task) is None


def test_the_model_is_unchanged_by_the_table_path(build):
    model = fresh(build)
    snapshot = [tuple(getattr(s, f.name) for f in fields(SymbolEntry)) for s in model.symbols]
    outcome(model, build.contract_kwargs(VIEWS))
    assert [tuple(getattr(s, f.name) for f in fields(SymbolEntry)) for s in model.symbols] == snapshot
