"""The frame every module shares: loading, signatures, argument errors and late binding."""

import inspect
import pydoc
import re
import subprocess
import sys
import textwrap

import pytest

from korvane.analysis import tessary
from korvane.config import validator
from korvane.diff import quellam

MODULES = [tessary, quellam, validator]


def module_functions():
    for module in MODULES:
        for name, value in vars(module).items():
            if inspect.isbuiltin(value) and getattr(value, "__module__", None) == module.__name__:
                yield pytest.param(module, name, id=f"{module.__name__.rsplit('.', 1)[1]}.{name}")


def argument_shape(fn):
    params = list(inspect.signature(fn).parameters.values())
    positional = [p for p in params if p.kind is p.POSITIONAL_OR_KEYWORD]
    required_positional = [p for p in positional if p.default is p.empty]
    keyword_only = [p for p in params if p.kind is p.KEYWORD_ONLY]
    varargs = any(p.kind is p.VAR_POSITIONAL for p in params)
    return positional, required_positional, keyword_only, varargs


def plural(n):
    return "" if n == 1 else "s"


@pytest.mark.parametrize("module, name", list(module_functions()))
def test_argument_errors_use_the_hosts_wording(module, name):
    fn = getattr(module, name)
    positional, required, keyword_only, varargs = argument_shape(fn)

    with pytest.raises(TypeError) as err:
        fn(not_a_parameter=1)
    assert str(err.value) == f"{name}() got an unexpected keyword argument 'not_a_parameter'"

    if not varargs:
        n = len(positional)
        bound = "exactly" if len(required) == n else "at most"
        with pytest.raises(TypeError) as err:
            fn(*([None] * (n + 1)))
        assert str(err.value) == f"{name}() takes {bound} {n} positional argument{plural(n)} ({n + 1} given)"

    if required:
        n = len(required)
        bound = "exactly" if n == len(positional) else "at least"
        with pytest.raises(TypeError) as err:
            fn()
        assert str(err.value) == f"{name}() takes {bound} {n} positional argument{plural(n)} (0 given)"
        with pytest.raises(TypeError) as err:
            fn(*([None] * len(required)), **{positional[0].name: None})
        assert str(err.value) == f"{name}() got multiple values for argument '{positional[0].name}'"

    required_kw = [p for p in keyword_only if p.default is p.empty]
    if required_kw:
        # Only the first missing keyword-only argument is named, in declaration order.
        with pytest.raises(TypeError) as err:
            fn(*([None] * len(required)))
        assert str(err.value) == f"{name}() missing 1 required keyword-only argument: '{required_kw[0].name}'"
        if len(required_kw) > 1:
            with pytest.raises(TypeError) as err:
                fn(*([None] * len(required)), **{required_kw[0].name: None})
            assert str(err.value) == (
                f"{name}() missing 1 required keyword-only argument: '{required_kw[1].name}'")


@pytest.mark.parametrize("module, name", list(module_functions()))
def test_functions_belong_to_their_module(module, name):
    fn = getattr(module, name)
    assert fn.__module__ == module.__name__
    assert fn.__name__ == name


@pytest.mark.parametrize(
    "fn, signature",
    [
        (tessary.build_visualization_contract,
         "(model, *, region_usage, padding_waste, components, issues, regressions, features=None)"),
        (tessary._section_role, "(section_name, region_name='')"),
        (tessary._merge_issue_ids, "(*id_groups)"),
        (tessary._synthetic_range_payload,
         "(*, range_id, kind, label, start, end, region_size, is_inter_section_gap=False)"),
        (tessary._clip_interval, "(interval, *, lower, upper)"),
        (quellam.rank_top_regressions, "(entries, *, limit=10)"),
        (quellam.added_large_symbols, "(entries, *, min_size_bytes=1024)"),
        (quellam.render_diff_console_summary, "(diff_payload, *, output_paths=None)"),
        (validator._validate_local_path, "(value, field_path)"),
    ],
)
def test_signatures(fn, signature):
    assert str(inspect.signature(fn)) == signature


@pytest.mark.parametrize("fn", [
    tessary.build_visualization_contract, quellam.rank_top_regressions, quellam.rank_top_reductions,
    quellam.added_large_symbols, quellam.render_diff_console_summary, quellam.render_diff_html,
    validator.validate_config_dict, validator.validate_or_raise], ids=lambda fn: fn.__name__)
def test_public_functions_document_themselves(fn):
    # help() shows the signature, then the text: what each argument is, the result and the errors.
    doc = inspect.getdoc(fn)
    lines = pydoc.plain(pydoc.render_doc(fn)).split("\n")
    assert lines[2] == f"{fn.__name__}{inspect.signature(fn)}"
    assert lines[3].strip() == doc.split("\n")[0]
    assert all(re.search(rf"\b{name}\b", doc) for name in inspect.signature(fn).parameters)
    assert ("Returns" in doc or "return None" in doc) and "Error" in doc


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_modules_document_themselves(module):
    summary, _, body = module.__doc__.partition("\n\n")
    assert summary and "\n" not in summary
    assert all(name in body for name, fn in vars(module).items() if callable(fn) and not name.startswith("_")
               and getattr(fn, "__module__", None) == module.__name__ and inspect.isbuiltin(fn))


def test_keyword_arguments_match_by_value_not_identity():
    # Keyword names built at run time are not the interned parameter names.
    name = "".join(["val", "ue"])
    assert quellam._as_number(**{name: 5}) == 5.0


def test_rebound_functions_are_called_in_their_place(monkeypatch):
    flags = {"sankey_enabled": "rebound"}
    monkeypatch.setattr(tessary, "_normalize_feature_flags", lambda features: flags)
    for name in ("_symbols_by_section", "_issues_by_entity", "_section_baseline_deltas", "_build_ownership_views",
                 "_build_diff_view", "_build_relationship_views", "_policy_issue_index"):
        monkeypatch.setattr(tessary, name, lambda *args, **kwargs: {})
    model = type("Model", (), {"symbols": [], "sections": [], "memory_regions": []})()
    contract = tessary.build_visualization_contract(
        model, region_usage={}, padding_waste=None, components=[], issues=[], regressions={})
    assert contract["features"] is flags
    monkeypatch.setattr(tessary, "VISUALIZATION_SCHEMA_VERSION", "viz-test")
    contract = tessary.build_visualization_contract(
        model, region_usage={}, padding_waste=None, components=[], issues=[], regressions={})
    assert contract["schema_version"] == "viz-test"


def test_deleted_callee_is_a_name_error(monkeypatch):
    monkeypatch.delattr(tessary, "_normalize_feature_flags")
    with pytest.raises(NameError, match="name '_normalize_feature_flags' is not defined"):
        tessary.build_visualization_contract(
            object(), region_usage={}, padding_waste=None, components=[], issues=[], regressions={})


def test_module_body_order():
    names = list(vars(tessary))
    order = ["re", "defaultdict", "Mapping", "dataclass", "Any", "cast", "PaddingWasteResult",
             "RegionUsageResult", "ComponentGroup", "Issue", "IssueCategory", "SectionPlacement",
             "SymbolEntry", "NormalizedBuildModel", "VISUALIZATION_SCHEMA_VERSION", "_MAX_RANGE_SYMBOLS",
             "_RENDER_MAX_HEIGHT_PX", "_Interval", "build_visualization_contract", "_section_kind",
             "_ROLE_VECTOR_TOKENS", "_ROLE_STACK_TOKENS", "_section_role", "_category_for_ownership"]
    positions = [names.index(n) for n in order]
    assert positions == sorted(positions)
    assert list(vars(quellam))[-16:-13] == ["html", "json", "DiffEntry"]
    assert list(vars(quellam))[-1] == "_as_number"


@pytest.mark.parametrize(
    "module, outside, name",
    [
        ("korvane.analysis.tessary", "korvane.domain", "Issue"),
        ("korvane.analysis.tessary", "korvane.toolchains.base", "NormalizedBuildModel"),
        ("korvane.diff.quellam", "korvane.diff.model", "DiffEntry"),
        ("korvane.config.validator", "korvane.security", "is_remote_reference"),
    ],
)
def test_missing_outside_name_fails_the_import(module, outside, name):
    script = textwrap.dedent(f"""
        import importlib, {outside} as outside
        del outside.{name}
        try:
            importlib.import_module("{module}")
        except ImportError as e:
            print(type(e).__name__, e)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.startswith(f"ImportError cannot import name '{name}' from '{outside}' (")


def test_interval_record():
    interval = tessary._Interval(start=3, end=9)
    assert (interval.start, interval.end, interval.size) == (3, 9, 7)
    assert tessary._Interval(start=7, end=7).size == 1
    assert tessary._Interval(start=7, end=6).size == 0
    interval.end = 20
    assert interval.size == 18
    assert tessary._Interval.__slots__ == ("start", "end")
    assert not hasattr(interval, "__dict__")
    assert interval == tessary._Interval(3, 20)
    assert repr(interval) == "_Interval(start=3, end=20)"
