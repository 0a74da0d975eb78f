"""_build_sankey_view: flows, the section fallback, link and node order, caps and truncation."""

import pytest

from korvane.analysis import tessary
from korvane.domain import SectionPlacement, SymbolEntry
from korvane.toolchains.base import NormalizedBuildModel
from relations_model import section_maps

ZERO_STATS = {"inputs_count": 0, "outputs_count": 0, "regions_count": 0, "links_count": 0,
              "rendered_nodes_count": 0, "rendered_links_count": 0}


def sym(size, section=".text", name="f"):
    return SymbolEntry(name=name, size=size, section_name=section)


def sankey(symbols=(), sections=(), section_to_region=None):
    section_map, derived = section_maps(sections)
    return tessary._build_sankey_view(model=NormalizedBuildModel(symbols=list(symbols), sections=list(sections)),
                                      section_map=section_map,
                                      section_to_region=derived if section_to_region is None else section_to_region)


def node(prefix, name, kind, value):
    return {"id": prefix + name, "name": prefix + name, "display_name": name, "kind": kind, "value_bytes": value}


def link(source, target, value, kind):
    return {"source": source, "target": target, "value": value, "value_bytes": value, "value_kib": value / 1024,
            "kind": kind}


def ids(view):
    return [n["id"] for n in view["nodes"]]


def test_empty_model():
    view = sankey()
    assert view == {"nodes": [], "links": [], "source_basis": "sections", "truncated": False, "stats": ZERO_STATS}
    assert list(view) == ["nodes", "links", "source_basis", "truncated", "stats"]


def test_one_symbol_gives_three_nodes_and_two_links():
    view = sankey([sym(100)], [SectionPlacement(".text", 0, 4, execution_region="FLASH")])
    assert view["nodes"] == [node("input::", ".text", "input_section", 100),
                             node("output::", ".text", "output_section", 100),
                             node("region::", "FLASH", "memory_region", 100)]
    assert view["links"] == [link("output::.text", "region::FLASH", 100, "output_to_region"),
                             link("input::.text", "output::.text", 100, "input_to_output")]
    assert view["links"][0]["value_kib"] == 0.09765625
    assert list(view["links"][0]) == ["source", "target", "value", "value_bytes", "value_kib", "kind"]
    assert list(view["nodes"][0]) == ["id", "name", "display_name", "kind", "value_bytes"]
    assert view["source_basis"] == "symbols" and view["truncated"] is False
    assert view["stats"] == {"inputs_count": 1, "outputs_count": 1, "regions_count": 1, "links_count": 2,
                             "rendered_nodes_count": 3, "rendered_links_count": 2}


@pytest.mark.parametrize(
    "section_name, section_to_region, region",
    [
        (".text", {".text": "FLASH"}, "FLASH"),
        ("  .text  ", {".text": " FLASH "}, "FLASH"),
        ("\x1c.text\u00a0", {".text": "\tFLASH\x0b"}, "FLASH"),
        (".text", {}, "UNASSIGNED_REGION"),
        (".text", {".text": "   "}, "UNASSIGNED_REGION"),
        # The lookup uses the stripped name, so a key with blanks around it is not found.
        (".text", {" .text": "FLASH"}, "UNASSIGNED_REGION"),
    ],
)
def test_symbol_region(section_name, section_to_region, region):
    view = sankey([sym(8, section_name)], section_to_region=section_to_region)
    assert ids(view) == ["input::.text", "output::.text", "region::" + region]


@pytest.mark.parametrize(
    "symbols",
    [
        [sym(0), sym(-5)],
        [sym(10, None), sym(10, ""), sym(10, "   ")],
    ],
)
def test_symbols_without_bytes_or_section_fall_back_to_sections(symbols):
    sections = [SectionPlacement(".data", 0x20, 16, execution_region="RAM", load_region="FLASH")]
    view = sankey(symbols, sections)
    assert view["source_basis"] == "sections"
    assert ids(view) == ["input::FLASH", "output::.data", "region::RAM"]


def test_one_contributing_symbol_ignores_the_sections():
    class NoValues(dict):
        def values(self):
            raise AssertionError("sections read")

    view = tessary._build_sankey_view(model=NormalizedBuildModel(symbols=[sym(0), sym(3, ".a")]),
                                      section_map=NoValues(), section_to_region={})
    assert view["source_basis"] == "symbols"
    assert ids(view) == ["input::.a", "output::.a", "region::UNASSIGNED_REGION"]


@pytest.mark.parametrize(
    "placement, input_id, output_id, region_id",
    [
        (SectionPlacement(".data", 0, 8, load_region="", execution_region="RAM"),
         "input::.data", "output::.data", "region::RAM"),
        (SectionPlacement(".data", 0, 8, load_region=" FLASH ", execution_region=" RAM "),
         "input::FLASH", "output::.data", "region::RAM"),
        (SectionPlacement("", 0, 8), "input::unknown-input-section", "output::unnamed-output-section",
         "region::UNASSIGNED_REGION"),
        (SectionPlacement("  ", 0, 8, load_region="   "), "input::", "output::unnamed-output-section",
         "region::UNASSIGNED_REGION"),
        (SectionPlacement(".x", 0, 8.9, execution_region="  "), "input::.x", "output::.x",
         "region::UNASSIGNED_REGION"),
    ],
)
def test_section_pass_names(placement, input_id, output_id, region_id):
    view = sankey(sections=[placement])
    assert ids(view) == [input_id, output_id, region_id]
    assert {n["value_bytes"] for n in view["nodes"]} == {8}


def test_section_pass_ignores_the_region_map_and_skips_empty_sections():
    sections = [SectionPlacement(".b", 0, 4, execution_region=None), SectionPlacement(".a", 0, 0, execution_region="R"),
                SectionPlacement(".c", 0, -4, execution_region="R")]
    view = sankey(sections=sections, section_to_region={".b": "FLASH"})
    assert ids(view) == ["input::.b", "output::.b", "region::UNASSIGNED_REGION"]
    assert view["stats"]["inputs_count"] == 1


def test_order_of_nodes_and_links():
    symbols = [sym(300, ".big"), sym(100, ".small"), sym(100, ".other"), sym(50, ".ram")]
    view = sankey(symbols, section_to_region={".big": "FLASH", ".small": "FLASH", ".other": "FLASH", ".ram": "RAM"})
    # Within a kind the smallest value first, equal values by display name.
    assert ids(view) == ["input::.ram", "input::.other", "input::.small", "input::.big",
                         "output::.ram", "output::.other", "output::.small", "output::.big",
                         "region::RAM", "region::FLASH"]
    assert view["nodes"][-1]["value_bytes"] == 500
    # Links by value, then source, then target, all descending.
    assert [(l["source"], l["target"]) for l in view["links"]] == [
        ("output::.big", "region::FLASH"), ("input::.big", "output::.big"),
        ("output::.small", "region::FLASH"), ("output::.other", "region::FLASH"),
        ("input::.small", "output::.small"), ("input::.other", "output::.other"),
        ("output::.ram", "region::RAM"), ("input::.ram", "output::.ram")]


def test_values_keep_the_hosts_integers():
    symbols = [sym(2**70), sym(2**70), sym(7.9, ".f"), sym("12", ".s"), sym(True, ".b")]
    view = sankey(symbols, section_to_region={".text": "R", ".f": "R", ".s": "R", ".b": "R"})
    by_id = {n["id"]: n["value_bytes"] for n in view["nodes"]}
    assert by_id["input::.text"] == 2**71 and by_id["input::.f"] == 7 and by_id["input::.s"] == 12
    assert by_id["region::R"] == 2**71 + 20
    top = view["links"][0]
    assert top["value"] == 2**71 and top["value_kib"] == 2**71 / 1024 and type(top["value_kib"]) is float
    assert all(type(n["value_bytes"]) is int for n in view["nodes"])


def sections_of_sizes(sizes):
    """One symbol per section, all in the region R: sizes descending give .s000, .s001, ..."""
    return [sym(size, f".s{i:03d}") for i, size in enumerate(sizes)]


@pytest.mark.parametrize("extra, truncated", [(0, False), (1, True)])
def test_input_cap(monkeypatch, extra, truncated):
    monkeypatch.setattr(tessary, "_MAX_SANKEY_INPUT_NODES", 3)
    view = sankey(sections_of_sizes([50, 40, 30, 20][:3 + extra]))
    assert view["truncated"] is truncated
    assert view["stats"]["inputs_count"] == 3 + extra
    inputs = [i for i in ids(view) if i.startswith("input::")]
    assert sorted(inputs) == ["input::.s000", "input::.s001", "input::.s002"]
    # The cut input still flows on as an output in the symbol pass.
    assert view["stats"]["outputs_count"] == 3 + extra
    # Every output keeps its link to the region; only the kept inputs link to their outputs.
    assert view["stats"]["links_count"] == 6 + extra


def test_output_cap_drops_both_links_of_the_output(monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_SANKEY_OUTPUT_NODES", 2)
    view = sankey(sections_of_sizes([50, 40, 30]))
    assert view["truncated"] is True
    assert not [i for i in ids(view) if i.endswith(".s002")]
    assert view["stats"]["links_count"] == 4


def test_equal_totals_compete_by_name(monkeypatch):
    monkeypatch.setattr(tessary, "_MAX_SANKEY_INPUT_NODES", 1)
    view = sankey([sym(10, ".a"), sym(10, ".b")])
    assert [i for i in ids(view) if i.startswith("input::")] == ["input::.b"]


@pytest.mark.parametrize("cap, truncated", [(4, False), (3, True)])
def test_link_cap(monkeypatch, cap, truncated):
    monkeypatch.setattr(tessary, "_MAX_SANKEY_LINKS", cap)
    view = sankey(sections_of_sizes([50, 40]), section_to_region={".s000": "A", ".s001": "B"})
    assert view["truncated"] is truncated
    assert view["stats"]["links_count"] == 4 and view["stats"]["rendered_links_count"] == cap
    assert len(view["links"]) == cap
    # The last link in order is input .s001 -> output .s001: that input node goes with it.
    assert ("input::.s001" in ids(view)) is not truncated
    assert view["stats"]["rendered_nodes_count"] == len(view["nodes"]) == 6 - truncated


@pytest.mark.parametrize("count, truncated", [(160, False), (161, True)])
def test_real_input_cap(count, truncated):
    view = sankey(sections_of_sizes(range(1000, 1000 - count, -1)))
    assert view["truncated"] is truncated
    assert view["stats"]["inputs_count"] == count
    assert sum(i.startswith("input::") for i in ids(view)) == 160
    assert ("input::.s160" in ids(view)) is False
    assert view["stats"]["rendered_links_count"] == 2 * count - truncated


def test_caps_are_read_at_every_call(monkeypatch):
    symbols = sections_of_sizes([3, 2, 1])
    assert len(sankey(symbols)["links"]) == 6
    monkeypatch.setattr(tessary, "_MAX_SANKEY_LINKS", 2)
    assert len(sankey(symbols)["links"]) == 2
    monkeypatch.setattr(tessary, "_MAX_SANKEY_LINKS", -1)
    assert len(sankey(symbols)["links"]) == 5
    monkeypatch.setattr(tessary, "_MAX_SANKEY_LINKS", "7")
    with pytest.raises(TypeError):
        sankey(symbols)


class NoSize:
    section_name = ".text"


@pytest.mark.parametrize(
    "symbols, section_map, section_to_region, error",
    [
        ([NoSize()], {}, {}, AttributeError),
        ([sym("many")], {}, {}, ValueError),
        ([sym(None)], {}, {}, TypeError),
        ([sym(4, 7)], {}, {}, AttributeError),
        ([sym(4)], {}, {".text": 5}, AttributeError),
        ([sym(4, ["x"])], {}, {}, AttributeError),
        ([], [], {}, AttributeError),
        ([], {"x": SectionPlacement(None, 0, 4)}, {}, AttributeError),
        ([], {"x": SectionPlacement(".a", None, 4), "y": SectionPlacement(".a", 0, 4)}, {}, TypeError),
        ([], {"x": SectionPlacement(".a", 0, 4, load_region=5)}, {}, AttributeError),
        ([], {"x": SectionPlacement(".a", 0, 4, execution_region=5)}, {}, AttributeError),
    ],
)
def test_broken_input_raises_the_hosts_error(symbols, section_map, section_to_region, error):
    with pytest.raises(error):
        tessary._build_sankey_view(model=NormalizedBuildModel(symbols=symbols), section_map=section_map,
                                   section_to_region=section_to_region)


def test_zero_sized_symbol_is_not_read_further():
    class ZeroOnly:
        size = 0

        @property
        def section_name(self):
            raise AssertionError("section name read")

    assert sankey([ZeroOnly()])["stats"] == ZERO_STATS


def test_keyword_only_arguments():
    with pytest.raises(TypeError):
        tessary._build_sankey_view(NormalizedBuildModel(), section_map={}, section_to_region={})
    with pytest.raises(TypeError, match="section_map"):
        tessary._build_sankey_view(model=NormalizedBuildModel(), section_to_region={})
