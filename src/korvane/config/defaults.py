"""Default configuration values."""

from __future__ import annotations

from typing import Union

ConfigValue = Union[str, int, float, bool, None, list, dict]
