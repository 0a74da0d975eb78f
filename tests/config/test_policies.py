"""_validate_policies: limits, ratios, partitions, OTA settings, region rules and categories."""

import pytest
from validator_support import CATEGORY_LIST, Recording, check, pairs, typed_config, with_inputs

from korvane.config import validator

POSITIVE_INT = "value must be a positive integer when provided"
RATIO = "value must be within (0, 1] when provided"
NON_NEGATIVE = "value must be >= 0 when provided"
POSITIVE = "value must be > 0 when provided"
OTA_SOURCES = ("policies.ota_source_regions", "at least one region is required when OTA slot limits are configured")
BOTH = "region cannot be both cacheable and non-cacheable"
KEYS = ("policies.forbidden_component_regions", "component keys must be non-empty strings")
RESTRICTED = "at least one restricted region is required"


def unknown(position, entry):
    return (f"policies.suppress_categories[{position}]",
            f"unknown category '{entry}', expected one of: {CATEGORY_LIST}")


@pytest.mark.parametrize(
    "policies, expected",
    [
        ({}, []),
        # 1: large .bss symbol threshold
        ({"warn_on_large_bss_symbol_kb": 0}, [("policies.warn_on_large_bss_symbol_kb", POSITIVE_INT)]),
        ({"warn_on_large_bss_symbol_kb": -5}, [("policies.warn_on_large_bss_symbol_kb", POSITIVE_INT)]),
        ({"warn_on_large_bss_symbol_kb": 0.5}, []),
        ({"warn_on_large_bss_symbol_kb": None}, []),
        # 2: near-capacity ratio
        ({"warn_on_near_capacity_ratio": 1}, []),
        ({"warn_on_near_capacity_ratio": 0}, [("policies.warn_on_near_capacity_ratio", RATIO)]),
        ({"warn_on_near_capacity_ratio": 1.5}, [("policies.warn_on_near_capacity_ratio", RATIO)]),
        # 3: growth limits, RAM first
        ({"max_ram_growth_bytes": 0, "max_flash_growth_bytes": 0}, []),
        ({"max_flash_growth_bytes": -1, "max_ram_growth_bytes": -1},
         [("policies.max_ram_growth_bytes", NON_NEGATIVE), ("policies.max_flash_growth_bytes", NON_NEGATIVE)]),
        # 4 and 7: OTA slots and their source regions
        ({"ota_slot_a_max_bytes": 0}, [("policies.ota_slot_a_max_bytes", POSITIVE), OTA_SOURCES]),
        ({"ota_slot_b_max_bytes": 4096}, [OTA_SOURCES]),
        ({"ota_slot_a_max_bytes": -1, "ota_slot_b_max_bytes": 0, "ota_source_regions": ["FLASH"]},
         [("policies.ota_slot_a_max_bytes", POSITIVE), ("policies.ota_slot_b_max_bytes", POSITIVE)]),
        ({"ota_slot_a_max_bytes": None, "ota_slot_b_max_bytes": None, "ota_source_regions": []}, []),
        # 5: OTA warning ratio
        ({"ota_warn_ratio": 1}, []),
        ({"ota_warn_ratio": 0}, [("policies.ota_warn_ratio", RATIO)]),
        ({"ota_warn_ratio": 1.5}, [("policies.ota_warn_ratio", RATIO)]),
        # 6: partition limits, in the mapping's order
        ({"partition_max_bytes": {"boot": 0, "app": 1, "nvs": -4096, "9": 0.5}},
         [("policies.partition_max_bytes.boot", "value must be > 0"),
          ("policies.partition_max_bytes.nvs", "value must be > 0")]),
        ({"partition_max_bytes": {7: 0}}, [("policies.partition_max_bytes.7", "value must be > 0")]),
        # 8: regions both cacheable and non-cacheable
        ({"cacheable_regions": ["SRAM1"], "non_cacheable_regions": ["sram1"]},
         [("policies.cacheable_regions.sram1", BOTH)]),
        ({"cacheable_regions": ["SRAM1"], "non_cacheable_regions": ["sram1 "]}, []),
        ({"cacheable_regions": ["Zeta", "ALPHA", "beta", "alpha"], "non_cacheable_regions": ["BETA", "zeta", "Alpha"]},
         [("policies.cacheable_regions.alpha", BOTH), ("policies.cacheable_regions.beta", BOTH),
          ("policies.cacheable_regions.zeta", BOTH)]),
        ({"cacheable_regions": ["b", "B", "a"], "non_cacheable_regions": ["B", "A", "b"]},
         [("policies.cacheable_regions.a", BOTH), ("policies.cacheable_regions.b", BOTH)]),
        # 9: forbidden component regions
        ({"forbidden_component_regions": {"net": ["CCMRAM"]}}, []),
        ({"forbidden_component_regions": {"  ": []}},
         [KEYS, ("policies.forbidden_component_regions.  ", RESTRICTED)]),
        ({"forbidden_component_regions": {"": ["X"], "net": [], " app ": ["Y"]}},
         [KEYS, ("policies.forbidden_component_regions.net", RESTRICTED)]),
        # 10: suppressed categories
        ({"suppress_categories": ["padding", "not-a-category", "policy"]}, [unknown(1, "not-a-category")]),
        ({"suppress_categories": ["Padding", " padding", "x", "padding"]},
         [unknown(0, "Padding"), unknown(1, " padding"), unknown(2, "x")]),
    ],
)
def test_policies(policies, expected):
    assert check(with_inputs(policies=policies)) == expected


def test_every_policy_check_in_order():
    policies = {
        "suppress_categories": ["nope"],
        "forbidden_component_regions": {" ": []},
        "non_cacheable_regions": ["ITCM"],
        "cacheable_regions": ["itcm"],
        "partition_max_bytes": {"p": 0},
        "ota_warn_ratio": 2,
        "ota_slot_b_max_bytes": -1,
        "ota_slot_a_max_bytes": 0,
        "max_flash_growth_bytes": -1,
        "max_ram_growth_bytes": -1,
        "warn_on_near_capacity_ratio": -0.1,
        "warn_on_large_bss_symbol_kb": 0,
    }
    assert pairs(validator._validate_policies(config=validator.KorvaneConfig.from_dict({"policies": policies}))) == [
        ("policies.warn_on_large_bss_symbol_kb", POSITIVE_INT),
        ("policies.warn_on_near_capacity_ratio", RATIO),
        ("policies.max_ram_growth_bytes", NON_NEGATIVE),
        ("policies.max_flash_growth_bytes", NON_NEGATIVE),
        ("policies.ota_slot_a_max_bytes", POSITIVE),
        ("policies.ota_slot_b_max_bytes", POSITIVE),
        ("policies.ota_warn_ratio", RATIO),
        ("policies.partition_max_bytes.p", "value must be > 0"),
        OTA_SOURCES,
        ("policies.cacheable_regions.itcm", BOTH),
        KEYS,
        ("policies.forbidden_component_regions. ", RESTRICTED),
        unknown(0, "nope"),
    ]


def test_policies_are_read_afresh_in_order():
    log = []
    values = dict(
        warn_on_large_bss_symbol_kb=None, warn_on_near_capacity_ratio=None, max_ram_growth_bytes=None,
        max_flash_growth_bytes=None, ota_slot_a_max_bytes=1, ota_slot_b_max_bytes=None, ota_warn_ratio=None,
        partition_max_bytes={}, ota_source_regions=["FLASH"], cacheable_regions=[], non_cacheable_regions=[],
        forbidden_component_regions={}, suppress_categories=[],
    )
    config = Recording(log, "config", policies=Recording(log, "policies", **values))
    assert validator._validate_policies(config) == []
    read = [entry.split(".", 1)[1] for entry in log if entry.startswith("policies.")]
    assert log.count("config.policies") == len(read)
    assert read == [
        "warn_on_large_bss_symbol_kb", "warn_on_near_capacity_ratio", "max_ram_growth_bytes",
        "max_flash_growth_bytes", "ota_slot_a_max_bytes", "ota_slot_b_max_bytes", "ota_warn_ratio",
        "partition_max_bytes",
        # slot B is not read again once slot A is set
        "ota_slot_a_max_bytes", "ota_source_regions",
        "cacheable_regions", "non_cacheable_regions", "forbidden_component_regions", "suppress_categories",
    ]


def test_ota_source_regions_read_only_when_a_slot_limit_is_set():
    log = []
    config = Recording(log, "config", policies=Recording(
        log, "policies", warn_on_large_bss_symbol_kb=None, warn_on_near_capacity_ratio=None,
        max_ram_growth_bytes=None, max_flash_growth_bytes=None, ota_slot_a_max_bytes=None,
        ota_slot_b_max_bytes=None, ota_warn_ratio=None, partition_max_bytes={}, cacheable_regions=[],
        non_cacheable_regions=[], forbidden_component_regions={}, suppress_categories=[]))
    assert validator._validate_policies(config) == []
    assert "policies.ota_source_regions" not in log
    assert log.count("policies.ota_slot_b_max_bytes") == 2


def test_categories_come_from_the_enumeration_found_by_name(monkeypatch):
    import enum

    class Category(enum.Enum):
        B = "beta"
        A = "alpha"

    monkeypatch.setattr(validator, "IssueCategory", Category)
    config = typed_config(policies={"suppress_categories": ["beta", "padding", 3]})
    assert pairs(validator._validate_policies(config)) == [
        ("policies.suppress_categories[1]", "unknown category 'padding', expected one of: alpha, beta"),
        ("policies.suppress_categories[2]", "unknown category '3', expected one of: alpha, beta"),
    ]


@pytest.mark.parametrize(
    "policies, error",
    [
        ({"warn_on_large_bss_symbol_kb": "5"}, TypeError),
        ({"ota_warn_ratio": "0.5"}, TypeError),
        ({"partition_max_bytes": {"p": None}}, TypeError),
        ({"partition_max_bytes": None}, AttributeError),
        ({"forbidden_component_regions": None}, AttributeError),
        ({"forbidden_component_regions": {3: ["X"]}}, AttributeError),
        ({"cacheable_regions": None}, TypeError),
        ({"non_cacheable_regions": None}, TypeError),
        ({"cacheable_regions": [5]}, AttributeError),
        ({"suppress_categories": None}, TypeError),
        ({"suppress_categories": [["padding"]]}, TypeError),
    ],
)
def test_policy_errors_pass_through(policies, error):
    with pytest.raises(error):
        validator._validate_policies(typed_config(policies=policies))


def test_policy_error_reaches_the_caller_of_validate_config_dict(monkeypatch):
    config = typed_config(policies={"max_ram_growth_bytes": "many"})
    monkeypatch.setattr(validator, "KorvaneConfig", type("Schema", (), {"from_dict": staticmethod(lambda d: config)}))
    with pytest.raises(TypeError):
        validator.validate_config_dict({})
