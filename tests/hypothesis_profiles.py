"""The example budgets of every property test of the suite, and the profiles that scale them.

KORVANE_HYPOTHESIS_PROFILE picks the profile:

- "ci" (the default): derandomized and without an example database, so that every run, in CI or
  on a desk, draws the same examples and a failure repeats exactly;
- "dev": five times the examples, random, with the local example database;
- "thorough": thousands of examples per test, random, for hunting locally (also under the
  sanitizer).

tests/conftest.py imports this module, which loads the chosen profile as the default of every
`settings`, so even a test that names no budget runs derandomized in CI. A test names its budget
instead of a number of examples: `@budget("small")`. The hostile suites' tests may also take
`settings(settings.get_profile("hostile"))` (and "hostile-valid"), which stay registered.
No timing enters a run: deadlines are off and the health check on slow data generation is
suppressed (it times the generation, which differs from run to run and between builds).
"""

from __future__ import annotations

import os

from hypothesis import HealthCheck, settings

PROFILES = ("ci", "dev", "thorough")
PROFILE = os.environ.get("KORVANE_HYPOTHESIS_PROFILE", "ci")
if PROFILE not in PROFILES:
    raise ValueError(f"unknown KORVANE_HYPOTHESIS_PROFILE {PROFILE!r}: use ci, dev or thorough")

# Examples per test under each profile (ci, dev, thorough).
BUDGETS = {
    "tiny": (500, 2500, 20000),     # one small function on inputs of a few characters
    "small": (300, 1500, 10000),    # one function against its plain-Python model on small inputs
    "medium": (200, 1000, 8000),    # rankings of lists of up to a few dozen records
    "model": (150, 750, 5000),      # a whole call or module against its plain-Python model
    "hostile": (60, 300, 4000),     # hostile arguments, every call in a forked child
    "survey": (60, 300, 1000),      # a pass that collects what the generated inputs cover
    "hostile-valid": (20, 100, 1333),  # valid arguments through the hostile harness, checked in full
}

_SLOW_GENERATION = [HealthCheck.too_slow]
# Generated hostile arguments are large and often rejected: their health checks say nothing.
_HOSTILE_CHECKS_OFF = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
                       HealthCheck.large_base_example]

settings.register_profile("ci", deadline=None, derandomize=True, database=None, print_blob=True,
                          suppress_health_check=_SLOW_GENERATION)
settings.register_profile("dev", deadline=None, print_blob=True, suppress_health_check=_SLOW_GENERATION)
settings.register_profile("thorough", deadline=None, print_blob=True, suppress_health_check=_SLOW_GENERATION)
settings.load_profile(PROFILE)


def examples(name: str) -> int:
    """The number of examples of budget `name` under the chosen profile."""
    return BUDGETS[name][PROFILES.index(PROFILE)]


def budget(name: str, **overrides) -> settings:
    """The settings of budget `name` under the chosen profile, as a decorator or a parent."""
    options = {"max_examples": examples(name)}
    if name.startswith("hostile"):
        options["suppress_health_check"] = _HOSTILE_CHECKS_OFF
    options.update(overrides)
    return settings(settings.get_profile(PROFILE), **options)


for _name in ("hostile", "hostile-valid"):
    settings.register_profile(_name, budget(_name))
