// Section kind and role: names tested against the module's token tables, first match wins.
#include "analysis/tessary.hpp"

namespace tessary {

namespace {

// `_contains_token(value, tokens)` through the module attribute, read as a truth value.
bool has_token(Ctx& ctx, py::handle value, py::handle tokens) {
    return kv::truthy(ctx.call<"_contains_token">(value, tokens));
}

// `(value or "").strip().lower()`
py::object folded(Ctx& ctx, py::handle value) {
    if (!kv::truthy(value)) return kv::borrow(ctx.name<"">());
    return kv::lower(ctx, kv::strip(ctx, value));
}

// Exact text compares by code points without running host code; any other value goes through the
// host's equality, so a text subclass or other type may use its own __eq__.
bool equals_text(py::handle value, PyObject* text) {
    if (PyUnicode_CheckExact(value.ptr())) return PyUnicode_Compare(value.ptr(), text) == 0;
    return kv::eq(value, text);
}

py::object text_result(PyObject* interned) { return kv::borrow(interned); }

}  // namespace

// Walks the tokens in order and answers True at the first one that `value` contains; an empty
// token collection gives False, and an error raised while iterating propagates rather than reading
// as exhaustion.
py::object _contains_token(Ctx& ctx, const Args& args) {
    py::handle value = args[0], tokens = args[1];
    py::object it = kv::steal(PyObject_GetIter(tokens.ptr()));
    while (true) {
        PyObject* raw = PyIter_Next(it.ptr());
        if (!raw) {
            if (PyErr_Occurred()) kv::raise();
            return kv::boolean(false);
        }
        py::object token = kv::steal(raw);
        if (kv::contains(value, token)) return kv::boolean(true);
    }
}

py::object _section_kind(Ctx& ctx, const Args& args) {
    py::handle section_name = args[0], region_name = args[1], stack_hints = args[2], heap_hints = args[3];
    py::object section = kv::lower(ctx, section_name);
    py::object region = kv::lower(ctx, region_name);

    // Hints are matched against the raw section name, token tables against the lowercased one;
    // stack is tried before heap, so a name in both hint sets is stack, and only protected and
    // reserved also look at the region.
    if (kv::contains(stack_hints, section_name) || has_token(ctx, section, ctx.global<"_STACK_TOKENS">()))
        return text_result(ctx.name<"stack">());
    if (kv::contains(heap_hints, section_name) || has_token(ctx, section, ctx.global<"_HEAP_TOKENS">()))
        return text_result(ctx.name<"heap">());
    if (has_token(ctx, section, ctx.global<"_PROTECTED_TOKENS">()) ||
        has_token(ctx, region, ctx.global<"_PROTECTED_TOKENS">()))
        return text_result(ctx.name<"protected">());
    if (has_token(ctx, section, ctx.global<"_RESERVED_TOKENS">()) ||
        has_token(ctx, region, ctx.global<"_RESERVED_TOKENS">()))
        return text_result(ctx.name<"reserved">());
    return text_result(ctx.name<"section">());
}

py::object _section_role(Ctx& ctx, const Args& args) {
    py::object name = folded(ctx, args[0]);
    py::object region = folded(ctx, args[1]);
    // Folding turns None, empty and blank input into the empty name, so only those give None here.
    if (!kv::truthy(name) && !kv::truthy(region)) return kv::none();

    if (has_token(ctx, name, ctx.global<"_ROLE_VECTOR_TOKENS">())) return text_result(ctx.name<"vectors">());
    // cstack and stack_mem must equal the folded name exactly, unlike the token tables, which are
    // tested by containment; vectors is tried first, so a name that also matches a stack token is
    // vectors.
    if (has_token(ctx, name, ctx.global<"_ROLE_STACK_TOKENS">()) || equals_text(name, ctx.name<"cstack">()) ||
        equals_text(name, ctx.name<"stack_mem">()))
        return text_result(ctx.name<"stack">());
    if (equals_text(name, ctx.name<"heap">()) || equals_text(name, ctx.name<"heap_mem">()) ||
        has_token(ctx, name, ctx.global<"_ROLE_HEAP_TOKENS">()))
        return text_result(ctx.name<"heap">());
    if (equals_text(name, ctx.name<"bss">()) || equals_text(name, ctx.name<"common">()) ||
        has_token(ctx, name, ctx.global<"_ROLE_BSS_TOKENS">()))
        return text_result(ctx.name<"bss">());
    if (has_token(ctx, name, ctx.global<"_ROLE_RODATA_TOKENS">())) return text_result(ctx.name<"rodata">());
    if (has_token(ctx, name, ctx.global<"_ROLE_DATA_TOKENS">())) return text_result(ctx.name<"data">());
    if (has_token(ctx, name, ctx.global<"_ROLE_TEXT_TOKENS">())) return text_result(ctx.name<"text">());
    // The region is consulted only after every name test fails, and only against the stack and
    // heap tables, so a name matching nothing with a region matching neither gives None.
    if (has_token(ctx, region, ctx.global<"_ROLE_STACK_TOKENS">())) return text_result(ctx.name<"stack">());
    if (has_token(ctx, region, ctx.global<"_ROLE_HEAP_TOKENS">())) return text_result(ctx.name<"heap">());
    return kv::none();
}

}  // namespace tessary
