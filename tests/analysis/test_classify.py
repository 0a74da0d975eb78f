"""Section kind and role, and the token test they are built on."""

import pytest

from korvane.analysis import tessary


def kind(section, region="FLASH", stack=(), heap=()):
    return tessary._section_kind(section, region, stack_hint_sections=set(stack), heap_hint_sections=set(heap))


def tokens_then_fail(*tokens):
    yield from tokens
    raise AssertionError("iterated past the first hit")


@pytest.mark.parametrize("value, tokens, expected", [
    ("abc", ("x", "b"), True),
    ("abc", ["x", "y"], False),
    ("abc", (), False),
    ("abc", ("",), True),                       # the empty token is in every text
    ("ABC", ("abc",), False),                   # case-sensitive, no lower-casing here
    ("a.text.b", (".text",), True),             # no word boundaries
    ("abc", tokens_then_fail("q", "c"), True),  # stops at the first hit
])
def test_contains_token(value, tokens, expected):
    assert tessary._contains_token(value, tokens) is expected
    assert tessary._contains_token(tokens=("zz",), value="zz") is True


def test_contains_token_errors_are_the_hosts():
    with pytest.raises(TypeError, match="requires string as left operand, not int"):
        tessary._contains_token("abc", ("x", 5))
    with pytest.raises(TypeError, match="not iterable"):
        tessary._contains_token("abc", 5)


@pytest.mark.parametrize("section, region, stack, heap, expected", [
    (".stack", "FLASH", (), (), "stack"),
    ("STACK", "FLASH", (), (), "stack"),
    (".heap", "FLASH", (), (), "heap"),
    ("main_stacks", "FLASH", (), (), "stack"),
    (".my_area", "FLASH", (".my_area",), (), "stack"),
    (".my_area", "FLASH", (), (".my_area",), "heap"),
    (".my_area", "FLASH", (".my_area",), (".my_area",), "stack"),   # listed in both
    (".other", "FLASH", (".Other",), (), "section"),                 # membership needs the exact text
    (".stack", "FLASH", (".Stack",), (), "stack"),                   # the token still matches
    (".secure_data", "FLASH", (), (), "protected"),
    (".text", "SECURE_RAM", (), (), "protected"),
    (".text", "RESERVED_RAM", (), (), "reserved"),
    (".stack", "SECURE_RAM", (), (), "stack"),
    (".stack", "RESERVED_RAM", (), (), "stack"),
    (".heap", "RESERVED_RAM", (), (), "heap"),
    (".protected_reserved", "FLASH", (), (), "protected"),
    (".text", "PROTECTED_RESERVED", (), (), "protected"),
    ("RESERVED_DMA", "CCMRAM", (), (), "reserved"),
    (".text", "FLASH", (), (), "section"),
    ("", "", (), (), "section"),
])
def test_section_kind(section, region, stack, heap, expected):
    assert kind(section, region, stack, heap) == expected


@pytest.mark.parametrize("section, region, expected", [
    (".isr_vector", "", "vectors"),
    (".vectors", "", "vectors"),
    ("RESET_VECTOR", "", "vectors"),
    (".stack", "", "stack"),
    (".cstack", "", "stack"),
    ("stack_mem", "", "stack"),
    (".heap", "", "heap"),
    ("heap_mem", "", "heap"),
    (".bss", "", "bss"),
    (".sbss", "", "bss"),
    (".tbss", "", "bss"),
    ("COMMON", "", "bss"),
    ("bss", "", "bss"),
    (".noinit", "", "bss"),
    ("ER_ZI$$ZI", "", "bss"),
    (".rodata.str1.1", "", "rodata"),
    (".init_array", "", "rodata"),            # rodata is tested before data and text
    (".fini_array", "", "rodata"),
    ("ER$$RO$$RO", "", "rodata"),
    (".data.rel.ro", "", "data"),
    (".initdata", "", "data"),
    ("RW_RAM$$RW", "", "data"),
    (".text.startup", "", "text"),
    (".init", "", "text"),
    (".fini", "", "text"),
    (".plt", "", "text"),
    ("ER$RO$RO", "", "rodata"),
    ("ER_RO$$RO$$CODE", "", "text"),
    (".bss.stack_area", "", "stack"),         # stack is tested before bss
    (".custom", "RAM_STACK", "stack"),
    (".custom", "HEAP_RAM", "heap"),
    (".custom", "FLASH", None),
    (".text", "RAM_STACK", "text"),           # the region is consulted only after the name
    ("  .text  ", "", "text"),
    ("", "", None),
    (None, "", None),
    ("   ", "  ", None),
    (None, None, None),
    ("", " RAM_STACK ", "stack"),
    (0, "HEAP", "heap"),                      # a falsy name reads as empty
])
def test_section_role(section, region, expected):
    assert tessary._section_role(section, region) == expected


def test_section_role_region_defaults_to_empty():
    assert tessary._section_role(".custom") is None
    assert tessary._section_role(section_name=".bss") == "bss"


@pytest.mark.parametrize("call, error", [
    (lambda: kind(5), AttributeError),
    (lambda: kind(".text", None), AttributeError),
    (lambda: tessary._section_kind(".x", "R", stack_hint_sections=5, heap_hint_sections=set()), TypeError),
    (lambda: tessary._section_role(5), AttributeError),
    (lambda: tessary._section_role("", 7), AttributeError),
])
def test_broken_names_raise_the_hosts_error(call, error):
    with pytest.raises(error):
        call()


def test_token_tables_are_read_at_each_test(monkeypatch):
    monkeypatch.setattr(tessary, "_STACK_TOKENS", ("stk",))
    monkeypatch.setattr(tessary, "_RESERVED_TOKENS", ["rsv"])
    monkeypatch.setattr(tessary, "_ROLE_TEXT_TOKENS", (".code",))
    assert kind(".stack") == "section"
    assert kind(".stk") == "stack"
    assert kind(".x", "RSV_RAM") == "reserved"
    assert tessary._section_role(".code.main") == "text"
    assert tessary._section_role(".text") is None


def test_both_classifications_test_tokens_through_the_module_function(monkeypatch):
    calls = []

    def fake(value, tokens):
        calls.append((value, tuple(tokens)))
        return False

    monkeypatch.setattr(tessary, "_contains_token", fake)
    assert kind(".Stack", "Ram") == "section"
    assert calls == [(".stack", ("stack", "stacks")), (".stack", ("heap",)),
                     (".stack", ("protect", "protected", "secure")), ("ram", ("protect", "protected", "secure")),
                     (".stack", ("reserved",)), ("ram", ("reserved",))]
    calls.clear()
    assert tessary._section_role(" .Heap ", " Flash ") is None
    assert [value for value, _ in calls] == [".heap"] * 7 + ["flash"] * 2
    assert [tokens for _, tokens in calls][-2:] == [("stack", "cstack"), ("heap",)]
