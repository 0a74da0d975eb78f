"""Models whose symbols tie in every order the contract's symbol table makes, for the tests that
hold the table path to the reading path and to the plain-Python model.

The table path orders the symbols of a section, the owner texts of a section, the leaves of an
object, the objects of a component and the ownership rows with sorts of its own; where keys tie,
such a sort can differ from the host's stable sort without any visible sign. `tied_call(places)`
builds a model of plain values only (so that the contract takes the table path) with these ties,
each group placed after `places.<order>` larger members of its order, so that a cut of that order
can fall before, inside or after the group:

- side panels and top symbols (`_MAX_RANGE_SYMBOLS`): in `.text`, symbols of equal size and address
  whose names differ; in `.rodata`, symbols of equal size, address (None or 0) and name whose
  object files differ;
- section owners (the same limit): `.text` has an object file and a source of its own for every
  member and one archive text held by distinct objects; `.noinit` has two members among more
  than 128 owner texts, so that it takes the owners' code path for few members among many texts;
- treemap leaves (`_MAX_TREEMAP_SYMBOLS_PER_OBJECT`): leaves of one object of equal size, in pairs
  of equal labels, in different sections and with different sources;
- treemap objects (`_MAX_TREEMAP_OBJECTS_PER_COMPONENT`): objects of one component with equal
  totals, made of one symbol or of two;
- by_symbol and by_object rows (`_MAX_OWNERSHIP_ROWS`): symbols of equal size, each its own object.

Every distinct text of a group is a fresh object made from the highest text to the lowest, so that
the objects' addresses run against text order; the group is listed in an order unlike both.
`with_ties` adds the same groups to another model (the sample build), scaled above its own sizes.
"""

from __future__ import annotations

from dataclasses import dataclass

from hypothesis import strategies as st

from korvane.analysis import tessary
from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.domain import (ComponentGroup, Issue, IssueCategory, IssueSeverity, MemoryCategory, MemoryRegion,
                            SectionPlacement, SymbolEntry)
from korvane.toolchains.base import NormalizedBuildModel

# The limits of the orders above, and of the graph's symbol candidates (ties by position).
LIMITS = ("_MAX_RANGE_SYMBOLS", "_MAX_TREEMAP_SYMBOLS_PER_OBJECT", "_MAX_TREEMAP_OBJECTS_PER_COMPONENT",
          "_MAX_OWNERSHIP_ROWS", "_MAX_GRAPH_SYMBOL_NODES")
SPARE_TEXTS = 70  # zero-size symbols without a section, each with an object file and a source of its own


class ReadingDict(dict):
    """A dict subclass: the contract cannot tell that reading it runs no code, so it takes the
    reading path; its `get` is dict's own, so the result is the same."""


def reading(kwargs: dict) -> dict:
    """The same contract arguments, with `regressions` as a ReadingDict."""
    return {**kwargs, "regressions": ReadingDict(kwargs["regressions"])}


def fresh(text: str) -> str:
    """A new text object equal to `text` (of two characters or more)."""
    return "".join([text[:1], text[1:]])


def high_to_low(texts: list[str]) -> list[str]:
    """Fresh objects of the distinct `texts` in text order, whose addresses run against text order.
    The texts are made from the highest to the lowest, a few times over; since the allocator may
    hand out reused memory in any order, the copies are then taken (from the highest text down)
    each at the lowest address above the one taken before."""
    texts = sorted(texts)
    made = [[fresh(text) for text in reversed(texts)][::-1] for _ in range(16)]
    taken, above = [], 0
    for i in reversed(range(len(texts))):
        above_last = [copies[i] for copies in made if id(copies[i]) > above]
        if not above_last:
            return made[0]
        taken.append(min(above_last, key=id))
        above = id(taken[-1])
    return taken[::-1]


def unlike(count: int) -> list[int]:
    """The positions 0..count-1 of a group in text order, in a list order unlike both text order and
    its reverse (the order the texts were made in) when there are three or more."""
    return list(range(1, count, 2)) + list(range(0, count, 2))


@dataclass(frozen=True)
class Places:
    """How many larger members come before each tie group in its order, and the size of the groups."""

    panel: int = 0   # symbols of .text and of .rodata before their groups
    leaf: int = 0    # leaves of the tied object before its group
    object: int = 0  # objects of the component "ties" before its group
    row: int = 0     # symbols (and objects) of the whole model before the equal sizes
    group: int = 4   # members of each group

    @classmethod
    def across(cls, limits: dict | None = None, group: int = 4) -> Places:
        """Places that keep the first two members of each group and cut the others, under `limits`
        (the module's own where missing)."""
        def before(name):
            return max((limits or {}).get(name, getattr(tessary, name)) - 2, 0)

        return cls(before("_MAX_RANGE_SYMBOLS"), before("_MAX_TREEMAP_SYMBOLS_PER_OBJECT"),
                   before("_MAX_TREEMAP_OBJECTS_PER_COMPONENT"), before("_MAX_OWNERSHIP_ROWS"), group)


def tie_symbols(places: Places, unit: int = 1024) -> tuple[list[SymbolEntry], list[ComponentGroup]]:
    """The tied symbols, and the components of their objects. Every size is a multiple of `unit`
    plus less than `unit` (places stay below it): with a unit above each size and object total of
    another model, the groups keep their places in that model's orders too."""
    g = places.group
    symbols: list[SymbolEntry] = []

    def add(name, size, *, section=None, address=None, obj=None, archive=None, source=None):
        symbols.append(SymbolEntry(name=name, size=size, address=address, section_name=section,
                                   object_file=obj, archive=archive, source_file=source))

    def texts(pattern, count):
        return high_to_low([pattern.format(i) for i in range(count)])

    # Rows: `row` symbols larger than the equal sizes, each symbol its own object.
    names, objects = texts("row_lead_{:03d}", places.row), texts("row_lead_{:03d}.o", places.row)
    for k in unlike(places.row):
        add(names[k], 1000 * unit + places.row - k, obj=objects[k])
    names, objects = texts("row_tied_{:02d}", g), texts("row_tied_{:02d}.o", g)
    for i in unlike(g):
        add(names[i], 900 * unit, obj=objects[i])

    # Objects of the component "ties": larger totals, then equal totals of one symbol or of two.
    lead_objects, tied_objects = texts("ties_lead_{:03d}.o", places.object), texts("ties_tied_{:02d}.o", g)
    for k in unlike(places.object):
        add(f"ties_lead_fn_{k:03d}", 100 * unit + places.object - k, obj=lead_objects[k])
    halves = [i for i in unlike(g) if i % 2]
    for i in unlike(g):
        add(f"ties_fn_{i:02d}", 45 * unit if i % 2 else 90 * unit, obj=tied_objects[i])
    for i in halves:  # the second halves come after every object's first appearance
        add(f"ties_fn_{i:02d}_b", 45 * unit, obj=fresh(tied_objects[i]))

    # Leaves of the object "leaves.o": larger leaves, then equal sizes in pairs of equal labels.
    sections = (".data", ".bss", None)
    for k in unlike(places.leaf):
        add(f"leaf_lead_{k:03d}", 10 * unit + places.leaf - k, section=sections[k % 2],
            address=0x20000400 + 16 * k, obj=fresh("leaves.o"))
    labels = texts("leaf_tied_{:02d}", (g + 1) // 2)
    sources = texts("src/leaf_tied_{:02d}.c", g)
    for i in unlike(g):
        add(labels[i // 2] if i % 2 == 0 else fresh(labels[i // 2]), 5 * unit, section=sections[i % 3],
            address=0x20000100, obj=fresh("leaves.o"), source=sources[i])

    # Side panels of .text: equal size and address, different names.
    def panel_leads(section, count, address):
        objects, sources = texts(section[1:] + "_{:03d}.o", count), texts("src/" + section[1:] + "_{:03d}.c", count)
        for k in unlike(count):
            add(f"{section[1:]}_lead_{k:03d}", 3 * unit + count - k, section=section, address=address + 16 * k,
                obj=objects[k], source=sources[k])

    panel_leads(".text", places.panel, 0x08000400)
    names, objects = texts("text_tied_{:02d}", g), texts("text_tied_{:02d}.o", g)
    sources = texts("src/text_tied_{:02d}.c", g)
    for i in unlike(g):
        add(names[i], 2 * unit, section=".text", address=0x08000100, obj=objects[i], archive=fresh("libtext.a"),
            source=sources[i])

    # Side panels of .rodata: equal size, address and name (each a text object of its own, made
    # last listed first), different object files.
    panel_leads(".rodata", places.panel, 0x08010400)
    objects = texts("rodata_tied_{:02d}.o", g)
    order = unlike(g)
    names = [fresh("rodata_tied") for _ in order][::-1]
    for name, i in zip(names, order):
        add(name, 2 * unit, section=".rodata", address=None if i % 2 else 0, obj=objects[i],
            archive=fresh("librodata.a") if i % 3 else None, source=fresh("src/rodata_tied.c"))

    # A section of two members among many owner texts.
    objects, sources = texts("noinit_{:02d}.o", 2), texts("src/noinit_{:02d}.c", 2)
    for i in unlike(2):
        add(f"noinit_{i:02d}", unit + i, section=".noinit", address=0x20003000 + 8 * i, obj=objects[i],
            archive=fresh("libnoinit.a"), source=sources[i])
    objects, sources = texts("spare_{:03d}.o", SPARE_TEXTS), texts("src/spare_{:03d}.c", SPARE_TEXTS)
    for i in unlike(SPARE_TEXTS):
        add(f"spare_{i:03d}", 0, obj=objects[i], source=sources[i])

    components = [ComponentGroup("ties", objects=[fresh(o) for o in lead_objects + tied_objects]),
                  ComponentGroup("leaves", objects=["leaves.o"])]
    return symbols, components


def _regions() -> list[MemoryRegion]:
    return [MemoryRegion("FLASH", 0x08000000, 0x080FFFFF, 0x100000, MemoryCategory.FLASH),
            MemoryRegion("RAM", 0x20000000, 0x2003FFFF, 0x40000, MemoryCategory.RAM)]


def _sections() -> list[SectionPlacement]:
    return [SectionPlacement(".text", 0x08000000, 0x10000, execution_region="FLASH", load_region="FLASH"),
            SectionPlacement(".rodata", 0x08010000, 0x4000, execution_region="FLASH", load_region="FLASH"),
            SectionPlacement(".data", 0x20000000, 0x800, lma=0x08014000, execution_region="RAM",
                             load_region="FLASH", padding_after=8),
            SectionPlacement(".bss", 0x20000800, 0x2000, execution_region="RAM", load_region="RAM"),
            SectionPlacement(".noinit", 0x20003000, 0x100, execution_region="RAM", load_region="RAM")]


def tied_call(places: Places, features=None) -> tuple[NormalizedBuildModel, dict]:
    """A model of the tied symbols alone and the contract's other arguments, all plain values."""
    symbols, components = tie_symbols(places)
    model = NormalizedBuildModel(symbols=symbols, sections=_sections(), memory_regions=_regions(),
                                 stack_heap_hints={"stack_sections": [], "heap_sections": []})
    issues = [Issue("TIE-1", IssueSeverity.WARNING, IssueCategory.POLICY, "Tied symbols",
                    affected_entities=[".text", ".rodata", "RAM"])]
    regressions = {"status": "ok", "flash_delta_bytes": 96, "ram_delta_bytes": -16,
                   "sections": {".text": {"delta_bytes": 64}, ".bss": {"delta_bytes": -16}},
                   "regions": {"FLASH": {"current": 0.5, "baseline": 0.25, "delta": 0.25}}}
    return model, dict(region_usage={}, padding_waste=PaddingWasteResult(8, {"RAM": 8}), components=components,
                       issues=issues, regressions=regressions, features=features)


def with_ties(model: NormalizedBuildModel, kwargs: dict, places: Places) -> tuple[NormalizedBuildModel, dict]:
    """`model` with the tied symbols added after its own (in its sections of the same names), scaled
    above its sizes, and `kwargs` with their components; neither argument is changed."""
    unit = 1024 + sum(max(s.size, 0) for s in model.symbols)
    symbols, components = tie_symbols(places, unit)
    tied = NormalizedBuildModel(symbols=list(model.symbols) + symbols, sections=model.sections,
                                memory_regions=model.memory_regions, stack_heap_hints=model.stack_heap_hints)
    return tied, {**kwargs, "components": list(kwargs["components"]) + components}


def places() -> st.SearchStrategy[Places]:
    """Small places: with limits() the cuts fall before, inside and after the groups."""
    count = st.integers(0, 4)
    return st.builds(Places, panel=count, leaf=count, object=count, row=count, group=st.integers(3, 5))


def calls(features: st.SearchStrategy) -> st.SearchStrategy[tuple[NormalizedBuildModel, dict]]:
    """(model, kwargs) of tied_call, the places and features drawn."""
    return st.builds(tied_call, places(), features)


def limits() -> st.SearchStrategy[dict]:
    """Module limits to rebind for one call (often none): small exact ints, which keep the table path."""
    return st.one_of(st.just({}), st.fixed_dictionaries({}, optional={name: st.integers(0, 8) for name in LIMITS}))
