"""One entity's change between a baseline and a current build."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass
class DiffEntry:
    kind: str
    name: str
    current: int
    baseline: int
    delta: int | float
    delta_pct: float | None = None
    status: str = "changed"
