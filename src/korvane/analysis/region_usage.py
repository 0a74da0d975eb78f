"""Per-region usage figures."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass
class RegionUsageResult:
    region_name: str
    used_bytes: int
    free_bytes: int
    utilization_ratio: float
    overflow_bytes: int = 0
