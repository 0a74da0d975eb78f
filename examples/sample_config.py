"""A realistic, valid configuration mapping for the tests and the benchmarks.

`sample_config()` fills every section: inputs and reports with local paths, flash and RAM budgets,
every policy limit, partition limits, OTA settings, region rules, suppressed categories, component
groups and telemetry. Each call returns a new mapping.
"""

from __future__ import annotations

from typing import Any


def sample_config(groups: int = 50, partitions: int = 50) -> dict[str, Any]:
    return {
        "project": {"name": "sensor-node"},
        "inputs": {
            "elf": "build/sensor-node.elf",
            "map": "build/sensor-node.map",
            "linker": "boards/stm32f4/flash.ld",
        },
        "reports": {
            "html": "reports/memory.html",
            "json": "reports/memory.json",
            "csv": "reports/memory.csv",
        },
        "budgets": {
            "flash": {"app": 0.6, "bootloader": 0.1, "total": 0.9},
            "ram": {"heap": 0.25, "stacks": 0.2, "total": 1},
        },
        "policies": {
            "warn_on_large_bss_symbol_kb": 8,
            "warn_on_near_capacity_ratio": 0.9,
            "max_ram_growth_bytes": 2048,
            "max_flash_growth_bytes": 16384,
            "ota_slot_a_max_bytes": 458752,
            "ota_slot_b_max_bytes": 458752,
            "ota_warn_ratio": 0.95,
            "partition_max_bytes": {f"part_{i:02d}": 4096 * (i + 1) for i in range(partitions)},
            "ota_source_regions": ["FLASH", "FLASH_B"],
            "cacheable_regions": ["FLASH", "SRAM1", "SRAM2"],
            "non_cacheable_regions": ["DTCM", "BKPSRAM"],
            "forbidden_component_regions": {"net": ["CCMRAM"], "crypto": ["BKPSRAM", "DTCM"]},
            "suppress_categories": ["padding", "stack_heap"],
        },
        "groups": {f"component_{i:02d}": [f"lib{i:02d}/*.o", f"src/c{i:02d}/**"] for i in range(groups)},
        "telemetry": {"enabled": True, "endpoint": "telemetry.local:4317"},
    }
