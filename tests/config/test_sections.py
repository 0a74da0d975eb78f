"""The content validators of inputs, budgets, groups, local paths and telemetry."""

import math
import types
from collections.abc import Mapping

import pytest
from validator_support import Recording, check, pairs, typed_config, with_inputs

from korvane.config import validator

NO_INPUTS = ("inputs", "at least one artifact path is required (inputs.elf, inputs.map, or inputs.linker)")
RATIO = "value must be within (0, 1]"
PATTERN = "at least one pattern is required"
REMOTE = "remote/network references are not allowed; use local filesystem paths only"
ENDPOINT = ("telemetry.endpoint", "endpoint is required when telemetry.enabled is true")


@pytest.mark.parametrize(
    "inputs, expected",
    [
        ({"elf": "", "map": None, "linker": "boards/flash.ld"}, []),
        ({"map": "build/app.map"}, []),
        ({"elf": "build/app.elf"}, []),
        ({"elf": "", "map": "", "linker": ""}, [NO_INPUTS]),
        ({"elf": None, "map": None, "linker": None}, [NO_INPUTS]),
        ({}, [NO_INPUTS]),
    ],
)
def test_inputs_presence(inputs, expected):
    assert check({"inputs": inputs}) == expected


def test_inputs_presence_stops_at_the_first_truthy_path():
    log = []
    config = Recording(log, "config", inputs=Recording(log, "inputs", elf="", map="app.map", linker=None))
    assert validator._validate_inputs_presence(config=config) == []
    assert log == ["config.inputs", "inputs.elf", "config.inputs", "inputs.map"]


@pytest.mark.parametrize(
    "budgets, expected",
    [
        ({"flash": {"a": 1}, "ram": {"b": 1.0, "c": 0.0001}}, []),
        ({"flash": {"a": 0}}, [("budgets.flash.a", RATIO)]),
        ({"flash": {"a": -0.5}}, [("budgets.flash.a", RATIO)]),
        ({"flash": {"a": 1.0001}}, [("budgets.flash.a", RATIO)]),
        ({"ram": {"a": math.inf}}, [("budgets.ram.a", RATIO)]),
        # NaN is neither <= 0 nor > 1.
        ({"ram": {"a": math.nan}}, []),
        (
            {"flash": {"a": 0, "b": 2, "ok": 0.5}, "ram": {"c": 0}},
            [("budgets.flash.a", RATIO), ("budgets.flash.b", RATIO), ("budgets.ram.c", RATIO)],
        ),
        ({"ram": {3: 0, 1.5: 7}}, [("budgets.ram.3", RATIO), ("budgets.ram.1.5", RATIO)]),
        ({"ram": {"z": 0, "a b.c": 5}}, [("budgets.ram.z", RATIO), ("budgets.ram.a b.c", RATIO)]),
    ],
)
def test_budgets(budgets, expected):
    assert check(with_inputs(budgets=budgets)) == expected


@pytest.mark.parametrize(
    "groups, expected",
    [
        ({"net": ["*.o"]}, []),
        ({"net": []}, [("groups.net", PATTERN)]),
        ({"a": [], "b": ["x.o"], "c": ()}, [("groups.a", PATTERN), ("groups.c", PATTERN)]),
        ({7: [], "": []}, [("groups.7", PATTERN), ("groups.", PATTERN)]),
    ],
)
def test_groups(groups, expected):
    assert check(with_inputs(groups=groups)) == expected


@pytest.mark.parametrize("patterns", [None, "", [], (), {}])
def test_groups_any_falsy_pattern_collection(patterns):
    config = typed_config(groups={"g": patterns, "h": "x"})
    assert pairs(validator._validate_groups(config)) == [("groups.g", PATTERN)]


@pytest.mark.parametrize(
    "inputs, reports, expected",
    [
        ({"elf": "build/app.elf", "map": "/abs/app.map", "linker": "C:\\fw\\flash.ld"},
         {"html": "out/r.html", "json": "", "csv": None}, []),
        ({"elf": "http://host/app.elf"}, {}, [("inputs.elf", REMOTE)]),
        ({"elf": "app.elf", "map": "\\\\server\\share\\app.map"}, {}, [("inputs.map", REMOTE)]),
        ({"linker": "ftp://host/flash.ld"}, {}, [("inputs.linker", REMOTE)]),
        ({"elf": "app.elf"}, {"html": "smb://nas/r.html", "csv": "//nas/r.csv"},
         [("reports.html", REMOTE), ("reports.csv", REMOTE)]),
        ({"elf": "app.elf"}, {"json": "file:///tmp/r.json"}, [("reports.json", REMOTE)]),
        ({"elf": "https://a/e", "map": "https://a/m", "linker": "https://a/l"},
         {"html": "https://a/h", "json": "https://a/j", "csv": "https://a/c"},
         [(f"{section}.{field}", REMOTE) for section, fields in
          (("inputs", ("elf", "map", "linker")), ("reports", ("html", "json", "csv"))) for field in fields]),
    ],
)
def test_local_only_paths(inputs, reports, expected):
    assert check({"inputs": inputs, "reports": reports}) == expected


def test_local_paths_are_all_read_before_any_is_checked(monkeypatch):
    log = []

    def predicate(value):
        log.append(f"remote({value!r})")
        return value == "r"

    monkeypatch.setattr(validator, "is_remote_reference", predicate)
    config = Recording(
        log, "config",
        inputs=Recording(log, "inputs", elf="", map=None, linker="r"),
        reports=Recording(log, "reports", html=None, json="r", csv="local"),
    )
    assert pairs(validator._validate_local_only_paths(config)) == [("inputs.linker", REMOTE), ("reports.json", REMOTE)]
    assert log == [
        "config.inputs", "inputs.elf", "config.inputs", "inputs.map", "config.inputs", "inputs.linker",
        "config.reports", "reports.html", "config.reports", "reports.json", "config.reports", "reports.csv",
        "remote('')", "remote('r')", "remote('r')", "remote('local')",
    ]


def test_local_path_calls_go_through_the_module(monkeypatch):
    calls = []
    monkeypatch.setattr(validator, "_validate_local_path",
                        lambda value, field_path: calls.append((value, field_path)) or None)
    config = typed_config(inputs={"elf": "e", "map": None}, reports={"csv": "c"})
    assert validator._validate_local_only_paths(config) == []
    assert calls == [("e", "inputs.elf"), (None, "inputs.map"), (None, "inputs.linker"),
                     (None, "reports.html"), (None, "reports.json"), ("c", "reports.csv")]


@pytest.mark.parametrize(
    "value, field_path, remote, expected",
    [
        (None, "inputs.elf", True, None),
        ("x", "inputs.elf", False, None),
        ("x", "inputs.elf", 0, None),
        ("x", "reports.csv", "yes", ("reports.csv", REMOTE)),
        (5, 9, True, (9, REMOTE)),
    ],
)
def test_local_path(monkeypatch, value, field_path, remote, expected):
    asked = []
    monkeypatch.setattr(validator, "is_remote_reference", lambda v: asked.append(v) or remote)
    issue = validator._validate_local_path(value=value, field_path=field_path)
    assert (issue if issue is None else (issue.path, issue.message)) == expected
    assert asked == ([] if value is None else [value])


@pytest.mark.parametrize(
    "telemetry, expected",
    [
        ({"enabled": True, "endpoint": None}, [ENDPOINT]),
        ({"enabled": True, "endpoint": ""}, [ENDPOINT]),
        ({"enabled": True}, [ENDPOINT]),
        ({"enabled": True, "endpoint": "collector.local:4317"}, []),
        ({"enabled": False, "endpoint": None}, []),
        ({"enabled": False, "endpoint": "https://remote"}, []),
        ({}, []),
    ],
)
def test_telemetry(telemetry, expected):
    assert check(with_inputs(telemetry=telemetry)) == expected


def test_telemetry_endpoint_is_read_only_when_enabled():
    log = []
    config = Recording(log, "config", telemetry=Recording(log, "telemetry", enabled=0, endpoint=None))
    assert validator._validate_telemetry(config) == []
    assert log == ["config.telemetry", "telemetry.enabled"]
    log.clear()
    config = Recording(log, "config", telemetry=Recording(log, "telemetry", enabled=[1], endpoint=[]))
    assert pairs(validator._validate_telemetry(config)) == [ENDPOINT]
    assert log == ["config.telemetry", "telemetry.enabled", "config.telemetry", "telemetry.endpoint"]


class Entries(Mapping):
    """A mapping that is not a dict, walked through its items()."""

    def __init__(self, pairs):
        self._pairs = list(pairs)

    def __getitem__(self, key):
        return dict(self._pairs)[key]

    def __iter__(self):
        return (key for key, _ in self._pairs)

    def __len__(self):
        return len(self._pairs)

    def items(self):
        return list(self._pairs)


def test_budgets_and_groups_walk_other_mappings_through_items():
    config = typed_config(
        budgets={"flash": Entries([("b", 2), ("a", 0)]), "ram": types.MappingProxyType({"c": -1})},
        groups=Entries([("g", [])]),
    )
    assert pairs(validator._validate_budgets(config)) == [
        ("budgets.flash.b", RATIO), ("budgets.flash.a", RATIO), ("budgets.ram.c", RATIO)]
    assert pairs(validator._validate_groups(config)) == [("groups.g", PATTERN)]


@pytest.mark.parametrize(
    "config, error",
    [
        (typed_config(budgets={"flash": None}), AttributeError),
        (typed_config(budgets={"ram": None}), AttributeError),
        (typed_config(budgets={"flash": {"a": None}}), TypeError),
        (typed_config(budgets={"flash": {"a": "0.5"}}), TypeError),
        (typed_config(budgets={"flash": Entries([("a",)])}), ValueError),
        (typed_config(budgets={"flash": [("a", 0.5)]}), AttributeError),
    ],
)
def test_budgets_errors_pass_through(config, error):
    with pytest.raises(error):
        validator._validate_budgets(config)


def test_groups_and_predicate_errors_pass_through(monkeypatch):
    with pytest.raises(AttributeError):
        validator._validate_groups(typed_config(groups=None))

    def predicate(value):
        raise OSError("lookup failed")

    monkeypatch.setattr(validator, "is_remote_reference", predicate)
    with pytest.raises(OSError, match="lookup failed"):
        validator.validate_config_dict({"inputs": {"elf": "app.elf"}})


class Mutating:
    """A ratio whose comparison changes the dict being walked."""

    def __init__(self, table, change):
        self.table = table
        self.change = change

    def __le__(self, other):
        self.change(self.table)
        return False

    def __gt__(self, other):
        return False


def host_walk(budget):
    for _, ratio in budget.items():
        if ratio <= 0 or ratio > 1:
            pass


@pytest.mark.parametrize(
    "change",
    [
        lambda d: d.setdefault("added", 0.5),  # grows
        lambda d: d.pop("b", None),  # shrinks
        lambda d: (d.pop("a", None), d.setdefault("c", 0.5)),  # same size, keys changed
        lambda d: d.update(b=0.25),  # values only
    ],
)
def test_a_dict_changed_during_the_walk_fails_as_the_hosts_does(change):
    def run(walk):
        table = {}
        table["a"] = Mutating(table, change)
        table["b"] = 0.5
        try:
            walk(table)
        except RuntimeError as err:
            return str(err)
        return None

    expected = run(host_walk)
    actual = run(lambda table: validator._validate_budgets(typed_config(budgets={"flash": table})))
    assert actual == expected


def test_path_pieces_keep_texts_and_format_other_values():
    class Key(str):
        def __format__(self, format_spec):
            return "formatted"

    class Number(int):
        def __format__(self, format_spec):
            return "formatted"

    config = typed_config(groups={Key("net"): [], Number(4): []})
    assert [(i.path, i.message) for i in validator._validate_groups(config)] == [
        ("groups.net", PATTERN), ("groups.formatted", PATTERN)]
