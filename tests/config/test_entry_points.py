"""validate_config_dict, validate_or_raise, the section-type check and the module frame."""

import copy
import sys
import types
from collections import OrderedDict
from collections.abc import Mapping

import pytest
from sample_config import sample_config
from validator_support import CATEGORY_LIST, ReadOnlyMapping, check, pairs

import korvane.config.schema
from korvane.config import validator
from korvane.config.validator import ConfigValidationError, ValidationIssue

TABLE = "expected table"
NO_INPUTS = ("inputs", "at least one artifact path is required (inputs.elf, inputs.map, or inputs.linker)")
REMOTE = "remote/network references are not allowed; use local filesystem paths only"


class Registered:
    pass


Mapping.register(Registered)


def raising_schema(error):
    class Schema:
        @staticmethod
        def from_dict(data):
            raise error

    return Schema


def test_module_binds_its_names_in_order():
    names = [n for n in vars(validator) if not n.startswith("__")]
    assert names == [
        "Mapping", "dataclass", "ConfigValue", "KorvaneConfig", "IssueCategory", "is_remote_reference",
        "ValidationIssue", "ConfigValidationError",
        "_is_mapping", "_validate_section_types", "_validate_inputs_presence", "_validate_budgets",
        "_validate_policies", "_validate_groups", "_validate_local_path", "_validate_local_only_paths",
        "_validate_telemetry", "validate_config_dict", "validate_or_raise",
    ]
    assert validator.KorvaneConfig is korvane.config.schema.KorvaneConfig


@pytest.mark.parametrize(
    "value, expected",
    [
        ({}, True),
        (OrderedDict(), True),
        (types.MappingProxyType({}), True),
        (ReadOnlyMapping({}), True),
        (Registered(), True),
        ([], False),
        ("text", False),
        (3, False),
        (None, False),
    ],
)
def test_is_mapping(value, expected):
    assert validator._is_mapping(value) is expected
    assert validator._is_mapping(value=value) is expected


@pytest.mark.parametrize(
    "data, expected",
    [
        ({}, []),
        ({name: None for name in ("project", "inputs", "reports", "budgets", "policies", "groups", "telemetry")}, []),
        ({"project": 5}, [("project", TABLE)]),
        ({"inputs": ["app.elf"]}, [("inputs", TABLE)]),
        ({"reports": "reports/"}, [("reports", TABLE)]),
        ({"budgets": 0.5}, [("budgets", TABLE)]),
        ({"policies": False}, [("policies", TABLE)]),
        ({"groups": ("a",)}, [("groups", TABLE)]),
        ({"telemetry": True}, [("telemetry", TABLE)]),
        ({"groups": [], "inputs": "x", "other": 1}, [("inputs", TABLE), ("groups", TABLE)]),
        ({"inputs": types.MappingProxyType({}), "groups": ReadOnlyMapping({})}, []),
        ({"project": 1, "inputs": 2, "reports": 3, "budgets": 4, "policies": 5, "groups": 6, "telemetry": 7},
         [(name, TABLE) for name in ("project", "inputs", "reports", "budgets", "policies", "groups", "telemetry")]),
    ],
)
def test_section_types(data, expected):
    assert pairs(validator._validate_section_types(data)) == expected


def test_wrong_section_types_end_the_check_before_the_schema(monkeypatch):
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(AssertionError("schema called")))
    data = {"groups": [], "inputs": "x", "budgets": {"flash": {"a": 5}}}
    assert check(data) == [("inputs", TABLE), ("groups", TABLE)]


def test_section_types_read_through_the_mappings_own_get():
    class Config(ReadOnlyMapping):
        def get(self, key, default=None):
            self.asked.append(key)
            return [] if key == "reports" else None

    data = Config({})
    data.asked = []
    assert pairs(validator._validate_section_types(data)) == [("reports", TABLE)]
    assert data.asked == ["project", "inputs", "reports", "budgets", "policies", "groups", "telemetry"]


def test_configuration_without_sections_rests_on_the_validators():
    assert check({}) == [NO_INPUTS]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("inputs.elf: expected a string", ("inputs.elf", "expected a string")),
        ("no separator here", ("no separator here", "no separator here")),
        ("", ("config", "")),
        (": detail only", ("config", "detail only")),
        ("a.b: c: d", ("a.b", "c: d")),
        ("a.b: ", ("a.b", "a.b: ")),
        (":", (":", ":")),
        ("a:b", ("a:b", "a:b")),
    ],
)
def test_schema_value_error_becomes_one_issue(monkeypatch, text, expected):
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(ValueError(text)))
    assert check({"budgets": {"flash": {"a": 5}}}) == [expected]


def test_schema_value_error_subclass_and_real_schema_messages(monkeypatch):
    assert check({"inputs": {"elf": 5}, "budgets": {"flash": {"a": 5}}}) == [("inputs.elf", "expected a string")]
    assert check({"telemetry": {"enabled": "yes"}}) == [("telemetry.enabled", "expected a boolean")]
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(UnicodeError("x.y: bad")))
    assert check({}) == [("x.y", "bad")]


def test_schema_issue_is_made_by_keyword(monkeypatch):
    made = []
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(ValueError("a.b: bad")))
    monkeypatch.setattr(validator, "ValidationIssue", lambda *args, **kwargs: made.append((args, kwargs)) or "issue")
    assert validator.validate_config_dict({}) == ["issue"]
    assert made == [((), {"path": "a.b", "message": "bad"})]


@pytest.mark.parametrize("error", [TypeError("a.b: bad"), KeyError("inputs"), RuntimeError("boom")])
def test_other_schema_errors_pass_through_unchanged(monkeypatch, error):
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(error))
    with pytest.raises(type(error)) as raised:
        validator.validate_config_dict({})
    assert raised.value is error


def test_error_while_reporting_the_schema_error_is_chained_to_it(monkeypatch):
    schema_error = ValueError("a.b: bad")
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(schema_error))

    def broken_issue(**kwargs):
        raise RuntimeError("cannot record")

    monkeypatch.setattr(validator, "ValidationIssue", broken_issue)
    with pytest.raises(RuntimeError) as raised:
        validator.validate_config_dict({})
    assert raised.value.__context__ is schema_error


def test_a_generator_reading_a_schema_error_keeps_no_handled_error(monkeypatch):
    monkeypatch.setattr(validator, "KorvaneConfig", raising_schema(ValueError("a.b: bad")))

    def reader():
        validator.validate_config_dict({})
        yield
        yield sys.exception()

    try:
        raise KeyError("handled by the caller")
    except KeyError:
        steps = reader()
        next(steps)
    assert next(steps) is None


def test_every_validator_in_order():
    data = {
        "inputs": {"elf": "", "map": None, "linker": "http://host/fw.ld"},
        "reports": {"csv": "//share/out.csv"},
        "budgets": {"flash": {"app": 0}, "ram": {"heap": 2}},
        "policies": {"ota_warn_ratio": 0, "suppress_categories": ["nope"]},
        "groups": {"net": []},
        "telemetry": {"enabled": True, "endpoint": ""},
    }
    assert check(data) == [
        ("budgets.flash.app", "value must be within (0, 1]"),
        ("budgets.ram.heap", "value must be within (0, 1]"),
        ("policies.ota_warn_ratio", "value must be within (0, 1] when provided"),
        ("policies.suppress_categories[0]", f"unknown category 'nope', expected one of: {CATEGORY_LIST}"),
        ("groups.net", "at least one pattern is required"),
        ("inputs.linker", REMOTE),
        ("reports.csv", REMOTE),
        ("telemetry.endpoint", "endpoint is required when telemetry.enabled is true"),
    ]


def test_sample_configuration_is_valid_and_left_unchanged():
    data = sample_config()
    before = copy.deepcopy(data)
    assert validator.validate_config_dict(data) == []
    assert validator.validate_config_dict(data=data) == []
    assert validator.validate_or_raise(data) is None
    assert data == before


def test_invalid_configuration_is_left_unchanged():
    data = sample_config(groups=3, partitions=3)
    data["groups"]["component_01"] = []
    data["policies"]["partition_max_bytes"]["part_02"] = 0
    data["policies"]["cacheable_regions"].append("dtcm")
    before = copy.deepcopy(data)
    assert check(data) == [
        ("policies.partition_max_bytes.part_02", "value must be > 0"),
        ("policies.cacheable_regions.dtcm", "region cannot be both cacheable and non-cacheable"),
        ("groups.component_01", "at least one pattern is required"),
    ]
    assert data == before


def test_validate_or_raise_carries_every_issue():
    data = {"groups": {"a": [], "b": []}}
    issues = validator.validate_config_dict(data)
    with pytest.raises(ConfigValidationError) as raised:
        validator.validate_or_raise(data=data)
    assert raised.value.issues == tuple(issues)
    assert str(raised.value) == "; ".join(issue.render() for issue in issues)
    assert str(raised.value) == (
        "inputs: at least one artifact path is required (inputs.elf, inputs.map, or inputs.linker); "
        "groups.a: at least one pattern is required; groups.b: at least one pattern is required"
    )


def test_validate_or_raise_uses_the_module_names(monkeypatch):
    class Other(Exception):
        def __init__(self, issues):
            self.given = issues

    found = [ValidationIssue("x", "y")]
    monkeypatch.setattr(validator, "validate_config_dict", lambda data: found)
    monkeypatch.setattr(validator, "ConfigValidationError", Other)
    with pytest.raises(Other) as raised:
        validator.validate_or_raise({})
    assert raised.value.given is found
    monkeypatch.setattr(validator, "ConfigValidationError", lambda issues: "not an error")
    with pytest.raises(TypeError, match="exceptions must derive from BaseException"):
        validator.validate_or_raise({})
    monkeypatch.setattr(validator, "validate_config_dict", lambda data: [])
    assert validator.validate_or_raise({}) is None


def test_content_validators_are_found_by_name_at_call_time(monkeypatch):
    names = ["_validate_inputs_presence", "_validate_budgets", "_validate_policies", "_validate_groups",
             "_validate_local_only_paths", "_validate_telemetry"]
    seen = []
    for name in names:
        def fake(config, name=name):
            seen.append(type(config).__name__)
            return [name]

        monkeypatch.setattr(validator, name, fake)
    assert validator.validate_config_dict({}) == names
    assert seen == ["KorvaneConfig"] * 6


def test_section_check_and_mapping_test_are_found_by_name(monkeypatch):
    monkeypatch.setattr(validator, "Mapping", list)
    assert pairs(validator._validate_section_types({"inputs": {}, "groups": []})) == [("inputs", TABLE)]
    monkeypatch.setattr(validator, "_is_mapping", lambda value: True)
    assert validator._validate_section_types({"inputs": 5}) == []
    monkeypatch.setattr(validator, "_validate_section_types", lambda data: ["early"])
    assert validator.validate_config_dict(None) == ["early"]


@pytest.mark.parametrize("data", [None, [("inputs", {})], "inputs"])
def test_data_without_get_raises_the_hosts_error(data):
    for call in (validator.validate_config_dict, validator.validate_or_raise):
        with pytest.raises(AttributeError, match="has no attribute 'get'"):
            call(data)
