"""Named hostile callers, so that each kind of attack runs in every build whatever the generated
examples hold: each either renders normally or fails with the error its own code raised."""

import html
import types

import pytest
from sample_config import sample_config
from sample_firmware import sample_diff_entries, sample_diff_payload

import hostile_toolkit as h
from korvane.config import validator
from korvane.config.schema import KorvaneConfig
from korvane.diff import quellam


def payload():
    entries = sample_diff_entries()
    return sample_diff_payload(quellam.rank_top_regressions(entries), quellam.rank_top_reductions(entries))


class GrowingPayload(dict):
    """Adds a key to itself at every read."""

    def get(self, key, default=None):
        self[f"extra_{len(self)}"] = len(self)
        return super().get(key, default)


class ForgetfulPayload(dict):
    """Empties the regressions list it handed out once the regions are asked for."""

    def get(self, key, default=None):
        if key == "regions":
            self["top_regressions"].clear()
        return super().get(key, default)


class Clearing(str):
    """A text whose str() empties a list."""

    def __str__(self):
        self.victim.clear()
        return str.__str__(self)


def cleared_by(victim, text):
    value = Clearing(text)
    value.victim = victim
    return value


def payload_with_clearing_name(list_key, row_key):
    data = payload()
    rows = data[list_key]
    rows[0] = {**rows[0], row_key: cleared_by(rows, "clears")}
    return data


class ShrinkingItems(dict):
    """items() drops an entry from itself before handing out the view."""

    def items(self):
        self.popitem()
        return super().items()


class KeyGrowingDict(dict):
    pass


class GrowingKey:
    """A key whose text form adds an entry to the dict being copied."""

    def __init__(self, owner):
        self.owner = owner

    def __str__(self):
        self.owner[len(self.owner)] = None
        return "key"


def growing_keys():
    data = KeyGrowingDict(a=1)
    data[GrowingKey(data)] = 2
    return data


def payload_with_sections(sections):
    data = payload()
    data["sections"] = sections
    return data


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def self_containing():
    value = [1]
    value.append(value)
    return value


def call(fn, *args):
    """A call whose arguments change themselves."""
    return fn, args, (), True


def plain(fn, *args):
    """A call whose arguments stay as they are."""
    return fn, args, (), False


def rebound(module, name, value, fn, *args):
    """A call with a module attribute replaced; its arguments stay as they are."""
    return fn, args, ((module, name, value),), False


def shaky_config(reads_before_failure):
    """A typed configuration whose `policies` raises after the given number of reads."""
    real = KorvaneConfig.from_dict(sample_config(3, 3))
    fields = {name: getattr(real, name) for name in ("inputs", "reports", "budgets", "policies", "groups", "telemetry")}
    trap = h.Trap({".policies"}, h.Boom, delay=reads_before_failure, shots=1)
    return types.SimpleNamespace(from_dict=lambda data: h.hostile_record(fields, {"policies": trap}))


def raising(*args, **kwargs):
    raise h.Boom("stand-in")


SCENARIOS = {
    # payload.get adds keys to the payload: the page and the summary render as usual.
    "growing payload, page": (call(quellam.render_diff_html, GrowingPayload(payload())), str),
    "growing payload, summary": (call(quellam.render_diff_console_summary, GrowingPayload(payload())), str),
    # payload.get empties a list it returned earlier.
    "forgetful payload, page": (call(quellam.render_diff_html, ForgetfulPayload(payload())), str),
    # A ranked row's str() empties the ranked list being rendered.
    "row clears regressions, page": (call(quellam.render_diff_html,
                                          payload_with_clearing_name("top_regressions", "name")), str),
    "row clears regressions, summary": (call(quellam.render_diff_console_summary,
                                             payload_with_clearing_name("top_regressions", "kind")), str),
    "region clears regions, page": (call(quellam.render_diff_html, payload_with_clearing_name("regions", "name")),
                                    str),
    # A dict subclass whose items() changes it, and a key whose str() grows it while it is copied.
    "shrinking items": (call(quellam._as_mapping, ShrinkingItems(a=1, b=2)), dict),
    "key grows the dict": (call(quellam._as_mapping, growing_keys()), RuntimeError),
    # Panels whose lists are nested deeper than the C++ writer goes, or contain themselves.
    "deeply nested section": (plain(quellam.render_diff_html, payload_with_sections(nested(200))), str),
    "section containing itself": (plain(quellam.render_diff_html, payload_with_sections(self_containing())),
                                  ValueError),
    # The module's html and json rebound to objects that misbehave.
    "escape returns a number": (rebound(quellam, "html", types.SimpleNamespace(escape=lambda text, quote=True: 5),
                                        quellam.render_diff_html, payload()), TypeError),
    "escape raises": (rebound(quellam, "html", types.SimpleNamespace(escape=raising),
                              quellam._render_comparison_card, {}, {}), h.Boom),
    "html is None": (rebound(quellam, "html", None, quellam.render_diff_html, payload()), AttributeError),
    "dumps returns None": (rebound(quellam, "json", types.SimpleNamespace(dumps=lambda *a, **k: None),
                                   quellam.render_diff_html, payload()), AttributeError),
    "dumps gives a text that escapes": (rebound(quellam, "json", types.SimpleNamespace(dumps=lambda *a, **k: "<&>"),
                                                quellam.render_diff_html, payload()), str),
    # The schema's from_dict replaced by one returning a configuration that fails on a late read.
    "config fails at first policies read": (rebound(validator, "KorvaneConfig", shaky_config(0),
                                                    validator.validate_config_dict, sample_config(3, 3)), h.Boom),
    "config fails at a later policies read": (rebound(validator, "KorvaneConfig", shaky_config(9),
                                                      validator.validate_config_dict, sample_config(3, 3)), h.Boom),
    "remote check raises": (rebound(validator, "is_remote_reference", raising,
                                    validator.validate_or_raise, sample_config(3, 3)), h.Boom),
}


@pytest.mark.parametrize("name", sorted(SCENARIOS))
@h.crash_proof
def test_hostile_caller(name):
    (fn, args, rebinds, self_changing), expected = SCENARIOS[name]
    outcome = h.exercise(fn, args, {}, rebinds, self_changing)
    if issubclass(expected, Exception):
        assert type(outcome.error) is expected, repr(outcome.error)
    else:
        assert outcome.error is None, repr(outcome.error)
        assert type(outcome.result) is expected


def test_a_page_escapes_what_a_rebound_encoder_writes(monkeypatch):
    monkeypatch.setattr(quellam, "json", types.SimpleNamespace(dumps=lambda *a, **k: "<&>"))
    page = quellam.render_diff_html({})
    assert f"<pre>{html.escape('<&>')}</pre>" in page
    assert '<script id="korvane-diff-chart-data" type="application/json">\\u003c&\\u003e</script>' in page
