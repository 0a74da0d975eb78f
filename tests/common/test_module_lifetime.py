"""A module's whole life: loaded, used, dropped, loaded again, failing to load, and loaded in a second
interpreter. Each case runs in a child process, so that the suite's own modules stay as they are;
under the sanitizers the child inherits them, and a fault in a teardown ends the child."""

import subprocess
import sys
import textwrap

# One call of each module, checked; prefixed to every child's script.
PRELUDE = """
import gc, importlib, sys, weakref

NAMES = ["korvane.analysis.tessary", "korvane.diff.quellam", "korvane.config.validator"]

def load():
    return [importlib.import_module(name) for name in NAMES]

def drop():
    for name in NAMES:
        package, _, leaf = name.rpartition(".")
        sys.modules.pop(name, None)
        if hasattr(sys.modules[package], leaf):
            delattr(sys.modules[package], leaf)

def use(tessary, quellam, validator):
    from korvane.analysis.padding_waste import PaddingWasteResult
    from korvane.toolchains.base import NormalizedBuildModel
    contract = tessary.build_visualization_contract(
        NormalizedBuildModel(), region_usage={}, padding_waste=PaddingWasteResult(), components=[],
        issues=[], regressions={})
    assert contract["schema_version"] == "viz-1.0.0"
    assert tessary._Interval(3, 9).size == 7
    assert quellam.rank_top_regressions([]) == []
    assert [issue.path for issue in validator.validate_config_dict({})] == ["inputs"]
"""


def run_child(script):
    child = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "ok\n", child.stdout


def test_dropped_modules_are_freed_with_what_they_hold_and_load_again():
    # The quellam and tessary states hold host functions they compare against at each call: once
    # a module is freed, those references are gone.
    run_child("""
        import json, html, re
        held = [json.dumps, html.escape, re.search]
        before = [sys.getrefcount(f) for f in held]
        first = load()
        use(*first)
        assert [sys.getrefcount(f) for f in held] == [n + 1 for n in before]
        refs = [weakref.ref(m) for m in first]
        kept = first[2].validate_config_dict  # a function keeps its module alive
        del first
        drop()
        gc.collect()
        assert [r() is None for r in refs] == [True, True, False]
        assert [sys.getrefcount(f) for f in held] == before

        second = load()
        assert all(r() is not m for r, m in zip(refs, second))
        use(*second)
        assert [issue.path for issue in kept({})] == ["inputs"]
        del kept
        gc.collect()
        assert refs[2]() is None
        use(*second)
        print("ok")
    """)


def test_a_module_whose_load_failed_is_freed_and_loads_again():
    # The module state is complete and the module body has not run when the import of `operator`
    # fails.
    run_child("""
        import operator
        import korvane.analysis, korvane.diff, korvane.config
        for name in NAMES:
            operator = sys.modules["operator"]
            sys.modules["operator"] = None
            try:
                importlib.import_module(name)
            except ImportError as e:
                assert "operator" in str(e), e
            else:
                raise AssertionError(name + " loaded without operator")
            finally:
                sys.modules["operator"] = operator
            assert name not in sys.modules
            gc.collect()
        use(*load())
        print("ok")
    """)


def test_modules_load_in_a_second_interpreter_and_are_freed_with_it():
    run_child("""
        import _xxsubinterpreters as interpreters
        use(*load())
        for _ in range(2):
            interp = interpreters.create(isolated=False)
            interpreters.run_string(interp, PRELUDE_TEXT + "use(*load())")
            interpreters.destroy(interp)
        use(*load())
        print("ok")
    """.replace("PRELUDE_TEXT", repr(PRELUDE)))
