"""Every function of korvane.analysis.tessary, private ones included, fed hostile arguments (and
hostile replacements of the module attributes it reads): it returns or raises an ordinary error,
never crashes, and leaves its arguments and the module as they were."""

import inspect

import pytest
from hypothesis import given
from hypothesis import strategies as st

from forked import in_child
from hostile_toolkit import checked_call, poisoned
from hypothesis_profiles import budget
from korvane.analysis import tessary
from tessary_inputs import SHAPES, call_strategies, interval_size, rebinds

ODD_CALLS = call_strategies(odd=True)
VALID_CALLS = call_strategies(odd=False)
FUNCTIONS = sorted(ODD_CALLS)


def run_call(name, args, kwargs, *, replaced=(), budget=0, check=None):
    """Calls tessary's `name` in a child process with the module attributes `replaced`, and returns
    a description of what went wrong, or None."""

    def task():
        fn = interval_size if name == "_Interval" else getattr(tessary, name)
        for attribute, value in replaced:
            setattr(tessary, attribute, value)
        # Kept as pairs: a trap that clears every list, dict and set holding a value it hooks
        # (a module attribute replaced) must not clear this record of the module too.
        kept = tuple(vars(tessary).items())
        problem = checked_call(fn, tuple(args), kwargs, budget=budget, check_result=check)
        before, after = dict(kept), dict(vars(tessary))
        moved = sorted(k for k in before.keys() | after.keys() if before.get(k) is not after.get(k))
        if moved:
            problem = "; ".join(filter(None, [problem, f"the call changed the module attributes {moved}"]))
        return problem

    return in_child(task)


def test_every_function_of_the_module_is_covered():
    functions = {name for name, value in vars(tessary).items()
                 if inspect.isbuiltin(value) and value.__module__ == tessary.__name__}
    assert set(FUNCTIONS) == functions | {"_Interval"}
    assert set(SHAPES) == set(FUNCTIONS)


@pytest.mark.parametrize("name", FUNCTIONS)
@budget("hostile")
@given(data=st.data())
def test_hostile_arguments_end_in_a_result_or_an_ordinary_error(name, data):
    args, kwargs = data.draw(poisoned(ODD_CALLS[name]), label="arguments")
    replaced = data.draw(rebinds(), label="module attributes replaced")
    budget = data.draw(st.integers(0, 6), label="changes the traps may make")
    problem = run_call(name, args, kwargs, replaced=replaced, budget=budget)
    assert problem is None, problem


@pytest.mark.parametrize("name", FUNCTIONS)
@budget("hostile-valid")
@given(data=st.data())
def test_valid_arguments_give_the_documented_shape(name, data):
    args, kwargs = data.draw(VALID_CALLS[name], label="arguments")
    problem = run_call(name, args, kwargs, check=SHAPES[name])
    assert problem is None, problem
