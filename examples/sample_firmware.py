"""A realistic, deterministic sample firmware for the example, the tests and the benchmarks.

`sample_build()` returns two builds of one Cortex-M style firmware (flash, RAM, CCM RAM and a
backup SRAM): the current build, as everything `build_visualization_contract` takes, and the
baseline it is compared with, the previous build of the same sources. The current build adds the
AES-GCM object (`gcm.o`), drops two legacy symbols and resizes a few dozen others; everything else
is the same in both.

Every figure is derived from the two builds: a section is as large as the symbols placed in it plus
its own unattributed bytes (literal pools, fill), a region uses the bytes of its sections, and the
region usage, the padding totals, the issues, the comparison handed to the contract, the diff
entries and the diff payload of the report are all computed from those sizes, so that they agree
with each other and with the contract built from the current build.

`sample_diff_entries()` and `sample_diff_payload()` give the comparison of the default sample for
the diff report.
"""

from __future__ import annotations

import random
from dataclasses import dataclass, field
from functools import cache, cached_property
from typing import Any

from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.analysis.region_usage import RegionUsageResult
from korvane.diff.model import DiffEntry
from korvane.diff.quellam import rank_top_reductions, rank_top_regressions
from korvane.domain import (
    ComponentGroup,
    Issue,
    IssueCategory,
    IssueSeverity,
    MemoryCategory,
    MemoryRegion,
    SectionPlacement,
    SymbolEntry,
)
from korvane.toolchains.base import NormalizedBuildModel

# component -> (archive, object files)
_COMPONENTS: dict[str, tuple[str | None, list[str]]] = {
    "hal": ("libhal.a", ["hal_gpio.o", "hal_uart.o", "hal_spi.o", "hal_i2c.o", "hal_dma.o", "hal_rcc.o"]),
    "rtos": ("libfreertos.a", ["tasks.o", "queue.o", "timers.o", "list.o", "port.o", "heap_4.o"]),
    "net": ("liblwip.a", ["tcp.o", "udp.o", "ip4.o", "dhcp.o", "dns.o", "pbuf.o", "etharp.o"]),
    "crypto": ("libmbedcrypto.a", ["aes.o", "sha256.o", "bignum.o", "ecp.o", "gcm.o"]),
    "app": (None, ["main.o", "sensors.o", "control_loop.o", "telemetry.o", "shell.o", "config_store.o"]),
    "bootloader": (None, ["boot.o", "flash_if.o", "image_check.o"]),
}

# name, unattributed bytes (before scaling), alignment gap after it
_FLASH_SECTIONS = [
    (".isr_vector", 0x1C8, 0x38),
    (".text", 0x1A000, 0x0),
    (".text.startup", 0x600, 0x20),
    (".text.hal", 0x5800, 0x10),
    (".text.rtos", 0x4200, 0x0),
    (".text.net", 0x9C00, 0x40),
    (".text.crypto", 0xB400, 0x0),
    (".rodata", 0x7200, 0x0),
    (".rodata.str1.1", 0x1400, 0x8),
    (".ARM.exidx", 0x8, 0x0),
    (".init_array", 0x8, 0x0),
    (".fini_array", 0x4, 0x4),
    (".secure_keys", 0x400, 0x100),
]
_RAM_SECTIONS = [
    (".data", 0x900, 0x0),
    (".bss", 0x6A00, 0x0),
    (".bss.net_buffers", 0x4000, 0x100),
    (".noinit", 0x200, 0x0),
    (".heap", 0x8000, 0x0),
    (".stack", 0x1000, 0x0),
]
_CCM_SECTIONS = [
    (".ccmram", 0x1800, 0x400),
    (".ccmbss", 0x2000, 0x0),
    ("RESERVED_DMA", 0x0, 0x0),
]

# The checks the sample's analysis runs on the current build.
REGION_BUDGETS = {"FLASH": 0.80, "RAM": 0.55, "CCMRAM": 0.75}  # utilization above which a region is flagged
GROWTH_LIMITS = {"flash": 8192, "ram": 2048}  # bytes a build may grow over its baseline

# The object the current build adds, and the symbols only the baseline has:
# (name, section, size, object file).
_ADDED_OBJECT = "gcm.o"
_BASELINE_ONLY = [
    ("config_store_fn_legacy_parse", ".text", 1536, "config_store.o"),
    ("pbuf_buf_legacy_rx_ring", ".bss", 4096, "pbuf.o"),
]


@dataclass
class _Section:
    """One output section while a build is laid out: its fixed parts and the bytes of both builds."""

    name: str
    region: str
    load_region: str
    unattributed: int
    gap: int
    padding_before: int
    padding_after: int
    symbol_bytes: list[int] = field(default_factory=lambda: [0, 0])  # current, baseline


@dataclass
class _Layout:
    """The draws both builds share, with the section sizes of both."""

    regions: list[MemoryRegion]
    sections: list[_Section]
    symbols: list[SymbolEntry]  # of the build asked for, addresses still section offsets
    symbol_sections: list[int]  # index in `sections` of each symbol


@dataclass
class SampleBuild:
    """The current build with everything `build_visualization_contract` takes, and its baseline."""

    symbol_count: int
    seed: int
    model: NormalizedBuildModel
    region_usage: dict[str, RegionUsageResult]
    padding_waste: PaddingWasteResult
    components: list[ComponentGroup]
    issues: list[Issue]
    regressions: dict[str, Any]
    baseline_sections: list[SectionPlacement]

    def contract_kwargs(self, features: Any = None) -> dict[str, Any]:
        """The keyword arguments of `build_visualization_contract` besides the model."""
        return {
            "region_usage": self.region_usage,
            "padding_waste": self.padding_waste,
            "components": self.components,
            "issues": self.issues,
            "regressions": self.regressions,
            "features": features,
        }

    @cached_property
    def baseline(self) -> NormalizedBuildModel:
        """The baseline build, laid out in full on first use (its sections are `baseline_sections`)."""
        return _build_model(_lay_out(self.symbol_count, self.seed, baseline=True), baseline=True)

    def diff_entries(self) -> list[DiffEntry]:
        """The changes from the baseline to the current build: every region, then the sections and the
        named symbols that differ, each kind in the current build's order and then those only the
        baseline has."""
        return _compare(self.model, self.baseline)

    def diff_payload(self, ranked_regressions: list | None = None,
                     ranked_reductions: list | None = None) -> dict[str, Any]:
        """The diff payload of the report. The ranked rows default to the module's own rankings of
        `diff_entries()`."""
        entries = self.diff_entries()
        if ranked_regressions is None:
            ranked_regressions = rank_top_regressions(entries)
        if ranked_reductions is None:
            ranked_reductions = rank_top_reductions(entries)
        return _diff_payload(self, entries, ranked_regressions, ranked_reductions)


def _lay_out(symbol_count: int, seed: int, *, baseline: bool = False) -> _Layout:
    """Draws the firmware and the symbols of one of its two builds; sizes the sections of both."""
    rng = random.Random(seed)
    scale = max(1.0, symbol_count / 3000)
    flash_size = 0x100000 * max(1, int(scale))
    ram_size = 0x40000 * max(1, int(scale))
    ccm_size = 0x10000 * max(1, int(scale))
    regions = [
        MemoryRegion("RAM", 0x20000000, 0x20000000 + ram_size - 1, ram_size, MemoryCategory.RAM),
        MemoryRegion("FLASH", 0x08000000, 0x08000000 + flash_size - 1, flash_size, MemoryCategory.FLASH),
        MemoryRegion("CCMRAM", 0x10000000, 0x10000000 + ccm_size - 1, ccm_size, MemoryCategory.RAM),
        MemoryRegion("BACKUP_SRAM", 0x40024000, 0x40024FFF, 0x1000, MemoryCategory.RAM),
    ]
    # Large models get more sections and regions too: a module section per 200 symbols and an
    # external RAM bank per 25,000 symbols (whose own sizes do not scale).
    module_sections = [(f".text.module_{i:04d}", 0x800, 0x10 * (i % 3)) for i in range(symbol_count // 200)]
    banks = symbol_count // 25000
    for bank in range(banks):
        start = 0x60000000 + bank * 0x200000
        regions.append(MemoryRegion(f"EXT_RAM{bank}", start, start + 0x1FFFFF, 0x200000, MemoryCategory.RAM))

    sections: list[_Section] = []

    def add(table: list[tuple[str, int, int]], region: str, scale: float) -> None:
        for name, size, gap in table:
            padding_before = 4 if rng.random() < 0.2 else 0
            padding_after = 8 if rng.random() < 0.25 else 0
            load_region = "FLASH" if region != "FLASH" and name in (".data", ".ccmram") else region
            sections.append(_Section(name, region, load_region, int(size * scale) & ~0x3, gap,
                                     padding_before, padding_after))

    add(_FLASH_SECTIONS, "FLASH", scale)
    add(module_sections, "FLASH", 1.0)
    add(_RAM_SECTIONS, "RAM", scale)
    add(_CCM_SECTIONS, "CCMRAM", scale)
    for bank in range(banks):
        add([(f".ext{bank}.bss", 0x20000, 0x100), (f".ext{bank}.data", 0x8000, 0x0)], f"EXT_RAM{bank}", 1.0)

    code_sections = [i for i, s in enumerate(sections) if s.region == "FLASH" and s.unattributed > 0]
    data_sections = [i for i, s in enumerate(sections) if s.region != "FLASH" and s.unattributed > 0]
    bss = next(i for i, s in enumerate(sections) if s.name == ".bss")
    no_symbols = {i: bss for i, s in enumerate(sections) if s.name in (".stack", ".heap")}
    objects = [(component, archive, obj)
               for component, (archive, objs) in _COMPONENTS.items() for obj in objs]
    # Objects outside every component group.
    objects += [("", None, "syscalls.o"), ("", None, "startup_stm32.o")]
    # Extra objects for large models, so that caps are reached.
    for i in range(int(symbol_count / 400)):
        objects.append(("app", None, f"generated/module_{i:04d}.o"))

    # The baseline resizes a few symbols: symbol index -> size change, drawn apart from the build's
    # own draws so that the current build does not depend on them.
    changes = random.Random(seed + 1).sample(range(symbol_count), min(symbol_count, 40))
    fractions = (0.5, -0.4, 0.3, -0.2, 0.1, -0.5, 0.4, -0.3, 0.2, -0.1)  # of the current size
    resized = {i: fractions[k % len(fractions)] for k, i in enumerate(changes)}

    build = 1 if baseline else 0
    symbols: list[SymbolEntry] = []
    symbol_sections: list[int] = []
    for i in range(symbol_count):
        component, archive, obj = objects[rng.randrange(len(objects))]
        is_data = rng.random() < 0.3
        index = rng.choice(data_sections if is_data else code_sections)
        # The stack and the heap hold no symbols: what lands there goes to .bss.
        index = no_symbols.get(index, index)
        section = sections[index]
        size = int(rng.paretovariate(1.3) * (24 if is_data else 48))
        if rng.random() < 0.01:
            size = 0
        stem = obj.rsplit("/", 1)[-1].removesuffix(".o")
        name = f"{stem}_{'buf' if is_data else 'fn'}_{i}"
        mangled = rng.random() < 0.2
        demangled = rng.random() < 0.2
        has_address = rng.random() > 0.02
        has_section = rng.random() > 0.01
        has_object = rng.random() > 0.03
        # Both builds' sizes; a symbol whose section the map does not name stays as it is.
        sizes = [size, size]
        if has_section and obj == _ADDED_OBJECT:
            sizes[1] = None
        elif has_section and i in resized and size >= 32:
            sizes[1] = size - 4 * int(size * resized[i] / 4)
        offset = section.symbol_bytes[build]
        for b in (0, 1):
            section.symbol_bytes[b] += sizes[b] or 0
        if sizes[build] is None:
            continue
        symbols.append(SymbolEntry(
            name=f"_Z{len(name)}{name}v" if mangled else name,
            demangled_name=f"{name}()" if demangled else None,
            size=sizes[build],
            address=offset if has_address else None,
            section_name=section.name if has_section else None,
            object_file=obj if has_object else None,
            archive=archive,
            compilation_unit=f"{stem}.c",
            source_file=f"src/{component or 'core'}/{stem}.c"))
        symbol_sections.append(index)

    by_name = {s.name: i for i, s in enumerate(sections)}
    owners = {obj: (component, archive) for component, (archive, objs) in _COMPONENTS.items() for obj in objs}
    for name, section_name, size, obj in _BASELINE_ONLY:
        index = by_name[section_name]
        section = sections[index]
        offset = section.symbol_bytes[1]
        section.symbol_bytes[1] += size
        if baseline:
            component, archive = owners[obj]
            stem = obj.removesuffix(".o")
            symbols.append(SymbolEntry(name=name, size=size, address=offset, section_name=section_name,
                                       object_file=obj, archive=archive, compilation_unit=f"{stem}.c",
                                       source_file=f"src/{component}/{stem}.c"))
            symbol_sections.append(index)
    return _Layout(regions, sections, symbols, symbol_sections)


def _place(layout: _Layout, build: int) -> list[SectionPlacement]:
    """The sections of one build, one after the other from the start of their region."""
    placed = []
    address: dict[str, int] = {r.name: r.start_address for r in layout.regions}
    for s in layout.sections:
        start = address[s.region] + s.padding_before
        size = s.unattributed + s.symbol_bytes[build]
        placed.append(SectionPlacement(
            name=s.name, vma=start, lma=start, size=size, execution_region=s.region, load_region=s.load_region,
            padding_before=s.padding_before, padding_after=s.padding_after))
        # The next section starts word-aligned.
        address[s.region] = (start + size + s.padding_after + s.gap + 3) & ~0x3
    # A section placed by a stray linker rule, outside every region.
    placed.append(SectionPlacement(".debug_trace", 0x70000000, 0x200, execution_region="TRACE"))
    return placed


def _build_model(layout: _Layout, *, baseline: bool) -> NormalizedBuildModel:
    """The build model of one build: sections placed, symbol addresses made absolute."""
    sections = _place(layout, 1 if baseline else 0)
    for symbol, index in zip(layout.symbols, layout.symbol_sections):
        if symbol.address is not None:
            symbol.address += sections[index].vma
    return NormalizedBuildModel(
        symbols=layout.symbols, sections=sections, memory_regions=layout.regions,
        stack_heap_hints={"stack_sections": [".stack"], "heap_sections": [".heap"]})


def _region_used(regions: list[MemoryRegion], sections: list[SectionPlacement]) -> dict[str, int]:
    """Bytes of the sections whose execution region is each region."""
    used = {r.name: 0 for r in regions}
    for s in sections:
        if s.execution_region in used:
            used[s.execution_region] += s.size
    return used


def _category_totals(regions: list[MemoryRegion], used: dict[str, int]) -> tuple[int, int]:
    """Flash and RAM bytes of a build: the used bytes of its flash regions and of its RAM regions."""
    flash = sum(used[r.name] for r in regions if r.category is MemoryCategory.FLASH)
    ram = sum(used[r.name] for r in regions if r.category is MemoryCategory.RAM)
    return flash, ram


def _components(symbols: list[SymbolEntry], sections: list[SectionPlacement],
                regions: list[MemoryRegion]) -> list[ComponentGroup]:
    """The component groups, with the bytes their symbols place in flash and in RAM regions."""
    category = {r.name: r.category for r in regions}
    section_category = {s.name: category.get(s.execution_region) for s in sections}
    component_of = {obj: name for name, (_, objs) in _COMPONENTS.items() for obj in objs}
    members: dict[str, list[str]] = {name: [] for name in _COMPONENTS}
    flash = dict.fromkeys(_COMPONENTS, 0)
    ram = dict.fromkeys(_COMPONENTS, 0)
    for s in symbols:
        component = component_of.get(s.object_file)
        if component is None:
            continue
        members[component].append(s.name)
        kind = section_category.get(s.section_name)
        if kind is MemoryCategory.FLASH:
            flash[component] += s.size
        elif kind is MemoryCategory.RAM:
            ram[component] += s.size
    groups = [ComponentGroup(name=name, objects=list(objs), symbols=members[name], total_flash=flash[name],
                             total_ram=ram[name]) for name, (_, objs) in _COMPONENTS.items()]
    groups.append(ComponentGroup(name="  ", objects=["syscalls.o"], symbols=[], total_flash=0, total_ram=0))
    return groups


def _issues(model: NormalizedBuildModel, usage: dict[str, RegionUsageResult], padding: dict[str, int],
            flash_delta: int, ram_delta: int) -> list[Issue]:
    """What the sample's analysis finds in the current build, each issue with its own figures."""
    issues = []
    over_budget = [(r, usage[r.name], REGION_BUDGETS[r.name]) for r in model.memory_regions
                   if r.name in usage and r.name in REGION_BUDGETS
                   and usage[r.name].utilization_ratio > REGION_BUDGETS[r.name]]
    for n, (region, u, budget) in enumerate(over_budget, 1):
        issues.append(Issue(
            f"BUD-{n:03d}", IssueSeverity.WARNING, IssueCategory.BUDGET, f"{region.name} above its budget",
            f"{region.name} uses {u.used_bytes:,} of {region.size:,} B ({u.utilization_ratio:.1%}), "
            f"above its budget of {budget:.0%}.", [region.name]))
    grown = [(kind, delta, GROWTH_LIMITS[kind]) for kind, delta in (("flash", flash_delta), ("ram", ram_delta))
             if delta > GROWTH_LIMITS[kind]]
    for n, (kind, delta, limit) in enumerate(grown, 1):
        issues.append(Issue(
            f"REG-{n:03d}", IssueSeverity.WARNING, IssueCategory.REGRESSION,
            f"{'Flash' if kind == 'flash' else 'RAM'} growth over its limit",
            f"The build uses {delta:,} B more {'flash' if kind == 'flash' else 'RAM'} than its baseline; "
            f"the limit is {limit:,} B.", [r.name for r in model.memory_regions if r.category.value == kind]))
    for s in model.sections:
        if "secure" in s.name and "SECURE" not in (s.execution_region or ""):
            issues.append(Issue(
                "POL-002", IssueSeverity.ERROR, IssueCategory.POLICY, "Secure keys in shared flash",
                f"Section {s.name} ({s.size:,} B) must live in a protected region, not {s.execution_region}.",
                [s.name, s.execution_region]))
        if "DMA" in s.name and (s.execution_region or "").startswith("CCM"):
            issues.append(Issue(
                "POL-001", IssueSeverity.WARNING, IssueCategory.RESERVED, "DMA window in CCM RAM",
                f"{s.name} is reserved for DMA descriptors, but the DMA controllers cannot reach "
                f"{s.execution_region}.", [s.name, s.execution_region]))
    padded = [s.name for s in model.sections if s.execution_region == "FLASH" and s.padding_before + s.padding_after]
    if padding.get("FLASH"):
        issues.append(Issue(
            "PAD-001", IssueSeverity.INFO, IssueCategory.PADDING, "Alignment padding in flash",
            f"{padding['FLASH']:,} B of FLASH go to padding around {len(padded)} sections.", padded))
    return issues


def sample_build(symbol_count: int = 3000, seed: int = 7) -> SampleBuild:
    """A sample firmware build with about `symbol_count` symbols; sections scale with it."""
    layout = _lay_out(symbol_count, seed)
    model = _build_model(layout, baseline=False)
    regions = model.memory_regions
    baseline_sections = _place(layout, 1)

    used = _region_used(regions, model.sections)
    base_used = _region_used(regions, baseline_sections)
    region_usage = {
        r.name: RegionUsageResult(r.name, used[r.name], r.size - used[r.name], used[r.name] / r.size,
                                  max(0, used[r.name] - r.size))
        for r in regions if r.name != "BACKUP_SRAM"  # the backup SRAM is left to the contract to work out
    }
    padding = {r.name: sum(s.padding_before + s.padding_after for s in model.sections
                           if s.execution_region == r.name) for r in regions}
    flash, ram = _category_totals(regions, used)
    base_flash, base_ram = _category_totals(regions, base_used)
    baseline_size = {s.name: s.size for s in baseline_sections}
    regressions = {
        "status": "ok",
        "flash_delta_bytes": flash - base_flash,
        "ram_delta_bytes": ram - base_ram,
        "sections": {s.name: {"delta_bytes": s.size - baseline_size[s.name]} for s in model.sections},
        "regions": {r.name: {"current": used[r.name] / r.size, "baseline": base_used[r.name] / r.size,
                             "delta": (used[r.name] - base_used[r.name]) / r.size} for r in regions},
    }
    issues = _issues(model, region_usage, padding, flash - base_flash, ram - base_ram)
    return SampleBuild(symbol_count, seed, model, region_usage, PaddingWasteResult(sum(padding.values()), padding),
                       _components(model.symbols, model.sections, regions), issues, regressions,
                       baseline_sections)


def section_maps(model: NormalizedBuildModel) -> tuple[dict[str, SectionPlacement], dict[str, str]]:
    """`section_map` and `section_to_region` of a model, as `build_visualization_contract` makes them."""
    section_map: dict[str, SectionPlacement] = {}
    for section in model.sections:
        section_map[section.name] = section
    section_to_region: dict[str, str] = {}
    for section in model.sections:
        if section.name.strip():
            section_to_region[section.name] = (section.execution_region or "").strip()
    return section_map, section_to_region


def _entry(kind: str, name: str, current: int | None, baseline: int | None) -> DiffEntry:
    status = ("added" if baseline is None else "removed" if current is None
              else "changed" if current != baseline else "unchanged")
    current, baseline = current or 0, baseline or 0
    delta = current - baseline
    return DiffEntry(kind, name, current, baseline, delta,
                     round(delta / baseline * 100, 2) if baseline else None, status)


def _compare(current: NormalizedBuildModel, baseline: NormalizedBuildModel) -> list[DiffEntry]:
    """Diff entries of two builds: every region by its used bytes, then the sections and the named
    symbols whose sizes differ (symbols the map puts in no section are left out)."""
    used = _region_used(current.memory_regions, current.sections)
    base_used = _region_used(baseline.memory_regions, baseline.sections)
    entries = [_entry("region", r.name, used[r.name], base_used[r.name]) for r in current.memory_regions]
    for kind, now, before in (("section", current.sections, baseline.sections),
                              ("symbol", [s for s in current.symbols if s.section_name],
                               [s for s in baseline.symbols if s.section_name])):
        sizes = {item.name: item.size for item in now}
        base_sizes = {item.name: item.size for item in before}
        entries += [_entry(kind, name, size, base_sizes.get(name)) for name, size in sizes.items()
                    if size != base_sizes.get(name)]
        entries += [_entry(kind, name, None, size) for name, size in base_sizes.items() if name not in sizes]
    return entries


def _diff_payload(build: SampleBuild, entries: list[DiffEntry], ranked_regressions: list,
                  ranked_reductions: list) -> dict[str, Any]:
    regions = build.model.memory_regions
    used = {e.name: e.current for e in entries if e.kind == "region"}
    base_used = {e.name: e.baseline for e in entries if e.kind == "region"}
    flash, ram = _category_totals(regions, used)
    base_flash, base_ram = _category_totals(regions, base_used)
    region_of = {s.name: s.execution_region for s in build.model.sections}
    section_of = {s.name: s.section_name for s in build.model.symbols}
    section_of.update({s.name: s.section_name for s in build.baseline.symbols if s.name not in section_of})
    object_of = {s.name: s.object_file for s in build.model.symbols}
    object_of.update({s.name: s.object_file for s in build.baseline.symbols if s.name not in object_of})
    component_of = {obj: name for name, (_, objs) in _COMPONENTS.items() for obj in objs}
    category = {r.name: r.category.value for r in regions}

    component_deltas: dict[str, dict[str, int]] = {}
    for e in entries:
        component = component_of.get(object_of.get(e.name)) if e.kind == "symbol" else None
        if component is None:
            continue
        row = component_deltas.setdefault(component, {"flash_delta": 0, "ram_delta": 0})
        row[f"{category[region_of[section_of[e.name]]]}_delta"] += e.delta
    return {
        "status": "ok",
        "current_schema_version": "1.2",
        "baseline_schema_version": "1.2",
        "schema_error": None,
        "flash_delta_bytes": flash - base_flash,
        "ram_delta_bytes": ram - base_ram,
        "top_regressions": ranked_regressions,
        "top_reductions": ranked_reductions,
        "regions": [{"kind": "region", "name": e.name, "delta": e.delta, "current": e.current,
                     "baseline": e.baseline} for e in entries if e.kind == "region" and (e.current or e.baseline)],
        "sections": [{"name": e.name, "region": region_of.get(e.name), "status": e.status, "current": e.current,
                      "baseline": e.baseline, "delta": e.delta} for e in entries if e.kind == "section"],
        "symbols": [{"name": e.name, "section": section_of[e.name], "status": e.status, "current": e.current,
                     "baseline": e.baseline, "delta": e.delta} for e in entries if e.kind == "symbol"],
        "components": [{"name": name, **component_deltas[name]} for name in _COMPONENTS if name in component_deltas],
        "current_build": {"path": "build/fw/sensor-node.elf", "target_name": "stm32f4-sensor-node",
                          "analysis_timestamp": "2026-12-16T09:30:00Z", "tool_version": "0.9.0",
                          "total_flash": flash, "total_ram": ram},
        "baseline_build": {"path": "C:\\ci\\artifacts\\sensor-node.elf", "target_name": "stm32f4-sensor-node",
                           "analysis_timestamp": "2026-12-01T17:05:12Z", "tool_version": "0.9.0",
                           "total_flash": base_flash, "total_ram": base_ram},
    }


@cache
def _default_build(symbol_count: int, seed: int) -> SampleBuild:
    return sample_build(symbol_count, seed)


def sample_diff_entries(seed: int = 7, symbol_count: int = 3000) -> list[DiffEntry]:
    """New diff entries of the sample build of that seed against its baseline."""
    return _default_build(symbol_count, seed).diff_entries()


def sample_diff_payload(ranked_regressions: list | None = None, ranked_reductions: list | None = None,
                        seed: int = 7, symbol_count: int = 3000) -> dict[str, Any]:
    """A new diff payload of the sample build against its baseline, around the given ranked rows (as
    `rank_top_*` return them; by default the module's own rankings of `sample_diff_entries()`)."""
    return _default_build(symbol_count, seed).diff_payload(ranked_regressions, ranked_reductions)
