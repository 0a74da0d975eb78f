"""_normalize_feature_flags and _build_relationship_views: which relationship views are built."""

from collections.abc import Mapping
from types import MappingProxyType

import pytest

from korvane.analysis import tessary

OFF = {"sankey_enabled": False, "relationship_graph_enabled": False}


class RecordingMapping(Mapping):
    """An abstract mapping (not a dict) whose own `get` answers every key and records its calls."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def get(self, *args):
        self.calls.append(args)
        return self.answer

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


class DictWithOwnGet(dict):
    def get(self, *args):
        return True


@pytest.mark.parametrize(
    "features, expected",
    [
        (None, (False, False)),
        ([("sankey_enabled", True)], (False, False)),
        ("sankey_enabled", (False, False)),
        ({}, (False, False)),
        ({"sankey_enabled": True}, (True, False)),
        ({"relationship_graph_enabled": True}, (False, True)),
        ({"sankey_enabled": True, "relationship_graph_enabled": True}, (True, True)),
        # Only the boolean True switches a view on: nothing truthy is converted.
        ({"sankey_enabled": 1, "relationship_graph_enabled": "yes"}, (False, False)),
        ({"sankey_enabled": [True], "relationship_graph_enabled": 1.0}, (False, False)),
        ({"sankey_enabled": False, "graph": True, "extra": True}, (False, False)),
        # The abstract mapping test: a mapping that is not a dict counts.
        (MappingProxyType({"relationship_graph_enabled": True}), (False, True)),
        # The mapping's own get decides what is read.
        (DictWithOwnGet(), (True, True)),
        (RecordingMapping(True), (True, True)),
    ],
)
def test_normalize_feature_flags(features, expected):
    flags = tessary._normalize_feature_flags(features)
    assert list(flags) == ["sankey_enabled", "relationship_graph_enabled"]
    assert tuple(flags.values()) == expected
    assert all(type(v) is bool for v in flags.values())


def test_normalize_reads_through_get_with_one_argument_and_changes_nothing():
    features = RecordingMapping(True)
    tessary._normalize_feature_flags(features=features)
    assert features.calls == [("sankey_enabled",), ("relationship_graph_enabled",)]
    plain = {"sankey_enabled": True}
    assert tessary._normalize_feature_flags(plain) is not tessary._normalize_feature_flags(plain)
    assert plain == {"sankey_enabled": True}


def test_mapping_test_is_late_bound(monkeypatch):
    proxy = MappingProxyType({"sankey_enabled": True})
    monkeypatch.setattr(tessary, "Mapping", dict)
    assert tessary._normalize_feature_flags(proxy) == OFF
    assert tessary._normalize_feature_flags({"sankey_enabled": True})["sankey_enabled"] is True


def test_normalize_propagates_the_mappings_own_error():
    class Broken(RecordingMapping):
        def get(self, *args):
            raise LookupError("broken get")

    with pytest.raises(LookupError, match="broken get"):
        tessary._normalize_feature_flags(Broken(None))


@pytest.fixture
def builders(monkeypatch):
    """Replaces both view builders with fakes that record their keyword arguments."""
    calls = []

    def fake(name):
        def builder(*args, **kwargs):
            calls.append((name, args, kwargs))
            return {"view": name}
        return builder

    monkeypatch.setattr(tessary, "_build_sankey_view", fake("sankey"))
    monkeypatch.setattr(tessary, "_build_relationship_graph_view", fake("graph"))
    return calls


def views(feature_flags):
    return tessary._build_relationship_views(model="model", section_map="section_map",
                                             section_to_region="section_to_region", components="components",
                                             feature_flags=feature_flags)


@pytest.mark.parametrize(
    "flags, expected",
    [
        ({}, []),
        (OFF, []),
        ({"sankey_enabled": True}, ["sankey"]),
        ({"relationship_graph_enabled": True}, ["graph"]),
        ({"sankey_enabled": True, "relationship_graph_enabled": True}, ["sankey", "graph"]),
        ({"relationship_graph_enabled": True, "sankey_enabled": True}, ["sankey", "graph"]),
        # Reading the flags is a plain truth test.
        ({"sankey_enabled": 1, "relationship_graph_enabled": "no"}, ["sankey", "graph"]),
        ({"sankey_enabled": 0, "relationship_graph_enabled": []}, []),
    ],
)
def test_relationship_views_follow_the_flags(builders, flags, expected):
    result = views(flags)
    assert list(result) == expected
    assert all(result[key] == {"view": key} for key in expected)
    assert [name for name, _, _ in builders] == expected


def test_builders_get_keyword_arguments_only(builders):
    views({"sankey_enabled": True, "relationship_graph_enabled": True})
    assert builders == [
        ("sankey", (), {"model": "model", "section_map": "section_map", "section_to_region": "section_to_region"}),
        ("graph", (), {"model": "model", "section_to_region": "section_to_region", "components": "components"}),
    ]


def test_flags_are_read_through_get_with_a_false_default(builders):
    flags = RecordingMapping(False)
    assert views(flags) == {}
    assert flags.calls == [("sankey_enabled", False), ("relationship_graph_enabled", False)]


def test_relationship_view_errors(builders, monkeypatch):
    with pytest.raises(AttributeError):
        views(None)
    with pytest.raises(TypeError):
        tessary._build_relationship_views("model", section_map={}, section_to_region={}, components=[],
                                          feature_flags=OFF)
    with pytest.raises(TypeError, match="feature_flags"):
        tessary._build_relationship_views(model=None, section_map={}, section_to_region={}, components=[])

    def failing_graph(**kwargs):
        raise RuntimeError("graph failed")

    # A failing graph view discards the sankey view already built.
    monkeypatch.setattr(tessary, "_build_relationship_graph_view", failing_graph)
    with pytest.raises(RuntimeError, match="graph failed"):
        views({"sankey_enabled": True, "relationship_graph_enabled": True})
    assert [name for name, _, _ in builders] == ["sankey"]
