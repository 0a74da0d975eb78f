"""The budgets of the hostile-input suites live in hypothesis_profiles with every other budget;
this name stays importable for the tests that import it."""

from hypothesis_profiles import BUDGETS, PROFILE, budget, examples  # noqa: F401
