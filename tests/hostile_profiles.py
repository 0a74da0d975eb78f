"""Example budgets of the hostile-input suites.

KORVANE_HYPOTHESIS_PROFILE picks the budget: "ci" (the default: a bounded, derandomized run that
every CI job repeats exactly), "dev" (more examples, random) or "thorough" (thousands of examples
per test, for hunting locally, also under the sanitizer). The tests take the profile's settings as
a decorator, `@settings(settings.get_profile("hostile"))` for hostile arguments and "hostile-valid"
for valid ones (fewer examples: their results are checked in full), so other test directories
keep their own settings.
"""

from __future__ import annotations

import os

from hypothesis import HealthCheck, settings

_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
          HealthCheck.large_base_example]
settings.register_profile("hostile-ci", max_examples=60, deadline=None, derandomize=True, database=None,
                          suppress_health_check=_QUIET, print_blob=True)
settings.register_profile("hostile-dev", max_examples=300, deadline=None, suppress_health_check=_QUIET,
                          print_blob=True)
settings.register_profile("hostile-thorough", max_examples=4000, deadline=None, suppress_health_check=_QUIET,
                          print_blob=True)

PROFILE = os.environ.get("KORVANE_HYPOTHESIS_PROFILE", "ci")
if PROFILE not in ("ci", "dev", "thorough"):
    raise ValueError(f"unknown KORVANE_HYPOTHESIS_PROFILE {PROFILE!r}: use ci, dev or thorough")
_chosen = settings.get_profile(f"hostile-{PROFILE}")
settings.register_profile("hostile", _chosen)
settings.register_profile("hostile-valid", _chosen, max_examples=max(20, _chosen.max_examples // 3))

