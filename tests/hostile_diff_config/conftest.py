import hostile_profiles  # noqa: F401  (registers the example budgets the suite's tests name)
