import sys
from pathlib import Path

# The sample firmware build is shared by the example, the tests and the benchmarks.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

import hypothesis_profiles  # noqa: E402,F401  (loads the profile every property test runs under)


def pytest_collection_modifyitems(config, items):
    # The browser driver leaves threads behind, and the crash-isolation tests fork: forking a
    # process with threads may deadlock the child, so the browser tests run last.
    items.sort(key=lambda item: item.get_closest_marker("browser") is not None)
