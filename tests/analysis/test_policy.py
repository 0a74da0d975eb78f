"""The policy issue index of the contract."""

from enum import Enum
from types import SimpleNamespace

import pytest

from korvane.analysis import tessary
from korvane.domain import Issue, IssueCategory, IssueSeverity
from sample_firmware import sample_build

KEYS = ["id", "severity", "category", "title", "description", "affected_entities", "is_policy_violation"]


def issue(id, category=IssueCategory.BUDGET, entities=(), title="t"):
    return Issue(id, IssueSeverity.WARNING, category, title, "d", list(entities))


def test_entry_shape_and_values():
    entities = [" .text ", 5]
    source = Issue("P1", IssueSeverity.ERROR, IssueCategory.POLICY, "Title", "Description", entities)
    index = tessary._policy_issue_index([source])
    entry = index["P1"]
    assert list(entry) == KEYS
    assert entry == {"id": "P1", "severity": "error", "category": "policy", "title": "Title",
                     "description": "Description", "affected_entities": [" .text ", 5],
                     "is_policy_violation": True}
    # A new list, entries unchanged (the blanks stay).
    assert entry["affected_entities"] is not entities
    entry["affected_entities"].append("x")
    assert source.affected_entities == [" .text ", 5]


def test_values_are_passed_through_unchanged():
    title, description = object(), object()
    severity = SimpleNamespace(value=object())
    source = SimpleNamespace(id=7, severity=severity, category=SimpleNamespace(value="c"), title=title,
                             description=description, affected_entities=("a",))
    entry = tessary._policy_issue_index([source])[7]
    assert entry["severity"] is severity.value
    assert entry["title"] is title and entry["description"] is description
    assert entry["affected_entities"] == ["a"] and entry["is_policy_violation"] is False


@pytest.mark.parametrize("category, expected", [(c, c in (IssueCategory.POLICY, IssueCategory.RESERVED,
                                                          IssueCategory.OVERFLOW)) for c in IssueCategory])
def test_policy_violation_categories(category, expected):
    assert tessary._policy_issue_index([issue("A", category)])["A"]["is_policy_violation"] is expected


def test_order_and_repeated_ids():
    index = tessary._policy_issue_index(iter([issue("B"), issue("A", title="first"), issue("C"),
                                              issue("A", title="second")]))
    assert list(index) == ["A", "B", "C"]
    assert index["A"]["title"] == "second"
    assert tessary._policy_issue_index([]) == {}


def test_sample_issues():
    index = tessary._policy_issue_index(sample_build().issues)
    assert list(index) == ["BUD-001", "PAD-001", "POL-001", "POL-002", "REG-001"]
    assert [entry["is_policy_violation"] for entry in index.values()] == [False, False, True, True, False]
    assert index["POL-001"]["affected_entities"] == ["RESERVED_DMA", "CCMRAM"]


def test_issue_category_is_read_from_the_module_at_each_test(monkeypatch):
    class Other(Enum):
        POLICY = "p"
        RESERVED = "r"
        OVERFLOW = "o"
        BUDGET = "b"

    monkeypatch.setattr(tessary, "IssueCategory", Other)
    index = tessary._policy_issue_index([issue("A", Other.OVERFLOW), issue("B", IssueCategory.POLICY),
                                         issue("C", Other.BUDGET)])
    assert [e["is_policy_violation"] for e in index.values()] == [True, False, False]

    monkeypatch.setattr(tessary, "IssueCategory", SimpleNamespace(POLICY=1, RESERVED=2))
    with pytest.raises(AttributeError, match="OVERFLOW"):
        tessary._policy_issue_index([issue("A", IssueCategory.POLICY)])


def test_attribute_reads_per_issue():
    log = []

    class Recorded:
        def __getattr__(self, attr):
            log.append(attr)
            return SimpleNamespace(value=attr) if attr in ("severity", "category") else (
                [] if attr == "affected_entities" else "x")

    tessary._policy_issue_index([Recorded()])
    assert log == ["id", "id", "id", "severity", "category", "title", "description", "affected_entities",
                   "category"]


@pytest.mark.parametrize("issues, error", [
    ([issue("A"), issue(1)], TypeError),
    ([issue(None), issue("A")], TypeError),
    ([SimpleNamespace(id="A", severity="s")], AttributeError),
    ([Issue("A", IssueSeverity.INFO, IssueCategory.BUDGET, "t", "d", None)], TypeError),
    ([issue(["unhashable"])], TypeError),
    (None, TypeError),
])
def test_errors_are_the_hosts(issues, error):
    with pytest.raises(error):
        tessary._policy_issue_index(issues)
