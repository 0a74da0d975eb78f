"""Padding totals of a build."""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class PaddingWasteResult:
    total_bytes: int = 0
    by_region: dict[str, int] = field(default_factory=dict)
