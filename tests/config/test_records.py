"""ValidationIssue and ConfigValidationError."""

import copy
import dataclasses
import pickle

import pytest

from korvane.config import validator
from korvane.config.validator import ConfigValidationError, ValidationIssue


class Shown:
    """A value whose formatted text differs from its str()."""

    def __str__(self):
        return "str"

    def __format__(self, format_spec):
        return f"formatted[{format_spec}]"


@dataclasses.dataclass(frozen=True, slots=True)
class Twin:
    path: "str"
    message: "str"


def test_issue_is_a_frozen_slotted_dataclass_of_the_module():
    assert dataclasses.is_dataclass(ValidationIssue)
    assert [f.name for f in dataclasses.fields(ValidationIssue)] == ["path", "message"]
    assert ValidationIssue.__annotations__ == {"path": "str", "message": "str"}
    assert ValidationIssue.__slots__ == ("path", "message")
    assert ValidationIssue.__bases__ == (object,)
    assert ValidationIssue.__module__ == "korvane.config.validator"
    assert ValidationIssue.__qualname__ == "ValidationIssue"
    assert ValidationIssue.__dataclass_params__.frozen

    issue = ValidationIssue("inputs", "expected table")
    assert not hasattr(issue, "__dict__")
    assert repr(issue) == "ValidationIssue(path='inputs', message='expected table')"
    with pytest.raises(dataclasses.FrozenInstanceError):
        issue.path = "x"
    with pytest.raises(dataclasses.FrozenInstanceError):
        del issue.message
    # Any other attribute fails exactly as for a frozen slotted dataclass written in Python.
    outcomes = []
    for target in (issue, Twin("inputs", "expected table")):
        with pytest.raises(Exception) as err:
            target.other = 1
        outcomes.append((type(err.value), str(err.value)))
    assert outcomes[0] == outcomes[1]
    assert (issue.path, issue.message) == ("inputs", "expected table")


def test_issue_construction_equality_and_hashing():
    by_position = ValidationIssue("a.b", "bad")
    by_keyword = ValidationIssue(message="bad", path="a.b")
    assert by_position == by_keyword
    assert hash(by_position) == hash(by_keyword)
    assert len({by_position, by_keyword, ValidationIssue("a.b", "other")}) == 2
    assert by_position != ValidationIssue("a.c", "bad")
    assert by_position != ("a.b", "bad")
    # Annotations are not enforced.
    assert ValidationIssue(3, None).path == 3
    with pytest.raises(TypeError):
        ValidationIssue("only path")
    with pytest.raises(TypeError):
        ValidationIssue("a", "b", "c")


def test_issue_survives_copy_and_pickle():
    issue = ValidationIssue("groups.net", "at least one pattern is required")
    assert copy.deepcopy(issue) == issue
    restored = pickle.loads(pickle.dumps(issue))
    assert restored == issue and type(restored) is ValidationIssue


@pytest.mark.parametrize(
    "path, message, rendered",
    [
        ("inputs", "expected table", "inputs: expected table"),
        (3, "expected table", "3: expected table"),
        (1.5, None, "1.5: None"),
        ("", "", ": "),
        (Shown(), Shown(), "formatted[]: formatted[]"),
    ],
)
def test_render_formats_path_and_message(path, message, rendered):
    assert ValidationIssue(path, message).render() == rendered
    assert ValidationIssue.render(ValidationIssue(path, message)) == rendered


def test_render_passes_the_formatting_error_through():
    class Broken:
        def __format__(self, format_spec):
            raise LookupError("no text")

    with pytest.raises(LookupError, match="no text"):
        ValidationIssue("ok", Broken()).render()


def test_error_is_a_value_error_of_the_module():
    assert ConfigValidationError.__bases__ == (ValueError,)
    assert ConfigValidationError.__module__ == "korvane.config.validator"
    assert ConfigValidationError.__qualname__ == "ConfigValidationError"


@pytest.mark.parametrize(
    "given, message",
    [
        ([], "invalid configuration"),
        ((), "invalid configuration"),
        ([ValidationIssue("inputs", "expected table")], "inputs: expected table"),
        (
            [ValidationIssue("budgets.ram.c", "value must be within (0, 1]"), ValidationIssue(7, "x")],
            "budgets.ram.c: value must be within (0, 1]; 7: x",
        ),
    ],
)
def test_error_message_and_issues(given, message):
    error = ConfigValidationError(given)
    assert str(error) == message
    assert error.args == (message,)
    assert type(error.issues) is tuple
    assert error.issues == tuple(given)
    assert isinstance(error, ValueError)


def test_error_keeps_a_given_tuple_and_copies_anything_else():
    issues = (ValidationIssue("a", "b"),)
    assert ConfigValidationError(issues).issues is issues

    class IssueTuple(tuple):
        pass

    subclassed = IssueTuple(issues)
    assert ConfigValidationError(subclassed).issues is subclassed
    listed = [ValidationIssue("a", "b")]
    error = ConfigValidationError(issues=listed)
    listed.append(ValidationIssue("c", "d"))
    assert error.issues == (ValidationIssue("a", "b"),)


def test_error_renders_each_item_through_its_own_render():
    class Item:
        def __init__(self, text):
            self.text = text

        def render(self):
            return self.text

    assert str(ConfigValidationError([Item("one"), Item("two")])) == "one; two"


@pytest.mark.parametrize(
    "given, error",
    [
        (None, TypeError),  # not iterable
        ([object()], AttributeError),  # no render()
    ],
)
def test_error_with_unusable_issues_raises_the_hosts_error(given, error):
    with pytest.raises(error):
        ConfigValidationError(given)


def test_error_refuses_wrong_arguments():
    with pytest.raises(TypeError):
        ConfigValidationError()
    with pytest.raises(TypeError):
        ConfigValidationError([], [])


def test_error_subclass_and_rebound_name_still_initialise():
    class Narrower(ConfigValidationError):
        pass

    error = Narrower([ValidationIssue("a", "b")])
    assert str(error) == "a: b" and error.issues == (ValidationIssue("a", "b"),)
    # The base initialiser is found from the class the method belongs to, not from the module name.
    original = validator.ConfigValidationError
    try:
        validator.ConfigValidationError = None
        assert str(original([])) == "invalid configuration"
    finally:
        validator.ConfigValidationError = original
