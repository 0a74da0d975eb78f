"""Lists the modules fill while the caller's code runs are never seen with empty slots: code run
from an attribute read may walk every list the collector knows of."""

import subprocess
import sys
import textwrap

SECTIONS_READ_WHILE_SUMMING = textwrap.dedent("""
    import gc
    from korvane.analysis import tessary
    from korvane.domain import MemoryCategory, MemoryRegion, SectionPlacement

    class Section(SectionPlacement):
        @property
        def size(self):
            for obj in gc.get_objects():
                if type(obj) is list:
                    for item in obj:
                        pass
            return 16

        @size.setter
        def size(self, value):
            pass

    region = MemoryRegion("RAM", 0, 4095, 4096, MemoryCategory.RAM)
    sections = [Section(".data", 0, 16, execution_region="RAM"), Section(".bss", 64, 16, execution_region="RAM")]
    layout = tessary._build_region_layout(
        region=region, sections=sections, section_symbols={}, issues_by_entity={}, section_baseline_deltas={},
        stack_heap_hints={}, usage=None, padding_bytes=0)
    assert layout["used_bytes"] == 32, layout["used_bytes"]
""")


def test_section_sizes_summed_without_usage():
    # In a child process, so that a crash fails this test rather than ending the run.
    run = subprocess.run([sys.executable, "-c", SECTIONS_READ_WHILE_SUMMING], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-2000:]
