"""_category_for_ownership: flash, ram or other, from the section's region and then its name."""

import re
from types import SimpleNamespace

import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import budget
from ownership_model import category as plain_category

from korvane.analysis import tessary
from korvane.domain import SectionPlacement


def section(name, region):
    return SectionPlacement(name, 0, 4, execution_region=region)


def category(sec, region_name="ignored"):
    return tessary._category_for_ownership(region_name=region_name, section=sec)


@pytest.mark.parametrize("region, name, expected", [
    # The region decides first: flash before ram, matched anywhere, in any case.
    ("FLASH", ".bss", "flash"),
    ("DTCM", ".text", "ram"),
    ("itcm_ram", ".text", "ram"),
    ("ROM_RAM", ".data", "flash"),
    ("bootrom", ".bss", "flash"),
    ("Sram1", ".vectors", "ram"),
    ("CCMRAM", ".ccmram", "ram"),
    ("rOm", ".x", "flash"),
    ("Ext_Tcm", ".x", "ram"),
    # No region, or one that matches neither pattern: the lower-cased name decides.
    (None, ".text", "flash"),
    ("", ".bss", "ram"),
    (None, ".vectors", "other"),
    ("BACKUP", ".TEXT", "flash"),
    ("BACKUP", ".rodata", "flash"),
    ("BACKUP", ".tdata", "ram"),
    ("BACKUP", ".noinit", "ram"),
    ("BACKUP", ".heap", "ram"),
    ("BACKUP", ".STACK", "ram"),
    ("BACKUP", "RESERVED_DMA", "other"),
    ("BACKUP", " .text ", "flash"),
    # Texts beyond ASCII are searched as the host's case-insensitive search does.
    ("FLAſH", ".x", "flash"),
    ("İTCM", ".x", "ram"),
    ("ſram", ".text", "ram"),
    ("BACKUP", ".ÉTÉ", "other"),
    ("BACKUP", "STAC\u212a", "ram"),
    ("Ω-FLASH", ".bss", "flash"),
])
def test_category_of_a_section(region, name, expected):
    assert category(section(name, region)) == expected


@pytest.mark.parametrize("sec", [None, 0, "", []])
def test_no_section_is_other_whatever_the_region(sec):
    assert category(sec, region_name="FLASH") == "other"


def test_region_name_argument_does_not_decide():
    sec = section(".data", "BACKUP")
    assert {category(sec, region_name=r) for r in ("FLASH", "RAM", None, 3)} == {"ram"}


@pytest.mark.parametrize("sec, error", [
    (section(7, "FLASH"), AttributeError),  # the name is lower-cased before any region test
    (section(".text", 5), TypeError),  # a truthy region that is not text fails the host's search
    (SimpleNamespace(name=".text"), AttributeError),
])
def test_broken_sections_raise_the_hosts_error(sec, error):
    with pytest.raises(error):
        category(sec)


def test_the_modules_re_is_looked_up_at_each_call(monkeypatch):
    calls = []

    def search(pattern, text, flags):
        calls.append((pattern, text, flags))
        return None

    monkeypatch.setattr(tessary, "re", SimpleNamespace(search=search, IGNORECASE=re.IGNORECASE))
    assert category(section(".data", "FLASH")) == "ram"  # the name decides
    assert calls == [("flash|rom", "FLASH", re.IGNORECASE), ("ram|sram|dtcm|itcm|tcm", "FLASH", re.IGNORECASE)]

    calls.clear()
    monkeypatch.setattr(tessary, "re", SimpleNamespace(search=lambda p, t, f: "match", IGNORECASE=0))
    assert category(section(".data", "anything")) == "flash"
    monkeypatch.undo()
    assert category(section(".data", "anything")) == "ram"


def test_a_replaced_search_of_the_host_module_is_used(monkeypatch):
    monkeypatch.setattr(tessary.re, "search", lambda p, t, f=0: None)
    assert category(section(".bss", "FLASH")) == "ram"


def test_a_replaced_flag_is_passed_on(monkeypatch):
    monkeypatch.setattr(tessary, "re", SimpleNamespace(search=re.search, IGNORECASE=0))
    # Without the flag the search is case-sensitive.
    assert category(section(".bss", "FLASH")) == "ram"
    assert category(section(".bss", "flash")) == "flash"


letters = st.text(alphabet="flashromtcdibnoiekFLASHROMTCDIBNOIEK_. \u017f\u0130\u212a\u0131\xe9", max_size=10)


@budget("tiny")
@given(st.one_of(st.none(), letters), letters)
def test_matches_the_hosts_search(region, name):
    sec = section(name, region)
    assert category(sec) == plain_category(None, sec)
