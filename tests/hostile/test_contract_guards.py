"""build_visualization_contract reads every symbol into a shared table only when nothing the call
reads can run the caller's code; the table then points at values the symbols hold. Each row here
puts, at one place the check looks at, a value that passes for the expected kind but whose methods
(or attribute reads) are the caller's code. When that code first runs it changes the model: the
largest symbol grows, the next one gets a new name and object file (the old texts are freed), and
the third is dropped from the list (freed with its values). The call must take the reading path
and give what that path gives; the same place holding a built-in value must take the table.

A check that let such a value through would leave the table pointing at stale or freed values: the
comparison sees the first, the sanitizer run the second, and the count of contracts built from the
table sees either."""

from __future__ import annotations

import builtins
import copy
import enum
import re
import types
from dataclasses import fields
from enum import Enum

import pytest

from exact import assert_same
from forked import in_child
from hostile_toolkit import RECORD_HOOKS, MeddlingKey, meddling, meddling_record, with_meddling_key
from korvane.analysis import tessary
from korvane.domain import MemoryCategory, SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel
from sample_firmware import sample_build

VIEWS = {"sankey_enabled": True, "relationship_graph_enabled": True}
BUILD = sample_build(60, seed=11)
TABLE_CONTRACTS = tessary._table_contracts  # kept: a row may rebind the module's own


def own(value):
    """An equal value made for one model alone, so that the model's letting go of it frees it."""
    if type(value) is str:
        return (value + "\0")[:-1]
    if type(value) is int:
        return int(str(value))
    return value


class Call:
    """The arguments of one contract call, fresh, and what the caller's code does to them."""

    def __init__(self):
        model = BUILD.model
        self.model = NormalizedBuildModel(
            symbols=[SymbolEntry(**{f.name: own(getattr(s, f.name)) for f in fields(SymbolEntry)})
                     for s in model.symbols],
            sections=copy.deepcopy(model.sections), memory_regions=copy.deepcopy(model.memory_regions),
            stack_heap_hints=copy.deepcopy(model.stack_heap_hints))
        self.kwargs = copy.deepcopy(BUILD.contract_kwargs(VIEWS))
        self.symbols = self.model.symbols  # the sequence handed over (a row may replace it)
        ranked = sorted(range(len(self.symbols)), key=lambda i: -self.symbols[i].size)
        self.largest, self.second, self.third = ranked[:3]
        self.acted = False
        self.undo = []  # restores what a row changed outside the arguments and the module

    def act(self):
        if self.acted:
            return
        self.acted = True
        grown, renamed = self.symbols[self.largest], self.symbols[self.second]
        set_field(grown, "size", grown.size * 3 + 1)
        set_field(renamed, "name", renamed.name + "_renamed")
        if renamed.demangled_name:
            set_field(renamed, "demangled_name", renamed.demangled_name + "_renamed")
        set_field(renamed, "object_file", own("renamed.o"))
        if isinstance(self.symbols, list):
            del self.symbols[self.third]
        else:
            self.model.symbols = tuple(s for i, s in enumerate(self.symbols) if i != self.third)

    # Where the rows put their values.
    def symbol(self):
        return self.symbols[self.largest]

    def section(self):
        name = self.symbol().section_name
        return next(s for s in self.model.sections if s.name == name)

    def region(self):
        name = self.section().execution_region
        return next(r for r in self.model.memory_regions if r.name == name)

    def component(self):
        return next(c for c in self.kwargs["components"] if "hal_uart.o" in c.objects)

    def issue(self):
        return next(i for i in self.kwargs["issues"] if self.region().name in i.affected_entities)


def set_field(record, name, value):
    """record.name = value, stored where a record of any of the kinds below keeps it."""
    object.__getattribute__(record, "__dict__")[name] = value


def stand_in(original, act):
    def stand_in(*args, **kwargs):
        act()
        return original(*args, **kwargs)

    return stand_in


def meddled(value, kind, act, field=None):
    """`value` in the form `kind` whose code runs `act` when used."""
    if kind == "subclass":
        return meddling(value, act)
    if kind == "key" and isinstance(value, dict):
        return with_meddling_key(value, act)
    if kind in RECORD_HOOKS:
        return meddling_record(value, field, kind, act)
    if kind == "stand-in":
        return stand_in(value, act)
    if kind == "non-ASCII":  # searched by the host's re, which runs bytecode
        return value + "\u00e9"
    raise ValueError(kind)


def swap(call, owner, key, kind, field=None):
    """owner[key] (owner.key for a record) replaced by its form `kind`, or kept when kind is None."""
    item = isinstance(owner, (dict, list))
    value = owner[key] if item else getattr(owner, key)
    if kind is not None:
        value = meddled(value, kind, call.act, field)
    if item:
        owner[key] = value
    else:
        setattr(owner, key, value)
    return value


def prepared(prepare, place):
    """A place reached after `prepare(call)` made its built-in value."""
    def put(call, kind):
        prepare(call)
        place(call, kind)

    return put


def at(owner, key, field=None):
    return lambda call, kind: swap(call, owner(call), key, kind, field)


def symbols_at(call, kind):
    call.symbols = swap(call, call.model, "symbols", kind)


def as_tuple(call):
    call.symbols = call.model.symbols = tuple(call.symbols)


def element(items, find, field):
    """The record `find(call)` of the list `items(call)`, replaced by its form `kind` in the list."""
    def put(call, kind):
        found, within = find(call), items(call)
        swap(call, within, next(i for i, item in enumerate(within) if item is found), kind, field)

    return put


def model_at(call, kind):
    if kind is not None:
        call.model = meddled(call.model, kind, call.act, "symbols")


def set_to(owner, key, value):
    def prepare(call):
        target = owner(call)
        if isinstance(target, dict):
            target[key] = value(target[key]) if callable(value) else value
        else:
            setattr(target, key, value(getattr(target, key)) if callable(value) else value)

    return prepare


def hints(call):
    return call.model.stack_heap_hints


def regressions(call):
    return call.kwargs["regressions"]


def section_payload(call):
    return regressions(call)["sections"][call.section().name]


def region_ratios(call):
    return regressions(call)["regions"][call.region().name]


def usage(call):
    return call.kwargs["region_usage"]


def padding(call):
    return call.kwargs["padding_waste"]


# ---------------------------------------------------------------------------------------------
# The region's category: read natively only while it is the host enum's own `value`.

def fresh_categories():
    return Enum("Category", [(m.name, m.value) for m in MemoryCategory])


def category_at(call, kind):
    region = call.region()
    name = region.category.name
    act = call.act
    if kind is None:
        region.category = fresh_categories()[name]
    elif kind == "own value property":
        class Category(Enum):
            FLASH, RAM, OTHER = "flash", "ram", "other"

            @property
            def value(self):
                act()
                return self._value_

        region.category = Category[name]
    elif kind == "__getattr__":
        class Category:
            def __getattr__(self, attribute):
                if attribute != "value":
                    raise AttributeError(attribute)
                act()
                return MemoryCategory[name].value

        region.category = Category()
    elif kind == "_value_ under a meddling key":
        member = fresh_categories()[name]
        attributes = vars(member)
        attributes[MeddlingKey("_value_", act)] = attributes.pop("_value_")
        region.category = member
    else:
        prop = Enum.__dict__["value"]
        if kind == "its property class changed":
            owner, attribute, original = enum.property, "__get__", enum.property.__get__
            replacement = stand_in(original, act)
        elif kind == "its getter replaced":
            owner, attribute, original = prop, "fget", prop.fget
            replacement = stand_in(original, act)
        elif kind == "its getter's code replaced":
            categories = fresh_categories()
            categories._meddle = staticmethod(act)
            region.category = categories[name]
            owner, attribute, original = prop.fget, "__code__", prop.fget.__code__
            replacement = (lambda self: (getattr(type(self), "_meddle", lambda: None)(), self._value_)[1]).__code__
        else:
            raise ValueError(kind)
        setattr(owner, attribute, replacement)
        call.undo.append(lambda: setattr(owner, attribute, original))


CATEGORY_KINDS = ("own value property", "__getattr__", "_value_ under a meddling key", "its property class changed",
                  "its getter replaced", "its getter's code replaced")


# ---------------------------------------------------------------------------------------------
# Module attributes the contract reads at each call.

def module_at(name):
    def put(call, kind):
        if kind is None:  # an equal value of the same built-in type
            value = getattr(tessary, name)
            setattr(tessary, name, own(value) if type(value) in (int, str) else tuple(value))
        else:
            swap(call, tessary, name, kind)

    return put


def token_at(name):
    def put(call, kind):
        tokens = list(getattr(tessary, name))
        if kind is not None:
            tokens[0] = meddling(tokens[0], call.act)
        setattr(tessary, name, tuple(tokens))

    return put


def builtin_at(name):
    def put(call, kind):
        setattr(tessary, name, stand_in(getattr(builtins, name), call.act))

    return put


def re_at(call, kind):
    module = types.ModuleType("re")
    vars(module).update(vars(re))
    if kind == "a namespace":
        module = types.SimpleNamespace(**vars(module))
        module.search = stand_in(re.search, call.act)
    elif kind == "its own search":
        module.search = stand_in(re.search, call.act)
    elif kind == "its own IGNORECASE":
        module.IGNORECASE = meddling(int(re.IGNORECASE), call.act)
    tessary.re = module


def interval_at(call, kind):
    if kind == "stand-in":
        tessary._Interval = stand_in(tessary._Interval, call.act)
    elif kind == "__init__ replaced":
        cls = tessary._Interval
        original = cls.__init__
        cls.__init__ = stand_in(original, call.act)
        call.undo.append(lambda: setattr(cls, "__init__", original))


def layout_mode_at(call, kind):
    if kind is None:
        tessary._RENDER_LAYOUT_MODE = own(tessary._RENDER_LAYOUT_MODE)
    else:
        del tessary._RENDER_LAYOUT_MODE


SUBCLASS = ("subclass",)
KEYED = ("subclass", "key")
LIMITS = [name for name, value in vars(tessary).items()
          if name.startswith(("_MAX_", "_RENDER_")) and type(value) is int]
TOKENS = [name for name in vars(tessary) if name.endswith("_TOKENS")]
FUNCTIONS = [name for name, value in vars(tessary).items()
             if isinstance(value, types.BuiltinFunctionType) and value.__module__ == tessary.__name__]

# (place, how its value is put there, the kinds of value that run code there; None: no built-in row)
PLACES = [
    ("model", model_at, RECORD_HOOKS),
    ("model.symbols", symbols_at, SUBCLASS),
    ("model.symbols, a tuple", prepared(as_tuple, symbols_at), SUBCLASS),
    ("a symbol", element(lambda c: c.symbols, Call.symbol, "size"), RECORD_HOOKS),
    *[(f"symbol.{name}", at(Call.symbol, name), SUBCLASS)
      for name in ("name", "demangled_name", "size", "address", "section_name", "archive", "source_file")],
    ("symbol.object_file", prepared(set_to(Call.symbol, "object_file", own("hal_uart.o")),
                                    at(Call.symbol, "object_file")), SUBCLASS),
    # compilation_unit names the object when neither object_file nor archive does
    ("symbol.compilation_unit", prepared(set_to(Call.symbol, "archive", None), at(Call.symbol, "compilation_unit")),
     SUBCLASS),
    ("model.sections", at(lambda c: c.model, "sections"), SUBCLASS),
    ("a section", element(lambda c: c.model.sections, Call.section, "name"), RECORD_HOOKS),
    *[(f"section.{name}", at(Call.section, name), SUBCLASS)
      for name in ("name", "vma", "size", "load_region", "padding_before", "padding_after")],
    ("section.execution_region", at(Call.section, "execution_region"), SUBCLASS + ("non-ASCII",)),
    ("model.memory_regions", at(lambda c: c.model, "memory_regions"), SUBCLASS),
    ("a region", element(lambda c: c.model.memory_regions, Call.region, "name"), RECORD_HOOKS),
    *[(f"region.{name}", at(Call.region, name), SUBCLASS) for name in ("name", "start_address", "end_address", "size")],
    ("region.category", category_at, CATEGORY_KINDS),
    ("model.stack_heap_hints", at(lambda c: c.model, "stack_heap_hints"), KEYED),
    ("stack sections", at(hints, "stack_sections"), SUBCLASS),
    ("heap sections, a set", prepared(set_to(hints, "heap_sections", set), at(hints, "heap_sections")), SUBCLASS),
    ("a stack section", at(lambda c: hints(c)["stack_sections"], 0), SUBCLASS),
    ("region_usage", at(lambda c: c.kwargs, "region_usage"), KEYED),
    ("a region's usage", lambda call, kind: swap(call, usage(call), call.region().name, kind, "used_bytes"),
     RECORD_HOOKS),
    ("padding_waste", at(lambda c: c.kwargs, "padding_waste", "by_region"), RECORD_HOOKS),
    ("padding by region", at(padding, "by_region"), KEYED),
    ("a region's padding", lambda call, kind: swap(call, padding(call).by_region, call.region().name, kind),
     SUBCLASS),
    ("a region's padding, a float",
     prepared(lambda call: set_to(lambda c: padding(c).by_region, call.region().name, float)(call),
              lambda call, kind: swap(call, padding(call).by_region, call.region().name, kind)), SUBCLASS),
    ("components", at(lambda c: c.kwargs, "components"), SUBCLASS),
    ("a component", element(lambda c: c.kwargs["components"], Call.component, "objects"), RECORD_HOOKS),
    *[(f"component.{name}", at(Call.component, name), SUBCLASS)
      for name in ("name", "objects", "symbols", "total_flash", "total_ram")],
    ("a component's object", lambda call, kind: swap(call, call.component().objects,
                                                     call.component().objects.index("hal_uart.o"), kind), SUBCLASS),
    ("a component's object, an int", prepared(lambda call: call.component().objects.append(7),
                                              at(lambda c: c.component().objects, -1)), SUBCLASS),
    ("issues", at(lambda c: c.kwargs, "issues"), SUBCLASS),
    ("an issue", element(lambda c: c.kwargs["issues"], Call.issue, "affected_entities"), RECORD_HOOKS),
    *[(f"issue.{name}", at(Call.issue, name), SUBCLASS) for name in ("id", "affected_entities")],
    ("an affected entity", at(lambda c: c.issue().affected_entities, -1), SUBCLASS),
    ("an affected entity, an int", prepared(lambda call: call.issue().affected_entities.append(5),
                                            at(lambda c: c.issue().affected_entities, -1)), SUBCLASS),
    ("regressions", at(lambda c: c.kwargs, "regressions"), KEYED),
    *[(f"regressions {key}", at(regressions, key), SUBCLASS)
      for key in ("status", "flash_delta_bytes", "ram_delta_bytes")],
    ("regressions flash_delta_bytes, a float",
     prepared(set_to(regressions, "flash_delta_bytes", float), at(regressions, "flash_delta_bytes")), SUBCLASS),
    ("regressions sections", at(regressions, "sections"), KEYED),
    ("regressions sections, a list", prepared(set_to(regressions, "sections", lambda v: list(v.values())),
                                              at(regressions, "sections")), SUBCLASS),
    ("a section's payload", lambda call, kind: swap(call, regressions(call)["sections"], call.section().name, kind),
     KEYED),
    ("a section's payload, a list",
     prepared(lambda call: set_to(lambda c: regressions(c)["sections"], call.section().name, lambda v: [v])(call),
              lambda call, kind: swap(call, regressions(call)["sections"], call.section().name, kind)), SUBCLASS),
    ("delta_bytes", at(section_payload, "delta_bytes"), SUBCLASS),
    ("delta_bytes, a float", prepared(set_to(section_payload, "delta_bytes", float),
                                      at(section_payload, "delta_bytes")), SUBCLASS),
    ("delta_bytes, a text", prepared(set_to(section_payload, "delta_bytes", str), at(section_payload, "delta_bytes")),
     SUBCLASS),
    ("regressions regions", at(regressions, "regions"), KEYED),
    ("a region's ratios", lambda call, kind: swap(call, regressions(call)["regions"], call.region().name, kind),
     KEYED),
    *[(f"ratio {key}", at(region_ratios, key), SUBCLASS) for key in ("current", "baseline", "delta")],
    *[(f"module {name}", module_at(name), SUBCLASS) for name in LIMITS],
    *[(f"module {name}", module_at(name), SUBCLASS) for name in TOKENS],
    *[(f"a token of {name}", token_at(name), SUBCLASS) for name in TOKENS],
    ("module re", re_at, ("a namespace", "its own search", "its own IGNORECASE")),
    ("module _Interval", interval_at, ("stand-in", "__init__ replaced")),
    ("module _RENDER_LAYOUT_MODE", layout_mode_at, ("missing",)),
]
REBOUND = [(f"module {name}", builtin_at(name), ("stand-in",)) for name in ("sum", "round")]
REBOUND += [(f"module {name}", module_at(name), ("stand-in",)) for name in ["defaultdict", *FUNCTIONS]]


def run(put, kind, *, reading):
    """(the outcome of the call, whether it took the table, whether the caller's code ran)."""
    saved = tuple(vars(tessary).items())
    call = Call()
    try:
        put(call, kind)
        if reading:  # a helper rebound: the check turns the table off before it looks at the arguments
            diff_view = tessary._build_diff_view
            tessary._build_diff_view = lambda regressions: diff_view(regressions)
        before = TABLE_CONTRACTS()
        try:
            result = tessary.build_visualization_contract(call.model, **call.kwargs)
        except Exception as exc:  # noqa: BLE001
            result = (type(exc), str(exc))
        return result, TABLE_CONTRACTS() != before, call.acted
    finally:
        for undo in reversed(call.undo):
            undo()
        for name in set(vars(tessary)) - {name for name, _ in saved}:
            delattr(tessary, name)
        for name, value in saved:
            setattr(tessary, name, value)


def check(put, kind):
    """In a child: the call with `kind` at the place (None: its built-in value) against the same
    call forced onto the reading path. A description of what differs, or None."""
    def task():
        result, table, acted = run(put, kind, reading=False)
        expected, forced_table, _ = run(put, kind, reading=True)
        problems = []
        if forced_table:
            problems.append("the forced reading path took the table")
        if table != (kind is None):
            problems.append(f"took the {'table' if table else 'reading path'}")
        if kind is None and acted:
            problems.append("the built-in values ran the caller's code")
        try:
            if isinstance(result, tuple) or isinstance(expected, tuple):
                assert result == expected
            else:
                assert_same(result, expected)
        except AssertionError as exc:
            problems.append(f"not what the reading path gives: {str(exc)[:1500]}")
        return "; ".join(problems) or None

    return in_child(task)


@pytest.mark.parametrize("put", [pytest.param(put, id=place) for place, put, _ in PLACES])
def test_built_in_values_take_the_table(put):
    assert check(put, None) is None


@pytest.mark.parametrize("put, kind", [pytest.param(put, kind, id=f"{place}: {kind}")
                                       for place, put, kinds in PLACES + REBOUND for kind in kinds])
def test_values_that_run_code_take_the_reading_path(put, kind):
    assert check(put, kind) is None
