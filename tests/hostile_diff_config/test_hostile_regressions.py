"""Hostile inputs that once crashed quellam or the validator, each reduced to its smallest form."""

import gc
import sys
from pathlib import Path

import hostile_toolkit as h
from korvane.config import validator

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "config"))
from validator_support import typed_config  # noqa: E402


class _Lowered(int):
    """A lower-cased region name that is no text, so that its path is formatted; formatting it
    clears every list holding it."""

    def __format__(self, format_spec):
        for holder in gc.get_referrers(self):
            if type(holder) is list:
                holder.clear()
        return f"region{int(self)}"


class _Region(str):
    def lower(self):
        return _Lowered(len(self))


@h.crash_proof
def test_region_paths_survive_a_name_that_clears_the_sorted_names():
    names = [_Region("FLASH"), _Region("SRAM"), _Region("ITCM0")]
    config = typed_config(policies={"cacheable_regions": names, "non_cacheable_regions": list(names)})
    issues = validator._validate_policies(config)
    # Formatting the first name emptied the sorted list, as it would end a loop over that list.
    assert [issue.path for issue in issues] == ["policies.cacheable_regions.region4"]
