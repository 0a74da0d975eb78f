"""A plain-Python reference model of korvane.config.validator, used as a test oracle.

Each function follows the validator's documented steps one by one; the tests call it beside the
native module on the same inputs and compare the results. The outside names are looked up in this
module's namespace at the moment of use, like the native module does with its own, so a test can
rebind them on both at once.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

from korvane.config.schema import KorvaneConfig
from korvane.domain import IssueCategory
from korvane.security import is_remote_reference

SECTIONS = ("project", "inputs", "reports", "budgets", "policies", "groups", "telemetry")

NO_INPUTS = "at least one artifact path is required (inputs.elf, inputs.map, or inputs.linker)"
BUDGET_RANGE = "value must be within (0, 1]"
NO_PATTERN = "at least one pattern is required"
REMOTE = "remote/network references are not allowed; use local filesystem paths only"
NO_ENDPOINT = "endpoint is required when telemetry.enabled is true"


@dataclass(frozen=True, slots=True)
class ValidationIssue:
    path: str
    message: str

    def render(self) -> str:
        return f"{self.path}: {self.message}"


class ConfigValidationError(ValueError):
    def __init__(self, issues):
        self.issues = issues if isinstance(issues, tuple) else tuple(issues)
        message = "; ".join(issue.render() for issue in issues) if issues else "invalid configuration"
        super().__init__(message)


def _text(value):
    """The text form used in paths and messages: a text as it is, anything else formatted."""
    return value if isinstance(value, str) else format(value, "")


def _join(*pieces):
    return "".join(pieces)


def _is_mapping(value):
    return isinstance(value, Mapping)


def _validate_section_types(data):
    issues = []
    for name in SECTIONS:
        value = data.get(name)
        if value is None:
            continue
        if not _is_mapping(value):
            issues.append(ValidationIssue(name, "expected table"))
    return issues


def _validate_inputs_presence(config):
    if config.inputs.elf or config.inputs.map or config.inputs.linker:
        return []
    return [ValidationIssue("inputs", NO_INPUTS)]


def _validate_budgets(config):
    issues = []
    flash = config.budgets.flash
    ram = config.budgets.ram
    for budget, table in (("flash", flash), ("ram", ram)):
        for key, ratio in table.items():
            if ratio <= 0 or ratio > 1:
                issues.append(ValidationIssue(_join("budgets.", budget, ".", _text(key)), BUDGET_RANGE))
    return issues


def _validate_policies(config):
    issues = []

    value = config.policies.warn_on_large_bss_symbol_kb
    if value is not None and value <= 0:
        issues.append(ValidationIssue("policies.warn_on_large_bss_symbol_kb",
                                      "value must be a positive integer when provided"))

    value = config.policies.warn_on_near_capacity_ratio
    if value is not None and (value <= 0 or value > 1):
        issues.append(ValidationIssue("policies.warn_on_near_capacity_ratio",
                                      "value must be within (0, 1] when provided"))

    ram = config.policies.max_ram_growth_bytes
    flash = config.policies.max_flash_growth_bytes
    for name, value in (("max_ram_growth_bytes", ram), ("max_flash_growth_bytes", flash)):
        if value is not None and value < 0:
            issues.append(ValidationIssue(f"policies.{name}", "value must be >= 0 when provided"))

    slot_a = config.policies.ota_slot_a_max_bytes
    slot_b = config.policies.ota_slot_b_max_bytes
    for name, value in (("ota_slot_a_max_bytes", slot_a), ("ota_slot_b_max_bytes", slot_b)):
        if value is not None and value <= 0:
            issues.append(ValidationIssue(f"policies.{name}", "value must be > 0 when provided"))

    value = config.policies.ota_warn_ratio
    if value is not None and (value <= 0 or value > 1):
        issues.append(ValidationIssue("policies.ota_warn_ratio", "value must be within (0, 1] when provided"))

    for name, limit in config.policies.partition_max_bytes.items():
        if limit <= 0:
            issues.append(ValidationIssue(_join("policies.partition_max_bytes.", _text(name)), "value must be > 0"))

    if config.policies.ota_slot_a_max_bytes is not None or config.policies.ota_slot_b_max_bytes is not None:
        if not config.policies.ota_source_regions:
            issues.append(ValidationIssue("policies.ota_source_regions",
                                          "at least one region is required when OTA slot limits are configured"))

    cacheable = {name.lower() for name in config.policies.cacheable_regions}
    non_cacheable = {name.lower() for name in config.policies.non_cacheable_regions}
    for name in sorted(cacheable & non_cacheable):
        issues.append(ValidationIssue(_join("policies.cacheable_regions.", _text(name)),
                                      "region cannot be both cacheable and non-cacheable"))

    for component, regions in config.policies.forbidden_component_regions.items():
        if not component.strip():
            issues.append(ValidationIssue("policies.forbidden_component_regions",
                                          "component keys must be non-empty strings"))
        if not regions:
            issues.append(ValidationIssue(_join("policies.forbidden_component_regions.", _text(component)),
                                          "at least one restricted region is required"))

    allowed = {member.value for member in IssueCategory}
    for position, entry in enumerate(config.policies.suppress_categories):
        if entry not in allowed:
            issues.append(ValidationIssue(
                _join("policies.suppress_categories[", _text(position), "]"),
                _join("unknown category '", _text(entry), "', expected one of: ", ", ".join(sorted(allowed))),
            ))
    return issues


def _validate_groups(config):
    issues = []
    for name, patterns in config.groups.items():
        if not patterns:
            issues.append(ValidationIssue(_join("groups.", _text(name)), NO_PATTERN))
    return issues


def _validate_local_path(value, field_path):
    if value is None:
        return None
    if is_remote_reference(value):
        return ValidationIssue(field_path, REMOTE)
    return None


def _validate_local_only_paths(config):
    values = [
        (config.inputs.elf, "inputs.elf"),
        (config.inputs.map, "inputs.map"),
        (config.inputs.linker, "inputs.linker"),
        (config.reports.html, "reports.html"),
        (config.reports.json, "reports.json"),
        (config.reports.csv, "reports.csv"),
    ]
    issues = []
    for value, field_path in values:
        issue = _validate_local_path(value, field_path)
        if issue is not None:
            issues.append(issue)
    return issues


def _validate_telemetry(config):
    issues = []
    if config.telemetry.enabled and not config.telemetry.endpoint:
        issues.append(ValidationIssue("telemetry.endpoint", NO_ENDPOINT))
    return issues


def validate_config_dict(data):
    issues = _validate_section_types(data)
    if issues:
        return issues
    try:
        config = KorvaneConfig.from_dict(data)
    except ValueError as error:
        text = str(error)
        head, separator, tail = text.partition(": ")
        detail = tail if separator else ""
        return [ValidationIssue(path=head or "config", message=detail or text)]
    for validate in (_validate_inputs_presence, _validate_budgets, _validate_policies, _validate_groups,
                     _validate_local_only_paths, _validate_telemetry):
        issues.extend(validate(config))
    return issues


def validate_or_raise(data):
    issues = validate_config_dict(data)
    if issues:
        raise ConfigValidationError(issues)
    return None
