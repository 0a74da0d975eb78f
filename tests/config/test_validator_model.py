"""The native validator against the plain-Python model, on generated configurations.

Every comparison checks the issue lists as (path, message) sequences with exact types, the
attribute reads of the typed configuration in order, the calls of the remote-path predicate, and,
when one side raises, that the other raises the same error type with the same text.
"""

import dataclasses
import enum
import math
from collections import OrderedDict
from collections.abc import Mapping
from decimal import Decimal
from fractions import Fraction
from types import MappingProxyType, SimpleNamespace

import pytest
import validator_model as model
from hypothesis import HealthCheck, given
from hypothesis import strategies as st
from hypothesis_profiles import budget
from sample_config import sample_config
from validator_support import ReadOnlyMapping, Recording

from korvane.config import validator
from korvane.config.schema import KorvaneConfig
from korvane.security import is_remote_reference

SETTINGS = budget("model", suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


# ---------------------------------------------------------------------------------------------
# Comparison

def issue_rows(issues):
    """(type, path, type, message) of each issue, for an exact comparison."""
    return [(type(i.path), i.path, type(i.message), i.message) for i in issues]


def outcome(fn, *args, **kwargs):
    try:
        return ("ok", fn(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - every error is part of the comparison
        return ("raised", error)


def assert_same_error(native, expected):
    assert type(native) is type(expected) or (
        isinstance(native, validator.ConfigValidationError) and isinstance(expected, model.ConfigValidationError)
    ), (native, expected)
    assert str(native) == str(expected)
    if isinstance(expected, model.ConfigValidationError):
        assert isinstance(native, ValueError)
        assert native.args == expected.args
        assert type(native.issues) is tuple
        assert all(type(i) is validator.ValidationIssue for i in native.issues)
        assert issue_rows(native.issues) == issue_rows(expected.issues)


def assert_same_issues(native, expected):
    assert type(native) is list
    assert all(type(i) is validator.ValidationIssue for i in native)
    assert issue_rows(native) == issue_rows(expected)


def compare(name, make_args, *, single=False):
    """Run function `name` of the native module and of the model on fresh arguments from
    `make_args(log)`, and compare results, errors and the logs of what each touched."""
    native_log, model_log = [], []
    native = outcome(getattr(validator, name), *make_args(native_log))
    expected = outcome(getattr(model, name), *make_args(model_log))
    assert native[0] == expected[0], (native, expected)
    if expected[0] == "raised":
        assert_same_error(native[1], expected[1])
    elif single:
        if expected[1] is None:
            assert native[1] is None
        else:
            assert type(native[1]) is validator.ValidationIssue
            assert issue_rows([native[1]]) == issue_rows([expected[1]])
    elif name == "validate_or_raise" or name == "_is_mapping":
        assert type(native[1]) is type(expected[1]) and native[1] == expected[1]
    else:
        assert_same_issues(native[1], expected[1])
    assert native_log == model_log
    return expected


# ---------------------------------------------------------------------------------------------
# Traced typed configurations

def traced_config(log, config):
    """`config` (a KorvaneConfig or a namespace tree of plain values) behind logging holders."""
    def values_of(obj):
        if dataclasses.is_dataclass(obj):
            return {f.name: getattr(obj, f.name) for f in dataclasses.fields(obj)}
        return dict(vars(obj))

    sections = {}
    for name, value in values_of(config).items():
        sections[name] = value if name == "groups" else Recording(log, name, **values_of(value))
    return Recording(log, "config", **sections)


class patched:
    """Rebinds the schema and the remote-path predicate on both modules: the schema's result is
    traced into the log of the side that asked for it, and every predicate call is logged."""

    def __init__(self, native_log, model_log, schema=KorvaneConfig, remote=is_remote_reference):
        self.logs = {validator: native_log, model: model_log}
        self.schema = schema
        self.remote = remote

    def __enter__(self):
        self.mp = pytest.MonkeyPatch()
        for module, log in self.logs.items():
            self.mp.setattr(module, "KorvaneConfig", self._schema(log))
            self.mp.setattr(module, "is_remote_reference", self._remote(log))
            self.mp.setattr(module, "_validate_local_path", self._local_path(log, module._validate_local_path))
        return self

    def __exit__(self, *exc):
        self.mp.undo()

    def _schema(self, log):
        schema = self.schema

        class Schema:
            @staticmethod
            def from_dict(data):
                log.append(("from_dict", id(data)))
                return traced_config(log, schema.from_dict(data))

        return Schema

    @staticmethod
    def _local_path(log, check):
        def local_path(*args, **kwargs):
            log.append(("local path", args, kwargs))
            return check(*args, **kwargs)

        return local_path

    def _remote(self, log):
        remote = self.remote

        def predicate(value):
            log.append(("remote", type(value), value))
            return remote(value)

        return predicate


def compare_on_data(name, data):
    """Compare an entry point on one configuration mapping, with the typed configuration traced."""
    native_log, model_log = [], []
    with patched(native_log, model_log):
        native = outcome(getattr(validator, name), data)
        expected = outcome(getattr(model, name), data)
    assert native[0] == expected[0], (native, expected)
    if expected[0] == "raised":
        assert_same_error(native[1], expected[1])
    elif name == "validate_or_raise":
        assert native[1] is None
    else:
        assert_same_issues(native[1], expected[1])
    assert native_log == model_log
    return expected


# ---------------------------------------------------------------------------------------------
# Strategies: configuration mappings

LOCAL_PATHS = ["build/app.elf", "out/fw.map", "boards/stm32/flash.ld", "C://fw/app.elf", "reports/m.html",
               "a b/ünï.json", "./x.csv", "/abs/path.elf"]
REMOTE_PATHS = ["http://ci.example/app.elf", "https://x/y.map", "smb:share/x", "NFS:host/x", "//server/share/a",
                "\\\\server\\share\\b", "  ftp://host/x", "s3://bucket/key", "file:///tmp/x"]
path_text = st.one_of(st.sampled_from(LOCAL_PATHS), st.sampled_from(REMOTE_PATHS), st.sampled_from(["", "  "]))
optional_path = st.one_of(st.none(), path_text)

NAMES = ["app", "boot", "nvs", "FLASH", "Sram1", "sram1", "ünïcode", "a.b", "x y", "9", "", " ", "  ", "\t", "Z"]
name_text = st.sampled_from(NAMES)

EDGE_NUMBERS = [0, 1, -1, 0.0, -0.0, 1.0, 0.5, 1.0001, 2, 1e-12, 1e300, 2**70, -(2**70), math.inf, -math.inf,
                   math.nan]
number = st.one_of(st.sampled_from(EDGE_NUMBERS), st.integers(-10**6, 10**6),
                   st.floats(-3, 3, allow_nan=False))
ratio = st.one_of(st.sampled_from(EDGE_NUMBERS), st.floats(-0.5, 1.5, allow_nan=False),
                  st.sampled_from([0.25, 0.6, 0.9, 1]))
optional_number = st.one_of(st.none(), number)

CATEGORIES = ["budget", "overflow", "padding", "policy", "regression", "reserved", "stack_heap"]
category_text = st.one_of(st.sampled_from(CATEGORIES), st.sampled_from(["Padding", " policy", "nope", "", "ram"]))
REGIONS = ["FLASH", "flash", "Flash ", "SRAM1", "sram1", "DTCM", "dtcm", "ITCM", "BKPSRAM", "ß", "İ", "ÉCC", "écc"]
region_text = st.sampled_from(REGIONS)


def maybe(key_strategy):
    """A dict section with some of its keys missing."""
    return st.fixed_dictionaries({}, optional=key_strategy)


def sections(broken):
    """A configuration mapping; with `broken`, values of the wrong type appear now and then."""
    def bad(good, *wrong):
        return st.one_of(good, st.sampled_from(wrong)) if broken else good

    inputs = maybe({k: bad(optional_path, 5, ["a"]) for k in ("elf", "map", "linker")})
    reports = maybe({k: bad(optional_path, 1.5) for k in ("html", "json", "csv")})
    table = st.dictionaries(name_text, bad(ratio, "0.5", None, True), max_size=5)
    budgets = maybe({"flash": bad(table, [], 3), "ram": table})
    limits = {k: bad(optional_number, "8", False) for k in (
        "warn_on_large_bss_symbol_kb", "warn_on_near_capacity_ratio", "max_ram_growth_bytes",
        "max_flash_growth_bytes", "ota_slot_a_max_bytes", "ota_slot_b_max_bytes", "ota_warn_ratio")}
    regions = st.lists(region_text, max_size=5)
    policies = maybe({
        **limits,
        "partition_max_bytes": bad(st.dictionaries(name_text, number, max_size=5), {"p": None}),
        "ota_source_regions": bad(regions, "FLASH"),
        "cacheable_regions": bad(regions, [1]),
        "non_cacheable_regions": regions,
        "forbidden_component_regions": bad(st.dictionaries(name_text, regions, max_size=4), {3: ["X"]}, []),
        "suppress_categories": bad(st.lists(category_text, max_size=5), "padding", [None]),
    })
    groups = st.dictionaries(name_text, bad(st.lists(st.sampled_from(["lib/*.o", "src/**", ""]), max_size=3),
                                             "x", [1]), max_size=5)
    telemetry = maybe({"enabled": bad(st.booleans(), 1, None), "endpoint": st.one_of(st.none(), path_text)})
    section = {"project": maybe({"name": bad(st.sampled_from(["fw", ""]), 7)}), "inputs": inputs,
               "reports": reports, "budgets": budgets, "policies": policies, "groups": groups,
               "telemetry": telemetry}
    if broken:
        wrong = st.sampled_from([None, [], ["x"], "text", 3, 0, (), MappingProxyType({})])
        section = {name: st.one_of(value, wrong) for name, value in section.items()}
    return st.fixed_dictionaries({}, optional=section)


valid_shaped = sections(broken=False)
any_shaped = sections(broken=True)


@st.composite
def realistic(draw):
    """The sample configuration with a few values replaced by problems."""
    data = sample_config(groups=draw(st.integers(0, 4)), partitions=draw(st.integers(0, 4)))
    edits = draw(st.lists(st.sampled_from([
        ("inputs", "elf", optional_path), ("inputs", "map", optional_path), ("inputs", "linker", optional_path),
        ("reports", "html", optional_path), ("reports", "csv", optional_path),
        ("budgets", "flash", st.dictionaries(name_text, ratio, max_size=3)),
        ("policies", "ota_slot_a_max_bytes", optional_number), ("policies", "ota_warn_ratio", optional_number),
        ("policies", "ota_source_regions", st.lists(region_text, max_size=2)),
        ("policies", "cacheable_regions", st.lists(region_text, max_size=4)),
        ("policies", "suppress_categories", st.lists(category_text, max_size=3)),
        ("policies", "forbidden_component_regions", st.dictionaries(name_text, st.lists(region_text, max_size=2))),
        ("telemetry", "endpoint", st.one_of(st.none(), st.just(""), path_text)),
    ]), max_size=6))
    for section, key, strategy in edits:
        data[section][key] = draw(strategy)
    return data


configurations = st.one_of(realistic(), valid_shaped, any_shaped,
                           st.one_of(realistic(), any_shaped).map(ReadOnlyMapping))


# ---------------------------------------------------------------------------------------------
# Generated comparisons of the entry points

@SETTINGS
@given(configurations)
def test_validate_config_dict_matches_the_model(data):
    compare_on_data("validate_config_dict", data)


@SETTINGS
@given(configurations)
def test_validate_or_raise_matches_the_model(data):
    compare_on_data("validate_or_raise", data)


@SETTINGS
@given(valid_shaped)
def test_valid_shapes_reach_every_validator(data):
    """A configuration the schema accepts is judged by all six validators, in their order."""
    expected = compare_on_data("validate_config_dict", data)
    assert expected[0] == "ok"


def test_generated_configurations_find_many_issues():
    """The generators do produce long issue lists with problems in every section."""
    @budget("survey")
    @given(valid_shaped)
    def collect(data):
        for issue in model.validate_config_dict(data):
            seen.add(issue.path.split(".")[0].split("[")[0])
            longest[0] = max(longest[0], len(model.validate_config_dict(data)))

    seen, longest = set(), [0]
    collect()
    assert {"inputs", "budgets", "policies", "groups", "reports", "telemetry"} <= seen
    assert longest[0] >= 8


# ---------------------------------------------------------------------------------------------
# Strategies and comparisons: the content validators on typed configurations built by hand,
# with values and containers the schema would never produce

def reordered(items):
    """An OrderedDict whose order differs from the order its keys were inserted in."""
    table = OrderedDict(items)
    for key in list(table)[::2]:
        table.move_to_end(key)
    return table


def containers(pairs):
    return st.sampled_from([dict, ReadOnlyMapping, reordered, lambda p: MappingProxyType(dict(p))]).map(lambda make: make(pairs))


any_key = st.one_of(name_text, st.integers(-5, 300), st.sampled_from([1.5, -0.0, True, None, (1, "a")]))
odd_ratio = st.one_of(ratio, st.sampled_from([True, False, Decimal("0.5"), Decimal("1.5"), Fraction(1, 3),
                                              Fraction(4, 3)]))
key_text = st.one_of(name_text, st.sampled_from(["sram\u00e9", "\U0001f600", "a:b", "x[0]"]))


@st.composite
def typed(draw):
    """A namespace tree shaped like the typed configuration."""
    table = st.lists(st.tuples(any_key, odd_ratio), max_size=4).flatmap(containers)
    falsy_or_not = st.sampled_from([[], (), "", None, 0, ["x"], ("a", "b"), "p", {"k": 1}, {}])
    regions = st.one_of(st.lists(region_text, max_size=5), st.lists(region_text, max_size=3).map(tuple))
    return SimpleNamespace(
        inputs=SimpleNamespace(**{k: draw(st.one_of(st.sampled_from([None, "", 0, b""]), optional_path, st.just("x")))
                                  for k in ("elf", "map", "linker")}),
        reports=SimpleNamespace(**{k: draw(optional_path) for k in ("html", "json", "csv")}),
        budgets=SimpleNamespace(flash=draw(table), ram=draw(table)),
        policies=SimpleNamespace(
            **{k: draw(st.one_of(st.none(), number, odd_ratio)) for k in (
                "warn_on_large_bss_symbol_kb", "warn_on_near_capacity_ratio", "max_ram_growth_bytes",
                "max_flash_growth_bytes", "ota_slot_a_max_bytes", "ota_slot_b_max_bytes", "ota_warn_ratio")},
            partition_max_bytes=draw(st.lists(st.tuples(any_key, odd_ratio), max_size=4).flatmap(containers)),
            ota_source_regions=draw(falsy_or_not),
            cacheable_regions=draw(regions),
            non_cacheable_regions=draw(regions),
            forbidden_component_regions=draw(
                st.lists(st.tuples(key_text, falsy_or_not), max_size=4).flatmap(containers)),
            suppress_categories=draw(st.one_of(
                st.lists(st.one_of(category_text, st.sampled_from([3, 1.5, None, ("policy",)])), max_size=5),
                st.lists(category_text, max_size=3).map(tuple))),
        ),
        groups=draw(st.lists(st.tuples(any_key, falsy_or_not), max_size=4).flatmap(containers)),
        telemetry=SimpleNamespace(enabled=draw(st.sampled_from([True, False, None, 0, 1, "yes", ""])),
                                  endpoint=draw(st.one_of(st.none(), st.sampled_from(["", "h:1", 0, "x"])))),
        project=SimpleNamespace(name=None),
    )


CONTENT_VALIDATORS = ["_validate_inputs_presence", "_validate_budgets", "_validate_policies", "_validate_groups",
                      "_validate_local_only_paths", "_validate_telemetry"]


@SETTINGS
@given(typed())
def test_content_validators_match_the_model(config):
    for name in CONTENT_VALIDATORS:
        native_log, model_log = [], []
        with patched(native_log, model_log):
            compare(name, lambda log: [traced_config(log, config)])
        # the predicate calls, logged apart from the attribute reads
        assert native_log == model_log
        native = getattr(validator, name)(config=config)
        assert_same_issues(native, getattr(model, name)(config=config))


@SETTINGS
@given(st.one_of(st.none(), path_text, st.sampled_from([0, b"//x", ["http://x"], 3.5])),
       st.one_of(st.sampled_from(["inputs.elf", "", "x"]), st.integers(0, 9), st.none()))
def test_validate_local_path_matches_the_model(value, field_path):
    native_log, model_log = [], []
    with patched(native_log, model_log):
        compare("_validate_local_path", lambda log: [value, field_path], single=True)
        assert native_log == model_log


def test_validate_local_path_keeps_the_field_path_as_given():
    issue = validator._validate_local_path(field_path=7, value="http://x")
    assert type(issue.path) is int and issue.path == 7


# ---------------------------------------------------------------------------------------------
# The section-type check and the mapping test

class Registered:
    pass


Mapping.register(Registered)


class LoggingGet(dict):
    """A dict whose own `get` is logged and answers from a table of its own."""

    def __init__(self, log, answers):
        super().__init__()
        self.log = log
        self.answers = answers

    def get(self, *args):
        self.log.append(("get", args))
        return self.answers.get(args[0])


section_value = st.sampled_from([None, {}, {"a": 1}, [], ["x"], "", "text", 0, 3, 1.5, (), True,
                                 MappingProxyType({}), OrderedDict(), ReadOnlyMapping({}), Registered(), b"x"])


@SETTINGS
@given(st.dictionaries(st.sampled_from(model.SECTIONS + ("extra",)), section_value))
def test_section_types_match_the_model(answers):
    compare("_validate_section_types", lambda log: [LoggingGet(log, answers)])
    compare("_validate_section_types", lambda log: [dict(answers)])


@pytest.mark.parametrize("value", [
    {}, OrderedDict(), MappingProxyType({"a": 1}), ReadOnlyMapping({}), Registered(), [], (), "x", None, 0, dict,
    Mapping, set(), frozenset(), b"",
])
def test_is_mapping_matches_the_model(value):
    compare("_is_mapping", lambda log: [value])


def test_section_types_of_data_without_get():
    compare("_validate_section_types", lambda log: [None])
    compare("_validate_section_types", lambda log: [[("inputs", [])]])


# ---------------------------------------------------------------------------------------------
# Hand-picked cases

def compare_entry_points(data):
    """Both entry points on `data`, with the names already patched in."""
    for name in ("validate_config_dict", "validate_or_raise"):
        native = outcome(getattr(validator, name), data)
        expected = outcome(getattr(model, name), data)
        assert native[0] == expected[0]
        if expected[0] == "ok" and name == "validate_or_raise":
            assert native[1] is None
        elif expected[0] == "ok":
            assert_same_issues(native[1], expected[1])
        else:
            assert_same_error(native[1], expected[1])


class CustomText(ValueError):
    def __str__(self):
        return "custom.path: from str()"


SCHEMA_TEXTS = ["inputs.elf: expected a string", "no separator here", "", ": leading", "a: b: c", "path: ", "::",
                ": ", "a:b", "x :y", "policies.partition_max_bytes.p: expected a number"]


@pytest.mark.parametrize("error", [*map(ValueError, SCHEMA_TEXTS),
    ValueError(), ValueError(5), ValueError("a", "b"), ValueError("p: x", "y"), CustomText("ignored: args"),
    UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"),
], ids=repr)
def test_schema_value_errors_read_through_their_text(error):
    class Schema:
        @staticmethod
        def from_dict(data, /):
            raise error

    native_log, model_log = [], []
    with patched(native_log, model_log, schema=Schema):
        compare_entry_points({})
    assert native_log == model_log


@pytest.mark.parametrize("error", [KeyError("inputs"), TypeError("bad"), RuntimeError("x"),
                                   UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte")])
def test_schema_errors_other_than_value_errors(error):
    class Schema:
        @staticmethod
        def from_dict(data):
            raise error

    with patched([], [], schema=Schema):
        native = outcome(validator.validate_config_dict, {})
        expected = outcome(model.validate_config_dict, {})
    assert native[0] == expected[0]
    if isinstance(error, ValueError):
        assert_same_issues(native[1], expected[1])
    else:
        assert native[1] is error and expected[1] is error


@pytest.mark.parametrize("data", [
    sample_config(),
    {},
    {"inputs": {"elf": ""}},
    {"inputs": [], "groups": "x", "project": 3},
    {"inputs": {"elf": "a.elf"}, "budgets": {"flash": {"a": 0, "b": 2}, "ram": {"c": 0}}},
    {"inputs": {"elf": "http://x/a.elf", "map": "//srv/a.map"}, "reports": {"html": "smb:x", "csv": "\\\\s\\c"}},
    {"inputs": {"linker": "a.ld"}, "telemetry": {"enabled": True, "endpoint": ""}},
    {"inputs": {"linker": "a.ld"}, "telemetry": {"enabled": False, "endpoint": ""}},
    {"inputs": {"map": "a.map"}, "policies": {"ota_slot_a_max_bytes": 0, "ota_warn_ratio": 1.5,
                                              "partition_max_bytes": {"p": 0}}},
    {"inputs": {"map": "a.map"}, "policies": {"cacheable_regions": ["FLASH", "Sram"],
                                              "non_cacheable_regions": ["sram", "flash", "FLASH"]}},
    {"inputs": {"map": "a.map"}, "policies": {"forbidden_component_regions": {"  ": []}}},
    {"inputs": {"map": "a.map"}, "policies": {"suppress_categories": ["padding", "Padding", "policy"]}},
    {"inputs": {"map": "a.map"}, "budgets": {"flash": {"x": math.nan}}, "policies": {"ota_warn_ratio": math.nan}},
    {"inputs": {"elf": 5}},
    None,
])
def test_hand_picked_configurations(data):
    compare_on_data("validate_config_dict", data)
    compare_on_data("validate_or_raise", data)


def test_budget_tables_in_their_own_order():
    """A reordered OrderedDict is walked in its own order, not in its storage order."""
    flash = reordered([("a", 0), ("b", 2), ("c", 0), ("d", -1)])
    config = SimpleNamespace(budgets=SimpleNamespace(flash=flash, ram={}))
    compare("_validate_budgets", lambda log: [config])
    assert [i.path for i in validator._validate_budgets(config)] == [f"budgets.flash.{k}" for k in flash]


@pytest.mark.parametrize("members", [
    {"B": "beta", "A": "alpha"},
    {"U": "Zeta", "L": "alpha", "E": "\u00e9", "D": "delta"},
    {"ONLY": "only"},
])
def test_categories_follow_the_enumeration(members):
    category = enum.Enum("Category", members)
    config = SimpleNamespace(policies=SimpleNamespace(
        warn_on_large_bss_symbol_kb=None, warn_on_near_capacity_ratio=None, max_ram_growth_bytes=None,
        max_flash_growth_bytes=None, ota_slot_a_max_bytes=None, ota_slot_b_max_bytes=None, ota_warn_ratio=None,
        partition_max_bytes={}, ota_source_regions=[], cacheable_regions=[], non_cacheable_regions=[],
        forbidden_component_regions={}, suppress_categories=["alpha", "padding", "Zeta", 3, "only", "é"]))
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(validator, "IssueCategory", category)
        mp.setattr(model, "IssueCategory", category)
        compare("_validate_policies", lambda log: [config])


@pytest.mark.parametrize("issues", [
    [], (), [model.ValidationIssue("a", "b")], [model.ValidationIssue("a", "b"), model.ValidationIssue(3, 4.5)],
])
def test_error_record_matches_the_model(issues):
    native_issues = [validator.ValidationIssue(i.path, i.message) for i in issues]
    native = validator.ConfigValidationError(list(native_issues) if isinstance(issues, list) else tuple(native_issues))
    expected = model.ConfigValidationError(issues)
    assert_same_error(native, expected)


# ---------------------------------------------------------------------------------------------
# Odd values: texts of a derived type, broken numbers and broken mappings

class Shouting(str):
    """A text whose formatted and printed forms differ from its content."""

    def __format__(self, format_spec):
        return "FORMATTED"

    def __str__(self):
        return "PRINTED"


class NoBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth value")


class Compares:
    """A number whose comparisons answer with an object that has no truth value."""

    def __le__(self, other):
        return NoBool()

    __lt__ = __gt__ = __ge__ = __le__


class Incomparable:
    pass


class OddItems(Mapping):
    """A mapping whose items() yields the given entries as they are."""

    def __init__(self, entries):
        self.entries = entries

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        return len(self.entries)

    def items(self):
        return list(self.entries)


odd_value = st.sampled_from([None, "0.5", Incomparable(), Compares(), Decimal("NaN"), Decimal("sNaN"), [1], 0.5, 0])
odd_table = st.one_of(
    st.lists(st.tuples(st.one_of(name_text, st.just(Shouting("s"))), odd_value), max_size=3).flatmap(containers),
    st.sampled_from([None, [], OddItems([("a", 0, 1)]), OddItems([("a",)]), OddItems(["ab"]), OddItems([3]),
                     OddItems([("k", 0), ("j", None)])]),
)


@st.composite
def broken_typed(draw):
    """A typed configuration whose values may break the validators in every way the host allows."""
    config = draw(typed())
    for holder, name, strategy in [
        (config.budgets, "flash", odd_table), (config.budgets, "ram", odd_table),
        (config.policies, "warn_on_near_capacity_ratio", odd_value), (config.policies, "ota_warn_ratio", odd_value),
        (config.policies, "max_flash_growth_bytes", odd_value), (config.policies, "ota_slot_b_max_bytes", odd_value),
        (config.policies, "partition_max_bytes", odd_table),
        (config.policies, "ota_source_regions", st.sampled_from([NoBool(), None, [], ["F"]])),
        (config.policies, "cacheable_regions", st.sampled_from([None, [3], ["A", Shouting("a")], ("A",), "Ab", [b"B", b"A"]])),
        (config.policies, "non_cacheable_regions", st.sampled_from([None, ["a", "B"], iter(["A"]), [b"a", b"b", b"c"]])),
        (config.policies, "forbidden_component_regions",
         st.one_of(odd_table, st.sampled_from([{Shouting(" "): []}, {3: []}, {"x": NoBool()}]))),
        (config.policies, "suppress_categories",
         st.sampled_from([None, [["policy"]], [Shouting("policy"), Shouting("nope")], "policy", {"nope": 1},
                          [{"a"}], [b"policy"]])),
        (config, "groups", st.one_of(odd_table, st.sampled_from([{Shouting("g"): []}, {"g": NoBool()}]))),
        (config.telemetry, "enabled", st.sampled_from([NoBool(), True])),
        (config.telemetry, "endpoint", st.sampled_from([NoBool(), None])),
    ]:
        if draw(st.integers(0, 3)) == 0:
            setattr(holder, name, draw(strategy))
    return config


@SETTINGS
@given(broken_typed())
def test_content_validators_on_broken_values_match_the_model(config):
    for name in CONTENT_VALIDATORS:
        compare(name, lambda log: [traced_config(log, config)])


@pytest.mark.parametrize("remote", [
    lambda value: NoBool(),
    lambda value: (_ for _ in ()).throw(OSError("lookup failed")),
    lambda value: [] if value == "" else [value],
])
def test_predicate_results_and_errors(remote):
    data = {"inputs": {"elf": "a.elf", "map": ""}, "reports": {"json": "r.json"}}
    native_log, model_log = [], []
    with patched(native_log, model_log, remote=remote):
        compare_entry_points(data)
    assert native_log == model_log


def test_entry_points_go_through_the_names_bound_at_call_time():
    """validate_config_dict returns the section-type list itself, extends it with whatever each
    validator returns, and validate_or_raise hands the very result to the error type."""
    for module in (validator, model):
        seen = []
        first = []

        class Raised(Exception):
            def __init__(self, issues):
                seen.append(issues)

        with pytest.MonkeyPatch.context() as mp:
            mp.setattr(module, "_validate_section_types", lambda data: first)
            mp.setattr(module, "KorvaneConfig", type("S", (), {"from_dict": staticmethod(lambda data: "cfg")}))
            for index, name in enumerate(CONTENT_VALIDATORS):
                mp.setattr(module, name, lambda config, index=index: iter([(index, config)]) if index % 2 else
                           ((index, config),))
            mp.setattr(module, "ConfigValidationError", Raised)
            result = module.validate_config_dict({})
            assert result is first and result == [(i, "cfg") for i in range(6)]
            first = []
            with pytest.raises(Raised):
                module.validate_or_raise({})
            assert seen == [first]
            assert seen[0] is first
            mp.setattr(module, "validate_config_dict", lambda data: ())
            assert module.validate_or_raise({}) is None


def test_error_from_an_iterator_of_issues():
    """The message is built from the argument itself, not from the stored tuple."""
    native = validator.ConfigValidationError(iter([validator.ValidationIssue("a", "b")]))
    expected = model.ConfigValidationError(iter([model.ValidationIssue("a", "b")]))
    assert_same_error(native, expected)


@pytest.mark.parametrize("issue", [("a", "b"), (3, "expected table"), (Shouting("p"), Shouting("m")), (1.5, None)])
def test_render_matches_the_model(issue):
    assert validator.ValidationIssue(*issue).render() == model.ValidationIssue(*issue).render()


class RecordedIssue(tuple):
    """Stands in for the record type: logs how each issue is made."""

    log = None

    def __new__(cls, *args, **kwargs):
        cls.log.append((args, kwargs))
        return super().__new__(cls, (*args, *kwargs.values()))


@SETTINGS
@given(configurations)
def test_issues_are_made_through_the_record_type_bound_at_call_time(data):
    logs = {}
    with pytest.MonkeyPatch.context() as mp:
        for module in (validator, model):
            logs[module] = []
            mp.setattr(module, "ValidationIssue", type("Issue", (RecordedIssue,), {"log": logs[module]}))
        native = outcome(validator.validate_config_dict, data)
        expected = outcome(model.validate_config_dict, data)
    assert native[0] == expected[0]
    if expected[0] == "ok":
        assert [tuple(i) for i in native[1]] == [tuple(i) for i in expected[1]]
    assert logs[validator] == logs[model]


@pytest.mark.parametrize("value", [[], {}, "x", (), OrderedDict()])
def test_mapping_test_uses_the_type_bound_at_call_time(value):
    from collections.abc import Sequence

    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(validator, "Mapping", Sequence)
        mp.setattr(model, "Mapping", Sequence)
        compare("_is_mapping", lambda log: [value])
        compare("_validate_section_types", lambda log: [{"inputs": value, "groups": value}])


# ---------------------------------------------------------------------------------------------
# Containers changed by the values read from them, while they are walked

class Meddler:
    """A value whose comparison and truth test change the table it sits in."""

    def __init__(self, table, mode):
        self.table, self.mode = table, mode

    def _meddle(self):
        if self.mode == "add":
            self.table[f"zz{len(self.table)}"] = 0
        elif self.mode == "remove":
            self.table.pop(next(iter(self.table)), None)
        elif self.mode == "swap":
            del self.table[next(iter(self.table))]
            self.table["new"] = 0
        else:
            self.table["b"] = 5 if self.mode == "replace" else ["x"]

    def __le__(self, other):
        self._meddle()
        return self.mode == "add"

    __gt__ = __lt__ = __le__

    def __bool__(self):
        self._meddle()
        return self.mode != "add"


def policies_with(**values):
    base = dict(warn_on_large_bss_symbol_kb=None, warn_on_near_capacity_ratio=None, max_ram_growth_bytes=None,
                max_flash_growth_bytes=None, ota_slot_a_max_bytes=None, ota_slot_b_max_bytes=None,
                ota_warn_ratio=None, partition_max_bytes={}, ota_source_regions=[], cacheable_regions=[],
                non_cacheable_regions=[], forbidden_component_regions={}, suppress_categories=[])
    return SimpleNamespace(policies=SimpleNamespace(**{**base, **values}))


TABLE_PLACES = {
    "_validate_budgets": lambda table: SimpleNamespace(budgets=SimpleNamespace(flash=table, ram={})),
    "_validate_groups": lambda table: SimpleNamespace(groups=table),
    "partition": lambda table: policies_with(partition_max_bytes=table),
    "forbidden": lambda table: policies_with(forbidden_component_regions=table),
}


@pytest.mark.parametrize("mode", ["add", "remove", "swap", "replace", "replace-truthy"])
@pytest.mark.parametrize("place", list(TABLE_PLACES))
def test_tables_changed_while_walked(place, mode):
    def make(log):
        table = {}
        table["a"] = Meddler(table, mode)
        table["b"] = 0 if place in ("_validate_budgets", "partition") else []
        return [TABLE_PLACES[place](table)]

    compare(place if place.startswith("_") else "_validate_policies", make)


class GrowingName(str):
    """A region name whose lower() lengthens the list it was taken from."""

    def lower(self):
        if len(self.names) < 6:
            self.names.append(f"extra{len(self.names)}")
        return str.lower(self)


class GrowingEntry(str):
    """A suppressed entry whose hash lengthens the list it was taken from."""

    def __hash__(self):
        if len(self.entries) < 5:
            self.entries.append(f"nope{len(self.entries)}")
        return str.__hash__(self)


def growing_regions(log):
    names = []
    first = GrowingName("A")
    first.names = names
    names += [first, "B"]
    return [policies_with(cacheable_regions=names, non_cacheable_regions=["a", "b", "extra2", "extra4"])]


def growing_categories(log):
    entries = []
    first = GrowingEntry("x")
    first.entries = entries
    entries += [first, "policy"]
    return [policies_with(suppress_categories=entries)]


@pytest.mark.parametrize("make", [growing_regions, growing_categories])
def test_lists_grown_while_walked(make):
    compare("_validate_policies", make)


# ---------------------------------------------------------------------------------------------
# Calls: every argument by position or keyword, and the host's wording for wrong calls

FUNCTIONS = ["_is_mapping", "_validate_section_types", *CONTENT_VALIDATORS[:4], "_validate_local_path",
             *CONTENT_VALIDATORS[4:], "validate_config_dict", "validate_or_raise"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_keyword_calls_and_wrong_calls(name):
    params = list(getattr(model, name).__code__.co_varnames[:getattr(model, name).__code__.co_argcount])
    good = {"value": None, "field_path": "p", "config": KorvaneConfig.from_dict({"inputs": {"elf": "a.elf"}}),
            "data": {"inputs": {"elf": "a.elf"}}}
    kwargs = {p: good[p] for p in params}
    native = outcome(getattr(validator, name), **kwargs)
    expected = outcome(getattr(model, name), **kwargs)
    assert native[0] == expected[0] == "ok"
    for args, kw in [(tuple(kwargs.values()), {"extra": 1}), (tuple(kwargs.values()), {params[0]: 1}),
                     ((), {"extra": 1, **kwargs})]:
        native = outcome(getattr(validator, name), *args, **kw)
        expected = outcome(getattr(model, name), *args, **kw)
        assert native[0] == expected[0] == "raised"
        assert_same_error(native[1], expected[1])
    # A wrong count of arguments: the extension's wording differs from a Python function's
    # ("takes exactly 1 positional argument (0 given)"); both name the function.
    for args in [(), (*kwargs.values(), 1), tuple(kwargs.values())[:-1]]:
        native = outcome(getattr(validator, name), *args)
        expected = outcome(getattr(model, name), *args)
        assert native[0] == expected[0] == "raised"
        assert type(native[1]) is type(expected[1]) is TypeError
        assert str(native[1]).startswith(f"{name}() takes exactly {len(params)} positional argument")
        assert str(native[1]).endswith(f"({len(args)} given)")


# ---------------------------------------------------------------------------------------------
# The record type behaves as the model's frozen, slotted dataclass

RECORD_OPERATIONS = {
    "repr": lambda cls: repr(cls("a'b", 3)),
    "equal": lambda cls: (cls("a", "b") == cls("a", "b"), cls("a", "b") != cls("a", "c"), cls(1, 2) == (1, 2)),
    "hash": lambda cls: hash(cls("a", "b")) == hash(cls(path="a", message="b")),
    "fields": lambda cls: ([f.name for f in dataclasses.fields(cls)], cls.__slots__, cls.__match_args__),
    "params": lambda cls: repr(cls.__dataclass_params__),
    "as dict": lambda cls: (dataclasses.asdict(cls("a", "b")), dataclasses.astuple(cls("a", "b"))),
    "replace": lambda cls: repr(dataclasses.replace(cls("a", "b"), message="c")),
    "assign": lambda cls: setattr(cls("a", "b"), "path", "x"),
    "delete": lambda cls: delattr(cls("a", "b"), "message"),
    "new attribute": lambda cls: setattr(cls("a", "b"), "extra", 1),
    "order": lambda cls: cls("a", "b") < cls("a", "c"),
    "missing field": lambda cls: cls("a"),
    "unknown field": lambda cls: cls("a", "b", extra=1),
    "no instance dict": lambda cls: hasattr(cls("a", "b"), "__dict__"),
}


@pytest.mark.parametrize("operation", list(RECORD_OPERATIONS))
def test_record_behaves_as_the_model(operation):
    native = outcome(RECORD_OPERATIONS[operation], validator.ValidationIssue)
    expected = outcome(RECORD_OPERATIONS[operation], model.ValidationIssue)
    assert native[0] == expected[0]
    if expected[0] == "ok":
        assert native[1] == expected[1]
    else:
        assert type(native[1]) is type(expected[1])
        assert str(native[1]) == str(expected[1])


class IssueTuple(tuple):
    pass


class FalsyList(list):
    def __bool__(self):
        return False


class BadRender:
    def render(self):
        return 5


ERROR_ARGUMENTS = {
    "tuple subclass kept": lambda mod: IssueTuple([mod.ValidationIssue("a", "b")]),
    "empty tuple subclass": lambda mod: IssueTuple(),
    "falsy list": lambda mod: FalsyList([mod.ValidationIssue("a", "b")]),
    "render not text": lambda mod: [BadRender()],
    "no render": lambda mod: ["text"],
    "null": lambda mod: None,
    "number": lambda mod: 3,
    "generator": lambda mod: (mod.ValidationIssue(i, "m") for i in range(3)),
}


@pytest.mark.parametrize("argument", list(ERROR_ARGUMENTS))
def test_error_construction_matches_the_model(argument):
    native_argument = ERROR_ARGUMENTS[argument](validator)
    native = outcome(validator.ConfigValidationError, native_argument)
    expected = outcome(model.ConfigValidationError, ERROR_ARGUMENTS[argument](model))
    assert native[0] == expected[0]
    if expected[0] == "raised":
        assert type(native[1]) is type(expected[1]) and str(native[1]) == str(expected[1])
        return
    assert str(native[1]) == str(expected[1]) and native[1].args == expected[1].args
    assert type(native[1].issues) is type(expected[1].issues)
    assert [(i.path, i.message) for i in native[1].issues] == [(i.path, i.message) for i in expected[1].issues]
    if isinstance(native_argument, tuple):
        assert native[1].issues is native_argument


def test_overlapping_region_names_that_are_not_text():
    """A lower-cased name enters the path in its text form, like every other name."""
    config = policies_with(cacheable_regions=[b"B", b"A"], non_cacheable_regions=[b"a", b"b"])
    compare("_validate_policies", lambda log: [config])
    assert [i.path for i in validator._validate_policies(config)] == [
        "policies.cacheable_regions.b'a'", "policies.cacheable_regions.b'b'"]


class Probe:
    """A number that logs each comparison made with it and answers from a table."""

    def __init__(self, log, answers):
        self.log, self.answers = log, answers

    def _compare(self, op, other):
        self.log.append((op, type(other), other))
        return self.answers.get((op, other), False)

    def __le__(self, other):
        return self._compare("<=", other)

    def __lt__(self, other):
        return self._compare("<", other)

    def __gt__(self, other):
        return self._compare(">", other)

    def __ge__(self, other):
        return self._compare(">=", other)


LIMITS = ["warn_on_large_bss_symbol_kb", "warn_on_near_capacity_ratio", "max_ram_growth_bytes",
          "max_flash_growth_bytes", "ota_slot_a_max_bytes", "ota_slot_b_max_bytes", "ota_warn_ratio"]


@pytest.mark.parametrize("answers", [{}, {("<=", 0): True}, {(">", 1): True}, {("<", 0): True},
                                     {("<=", 0): True, (">", 1): True, ("<", 0): True}])
def test_limits_compare_with_the_integers_zero_and_one(answers):
    def policies(log):
        return [policies_with(**{name: Probe(log, answers) for name in LIMITS},
                              partition_max_bytes={"p": Probe(log, answers)}, ota_source_regions=["F"])]

    def budgets(log):
        return [SimpleNamespace(budgets=SimpleNamespace(flash={"f": Probe(log, answers)},
                                                        ram=ReadOnlyMapping({"r": Probe(log, answers)})))]

    compare("_validate_policies", policies)
    compare("_validate_budgets", budgets)


class LoggedMember:
    def __init__(self, log, value):
        self._log, self._value = log, value

    @property
    def value(self):
        self._log.append(("member value", self._value))
        return self._value


class LoggedCategories:
    """Stands in for the enumeration: logs when it is walked and when each value is read."""

    def __init__(self, log, values):
        self._log, self._values = log, values

    def __iter__(self):
        self._log.append("categories walked")
        return iter([LoggedMember(self._log, value) for value in self._values])


@pytest.mark.parametrize("entries", [[], ["b", "x", "a", "b"], ("zz", 3)])
def test_categories_are_collected_before_the_suppressed_list_is_read(entries):
    logs = {}
    results = {}
    for module in (validator, model):
        log = logs[module] = []
        config = traced_config(log, policies_with(suppress_categories=list(entries)))
        with pytest.MonkeyPatch.context() as mp:
            mp.setattr(module, "IssueCategory", LoggedCategories(log, ["b", "a", "c"]))
            results[module] = module._validate_policies(config)
    assert logs[validator] == logs[model]
    assert issue_rows(results[validator]) == issue_rows(results[model])
