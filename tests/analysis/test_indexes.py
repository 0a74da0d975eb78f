"""The symbol, issue and baseline indexes and the merged issue ids of a range."""

import copy
from collections import OrderedDict, defaultdict
from types import SimpleNamespace

import pytest

from korvane.analysis import tessary
from korvane.domain import Issue, IssueCategory, IssueSeverity, SymbolEntry
from sample_firmware import sample_build


def sym(name, size, address=None, section=".text"):
    return SymbolEntry(name=name, size=size, address=address, section_name=section)


def names(symbols):
    return [s.name for s in symbols]


def issue(id, *entities):
    return Issue(id, IssueSeverity.INFO, IssueCategory.BUDGET, "t", "d", list(entities))


def expected_symbol_index(symbols):
    """The index as plain host code builds it."""
    grouped = defaultdict(list)
    for s in symbols:
        key = (s.section_name or "").strip()
        if key:
            grouped[key].append(s)
    return {key: sorted(group, key=lambda s: (-s.size, s.address or 0, s.name)) for key, group in grouped.items()}


# ----------------------------------------------------------------------------------------------
# symbols by section

@pytest.mark.parametrize("symbols, expected", [
    ([sym("a", 8), sym("b", 32), sym("c", 16)], ["b", "c", "a"]),
    ([sym("a", 4, 0x20), sym("b", 4, None)], ["b", "a"]),            # a null address counts as 0
    ([sym("a", 4, 0), sym("b", 4, None), sym("c", 4, -1)], ["c", "a", "b"]),
    ([sym("b", 4, 0x10), sym("a", 4, 0x10)], ["a", "b"]),            # then by name
    ([sym("x", 4, 0x10), sym("y", 4, 0x10), sym("x", 4, 0x10)], ["x", "x", "y"]),
    ([sym("a", 1.5), sym("b", 2), sym("c", True), sym("d", 2 ** 70)], ["d", "b", "a", "c"]),
    ([sym("a", -(2 ** 63)), sym("b", 2 ** 63 - 1), sym("c", 0)], ["b", "c", "a"]),
    ([sym("a", 4, 2.5), sym("b", 4, 2), sym("c", 4, 0.0)], ["c", "b", "a"]),
    ([sym("é", 4), sym("z", 4), sym("€", 4), sym("Z", 4)], ["Z", "z", "é", "€"]),  # by code point
])
def test_section_symbols_order(symbols, expected):
    assert names(tessary._symbols_by_section(symbols)[".text"]) == expected


def test_stable_for_fully_equal_keys():
    first, second = sym("same", 4, 8), sym("same", 4, 8)
    result = tessary._symbols_by_section([first, second])[".text"]
    assert result[0] is first and result[1] is second


def test_keys_are_stripped_first_occurrence_and_blank_sections_dropped():
    symbols = [sym("a", 1, section=" .data "), sym("b", 1, section=None), sym("c", 1, section=""),
               sym("d", 1, section="   "), sym("e", 2, section=".text"), sym("f", 3, section=".data")]
    index = tessary._symbols_by_section(symbols)
    assert list(index) == [".data", ".text"]
    assert names(index[".data"]) == ["f", "a"]
    assert index[".text"][0] is symbols[4]


def test_result_is_a_list_default_mapping_made_by_the_module_defaultdict(monkeypatch):
    index = tessary._symbols_by_section([sym("a", 1)])
    assert type(index) is defaultdict and index.default_factory is list
    assert index["absent"] == [] and "absent" in index
    assert tessary._symbols_by_section([]) == {}

    made = []

    class Recording(dict):
        def __init__(self, factory):
            made.append(factory)

    monkeypatch.setattr(tessary, "defaultdict", Recording)
    assert type(tessary._symbols_by_section([sym("a", 1)])) is Recording
    assert made == [list]


@pytest.mark.parametrize("count", [1000, 3000])
def test_sample_model_matches_the_host_sort(count):
    symbols = sample_build(count).model.symbols
    snapshot = copy.copy(symbols)
    index = tessary._symbols_by_section(symbols)
    expected = expected_symbol_index(symbols)
    assert list(index) == list(expected)
    for key in expected:
        assert [id(s) for s in index[key]] == [id(s) for s in expected[key]]
    assert symbols == snapshot


def test_odd_values_fall_back_to_the_host_sort():
    class Name(str):
        pass

    symbols = [sym(Name("n2"), 4, 8), sym("n1", 4, 8), sym("a", 4.0, 2 ** 64), sym("b", 4, 2 ** 64 + 1),
               sym("c", 2 ** 64, None), sym("d", 4, False), sym("e", 4, 0.5)]
    expected = expected_symbol_index(symbols)[".text"]
    assert [id(s) for s in tessary._symbols_by_section(symbols)[".text"]] == [id(s) for s in expected]


class Recorded:
    """A symbol that logs its attribute reads."""

    def __init__(self, log, tag, section, size=1, address=None):
        self._values = dict(section_name=section, size=size, address=address, name=tag)
        self._log, self._tag = log, tag

    def __getattr__(self, attr):
        self._log.append((self._tag, attr))
        return self._values[attr]


def test_attribute_reads_section_names_first_then_keys_by_group():
    log = []
    symbols = [Recorded(log, "a", ".x"), Recorded(log, "b", ".y"), Recorded(log, "c", None),
               Recorded(log, "d", ".x")]
    tessary._symbols_by_section(symbols)
    assert log == [("a", "section_name"), ("b", "section_name"), ("c", "section_name"), ("d", "section_name"),
                   ("a", "size"), ("a", "address"), ("a", "name"), ("d", "size"), ("d", "address"),
                   ("d", "name"), ("b", "size"), ("b", "address"), ("b", "name")]


class Mutating(int):
    """A size whose negation (made while its section is sorted) changes another symbol."""

    def __neg__(self):
        self.victim.size = 1000
        return int.__neg__(self)


class Meddler:
    """A symbol whose section name, when read, changes another symbol."""

    def __init__(self, victim):
        self.victim, self.size, self.address, self.name = victim, 1, None, "m"

    @property
    def section_name(self):
        self.victim.size = 1000
        return ".z"


def after_walk(victim):
    yield victim
    yield sym("d", 500, section=".y")
    victim.size = 1000  # runs when the walk asks for the next item


def mutation_cases():
    victim = sym("c", 1, section=".y")
    size = Mutating(5)
    size.victim = victim
    yield [sym("a", size, section=".x"), victim, sym("d", 500, section=".y")]
    victim = sym("c", 1, section=".y")
    yield [victim, sym("d", 500, section=".y"), Meddler(victim)]
    yield after_walk(sym("c", 1, section=".y"))


@pytest.mark.parametrize("symbols", list(mutation_cases()))
def test_values_are_those_present_when_each_section_is_sorted(symbols):
    # The host reads size, address and name section by section after the walk: a change made by
    # the caller's code before then is seen.
    assert names(tessary._symbols_by_section(symbols)[".y"]) == ["c", "d"]


@pytest.mark.parametrize("symbols, error, message", [
    ([sym("a", None)], TypeError, "bad operand type for unary -: 'NoneType'"),
    ([sym("a", 1, section=5)], AttributeError, "'int' object has no attribute 'strip'"),
    ([sym(None, 1, 4), sym("b", 1, 4)], TypeError, "'<' not supported between instances of 'str' and 'NoneType'"),
    ([sym("a", 1, "x"), sym("b", 1, 4)], TypeError, "not supported between instances of"),
    ([SimpleNamespace(section_name=".t", size=1, name="x")], AttributeError, "address"),
    (5, TypeError, "'int' object is not iterable"),
])
def test_symbol_index_errors_are_the_hosts(symbols, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        tessary._symbols_by_section(symbols)


def test_odd_names_sort_like_the_host_with_a_single_symbol():
    # One symbol: the host never compares, so nothing raises.
    assert names(tessary._symbols_by_section([sym(None, 1)])[".text"]) == [None]


# ----------------------------------------------------------------------------------------------
# issues by entity

def test_issue_index():
    issues = [issue("P2", ".text", " .text ", 5), issue("P1", ".text", "  ", "RAM"), issue("P0"),
              issue("P2", "RAM", ".text")]
    index = tessary._issues_by_entity(issues)
    assert type(index) is dict
    assert index == {".text": ["P1", "P2"], "5": ["P2"], "RAM": ["P1", "P2"]}
    assert list(index) == [".text", "5", "RAM"]
    assert tessary._issues_by_entity([]) == {}
    assert tessary._issues_by_entity(iter([issue("A", "x")])) == {"x": ["A"]}


def test_issue_ids_are_read_once_per_kept_entity():
    reads = []

    class Tracked:
        def __init__(self, id, entities):
            self._id, self.affected_entities = id, entities

        @property
        def id(self):
            reads.append(self._id)
            return self._id

    tessary._issues_by_entity([Tracked("A", ["x", " ", "y"]), Tracked("B", [])])
    assert reads == ["A", "A"]


@pytest.mark.parametrize("issues, error", [
    ([issue("A", "x"), issue(3, "x")], TypeError),                    # ids compared when sorted
    ([SimpleNamespace(id="A", affected_entities=None)], TypeError),
    ([SimpleNamespace(id=["unhashable"], affected_entities=["x"])], TypeError),
    ([SimpleNamespace(affected_entities=["x"])], AttributeError),
])
def test_issue_index_errors_are_the_hosts(issues, error):
    with pytest.raises(error):
        tessary._issues_by_entity(issues)


# ----------------------------------------------------------------------------------------------
# baseline deltas

class DictLike(dict):
    pass


@pytest.mark.parametrize("sections, expected", [
    ({".a": {"delta_bytes": 12.7}, ".b": {"delta_bytes": -3.9}, ".c": {"delta_bytes": 40}},
     {".a": 12, ".b": -3, ".c": 40}),
    ({".a": {"delta_bytes": True}, ".b": {"delta_bytes": "7"}, ".c": {"delta_bytes": None}, ".d": {},
      ".e": [("delta_bytes", 1)], ".f": OrderedDict(delta_bytes=2)}, {".f": 2}),
    ({" .a ": {"delta_bytes": 1}, 7: {"delta_bytes": 2}, None: {"delta_bytes": 3}},
     {" .a ": 1, "7": 2, "None": 3}),
    ({1: {"delta_bytes": 1}, "1": {"delta_bytes": 2}, 2: {"delta_bytes": 3}}, {"1": 2, "2": 3}),
    (DictLike({".a": DictLike(delta_bytes=5)}), {".a": 5}),
    (None, {}),
    ([{"delta_bytes": 1}], {}),
    (OrderedDict({".a": {"delta_bytes": 1}}), {".a": 1}),  # a dict subtype passes
])
def test_baseline_deltas(sections, expected):
    result = tessary._section_baseline_deltas({"sections": sections})
    assert result == expected and list(result) == list(expected)
    assert all(type(v) is int for v in result.values())


def test_baseline_deltas_read_through_get_only():
    class Regressions:
        def __init__(self):
            self.calls = []

        def get(self, *args):
            self.calls.append(args)
            return {".t": {"delta_bytes": 1}}

    regressions = Regressions()
    assert tessary._section_baseline_deltas(regressions) == {".t": 1}
    assert regressions.calls == [("sections",)]
    assert tessary._section_baseline_deltas({}) == {}
    # Another mapping type is not a dictionary.
    assert tessary._section_baseline_deltas({"sections": SimpleNamespace(items=lambda: [])}) == {}


@pytest.mark.parametrize("regressions, error", [
    (None, AttributeError),
    ({"sections": {".a": {"delta_bytes": float("inf")}}}, OverflowError),
    ({"sections": {".a": {"delta_bytes": float("nan")}}}, ValueError),
])
def test_baseline_delta_errors_are_the_hosts(regressions, error):
    with pytest.raises(error):
        tessary._section_baseline_deltas(regressions)


# ----------------------------------------------------------------------------------------------
# merged issue ids

@pytest.mark.parametrize("groups, expected", [
    ((["b", "a"], ["a", 3]), ["3", "a", "b"]),
    ((), []),
    (([], ()), []),
    ((("x", "x"), iter(["x", "y"])), ["x", "y"]),
    (([None, 1.5, "Z"],), ["1.5", "None", "Z"]),
])
def test_merge_issue_ids(groups, expected):
    result = tessary._merge_issue_ids(*groups)
    assert result == expected and all(type(v) is str for v in result)


def test_merge_issue_ids_errors():
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        tessary._merge_issue_ids(["a"], 5)
    with pytest.raises(TypeError, match="unexpected keyword argument 'id_groups'"):
        tessary._merge_issue_ids(id_groups=[["a"]])
