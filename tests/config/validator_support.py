"""Shared helpers of the validator tests."""

from collections.abc import Mapping
from types import SimpleNamespace

from korvane.config import validator
from korvane.domain import IssueCategory

# "', expected one of: " and the member values, as the suppressed-category message lists them.
CATEGORY_LIST = ", ".join(sorted(member.value for member in IssueCategory))


def pairs(issues):
    """The (path, message) of each issue, in order."""
    return [(issue.path, issue.message) for issue in issues]


def check(data):
    """The (path, message) pairs validate_config_dict reports for `data`."""
    return pairs(validator.validate_config_dict(data))


def with_inputs(**sections):
    """A configuration with a local ELF input and the given sections."""
    data = {"inputs": {"elf": "build/app.elf"}}
    data.update(sections)
    return data


def typed_config(**overrides):
    """A typed configuration of plain namespaces, for calling a validator on values the schema
    would never produce. `overrides` maps a section name to a mapping of attribute values."""
    sections = {
        "inputs": {"elf": "app.elf", "map": None, "linker": None},
        "reports": {"html": None, "json": None, "csv": None},
        "budgets": {"flash": {}, "ram": {}},
        "telemetry": {"enabled": False, "endpoint": None},
        "policies": {
            "warn_on_large_bss_symbol_kb": None,
            "warn_on_near_capacity_ratio": None,
            "max_ram_growth_bytes": None,
            "max_flash_growth_bytes": None,
            "ota_slot_a_max_bytes": None,
            "ota_slot_b_max_bytes": None,
            "ota_warn_ratio": None,
            "partition_max_bytes": {},
            "ota_source_regions": [],
            "cacheable_regions": [],
            "non_cacheable_regions": [],
            "forbidden_component_regions": {},
            "suppress_categories": [],
        },
    }
    groups = overrides.pop("groups", {})
    for name, values in overrides.items():
        sections[name] = {**sections[name], **values}
    return SimpleNamespace(groups=groups, **{name: SimpleNamespace(**values) for name, values in sections.items()})


class Recording:
    """An attribute holder that logs every attribute read as "owner.attribute"."""

    def __init__(self, log, owner, **values):
        self._log = log
        self._owner = owner
        self._values = values

    def __getattr__(self, name):
        self._log.append(f"{self._owner}.{name}")
        return self._values[name]


class ReadOnlyMapping(Mapping):
    """A mapping that is not a dict."""

    def __init__(self, data):
        self._data = dict(data)

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)
