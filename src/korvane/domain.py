"""Domain records of a normalized firmware build."""

from __future__ import annotations

from dataclasses import dataclass, field
from enum import Enum


class MemoryCategory(Enum):
    FLASH = "flash"
    RAM = "ram"
    OTHER = "other"


class IssueSeverity(Enum):
    INFO = "info"
    WARNING = "warning"
    ERROR = "error"


class IssueCategory(Enum):
    BUDGET = "budget"
    OVERFLOW = "overflow"
    PADDING = "padding"
    POLICY = "policy"
    REGRESSION = "regression"
    RESERVED = "reserved"
    STACK_HEAP = "stack_heap"


@dataclass
class MemoryRegion:
    name: str
    start_address: int
    end_address: int
    size: int
    category: MemoryCategory = MemoryCategory.OTHER


@dataclass
class SectionPlacement:
    name: str
    vma: int
    size: int
    lma: int | None = None
    execution_region: str | None = None
    load_region: str | None = None
    padding_before: int = 0
    padding_after: int = 0


@dataclass
class SymbolEntry:
    name: str
    size: int
    address: int | None = None
    section_name: str | None = None
    demangled_name: str | None = None
    object_file: str | None = None
    archive: str | None = None
    compilation_unit: str | None = None
    source_file: str | None = None


@dataclass
class ComponentGroup:
    name: str
    objects: list[str] = field(default_factory=list)
    symbols: list[str] = field(default_factory=list)
    total_flash: int = 0
    total_ram: int = 0


@dataclass
class Issue:
    id: str
    severity: IssueSeverity
    category: IssueCategory
    title: str
    description: str = ""
    affected_entities: list[str] = field(default_factory=list)
