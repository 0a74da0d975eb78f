"""Every read that quellam and the configuration validator make of their arguments may fail:
realistic calls of every function, with one collection at a time replaced by one whose walk raises
(at its start, midway or at its last item) or whose every read raises, and one text or number at
a time by an equal value whose hash raises. Each call ends with the very error raised, never with
a result, another error or a crash, and leaves its arguments as they were."""

import pytest

from hostile_toolkit import crash_proof, run_checked, spoiled
from korvane.analysis import tessary
from sample_calls import public_cases, quellam_cases, validator_cases

CASES = [case for case in public_cases() if case[0].__module__ != tessary.__name__] + quellam_cases() + \
    validator_cases()


def case_id(case):
    return getattr(case[0], "__qualname__", None) or case[0].__name__


@pytest.mark.parametrize("case", CASES, ids=case_id)
@crash_proof
def test_every_read_of_the_arguments_may_fail(case):
    fn, args, kwargs = case
    found = []
    for description, call_args, call_kwargs in spoiled(args, kwargs):
        _, problems = run_checked(fn, call_args, call_kwargs, keep=False)
        found += [f"{description}: {problem}" for problem in problems]
    assert not found, "\n".join(found[:8])
