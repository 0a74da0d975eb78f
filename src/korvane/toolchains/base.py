"""The normalized build model shared by every toolchain front end."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from korvane.domain import MemoryRegion, SectionPlacement, SymbolEntry


@dataclass
class NormalizedBuildModel:
    symbols: list[SymbolEntry] = field(default_factory=list)
    sections: list[SectionPlacement] = field(default_factory=list)
    memory_regions: list[MemoryRegion] = field(default_factory=list)
    stack_heap_hints: dict[str, Any] = field(default_factory=dict)
