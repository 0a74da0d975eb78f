"""Exact comparison of a native result with the value a plain-Python model gives."""

import math


def assert_same(actual, expected, path="$", *, prepare=None):
    """The same type at every node, mapping keys of the same types in the same order, floats equal
    in value and sign (NaN equal to NaN), texts and numbers equal, and any other object the very
    same object. `prepare`, when given, maps each node of both sides first (to make records of
    either side comparable)."""
    if prepare is not None:
        actual, expected = prepare(actual), prepare(expected)
    assert type(actual) is type(expected), f"{path}: {type(actual).__name__} != {type(expected).__name__}"
    if isinstance(expected, dict):
        assert list(actual) == list(expected), f"{path}: keys {list(actual)} != {list(expected)}"
        assert [type(k) for k in actual] == [type(k) for k in expected], f"{path}: key types differ"
        for key in expected:
            assert_same(actual[key], expected[key], f"{path}[{key!r}]", prepare=prepare)
    elif isinstance(expected, (list, tuple)):
        assert len(actual) == len(expected), f"{path}: length {len(actual)} != {len(expected)}"
        for index, (a, b) in enumerate(zip(actual, expected)):
            assert_same(a, b, f"{path}[{index}]", prepare=prepare)
    elif isinstance(expected, float):
        assert (math.isnan(actual) and math.isnan(expected)) or (
            actual == expected and math.copysign(1, actual) == math.copysign(1, expected)), \
            f"{path}: {actual!r} != {expected!r}"
    elif isinstance(expected, str):
        if actual != expected:
            at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b), min(len(actual), len(expected)))
            raise AssertionError(f"{path}: texts differ at {at}: native {actual[max(0, at - 60):at + 60]!r} "
                                 f"model {expected[max(0, at - 60):at + 60]!r}")
    elif isinstance(expected, (int, bytes)) or expected is None:
        assert actual == expected, f"{path}: {actual!r} != {expected!r}"
    else:
        assert actual is expected, f"{path}: {actual!r} is not {expected!r}"
