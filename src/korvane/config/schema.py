"""The typed configuration built from a parsed configuration mapping.

`KorvaneConfig.from_dict` checks the types of the values it reads and raises
ValueError("dotted.path: detail") for the first value it rejects. Range rules (ratios within
(0, 1], positive limits, ...) are left to the validator.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any


def _section(data: Mapping[str, Any], name: str) -> Mapping[str, Any]:
    value = data.get(name)
    if value is None:
        return {}
    if not isinstance(value, Mapping):
        raise ValueError(f"{name}: expected table")
    return value


def _optional_text(section: Mapping[str, Any], path: str, key: str) -> str | None:
    value = section.get(key)
    if value is not None and not isinstance(value, str):
        raise ValueError(f"{path}.{key}: expected a string")
    return value


def _optional_number(section: Mapping[str, Any], path: str, key: str) -> int | float | None:
    value = section.get(key)
    if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise ValueError(f"{path}.{key}: expected a number")
    return value


def _number_table(section: Mapping[str, Any], path: str, key: str) -> dict[str, Any]:
    value = section.get(key, {})
    if not isinstance(value, Mapping):
        raise ValueError(f"{path}.{key}: expected table")
    for name, number in value.items():
        if isinstance(number, bool) or not isinstance(number, (int, float)):
            raise ValueError(f"{path}.{key}.{name}: expected a number")
    return dict(value)


def _text_list(section: Mapping[str, Any], path: str, key: str) -> list[str]:
    value = section.get(key, [])
    if not isinstance(value, (list, tuple)) or not all(isinstance(item, str) for item in value):
        raise ValueError(f"{path}.{key}: expected a list of strings")
    return list(value)


@dataclass
class ProjectConfig:
    name: str | None = None


@dataclass
class InputsConfig:
    elf: str | None = None
    map: str | None = None
    linker: str | None = None


@dataclass
class ReportsConfig:
    html: str | None = None
    json: str | None = None
    csv: str | None = None


@dataclass
class BudgetsConfig:
    flash: dict[str, float] = field(default_factory=dict)
    ram: dict[str, float] = field(default_factory=dict)


@dataclass
class PoliciesConfig:
    warn_on_large_bss_symbol_kb: int | float | None = None
    warn_on_near_capacity_ratio: float | None = None
    max_ram_growth_bytes: int | None = None
    max_flash_growth_bytes: int | None = None
    ota_slot_a_max_bytes: int | None = None
    ota_slot_b_max_bytes: int | None = None
    ota_warn_ratio: float | None = None
    partition_max_bytes: dict[str, int] = field(default_factory=dict)
    ota_source_regions: list[str] = field(default_factory=list)
    cacheable_regions: list[str] = field(default_factory=list)
    non_cacheable_regions: list[str] = field(default_factory=list)
    forbidden_component_regions: dict[str, list[str]] = field(default_factory=dict)
    suppress_categories: list[str] = field(default_factory=list)


@dataclass
class TelemetryConfig:
    enabled: bool = False
    endpoint: str | None = None


@dataclass
class KorvaneConfig:
    project: ProjectConfig = field(default_factory=ProjectConfig)
    inputs: InputsConfig = field(default_factory=InputsConfig)
    reports: ReportsConfig = field(default_factory=ReportsConfig)
    budgets: BudgetsConfig = field(default_factory=BudgetsConfig)
    policies: PoliciesConfig = field(default_factory=PoliciesConfig)
    groups: dict[str, list[str]] = field(default_factory=dict)
    telemetry: TelemetryConfig = field(default_factory=TelemetryConfig)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> KorvaneConfig:
        project = _section(data, "project")
        inputs = _section(data, "inputs")
        reports = _section(data, "reports")
        budgets = _section(data, "budgets")
        policies = _section(data, "policies")
        groups = _section(data, "groups")
        telemetry = _section(data, "telemetry")

        for name, patterns in groups.items():
            if not isinstance(patterns, (list, tuple)) or not all(isinstance(p, str) for p in patterns):
                raise ValueError(f"groups.{name}: expected a list of patterns")
        forbidden = policies.get("forbidden_component_regions", {})
        if not isinstance(forbidden, Mapping):
            raise ValueError("policies.forbidden_component_regions: expected table")
        for component, regions in forbidden.items():
            if not isinstance(component, str):
                raise ValueError("policies.forbidden_component_regions: expected string keys")
            if not isinstance(regions, (list, tuple)) or not all(isinstance(r, str) for r in regions):
                raise ValueError(f"policies.forbidden_component_regions.{component}: expected a list of strings")
        enabled = telemetry.get("enabled", False)
        if not isinstance(enabled, bool):
            raise ValueError("telemetry.enabled: expected a boolean")

        return cls(
            project=ProjectConfig(name=_optional_text(project, "project", "name")),
            inputs=InputsConfig(**{k: _optional_text(inputs, "inputs", k) for k in ("elf", "map", "linker")}),
            reports=ReportsConfig(**{k: _optional_text(reports, "reports", k) for k in ("html", "json", "csv")}),
            budgets=BudgetsConfig(
                flash=_number_table(budgets, "budgets", "flash"),
                ram=_number_table(budgets, "budgets", "ram"),
            ),
            policies=PoliciesConfig(
                **{
                    key: _optional_number(policies, "policies", key)
                    for key in (
                        "warn_on_large_bss_symbol_kb",
                        "warn_on_near_capacity_ratio",
                        "max_ram_growth_bytes",
                        "max_flash_growth_bytes",
                        "ota_slot_a_max_bytes",
                        "ota_slot_b_max_bytes",
                        "ota_warn_ratio",
                    )
                },
                partition_max_bytes=_number_table(policies, "policies", "partition_max_bytes"),
                ota_source_regions=_text_list(policies, "policies", "ota_source_regions"),
                cacheable_regions=_text_list(policies, "policies", "cacheable_regions"),
                non_cacheable_regions=_text_list(policies, "policies", "non_cacheable_regions"),
                forbidden_component_regions={k: list(v) for k, v in forbidden.items()},
                suppress_categories=_text_list(policies, "policies", "suppress_categories"),
            ),
            groups={name: list(patterns) for name, patterns in groups.items()},
            telemetry=TelemetryConfig(enabled=enabled, endpoint=_optional_text(telemetry, "telemetry", "endpoint")),
        )
