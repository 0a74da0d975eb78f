"""build_visualization_contract keeps no reference to its inputs and no memory, whether it
returns or fails midway: on the sample build, on records whose attribute reads raise at any point,
on plain records with a missing or ill-typed attribute (the fast paths), and with a module helper
rebound to one that raises."""

import dataclasses
import types

import pytest

from korvane.analysis import tessary
from korvane.toolchains.base import NormalizedBuildModel
from safety_support import (
    EXPLODING,
    Boom,
    FusedDict,
    Wired,
    check_stable,
    count_reads,
    expect_boom,
    fused_callable,
    fused_tree,
    odd_item_mappings,
    record_values,
    spread,
    tree_values,
)
from sample_firmware import sample_build

BOTH = {"sankey_enabled": True, "relationship_graph_enabled": True}
HOST_ERRORS = (TypeError, ValueError, AttributeError, KeyError, OverflowError)

# The module's helpers and the names its functions call through the module.
CALLED_NAMES = [
    "_normalize_feature_flags", "_symbols_by_section", "_issues_by_entity", "_section_baseline_deltas",
    "_build_region_layout", "_build_region_render_hints", "_clamp", "_section_range_payload",
    "_section_panel_data", "_owners_from_symbols", "_merge_issue_ids", "_section_kind", "_section_role",
    "_contains_token", "_free_intervals", "_clip_interval", "_synthetic_range_payload", "_boundary_payload",
    "_Interval", "_build_ownership_views", "_category_for_ownership", "_build_diff_view",
    "_build_relationship_views", "_build_sankey_view", "_build_relationship_graph_view",
    "_policy_issue_index", "defaultdict",
]


@pytest.fixture(scope="module")
def sample():
    return sample_build(120)


def watched_inputs(sample, features):
    model = sample.model
    return [
        model, model.symbols, model.sections, model.memory_regions, model.stack_heap_hints,
        sample.region_usage, sample.padding_waste, sample.padding_waste.by_region, sample.components,
        sample.issues, features,
        *record_values(model.symbols, every=5), *record_values(model.sections),
        *record_values(model.memory_regions), *record_values(sample.components), *record_values(sample.issues),
        *record_values(sample.region_usage.values()), *tree_values(sample.regressions),
        *tree_values(model.stack_heap_hints),
    ]


def build(sample, model=None, **overrides):
    kwargs = sample.contract_kwargs(BOTH)
    kwargs.update(overrides)
    return tessary.build_visualization_contract(sample.model if model is None else model, **kwargs)


def test_sample_build(sample):
    features = dict(BOTH)
    check_stable(lambda i: build(sample, features=features), watched_inputs(sample, features))


def wired_inputs(sample, fuse):
    """The sample's arguments with every record read and every mapping `get` on the fuse."""
    model = sample.model
    wired_model = Wired(NormalizedBuildModel(
        symbols=[Wired(s, fuse) for s in model.symbols],
        sections=[Wired(s, fuse) for s in model.sections],
        memory_regions=[Wired(r, fuse) for r in model.memory_regions],
        stack_heap_hints=fused_tree(model.stack_heap_hints, fuse)), fuse)
    kwargs = {
        "region_usage": FusedDict({k: Wired(v, fuse) for k, v in sample.region_usage.items()}, fuse),
        "padding_waste": Wired(sample.padding_waste, fuse),
        "components": [Wired(c, fuse) for c in sample.components],
        "issues": [Wired(i, fuse) for i in sample.issues],
        "regressions": fused_tree(sample.regressions, fuse),
        "features": FusedDict(BOTH, fuse),
    }
    return wired_model, kwargs


def test_reads_that_raise_at_any_point(sample, fuse):
    model, kwargs = wired_inputs(sample, fuse)
    total = count_reads(fuse, tessary.build_visualization_contract, model, **kwargs)

    def step(i):
        fuse.arm(spread(i, total))
        expect_boom(fuse, tessary.build_visualization_contract, model, **kwargs)

    check_stable(step, [model, *model.symbols, *model.sections, *kwargs.values(), *watched_inputs(sample, BOTH)])


# Plain records (read on the fast paths) with one field missing, of a type no step accepts, or
# whose every operation raises.
def broken_symbols(symbol):
    fields = vars(symbol)
    for missing in ("size", "address", "name", "section_name", "demangled_name", "object_file", "archive",
                    "compilation_unit", "source_file"):
        yield types.SimpleNamespace(**{k: v for k, v in fields.items() if k != missing})
    for field, value in (("size", "many"), ("size", None), ("size", 2**70), ("address", "x"), ("name", 7),
                         ("section_name", 7), ("object_file", 3.5), ("demangled_name", b"raw")):
        yield types.SimpleNamespace(**{**fields, field: value})
    for field in fields:
        yield types.SimpleNamespace(**{**fields, field: EXPLODING})


def broken_sections(section):
    fields = vars(section)
    for missing in ("name", "vma", "size", "execution_region", "padding_before", "padding_after", "lma"):
        yield types.SimpleNamespace(**{k: v for k, v in fields.items() if k != missing})
    for field, value in (("vma", "x"), ("size", None), ("name", 5), ("padding_after", "8")):
        yield types.SimpleNamespace(**{**fields, field: value})
    for field in fields:
        yield types.SimpleNamespace(**{**fields, field: EXPLODING})


def test_broken_plain_records(sample):
    model = sample.model
    symbols = [s for s in model.symbols if s.section_name and s.size and s.address is not None]
    bad_symbols = [b for s in symbols[:3] for b in broken_symbols(s)]
    bad_sections = [b for s in model.sections[:4] for b in broken_sections(s)]

    def step(i):
        symbol_list, section_list = list(model.symbols), list(model.sections)
        if i % 2:
            section_list[i % len(section_list)] = bad_sections[i % len(bad_sections)]
        else:
            symbol_list[i % len(symbol_list)] = bad_symbols[i % len(bad_symbols)]
        broken = NormalizedBuildModel(symbol_list, section_list, model.memory_regions, model.stack_heap_hints)
        try:
            build(sample, broken)
        except (Boom, *HOST_ERRORS):
            pass

    check_stable(step, [*record_values(bad_symbols), *record_values(bad_sections), *watched_inputs(sample, BOTH)])


def test_rebound_helpers_that_raise(sample, fuse):
    calls = {}
    for name in CALLED_NAMES:
        original = getattr(tessary, name)
        setattr(tessary, name, fused_callable(original, fuse))
        try:
            calls[name] = count_reads(fuse, build, sample)
        finally:
            setattr(tessary, name, original)

    def step(i):
        name = CALLED_NAMES[i % len(CALLED_NAMES)]
        original = getattr(tessary, name)
        setattr(tessary, name, fused_callable(original, fuse))
        fuse.arm((i // len(CALLED_NAMES)) * 7 % calls[name])
        try:
            expect_boom(fuse, build, sample)
        finally:
            setattr(tessary, name, original)

    check_stable(step, watched_inputs(sample, BOTH))


def test_items_that_are_no_pairs(sample):
    """Baseline sections and regions whose items() give entries that are no pairs: every object in
    those entries is read and let go, whichever way the unpacking fails."""
    sections = odd_item_mappings(".text", {"delta_bytes": 12})
    regions = odd_item_mappings("FLASH", {"current": 0.5, "baseline": 0.25, "delta": 0.25})
    regressions = [*({**sample.regressions, "sections": odd} for odd in sections),
                   *({**sample.regressions, "regions": odd} for odd in regions)]

    def step(i):
        try:
            build(sample, regressions=regressions[i % len(regressions)])
        except (Boom, TypeError, ValueError):
            pass
        else:
            raise AssertionError("an entry that is no pair was taken")

    check_stable(step, [*tree_values(regressions, 2000), *watched_inputs(sample, BOTH)])


class Label(str):
    """An owner name that is text, but no exact text."""


# Owner values of every kind a walk over the symbols meets: text subclasses, numbers, bytes.
ODD_OWNERS = [Label("drv.o"), Label(""), 3.5, 7, b"lib.a", (1, 2)]


def test_owner_fields_that_are_no_exact_texts(sample):
    """Symbols whose object file, archive or source file is no exact text: the owner walks of the
    section panels and of the views read each value and let it go, whether the call then
    succeeds (text subclasses) or fails (values the host cannot sort with texts)."""
    model = sample.model
    first = next(i for i, s in enumerate(model.symbols) if s.section_name == ".text" and s.size > 0)
    variants = []
    for field in ("object_file", "archive", "source_file"):
        for value in ODD_OWNERS:
            symbols = list(model.symbols)
            symbols[first] = dataclasses.replace(symbols[first], **{field: value})
            variants.append(NormalizedBuildModel(symbols, model.sections, model.memory_regions,
                                                 model.stack_heap_hints))

    def step(i):
        broken = variants[i % len(variants)]
        for call in (lambda: build(sample, broken), lambda: tessary._owners_from_symbols(broken.symbols[first:])):
            try:
                call()
            except TypeError:
                pass

    check_stable(step, [*ODD_OWNERS, *(v.symbols[first] for v in variants),
                        *record_values(v.symbols[first] for v in variants), *watched_inputs(sample, BOTH)])
