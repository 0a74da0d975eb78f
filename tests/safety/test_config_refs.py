"""validate_config_dict and validate_or_raise keep no reference to the configuration and no
memory, whether they return, report issues or fail midway: on the sample configuration and one
with a problem in every section, on mappings whose `get` raises at any key, with a schema that
raises or builds a configuration whose reads raise at any point or hold a value whose every
operation raises, and with a module helper rebound to one that raises."""

import copy
import dataclasses
import sys

import pytest

from korvane.config import validator
from korvane.config.schema import KorvaneConfig
from safety_support import (
    EXPLODING,
    Boom,
    FusedDict,
    Wired,
    check_stable,
    count_reads,
    expect_boom,
    faulty_config,
    fused_callable,
    fused_tree,
    odd_item_mappings,
    spread,
    tree_values,
)
from sample_config import sample_config

HELPERS = ["_is_mapping", "_validate_section_types", "_validate_inputs_presence", "_validate_budgets",
           "_validate_policies", "_validate_groups", "_validate_local_path", "_validate_local_only_paths",
           "_validate_telemetry", "validate_config_dict", "ValidationIssue", "ConfigValidationError",
           "is_remote_reference"]


@pytest.fixture(scope="module")
def configs():
    return sample_config(groups=8, partitions=8), faulty_config()


def validate_both(good, bad):
    assert validator.validate_config_dict(good) == []
    assert validator.validate_or_raise(good) is None
    issues = validator.validate_config_dict(bad)
    assert len(issues) > 10
    for issue in issues:
        issue.render()
    try:
        validator.validate_or_raise(bad)
    except validator.ConfigValidationError:
        pass


def test_sample_configurations(configs):
    check_stable(lambda i: validate_both(*configs), [*tree_values(configs[0]), *tree_values(configs[1])])


def test_mapping_gets_that_raise_at_any_key(configs, fuse):
    fused = [fused_tree(c, fuse) for c in configs]
    total = count_reads(fuse, validate_both, *fused)

    def step(i):
        fuse.arm(spread(i, total))
        expect_boom(fuse, validate_both, *fused)

    check_stable(step, [*tree_values(fused[0]), *tree_values(fused[1]), *tree_values(configs[1])])


class Schema:
    """A stand-in for the schema: from_dict returns `config`, or raises what `error()` makes."""

    config = None
    error = None

    @classmethod
    def from_dict(cls, data):
        if cls.error is not None:
            raise cls.error()
        return cls.config


@pytest.fixture
def schema(monkeypatch):
    monkeypatch.setattr(Schema, "config", None)
    monkeypatch.setattr(Schema, "error", None)
    monkeypatch.setattr(validator, "KorvaneConfig", Schema)
    return Schema


def test_schema_that_raises(configs, schema):
    errors = [lambda: ValueError("policies.ota_warn_ratio: expected a number"), lambda: ValueError(""),
              lambda: ValueError("no field"), lambda: ValueError(EXPLODING), lambda: Boom("schema"),
              lambda: TypeError("schema"), lambda: KeyError("inputs")]

    def step(i):
        schema.error = errors[i % len(errors)]
        try:
            validator.validate_or_raise(configs[0])
        except (validator.ConfigValidationError, Boom, TypeError, KeyError):
            pass

    check_stable(step, tree_values(configs[0]))


def fused_typed(data, fuse):
    """The typed configuration of `data`, its reads on the fuse and its tables FusedDicts."""
    config = KorvaneConfig.from_dict(data)
    config.budgets.flash = FusedDict(config.budgets.flash, fuse)
    config.budgets.ram = FusedDict(config.budgets.ram, fuse)
    config.groups = FusedDict(config.groups, fuse)
    config.policies.partition_max_bytes = FusedDict(config.policies.partition_max_bytes, fuse)
    config.policies.forbidden_component_regions = FusedDict(config.policies.forbidden_component_regions, fuse)
    return Wired(config, fuse)


def test_configuration_reads_that_raise_at_any_point(configs, fuse, schema):
    typed = fused_typed(configs[1], fuse)
    schema.config = typed
    total = count_reads(fuse, validator.validate_config_dict, configs[1])

    def step(i):
        fuse.arm(spread(i, total))
        expect_boom(fuse, validator.validate_config_dict, configs[1])

    check_stable(step, [typed, *tree_values(configs[1])])


def exploding_configs(data):
    """Typed configurations with one field, or one entry of a table or list, that raises."""
    for section in ("inputs", "reports", "budgets", "policies", "telemetry"):
        for field in dataclasses.fields(getattr(KorvaneConfig.from_dict(data), section)):
            config = KorvaneConfig.from_dict(data)
            setattr(getattr(config, section), field.name, EXPLODING)
            yield config
    for path in (("budgets", "flash"), ("policies", "partition_max_bytes"), ("policies", "cacheable_regions"),
                 ("policies", "suppress_categories"), ("policies", "forbidden_component_regions")):
        config = KorvaneConfig.from_dict(data)
        table = getattr(getattr(config, path[0]), path[1])
        if isinstance(table, dict):
            table[next(iter(table))] = EXPLODING
        else:
            table.append(EXPLODING)
        yield config
    config = KorvaneConfig.from_dict(data)
    config.groups = {"g": EXPLODING}
    yield config


def through_schema(schema, typed, call, errors, *, must_fail=False):
    """A step that has the schema give the typed configurations in turn to `call`, which returns
    or raises one of `errors` (only raises, with `must_fail`)."""
    def step(i):
        schema.config = typed[i % len(typed)]
        try:
            call()
        except errors:
            pass
        else:
            assert not must_fail, "the call took what it should have refused"
        schema.config = None

    return step


def test_values_that_raise(configs, schema):
    typed = list(exploding_configs(copy.deepcopy(configs[1])))
    step = through_schema(schema, typed, lambda: validator.validate_or_raise(configs[1]),
                          (validator.ConfigValidationError, Boom))
    check_stable(step, [*typed, *tree_values(configs[1])])


@pytest.mark.parametrize("name", HELPERS)
def test_rebound_helpers_that_raise(configs, fuse, monkeypatch, name):
    error = validator.ConfigValidationError
    monkeypatch.setattr(validator, name, fused_callable(getattr(validator, name), fuse))

    def run():
        try:
            validator.validate_or_raise(configs[1])
        except error:
            pass

    total = count_reads(fuse, run)

    def step(i):
        fuse.arm(i % total)
        expect_boom(fuse, run)

    check_stable(step, tree_values(configs[1]), calls=60, warmup=10)


def test_called_while_the_caller_handles_an_error(configs, schema):
    """Inside the caller's `except` block, with a schema that rejects the configuration: the
    validator puts the caller's handled error back after its own and lets go of both."""
    schema.error = lambda: ValueError("inputs.elf: expected a text")

    def step(i):
        assert [issue.path for issue in validator.validate_config_dict(configs[0])] == ["inputs.elf"]
        assert sys.exc_info()[1] is handled
        try:
            validator.validate_or_raise(configs[0])
        except validator.ConfigValidationError:
            pass
        assert sys.exc_info()[1] is handled

    try:
        raise KeyError("handled by the caller")
    except KeyError as error:
        handled = error
        check_stable(step, [handled, handled.__traceback__, *tree_values(configs[0])])


def odd_table_configs(data):
    """Typed configurations with one table whose items() give entries that are no pairs."""
    for path, key, value in ((("budgets", "flash"), "app", 0.5), (("budgets", "ram"), "app", 0.5),
                             (("policies", "partition_max_bytes"), "boot", 4096),
                             (("policies", "forbidden_component_regions"), "net", ["DTCM"]),
                             (("groups",), "net", ["lib/net/*.o"])):
        for odd in odd_item_mappings(key, value):
            config = KorvaneConfig.from_dict(data)
            holder = config
            for name in path[:-1]:
                holder = getattr(holder, name)
            setattr(holder, path[-1], odd)
            yield config


def test_tables_whose_items_are_no_pairs(configs, schema):
    typed = list(odd_table_configs(copy.deepcopy(configs[0])))
    step = through_schema(schema, typed, lambda: validator.validate_config_dict(configs[0]),
                          (Boom, TypeError, ValueError), must_fail=True)
    check_stable(step, [*tree_values(typed, 4000), *tree_values(configs[0])])
