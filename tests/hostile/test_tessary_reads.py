"""Every read that korvane.analysis.tessary makes of its arguments and of its token tables may
fail: realistic calls of every function, with one collection at a time replaced by one whose walk
raises (at its start, midway or at its last item) or whose every read raises, and one text or
number at a time by an equal value whose hash raises. Each call ends with the very error raised,
never with a result, another error or a crash, and leaves its arguments as they were."""

import pytest

from hostile_toolkit import crash_proof, run_checked, spoiled, spoilers
from korvane.analysis import tessary
from sample_calls import public_cases, tessary_cases

CASES = [case for case in public_cases() if case[0].__module__ == tessary.__name__] + tessary_cases()
TOKEN_TABLES = sorted(name for name in vars(tessary) if name.endswith("_TOKENS"))


def case_id(case):
    return getattr(case[0], "__qualname__", None) or case[0].__name__


def problems_of(fn, calls, rebinds=()):
    found = []
    for description, args, kwargs in calls:
        _, problems = run_checked(fn, args, kwargs, rebinds=rebinds, keep=False)
        found += [f"{description}: {problem}" for problem in problems]
    return found


@pytest.mark.parametrize("case", CASES, ids=case_id)
@crash_proof
def test_every_read_of_the_arguments_may_fail(case):
    fn, args, kwargs = case
    found = problems_of(fn, spoiled(args, kwargs))
    assert not found, "\n".join(found[:8])


@pytest.mark.parametrize("case", CASES, ids=case_id)
@crash_proof
def test_every_read_of_a_token_table_may_fail(case):
    fn, args, kwargs = case
    found = []
    for name in TOKEN_TABLES:
        for description, stand_in in spoilers(getattr(tessary, name)):
            found += problems_of(fn, [(f"{name}: {description}", args, kwargs)], rebinds=((tessary, name, stand_in),))
    assert not found, "\n".join(found[:8])
