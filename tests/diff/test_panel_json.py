"""The JSON detail panels are exactly the host's indented JSON, escaped for HTML, whatever they hold."""

import html
import json
import re

from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import budget

from korvane.diff.quellam import render_diff_html

texts = st.text(st.characters(min_codepoint=0, max_codepoint=0x10FFFF, blacklist_categories=()), max_size=12)
scalars = (st.none() | st.booleans() | st.integers(min_value=-(2 ** 70), max_value=2 ** 70)
           | st.floats(allow_nan=True, allow_infinity=True) | texts)
keys = texts | st.integers(min_value=-(2 ** 66), max_value=2 ** 66) | st.floats() | st.booleans() | st.none()
trees = st.recursive(
    scalars,
    lambda children: (st.lists(children, max_size=5) | st.lists(children, max_size=3).map(tuple)
                      | st.dictionaries(keys, children, max_size=5)),
    max_leaves=30)


@budget("small")
@given(st.lists(trees, max_size=6))
def test_panel_matches_the_hosts_encoder_and_escaper(value):
    page = render_diff_html({"components": value})
    panel = re.findall(r"<pre>(.*?)</pre>", page, re.S)[3]
    assert panel == html.escape(json.dumps(value, indent=2))


def test_panel_follows_a_replaced_encoder_class(monkeypatch):
    class SortedEncoder(json.JSONEncoder):
        def __init__(self, **options):
            super().__init__(**{**options, "sort_keys": True})

    monkeypatch.setattr(json, "JSONEncoder", SortedEncoder)
    value = [{"b": 1, "a": [2.5, "<&>"]}]
    page = render_diff_html({"components": value})
    panel = re.findall(r"<pre>(.*?)</pre>", page, re.S)[3]
    assert panel == html.escape(json.dumps(value, indent=2))
    assert panel.index("&quot;a&quot;") < panel.index("&quot;b&quot;")
