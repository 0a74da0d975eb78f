import sys
from pathlib import Path

# The sample firmware build is shared by the example, the tests and the benchmarks.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
