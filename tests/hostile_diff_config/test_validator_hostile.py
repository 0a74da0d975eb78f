"""Every function of the configuration validator, fed generated configuration mappings and typed
configurations: realistic ones give lists of ValidationIssue; wrong-typed and hostile ones give a
result or an ordinary error, never a crash, and leave the arguments as they were."""

import collections.abc
import types

import pytest
from hypothesis import given
from hypothesis import strategies as st
from sample_config import sample_config

import hostile_toolkit as h
from hypothesis_profiles import budget
from korvane import security
from korvane.config import validator
from korvane.config.schema import KorvaneConfig
from korvane.domain import IssueCategory

SECTIONS = ["project", "inputs", "reports", "budgets", "policies", "groups", "telemetry"]
PATHS = st.one_of(st.none(), st.sampled_from(["build/app.elf", "", " ", "https://ci/fw.elf", "//server/share",
                                              "\\\\srv\\fw", "smb:x", "C://fw", "ftp://a"]), st.text(max_size=5))
RATIOS = st.one_of(st.sampled_from([0, 1, 0.5, 1.0001, -1, 2, 0.0, 1.0]), st.floats(-2, 2), st.integers(-2, 2))
LIMITS = st.one_of(st.none(), st.sampled_from([0, 1, -1, 0.5, -5, 1.5, 458752]), st.integers(-10, 10**6))
REGIONS = st.sampled_from(["FLASH", "flash", "SRAM1", "DTCM", "dtcm ", "BKPSRAM", "sram1"])
CATEGORIES = st.sampled_from([member.value for member in IssueCategory] + ["Padding", "bogus", ""])
NAMES = st.one_of(st.sampled_from(["net", "crypto", "  ", "", "app"]), st.text(max_size=4))
NAME_KEYS = st.one_of(h.disguised(NAMES), h.keys)  # hashable, possibly hostile
LIMIT_FIELDS = ["warn_on_large_bss_symbol_kb", "warn_on_near_capacity_ratio", "max_ram_growth_bytes",
                "max_flash_growth_bytes", "ota_slot_a_max_bytes", "ota_slot_b_max_bytes", "ota_warn_ratio"]


def table(keys, values):
    """Mappings of every kind from keys to values, or anything now and then."""
    return h.tainted(h.mappings_of(st.dictionaries(keys, values, max_size=5)))


def collection(items):
    return h.tainted(h.sequences_of(items, max_size=5))


def typed_configs(realistic_only=False):
    """Typed configurations as records of records, each value realistic or not."""
    value = (lambda values: values) if realistic_only else h.tainted
    record = (lambda fields: st.fixed_dictionaries(fields).map(h.Record)) if realistic_only else h.records
    names = NAMES if realistic_only else NAME_KEYS
    mapping = (lambda keys, values: st.dictionaries(keys, values, max_size=5)) if realistic_only else table
    items = (lambda values: st.lists(values, max_size=5)) if realistic_only else collection
    policies = {name: value(LIMITS) for name in LIMIT_FIELDS}
    policies.update(
        partition_max_bytes=mapping(names, value(LIMITS.filter(lambda v: v is not None) if realistic_only
                                                 else LIMITS)),
        ota_source_regions=items(REGIONS),
        cacheable_regions=items(value(REGIONS)),
        non_cacheable_regions=items(value(REGIONS)),
        forbidden_component_regions=mapping(names if realistic_only else h.disguised(NAMES), items(REGIONS)),
        suppress_categories=items(value(CATEGORIES)),
    )
    return record({
        "inputs": record({"elf": value(PATHS), "map": value(PATHS), "linker": value(PATHS)}),
        "reports": record({"html": value(PATHS), "json": value(PATHS), "csv": value(PATHS)}),
        "budgets": record({"flash": mapping(names, value(RATIOS)), "ram": mapping(names, value(RATIOS))}),
        "policies": record(policies),
        "groups": mapping(names, items(st.sampled_from(["lib/*.o", "src/**"]))),
        "telemetry": record({"enabled": value(st.booleans()), "endpoint": value(PATHS)}),
    })


HOSTILE_TYPED = st.one_of(typed_configs(), st.builds(lambda: KorvaneConfig.from_dict(sample_config(3, 3))))
REALISTIC_TYPED = typed_configs(True)

# Values a configuration file may hold for a field: realistic ones of every field, and a few others.
FIELD_VALUES = st.one_of(PATHS, RATIOS, LIMITS, st.booleans(), st.lists(REGIONS, max_size=3),
                         st.lists(CATEGORIES, max_size=3), st.dictionaries(NAMES, RATIOS, max_size=3))


@st.composite
def config_mappings(draw, realistic_only=False):
    """The sample configuration with a few sections or fields replaced, in a mapping of any kind."""
    data = sample_config(groups=draw(st.integers(0, 3)), partitions=draw(st.integers(0, 3)))
    replacement = FIELD_VALUES if realistic_only else h.tainted(FIELD_VALUES, one_in=2)
    for name in draw(st.lists(st.sampled_from(SECTIONS + ["unknown"]), max_size=3, unique=True)):
        section = data.get(name)
        if not isinstance(section, dict) or draw(st.booleans()):
            data[name] = draw(replacement)
        elif section:
            section[draw(st.sampled_from(sorted(section)))] = draw(replacement)
        if not realistic_only:
            data[name] = draw(h.mappings_of(st.just(data[name]))) if isinstance(data[name], dict) else data[name]
    return data if realistic_only else draw(h.mappings_of(st.just(data)))


CONFIGS = st.one_of(config_mappings(), config_mappings(), h.anything)
ERRORS = st.one_of(
    st.builds(ValueError, h.disguised(st.sampled_from(["", "a: b", "a: b: c", ": x", "x: ", "plain", "\u00e9: \u2192"]))),
    st.builds(ValueError),
    st.builds(validator.ConfigValidationError, st.just([])),
    st.builds(TypeError, h.texts),
    st.builds(h.Boom, h.texts),
)
ISSUES = st.one_of(
    st.builds(validator.ValidationIssue, h.tainted(h.texts), h.tainted(h.texts)),
    h.records({"render": h.stand_ins(str, h.anything)}),
)

ISSUE_LISTS = st.one_of(h.sequences_of(ISSUES, max_size=4), h.anything)

CALLS = {
    "_is_mapping": h.calls(h.anything),
    "_validate_section_types": h.calls(CONFIGS),
    "_validate_inputs_presence": h.calls(HOSTILE_TYPED),
    "_validate_budgets": h.calls(HOSTILE_TYPED),
    "_validate_policies": h.calls(HOSTILE_TYPED),
    "_validate_groups": h.calls(HOSTILE_TYPED),
    "_validate_local_path": h.calls(h.tainted(PATHS), h.tainted(h.texts)),
    "_validate_local_only_paths": h.calls(HOSTILE_TYPED),
    "_validate_telemetry": h.calls(HOSTILE_TYPED),
    "validate_config_dict": h.calls(CONFIGS),
    "validate_or_raise": h.calls(CONFIGS),
}
# The methods of the two classes, called directly.
METHODS = {
    "ValidationIssue.render": (validator.ValidationIssue.render, h.calls(st.one_of(ISSUES, h.anything))),
    "ConfigValidationError": (validator.ConfigValidationError, h.calls(ISSUE_LISTS)),
}


def _namespace(**members):
    return types.SimpleNamespace(**members)


schema_stand_ins = st.builds(h.StandIn, st.just(KorvaneConfig.from_dict),
                             st.one_of(st.none(), h.traps(("__call__",))), st.one_of(st.just(h.DELEGATE), HOSTILE_TYPED),
                             st.one_of(st.none(), ERRORS))
REBINDS = h.rebinds(validator, {
    **{name: h.stand_ins(getattr(validator, name), h.anything)
       for name in [*CALLS, "ValidationIssue", "ConfigValidationError"]},
    "KorvaneConfig": st.one_of(st.builds(_namespace, from_dict=schema_stand_ins), h.anything),
    "is_remote_reference": h.stand_ins(security.is_remote_reference, h.anything),
    "IssueCategory": st.one_of(h.sequences_of(h.records({"value": h.tainted(CATEGORIES)})), h.anything),
    "Mapping": st.one_of(st.sampled_from([dict, collections.abc.Sequence]), h.anything),
})


def target(name):
    return METHODS[name][0] if name in METHODS else getattr(validator, name)


@pytest.mark.parametrize("name", sorted(CALLS) + sorted(METHODS))
@h.crash_proof
@budget("hostile")
@given(data=st.data())
def test_hostile_input_gives_a_result_or_an_error(name, data):
    h.exercise_drawn(data, target(name), METHODS[name][1] if name in METHODS else CALLS[name], REBINDS)


# ------------------------------------------------------------------------------------------------
# Realistic input: the documented shape.


def issue_list(result):
    assert type(result) is list
    assert all(type(issue) is validator.ValidationIssue and type(issue.path) is str and type(issue.message) is str
               for issue in result)


def issue_or_none(result):
    assert result is None or (type(result) is validator.ValidationIssue and result.path == "inputs.elf")


REAL_CONFIGS = config_mappings(True)
VALID = {
    "_is_mapping": (h.calls(FIELD_VALUES), lambda result: type(result) is bool),
    "_validate_section_types": (h.calls(REAL_CONFIGS), issue_list),
    "_validate_local_path": (h.calls(PATHS, st.just("inputs.elf")), issue_or_none),
    "validate_config_dict": (h.calls(REAL_CONFIGS), issue_list),
    **{name: (h.calls(REALISTIC_TYPED), issue_list)
       for name in ["_validate_inputs_presence", "_validate_budgets", "_validate_policies", "_validate_groups",
                    "_validate_local_only_paths", "_validate_telemetry"]},
}


@pytest.mark.parametrize("name", sorted(VALID))
@h.crash_proof
@budget("hostile")
@given(data=st.data())
def test_realistic_input_gives_issues(name, data):
    h.check_realistic(data, getattr(validator, name), *VALID[name])


@h.crash_proof
@budget("hostile")
@given(config=REAL_CONFIGS)
def test_validate_or_raise_carries_the_issues(config):
    issues = validator.validate_config_dict(config)
    outcome = h.exercise(validator.validate_or_raise, (config,))
    if not issues:
        assert outcome.error is None and outcome.result is None
        return
    assert type(outcome.error) is validator.ConfigValidationError
    assert outcome.error.issues == tuple(issues)
    assert str(outcome.error) == "; ".join(issue.render() for issue in issues)
