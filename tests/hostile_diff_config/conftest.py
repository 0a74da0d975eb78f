"""Hypothesis profiles of the hostile-input suite, chosen by KORVANE_HYPOTHESIS_PROFILE:
"ci" (the default: a bounded, reproducible run) or "thorough" (random and long, for hunting)."""

import os

from hypothesis import HealthCheck, settings

_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
          HealthCheck.large_base_example]

settings.register_profile("ci", max_examples=60, deadline=None, derandomize=True, database=None,
                          suppress_health_check=_QUIET, print_blob=False)
settings.register_profile("thorough", max_examples=3000, deadline=None, database=None,
                          suppress_health_check=_QUIET, print_blob=True)
settings.load_profile(os.environ.get("KORVANE_HYPOTHESIS_PROFILE", "ci"))
