"""A realistic, deterministic sample firmware build for the example, the tests and the benchmarks.

`sample_build()` returns everything `build_visualization_contract` takes: a normalized build model
of a Cortex-M style firmware (flash, RAM, CCM RAM and a backup SRAM), component groups, region
usage and padding figures, analysis issues and a baseline comparison. `sample_diff_entries()` and
`sample_diff_payload()` give the matching build-to-build comparison for the diff report.
"""

from __future__ import annotations

import random
from dataclasses import dataclass
from typing import Any

from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.analysis.region_usage import RegionUsageResult
from korvane.diff.model import DiffEntry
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

# name, region, size (before scaling), alignment gap after it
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


@dataclass
class SampleBuild:
    model: NormalizedBuildModel
    region_usage: dict[str, RegionUsageResult]
    padding_waste: PaddingWasteResult
    components: list[ComponentGroup]
    issues: list[Issue]
    regressions: dict[str, Any]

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


def _place(sections: list[tuple[str, int, int]], region: str, start: int, scale: float,
           rng: random.Random) -> list[SectionPlacement]:
    placed = []
    address = start
    for name, size, gap in sections:
        size = int(size * scale) & ~0x3
        padding_before = 4 if rng.random() < 0.2 else 0
        padding_after = 8 if rng.random() < 0.25 else 0
        address += padding_before
        placed.append(SectionPlacement(
            name=name, vma=address, lma=address, size=size, execution_region=region,
            load_region="FLASH" if region != "FLASH" and name in (".data", ".ccmram") else region,
            padding_before=padding_before, padding_after=padding_after))
        address += size + padding_after + gap
    return placed


def sample_build(symbol_count: int = 3000, seed: int = 7) -> SampleBuild:
    """A sample firmware build with about `symbol_count` symbols; sections scale with it."""
    rng = random.Random(seed)
    scale = max(1.0, symbol_count / 3000)
    flash_size = 0x100000 * max(1, int(scale))
    ram_size = 0x40000 * max(1, int(scale))
    regions = [
        MemoryRegion("RAM", 0x20000000, 0x20000000 + ram_size - 1, ram_size, MemoryCategory.RAM),
        MemoryRegion("FLASH", 0x08000000, 0x08000000 + flash_size - 1, flash_size, MemoryCategory.FLASH),
        MemoryRegion("CCMRAM", 0x10000000, 0x1000FFFF, 0x10000, MemoryCategory.RAM),
        MemoryRegion("BACKUP_SRAM", 0x40024000, 0x40024FFF, 0x1000, MemoryCategory.RAM),
    ]
    # Large models get more sections and regions too: a module section per 200 symbols and an
    # external RAM bank per 25,000 symbols.
    module_sections = [(f".text.module_{i:04d}", 0x800, 0x10 * (i % 3)) for i in range(symbol_count // 200)]
    for bank in range(symbol_count // 25000):
        start = 0x60000000 + bank * 0x100000
        regions.append(MemoryRegion(f"EXT_RAM{bank}", start, start + 0xFFFFF, 0x100000, MemoryCategory.RAM))
    sections = (_place(_FLASH_SECTIONS + module_sections, "FLASH", 0x08000000, scale, rng)
                + _place(_RAM_SECTIONS, "RAM", 0x20000000, scale, rng)
                + _place(_CCM_SECTIONS, "CCMRAM", 0x10000000, 1.0, rng))
    for bank in range(symbol_count // 25000):
        sections += _place([(f".ext{bank}.bss", 0x20000, 0x100), (f".ext{bank}.data", 0x8000, 0x0)],
                           f"EXT_RAM{bank}", 0x60000000 + bank * 0x100000, 1.0, rng)
    # A section placed by a stray linker rule, outside every region.
    sections.append(SectionPlacement(".debug_trace", 0x60000000, 0x200, execution_region="TRACE"))

    code_sections = [s for s in sections if s.execution_region == "FLASH" and s.size > 0]
    data_sections = [s for s in sections
                     if s.execution_region and s.execution_region != "FLASH" and s.execution_region != "TRACE"
                     and s.size > 0]
    objects = [(component, archive, obj)
               for component, (archive, objs) in _COMPONENTS.items() for obj in objs]
    # Objects outside every component group.
    objects += [("", None, "syscalls.o"), ("", None, "startup_stm32.o")]
    # Extra objects for large models, so that caps are reached.
    for i in range(int(symbol_count / 400)):
        objects.append(("app", None, f"generated/module_{i:04d}.o"))

    symbols: list[SymbolEntry] = []
    offsets: dict[str, int] = {}
    for i in range(symbol_count):
        component, archive, obj = objects[rng.randrange(len(objects))]
        is_data = rng.random() < 0.3
        section = rng.choice(data_sections if is_data else code_sections)
        size = int(rng.paretovariate(1.3) * (24 if is_data else 48))
        if rng.random() < 0.01:
            size = 0
        offset = offsets.get(section.name, 0)
        offsets[section.name] = offset + size
        stem = obj.rsplit("/", 1)[-1].removesuffix(".o")
        name = f"{stem}_{'buf' if is_data else 'fn'}_{i}"
        symbols.append(SymbolEntry(
            name=f"_Z{len(name)}{name}v" if rng.random() < 0.2 else name,
            demangled_name=f"{name}()" if rng.random() < 0.2 else None,
            size=size,
            address=section.vma + offset if rng.random() > 0.02 else None,
            section_name=section.name if rng.random() > 0.01 else None,
            object_file=obj if rng.random() > 0.03 else None,
            archive=archive,
            compilation_unit=f"{stem}.c",
            source_file=f"src/{component or 'core'}/{stem}.c"))

    components = []
    for component, (archive, objs) in _COMPONENTS.items():
        members = [s for s in symbols if s.object_file in objs]
        components.append(ComponentGroup(
            name=component, objects=list(objs), symbols=[s.name for s in members],
            total_flash=sum(s.size for s in members if s.section_name and s.section_name.startswith((".text", ".rodata", ".isr"))),
            total_ram=sum(s.size for s in members if s.section_name and s.section_name.startswith((".data", ".bss", ".ccm")))))
    components.append(ComponentGroup(name="  ", objects=["syscalls.o"], symbols=[], total_flash=0, total_ram=0))

    used = {r.name: sum(s.size for s in sections if s.execution_region == r.name) for r in regions}
    region_usage = {
        r.name: RegionUsageResult(r.name, used[r.name], r.size - used[r.name], used[r.name] / r.size,
                                  max(0, used[r.name] - r.size))
        for r in regions if r.name != "BACKUP_SRAM"
    }
    padding = {r.name: sum(s.padding_before + s.padding_after for s in sections if s.execution_region == r.name)
               for r in regions}
    issues = [
        Issue("POL-002", IssueSeverity.ERROR, IssueCategory.POLICY, "Secure keys in shared flash",
              "Section .secure_keys must live in a protected region.", [".secure_keys", "FLASH"]),
        Issue("POL-001", IssueSeverity.WARNING, IssueCategory.RESERVED, "Reserved region in use",
              "RESERVED_DMA is reserved for DMA descriptors.", [" RESERVED_DMA ", "CCMRAM"]),
        Issue("BUD-001", IssueSeverity.WARNING, IssueCategory.BUDGET, "RAM budget nearly exhausted",
              "RAM utilization is above 90% of its budget.", ["RAM"]),
        Issue("PAD-001", IssueSeverity.INFO, IssueCategory.PADDING, "Alignment padding in .text",
              "Padding between sections wastes flash.", [".text", ".text.startup", ".text"]),
    ]
    regressions = {
        "status": "ok",
        "flash_delta_bytes": 4521,
        "ram_delta_bytes": -1280,
        "sections": {".text": {"delta_bytes": 3904}, ".bss": {"delta_bytes": -1280.0},
                     ".rodata": {"delta_bytes": 617}, ".heap": {"delta_bytes": None}},
        "regions": {"FLASH": {"current": 0.62, "baseline": 0.55, "delta": 0.07},
                    "RAM": {"current": 0.81, "baseline": 0.86, "delta": -0.05},
                    "CCMRAM": {"current": 0.2, "baseline": 0.2, "delta": 0.0}},
    }
    model = NormalizedBuildModel(
        symbols=symbols, sections=sections, memory_regions=regions,
        stack_heap_hints={"stack_sections": [".stack"], "heap_sections": [".heap"]})
    return SampleBuild(model, region_usage, PaddingWasteResult(sum(padding.values()), padding),
                       components, issues, regressions)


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


def sample_diff_entries(seed: int = 11) -> list[DiffEntry]:
    """Diff entries of the sample build against its baseline."""
    rng = random.Random(seed)
    entries = [
        DiffEntry("region", "FLASH", 650_000, 645_479, 4521, 0.7, "changed"),
        DiffEntry("region", "RAM", 212_000, 213_280, -1280, -0.6, "changed"),
        DiffEntry("section", ".text", 106_496, 102_592, 3904, 3.8, "changed"),
        DiffEntry("section", ".bss", 27_136, 28_416, -1280, -4.5, "changed"),
        DiffEntry("symbol", "net_fn_tcp_output", 2048, 0, 2048, None, "added"),
        DiffEntry("symbol", "crypto_fn_gcm_update", 4096, 0, 4096, None, "added"),
        DiffEntry("symbol", "legacy_fn_parser", 0, 1536, -1536, -100.0, "removed"),
    ]
    for i in range(40):
        delta = rng.randint(-900, 900)
        entries.append(DiffEntry("symbol", f"app_fn_{i}", 400 + max(delta, 0), 400 - min(delta, 0), delta,
                                 round(delta / 4, 2), "changed"))
    return entries


def sample_diff_payload(ranked_regressions: list[dict], ranked_reductions: list[dict]) -> dict[str, Any]:
    """A diff payload around the given ranked rows (as `rank_top_*` return them)."""
    return {
        "status": "ok",
        "current_schema_version": "1.2",
        "baseline_schema_version": "1.1",
        "schema_error": None,
        "flash_delta_bytes": 4521,
        "ram_delta_bytes": -1280,
        "top_regressions": ranked_regressions,
        "top_reductions": ranked_reductions,
        "regions": [
            {"kind": "region", "name": "FLASH", "delta": 4521, "current": 650_000, "baseline": 645_479},
            {"kind": "region", "name": "RAM", "delta": -1280, "current": 212_000, "baseline": 213_280},
            {"kind": "region", "name": "CCMRAM", "delta": 0.07, "current": 0.62, "baseline": 0.55},
        ],
        "sections": [{"name": ".text", "delta": 3904}, {"name": ".bss", "delta": -1280}],
        "symbols": [{"name": "net_fn_tcp_output", "status": "added", "size": 2048}],
        "components": [{"name": "net", "delta": 2300}, {"name": "app", "delta": -410}],
        "current_build": {"path": "build/fw/app.elf", "target_name": "stm32f4-app",
                          "analysis_timestamp": "2026-12-16T09:30:00Z", "tool_version": "0.9.0",
                          "total_flash": 650_000, "total_ram": 212_000},
        "baseline_build": {"path": "C:\\ci\\artifacts\\app.elf", "target_name": "stm32f4-app",
                           "analysis_timestamp": "2026-12-01T17:05:12Z", "tool_version": "0.8.4",
                           "total_flash": 645_479, "total_ram": 213_280},
    }
