"""Every private function of the three modules keeps no reference to its arguments and no memory,
called on realistic arguments and with each argument in turn replaced by a value whose every
operation raises (the paths hostile input takes)."""

import pytest

from safety_support import EXPLODING, Boom, check_stable, record_values, tree_values
from sample_calls import quellam_cases, tessary_cases, validator_cases

HOST_ERRORS = (Boom, TypeError, ValueError, AttributeError, KeyError, OverflowError)

CASES = [*tessary_cases(), *quellam_cases(), *validator_cases()]


def case_id(case):
    function = case[0]
    return getattr(function, "__qualname__", None) or function.__name__


def watched_arguments(args, kwargs):
    values = [*args, *kwargs.values()]
    out = list(values)
    for value in values:
        if isinstance(value, (list, tuple)):
            out += record_values(value[:30])
        elif isinstance(value, (dict, set)):
            out += tree_values(value, 200)
        else:
            out += record_values([value])
    return out


def with_exploding(args, kwargs, i):
    """The arguments with the i-th one (positional first, counting around) replaced."""
    names = list(kwargs)
    i %= len(args) + len(names) + 1
    if i < len(args):
        return (*args[:i], EXPLODING, *args[i + 1:]), kwargs
    if i < len(args) + len(names):
        return args, {**kwargs, names[i - len(args)]: EXPLODING}
    return args, kwargs


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_private_function(case):
    function, args, kwargs = case

    def step(i):
        call_args, call_kwargs = with_exploding(args, kwargs, i)
        try:
            function(*call_args, **call_kwargs)
        except HOST_ERRORS:
            pass

    check_stable(step, watched_arguments(args, kwargs), calls=120, warmup=15)
