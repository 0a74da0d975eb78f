// What a contract call can run: the checks that it runs none of the caller's code, and the two
// reads that keep bytecode out of it (`_Interval(...)` and an enum member's `value`).
#include "analysis/symbol_table.hpp"

#include "common/plain_reads.hpp"

namespace tessary {

namespace {

// Objects the checks compare with, kept by the module state (see remember_natives).
template <kv::Lit L>
PyObject* original(const Ctx& ctx) {
    return ctx.original<L>();
}

bool is_text(PyObject* v) { return PyUnicode_CheckExact(v); }
bool is_ascii_text(PyObject* v) { return PyUnicode_CheckExact(v) && PyUnicode_IS_ASCII(v); }
// An exact int well inside a machine word: sums and differences of two stay in one, so their text
// forms are written without the host's signal poll.
bool is_int(PyObject* v) {
    if (!PyLong_CheckExact(v)) return false;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (x == -1 && PyErr_Occurred()) PyErr_Clear();
    constexpr long long kLimit = 1LL << 61;
    return overflow == 0 && x > -kLimit && x < kLimit;
}
bool is_sequence(PyObject* v) { return PyList_CheckExact(v) || PyTuple_CheckExact(v); }

// A value whose truth, text and number forms, comparisons and type tests are all the host's own.
bool simple(PyObject* v) {
    return v == Py_None || PyBool_Check(v) || is_int(v) || PyFloat_CheckExact(v) || PyUnicode_CheckExact(v);
}

// An exact dict whose keys are all exact texts: looking a text up in it compares texts only.
bool text_keyed(PyObject* d) {
    if (!PyDict_CheckExact(d)) return false;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(d, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

template <typename Test>
bool every_item(PyObject* seq, Test test) {
    if (!is_sequence(seq)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i)
        if (!test(PySequence_Fast_ITEMS(seq)[i])) return false;
    return true;
}

// The values of a text-keyed dict read with get(key) pass `test` (a missing key always does).
template <typename Test>
bool entries(PyObject* d, std::initializer_list<const char*> keys, Test test) {
    for (const char* key : keys) {
        PyObject* v = PyDict_GetItemString(d, key);  // borrowed; texts only, so no error
        if (v && !test(v)) return false;
    }
    return true;
}

// A mapping read as `_section_baseline_deltas` and `_build_diff_view` read "sections" and
// "regions": a value the type tests turn away, or a text-keyed dict of such values or of
// text-keyed dicts whose `fields` are simple.
bool nested_payloads(PyObject* v, std::initializer_list<const char*> fields) {
    if (simple(v) || (is_sequence(v))) return true;
    if (!text_keyed(v)) return false;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *payload = nullptr;
    while (PyDict_Next(v, &pos, &key, &payload)) {
        if (simple(payload) || is_sequence(payload)) continue;
        if (!text_keyed(payload) || !entries(payload, fields, simple)) return false;
    }
    return true;
}

// The attributes `Names` of a record whose reads are plain, in this order; false when its type's
// reads are not plain or an attribute is missing.
template <kv::Lit... Names>
bool read_record(const Ctx& ctx, PyObject* obj, py::object (&out)[sizeof...(Names)]) {
    if (!kv::PlainReads<Names...>(ctx).of(obj)) return false;
    std::size_t i = 0;
    for (PyObject* name : {ctx.name<Names>()...})
        if (!(out[i++] = kv::try_attr(obj, name))) return false;
    return true;
}

// `_Interval` is still the module's own class, untouched since the module was loaded.
bool interval_is_own(const Ctx& ctx) {
    PyObject* cls = original<"_Interval">(ctx);
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    return cls && ctx.lookup(ctx.name<"_Interval">()).ptr() == cls && (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) &&
           type->tp_version_tag == PyLong_AsUnsignedLong(original<"_Interval version">(ctx));
}


// Every function of the module is still its own, and so are the names its code looks up.
bool module_is_own(const Ctx& ctx) {
    const kv::ModuleState* st = ctx.st;
    for (std::size_t i = 0; i < st->table->function_count; ++i) {
        PyObject* found = PyDict_GetItemString(st->dict, st->table->functions[i].name);
        if (found != st->functions[i]) return false;
    }
    auto global = [&](PyObject* name) -> PyObject* {
        PyObject* found = PyDict_GetItemWithError(st->dict, name);
        if (!found && !PyErr_Occurred()) {
            PyObject* builtins = PyEval_GetBuiltins();
            found = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
        }
        if (!found) PyErr_Clear();
        return found;
    };
    if (global(ctx.name<"defaultdict">()) != original<"defaultdict">(ctx)) return false;
    if (global(ctx.name<"sum">()) != original<"sum">(ctx)) return false;
    if (global(ctx.name<"round">()) != original<"round">(ctx)) return false;
    PyObject* re = global(ctx.name<"re">());
    if (!re || Py_TYPE(re) != &PyModule_Type) return false;
    PyObject* re_dict = PyModule_GetDict(re);
    if (PyDict_GetItemWithError(re_dict, ctx.name<"search">()) != original<"re.search">(ctx) ||
        PyDict_GetItemWithError(re_dict, ctx.name<"IGNORECASE">()) != original<"re.IGNORECASE">(ctx))
        return false;
    // Limits are sliced by and compared with host ints; token tables are iterated and searched for.
    for (PyObject* name : {ctx.name<"_MAX_RANGE_SYMBOLS">(), ctx.name<"_MAX_OWNERSHIP_ROWS">(),
                           ctx.name<"_MAX_TREEMAP_SYMBOLS_PER_OBJECT">(), ctx.name<"_MAX_TREEMAP_OBJECTS_PER_COMPONENT">(),
                           ctx.name<"_MAX_SANKEY_INPUT_NODES">(), ctx.name<"_MAX_SANKEY_OUTPUT_NODES">(),
                           ctx.name<"_MAX_SANKEY_LINKS">(), ctx.name<"_MAX_GRAPH_COMPONENT_NODES">(),
                           ctx.name<"_MAX_GRAPH_OBJECT_NODES">(), ctx.name<"_MAX_GRAPH_SYMBOL_NODES">(),
                           ctx.name<"_MAX_GRAPH_LINKS">(), ctx.name<"_RENDER_MIN_HEIGHT_PX">(),
                           ctx.name<"_RENDER_BASE_HEIGHT_PX">(), ctx.name<"_RENDER_MAX_HEIGHT_PX">()}) {
        PyObject* v = global(name);
        if (!v || !is_int(v)) return false;
    }
    for (PyObject* name : {ctx.name<"_STACK_TOKENS">(), ctx.name<"_HEAP_TOKENS">(), ctx.name<"_RESERVED_TOKENS">(),
                           ctx.name<"_PROTECTED_TOKENS">(), ctx.name<"_ROLE_VECTOR_TOKENS">(),
                           ctx.name<"_ROLE_BSS_TOKENS">(), ctx.name<"_ROLE_DATA_TOKENS">(),
                           ctx.name<"_ROLE_RODATA_TOKENS">(), ctx.name<"_ROLE_TEXT_TOKENS">(),
                           ctx.name<"_ROLE_HEAP_TOKENS">(), ctx.name<"_ROLE_STACK_TOKENS">()}) {
        PyObject* v = global(name);
        if (!v || !PyTuple_CheckExact(v) || !every_item(v, is_text)) return false;
    }
    if (!global(ctx.name<"_RENDER_LAYOUT_MODE">())) return false;
    return global(ctx.name<"_Interval">()) && interval_is_own(ctx);
}

bool sections_are_plain(const Ctx& ctx, PyObject* sections) {
    if (!is_sequence(sections)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sections); ++i) {
        py::object f[8];  // lma is only copied, so any value will do
        if (!read_record<"name", "vma", "size", "execution_region", "load_region", "padding_before", "padding_after",
                         "lma">(ctx, PySequence_Fast_ITEMS(sections)[i], f))
            return false;
        const auto& [name, vma, size, region, load, before, after, lma] = f;
        if (!is_text(name.ptr()) || !is_int(vma.ptr()) || !is_int(size.ptr()) || !is_int(before.ptr()) ||
            !is_int(after.ptr()))
            return false;
        // A region name that is not ASCII is searched by the host's `re.search`, which is bytecode.
        if ((!region.is_none() && !is_ascii_text(region.ptr())) || (!load.is_none() && !is_text(load.ptr())))
            return false;
    }
    return true;
}

bool regions_are_plain(const Ctx& ctx, PyObject* regions) {
    if (!is_sequence(regions)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(regions); ++i) {
        py::object f[5];
        if (!read_record<"name", "start_address", "end_address", "size", "category">(
                ctx, PySequence_Fast_ITEMS(regions)[i], f))
            return false;
        const auto& [name, start, end, size, category] = f;
        if (!is_text(name.ptr()) || !is_int(start.ptr()) || !is_int(end.ptr()) ||
            !(size.is_none() || is_int(size.ptr())) || !native_category_value(ctx, category))
            return false;
    }
    return true;
}

bool hints_are_plain(PyObject* hints) {
    auto names = [](PyObject* v) {
        if (PyAnySet_CheckExact(v)) {
            Py_ssize_t pos = 0;
            PyObject* item = nullptr;
            Py_hash_t hash = 0;
            while (_PySet_NextEntry(v, &pos, &item, &hash))
                if (!is_text(item)) return false;
            return true;
        }
        return every_item(v, is_text);
    };
    return text_keyed(hints) && entries(hints, {"stack_sections", "heap_sections"}, names);
}

bool usage_is_plain(const Ctx& ctx, PyObject* usage) {
    if (!text_keyed(usage)) return false;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(usage, &pos, &key, &value)) {
        py::object f[4];  // only copied
        if (value != Py_None &&
            !read_record<"used_bytes", "free_bytes", "utilization_ratio", "overflow_bytes">(ctx, value, f))
            return false;
    }
    return true;
}

bool padding_is_plain(const Ctx& ctx, PyObject* padding) {
    py::object f[1];
    if (!read_record<"by_region">(ctx, padding, f) || !text_keyed(f[0].ptr())) return false;
    const py::object& by_region = f[0];
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(by_region.ptr(), &pos, &key, &value))
        if (!(PyLong_CheckExact(value) || PyFloat_CheckExact(value) || PyBool_Check(value))) return false;
    return true;
}

bool components_are_plain(const Ctx& ctx, PyObject* components) {
    if (!is_sequence(components)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(components); ++i) {
        py::object f[5];
        if (!read_record<"name", "objects", "symbols", "total_flash", "total_ram">(
                ctx, PySequence_Fast_ITEMS(components)[i], f))
            return false;
        const auto& [name, objects, symbols, flash, ram] = f;
        if (!is_text(name.ptr()) || !is_int(flash.ptr()) || !is_int(ram.ptr()) || !is_sequence(symbols.ptr()))
            return false;
        if (!every_item(objects.ptr(), [](PyObject* v) { return is_text(v) || is_int(v); })) return false;
    }
    return true;
}

bool issues_are_plain(const Ctx& ctx, PyObject* issues) {
    if (!is_sequence(issues)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(issues); ++i) {
        py::object f[2];
        if (!read_record<"affected_entities", "id">(ctx, PySequence_Fast_ITEMS(issues)[i], f)) return false;
        const auto& [entities, id] = f;
        if (!is_text(id.ptr())) return false;
        if (!every_item(entities.ptr(), [](PyObject* v) { return is_text(v) || is_int(v); })) return false;
    }
    return true;
}

bool regressions_are_plain(PyObject* regressions) {
    if (!text_keyed(regressions)) return false;
    PyObject* sections = PyDict_GetItemString(regressions, "sections");
    PyObject* regions = PyDict_GetItemString(regressions, "regions");
    return (!sections || nested_payloads(sections, {"delta_bytes"})) &&
           (!regions || nested_payloads(regions, {"current", "baseline", "delta"})) &&
           entries(regressions, {"status", "flash_delta_bytes", "ram_delta_bytes"}, simple);
}

}  // namespace

bool quiet_contract(const Ctx& ctx, py::handle model, py::handle region_usage, py::handle padding_waste,
                    py::handle components, py::handle issues, py::handle regressions) {
    if (!module_is_own(ctx)) return false;
    py::object f[4];
    if (!read_record<"symbols", "sections", "memory_regions", "stack_heap_hints">(ctx, model.ptr(), f)) return false;
    const auto& [symbols, sections, regions, hints] = f;
    return sections_are_plain(ctx, sections.ptr()) && regions_are_plain(ctx, regions.ptr()) &&
           hints_are_plain(hints.ptr()) && usage_is_plain(ctx, region_usage.ptr()) &&
           padding_is_plain(ctx, padding_waste.ptr()) && components_are_plain(ctx, components.ptr()) &&
           issues_are_plain(ctx, issues.ptr()) && regressions_are_plain(regressions.ptr());
}

// ---------------------------------------------------------------------------------------------
// Reads without bytecode.

py::object native_category_value(const Ctx& ctx, py::handle category) {
    PyTypeObject* type = Py_TYPE(category.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr) return {};
    PyObject* descr = _PyType_Lookup(type, ctx.name<"value">());  // borrowed
    if (descr && Py_TYPE(descr)->tp_descr_get && Py_TYPE(descr) != &PyMemberDescr_Type) {
        // The host enum's own `value`: its property returns `fget(member)`, and that fget returns
        // `member._value_`, as long as neither the property class nor the function was changed.
        PyObject* prop = original<"Enum.value">(ctx);
        PyTypeObject* prop_type = prop ? Py_TYPE(prop) : nullptr;
        if (descr != prop || !(prop_type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ||
            prop_type->tp_version_tag != PyLong_AsUnsignedLong(original<"Enum.value version">(ctx)))
            return {};
        py::object fget = kv::try_attr(prop, ctx.name<"fget">());
        if (!fget || fget.ptr() != original<"Enum.value fget">(ctx) || !PyFunction_Check(fget.ptr()) ||
            PyFunction_GET_CODE(fget.ptr()) != original<"Enum.value code">(ctx))
            return {};
        if (!kv::PlainReads<"_value_">(ctx).of(category.ptr())) return {};
        return kv::try_attr(category, ctx.name<"_value_">());
    }
    return kv::try_attr(category, ctx.name<"value">());
}

py::object native_interval(const Ctx& ctx, py::handle start, py::handle end) {
    if (!interval_is_own(ctx)) return {};
    auto* type = reinterpret_cast<PyTypeObject*>(original<"_Interval">(ctx));
    py::object interval = kv::steal(type->tp_alloc(type, 0));
    if (PyObject_GenericSetAttr(interval.ptr(), ctx.name<"start">(), start.ptr()) < 0 ||
        PyObject_GenericSetAttr(interval.ptr(), ctx.name<"end">(), end.ptr()) < 0)
        kv::raise();
    return interval;
}

void remember_natives(kv::Body& body) {
    Ctx ctx = body.ctx();
    auto tag_of = [](PyObject* type) {
        auto* t = reinterpret_cast<PyTypeObject*>(type);
        PyUnstable_Type_AssignVersionTag(t);
        return kv::steal(PyLong_FromUnsignedLong(t->tp_version_tag));
    };
    PyObject* builtins = PyEval_GetBuiltins();
    body.remember<"sum">(kv::borrow(PyDict_GetItemString(builtins, "sum")));
    body.remember<"round">(kv::borrow(PyDict_GetItemString(builtins, "round")));
    body.remember<"defaultdict">(ctx.global<"defaultdict">());
    py::object interval = ctx.global<"_Interval">();
    body.remember<"_Interval">(interval);
    body.remember<"_Interval version">(tag_of(interval.ptr()));

    py::object enum_module = kv::steal(PyImport_ImportModule("enum"));
    py::object enum_type = ctx.attr<"Enum">(enum_module);
    PyObject* prop = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(enum_type.ptr())->tp_dict,
                                             ctx.name<"value">());
    if (!prop) {
        if (PyErr_Occurred()) kv::raise();
        return;
    }
    py::object fget = ctx.attr<"fget">(prop);
    if (!PyFunction_Check(fget.ptr())) return;
    body.remember<"Enum.value">(kv::borrow(prop));
    body.remember<"Enum.value version">(tag_of(reinterpret_cast<PyObject*>(Py_TYPE(prop))));
    body.remember<"Enum.value fget">(fget);
    body.remember<"Enum.value code">(kv::borrow(PyFunction_GET_CODE(fget.ptr())));
}

}  // namespace tessary
