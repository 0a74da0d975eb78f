"""Checks the wheel that `pip wheel .` makes, as a user gets it (scripts/test.sh runs it before the
suite): installed into a fresh virtual environment of its own, the three modules import from there
and answer a call each, and they are built for installing: no debug information, no symbol table,
and 3 MB at most for the three together.

    .venv/bin/python scripts/check_wheel.py WHEEL
"""

from __future__ import annotations

import struct
import subprocess
import sys
import tempfile
from pathlib import Path

MAX_TOTAL_BYTES = 3_000_000

# Run by the fresh environment's interpreter, in isolated mode and outside the checkout, so that
# only the installed wheel can be imported.
SMOKE = """
import sys
from pathlib import Path

from korvane.analysis import tessary
from korvane.analysis.padding_waste import PaddingWasteResult
from korvane.config import validator
from korvane.diff import quellam
from korvane.domain import MemoryRegion, SectionPlacement, SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel

prefix = Path(sys.prefix).resolve()
for module in (tessary, quellam, validator):
    assert prefix in Path(module.__file__).resolve().parents, module.__file__

model = NormalizedBuildModel(
    symbols=[SymbolEntry("main", 64, 0x100, ".text")],
    sections=[SectionPlacement(".text", 0x100, 256, execution_region="FLASH")],
    memory_regions=[MemoryRegion("FLASH", 0, 0xFFFF, 0x10000)])
contract = tessary.build_visualization_contract(
    model, region_usage={}, padding_waste=PaddingWasteResult(), components=[], issues=[], regressions={})
assert contract["schema_version"] == "viz-1.0.0", contract
assert [r["id"] for r in contract["regions"]] == ["FLASH"], contract["regions"]

assert quellam.rank_top_regressions([]) == []
assert quellam.render_diff_console_summary({}).startswith("Korvane Diff Summary"), "console summary"

issues = validator.validate_config_dict({})
assert [issue.path for issue in issues] == ["inputs"], issues
"""


def section_names(path: Path) -> set[str]:
    """The section names of a 64-bit little-endian ELF file."""
    data = path.read_bytes()
    if data[:6] != b"\x7fELF\x02\x01":
        raise ValueError(f"{path}: not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i: int) -> tuple[int, int]:
        name, offset = struct.unpack_from("<I20xQ", data, shoff + i * shentsize)
        return name, offset

    strings = header(shstrndx)[1]
    names = set()
    for i in range(shnum):
        start = strings + header(i)[0]
        names.add(data[start:data.index(b"\0", start)].decode())
    return names


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    wheel = Path(sys.argv[1]).resolve()
    problems = []
    with tempfile.TemporaryDirectory(prefix="korvane-wheel-") as tmp:
        venv = Path(tmp) / "venv"
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
        python = venv / "bin" / "python"
        subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "-q",
                        "--disable-pip-version-check", "--no-index", "--no-deps", wheel], check=True)
        smoke = subprocess.run([python, "-I", "-c", SMOKE], cwd=tmp, capture_output=True, text=True)
        if smoke.returncode != 0:
            problems.append(f"the installed wheel does not work:\n{smoke.stderr}")
        libraries = sorted(venv.glob("lib/python*/site-packages/korvane/*/*.so"))
        if len(libraries) != 3:
            problems.append(f"the wheel installs {len(libraries)} extension modules, not 3")
        total = 0
        for library in libraries:
            size = library.stat().st_size
            total += size
            print(f"check_wheel: {library.name}: {size:,} bytes")
            left = sorted(section_names(library) & {".symtab", ".debug_info", ".debug_line"})
            if left:
                problems.append(f"{library.name} is not stripped: it has {', '.join(left)}")
        if total > MAX_TOTAL_BYTES:
            problems.append(f"the extension modules take {total:,} bytes, more than {MAX_TOTAL_BYTES:,}")
    for problem in problems:
        print(f"check_wheel: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
