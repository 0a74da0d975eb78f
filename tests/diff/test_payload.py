"""_as_list, _as_mapping and _as_number: lenient reading of a diff payload."""

import collections
import decimal
import fractions
import types

import pytest

from korvane.diff import quellam


class ListSub(list):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    def __float__(self):
        return 99.0


class ReversedItems(dict):
    def items(self):
        return reversed(list(super().items()))


class BadItems(dict):
    def __init__(self, items):
        super().__init__(a=1)
        self._items = items

    def items(self):
        return self._items


class BadKey:
    def __hash__(self):
        return 1

    def __str__(self):
        raise RuntimeError("no text")


# ---------------------------------------------------------------------------------------------
# _as_list

@pytest.mark.parametrize("value", [[], [1, {"a": 2}], ListSub([3])], ids=["empty", "rows", "subclass"])
def test_as_list_returns_the_list_itself(value):
    assert quellam._as_list(value) is value
    quellam._as_list(value).append("added")
    assert value[-1] == "added"


@pytest.mark.parametrize("value", [None, (1, 2), {1, 2}, {"a": 1}, "ab", b"ab", 3, range(2), iter([1])])
def test_as_list_of_anything_else_is_a_new_empty_list(value):
    first, second = quellam._as_list(value), quellam._as_list(value)
    assert type(first) is list and first == [] and first is not second


# ---------------------------------------------------------------------------------------------
# _as_mapping

@pytest.mark.parametrize(
    "value, expected",
    [
        ({1: "A", "1": "B"}, [("1", "B")]),
        ({"b": 1, None: 2, 2.5: 3, (1, 2): 4, True: 5}, [("b", 1), ("None", 2), ("2.5", 3), ("(1, 2)", 4),
                                                          ("True", 5)]),
        ({"z": 1, "a": 2}, [("z", 1), ("a", 2)]),
        (collections.OrderedDict([(2, "x"), ("y", 3)]), [("2", "x"), ("y", 3)]),
        (ReversedItems({"first": 1, "second": 2}), [("second", 2), ("first", 1)]),
        (collections.defaultdict(int, {"k": 0}), [("k", 0)]),
        ({}, []),
    ],
    ids=["later-equal-text-wins", "text-forms", "order-kept", "ordered-dict", "subclass-items", "defaultdict",
         "empty"],
)
def test_as_mapping_copies_dicts_with_text_keys(value, expected):
    result = quellam._as_mapping(value)
    assert type(result) is dict and result is not value
    assert list(result.items()) == expected
    assert all(type(key) is str for key in result)


def test_as_mapping_keeps_the_values_and_leaves_the_argument_alone():
    inner = [1]
    value = {"rows": inner, 7: inner}
    result = quellam._as_mapping(value)
    assert result["rows"] is inner and result["7"] is inner
    result["new"] = 1
    assert value == {"rows": inner, 7: inner}


@pytest.mark.parametrize(
    "value",
    [None, [("a", 1)], types.MappingProxyType({"a": 1}), collections.ChainMap({"a": 1}), "a", 0],
    ids=["null", "pairs", "mappingproxy", "chainmap", "text", "zero"],
)
def test_as_mapping_of_anything_else_is_a_new_empty_dict(value):
    result = quellam._as_mapping(value)
    assert type(result) is dict and result == {}


@pytest.mark.parametrize(
    "value, error",
    [
        (BadItems([1]), TypeError),
        (BadItems([("a", 1, 2)]), ValueError),
        (BadItems([("a",)]), ValueError),
        (BadItems(None), TypeError),
        ({BadKey(): 1}, RuntimeError),
    ],
)
def test_as_mapping_errors(value, error):
    with pytest.raises(error):
        quellam._as_mapping(value)


def test_as_mapping_of_a_dict_changed_while_read():
    class Growing:
        def __init__(self, target):
            self.target = target

        def __str__(self):
            self.target["more"] = 1
            return "g"

    value = {}
    value[Growing(value)] = 1
    with pytest.raises(RuntimeError, match="changed size during iteration"):
        quellam._as_mapping(value)


# ---------------------------------------------------------------------------------------------
# _as_number

@pytest.mark.parametrize(
    "value, expected",
    [
        (True, 0.0), (False, 0.0), (5, 5.0), (-3, -3.0), (0, 0.0), (2.5, 2.5), (-0.0, -0.0), (2**53 + 1, 2.0**53),
        (IntSub(7), 7.0), (FloatSub(1.5), 99.0), ("5", 0.0), ("", 0.0), (None, 0.0), ([1], 0.0), ({"a": 1}, 0.0),
        (decimal.Decimal("2.5"), 0.0), (fractions.Fraction(1, 2), 0.0), (1j, 0.0),
    ],
)
def test_as_number(value, expected):
    result = quellam._as_number(value)
    assert type(result) is float
    assert result == expected and str(result) == str(expected)


def test_as_number_returns_a_float_itself():
    value = 1234.5
    assert quellam._as_number(value) is value


def test_as_number_nan_and_infinity_stay():
    assert str(quellam._as_number(float("nan"))) == "nan"
    assert quellam._as_number(float("-inf")) == float("-inf")


@pytest.mark.parametrize("value", [10**400, -(10**400), IntSub(10**400)])
def test_as_number_of_an_int_too_large_for_a_float(value):
    with pytest.raises(OverflowError, match="int too large to convert to float"):
        quellam._as_number(value)
