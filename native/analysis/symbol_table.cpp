#include "analysis/symbol_table.hpp"

#include "common/int_sum.hpp"
#include "common/plain_reads.hpp"
#include "common/sorting.hpp"

#include <algorithm>
#include <climits>

namespace tessary {

namespace {

// An attribute of a record whose reads are known to be plain; null when it is missing.
PyObject* read_raw(PyObject* obj, PyObject* name) {
    PyObject* r = PyObject_GetAttr(obj, name);
    if (!r) PyErr_Clear();
    return r;
}

bool text_or_none(PyObject* v) { return v == Py_None || PyUnicode_CheckExact(v); }

// The value of an exact int in 64 bits (not the most negative one, whose negation overflows).
bool small_int(PyObject* v, long long* out) {
    if (!PyLong_CheckExact(v)) return false;
    int overflow = 0;
    *out = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (*out == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return overflow == 0 && *out != LLONG_MIN;
}

// The symbol's attributes, each a new reference; released as a group.
struct Fields {
    PyObject* values[9] = {};
    ~Fields() {
        for (PyObject* v : values) Py_XDECREF(v);
    }
};

}  // namespace

std::unique_ptr<SymbolTable> SymbolTable::read(const Ctx& ctx, py::handle symbols) {
    PyObject* seq = symbols.ptr();
    if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return nullptr;
    auto table = std::make_unique<SymbolTable>();
    table->list_ = kv::borrow(seq);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    table->records.reserve(static_cast<std::size_t>(n));
    table->owners.reserve(static_cast<std::size_t>(n));

    kv::PlainReads<"name", "demangled_name", "size", "address", "section_name", "object_file", "archive",
                   "compilation_unit", "source_file">
        plain(ctx);
    PyObject* const names[9] = {ctx.name<"name">(),        ctx.name<"demangled_name">(), ctx.name<"size">(),
                                ctx.name<"address">(),     ctx.name<"section_name">(),   ctx.name<"object_file">(),
                                ctx.name<"archive">(),     ctx.name<"compilation_unit">(), ctx.name<"source_file">()};
    enum { kName, kDemangled, kSize, kAddress, kSection, kObjectFile, kArchive, kUnit, kSource };

    // Stripped texts are numbered by value; the same text object is looked up once.
    py::dict section_ids, object_ids;
    std::unordered_map<PyObject*, std::uint32_t> section_by_ptr, object_by_ptr;
    auto number = [](py::dict& ids, std::vector<py::object>& keys, const py::object& key) {
        PyObject* found = PyDict_GetItemWithError(ids.ptr(), key.ptr());
        if (found) return static_cast<std::uint32_t>(PyLong_AsSize_t(found));
        if (PyErr_Occurred()) kv::raise();
        const auto id = static_cast<std::uint32_t>(keys.size());
        kv::dict_set(ids, key, kv::steal(PyLong_FromSize_t(id)));
        keys.push_back(key);
        return id;
    };
    auto stripped_id = [&](PyObject* text, py::dict& ids, std::vector<py::object>& keys,
                           std::unordered_map<PyObject*, std::uint32_t>& by_ptr) {
        auto known = by_ptr.find(text);
        if (known != by_ptr.end()) return known->second;
        py::object key = kv::strip(ctx, text);
        const std::uint32_t id = PyUnicode_GET_LENGTH(key.ptr()) == 0 ? kNone : number(ids, keys, key);
        by_ptr.emplace(text, id);
        return id;
    };
    auto text_id = [&](PyObject* v) -> std::uint32_t {
        if (v == Py_None || PyUnicode_GET_LENGTH(v) == 0) return kNone;
        PyObject* found = PyDict_GetItemWithError(table->text_ids_.ptr(), v);
        if (found) return static_cast<std::uint32_t>(PyLong_AsSize_t(found));
        if (PyErr_Occurred()) kv::raise();
        const auto id = static_cast<std::uint32_t>(table->texts.size());
        kv::dict_set(table->text_ids_, v, kv::steal(PyLong_FromSize_t(id)));
        table->texts.push_back(v);
        return id;
    };

    constexpr Py_ssize_t kAhead = 8;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* const* items = PySequence_Fast_ITEMS(seq);
        if (i + 2 * kAhead < n) __builtin_prefetch(items[i + 2 * kAhead]);
        if (i + kAhead < n) kv::prefetch_instance(items[i + kAhead]);
        PyObject* symbol = items[i];
        if (!plain(Py_TYPE(symbol))) return nullptr;
        Fields f;
        for (int k = 0; k < 9; ++k)
            if (!(f.values[k] = read_raw(symbol, names[k]))) return nullptr;
        SymbolRecord r;
        if (!PyUnicode_CheckExact(f.values[kName]) || !text_or_none(f.values[kDemangled]) ||
            !small_int(f.values[kSize], &r.size) || !text_or_none(f.values[kSection]))
            return nullptr;
        for (int k = kObjectFile; k <= kSource; ++k)
            if (!text_or_none(f.values[k])) return nullptr;
        PyObject* address = f.values[kAddress];
        if (address == Py_None) {
            r.address = 0;
        } else if (!small_int(address, &r.address)) {
            return nullptr;
        }
        r.size_object = f.values[kSize];
        r.name = f.values[kName];
        r.label = kv::truthy(f.values[kDemangled]) ? f.values[kDemangled] : f.values[kName];
        r.section = kv::truthy(f.values[kSection])
                        ? stripped_id(f.values[kSection], section_ids, table->sections, section_by_ptr)
                        : kNone;
        // The object key: the first truthy of object_file, archive, compilation_unit and source_file,
        // else "unknown_object", stripped (possibly to the empty text).
        PyObject* chosen = ctx.name<"unknown_object">();
        for (int k = kObjectFile; k <= kSource; ++k) {
            if (kv::truthy(f.values[k])) {
                chosen = f.values[k];
                break;
            }
        }
        auto known = object_by_ptr.find(chosen);
        if (known != object_by_ptr.end()) {
            r.object = known->second;
        } else {
            r.object = number(object_ids, table->objects, kv::strip(ctx, chosen));
            object_by_ptr.emplace(chosen, r.object);
        }
        table->records.push_back(r);
        table->owners.push_back({text_id(f.values[kObjectFile]), text_id(f.values[kArchive]), text_id(f.values[kSource])});
    }
    // The borrowed pointers stay valid: the symbols hold every value read, and keep holding them.
    return table;
}

const std::vector<std::uint32_t>& SymbolTable::text_ranks() {
    if (ranks_.size() != texts.size()) {
        std::vector<std::uint32_t> order(texts.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return kv::compare_texts(texts[a], texts[b]) < 0; });
        ranks_.resize(texts.size());
        for (std::uint32_t r = 0; r < order.size(); ++r) ranks_[order[r]] = r;
    }
    return ranks_;
}

std::uint32_t SymbolTable::section_of_list(py::handle symbols) const {
    auto found = section_lists.find(symbols.ptr());
    return found == section_lists.end() ? kNone : found->second;
}

// ---------------------------------------------------------------------------------------------
// The active table.

namespace {

struct Active {
    PyObject* module = nullptr;
    SymbolTable* table = nullptr;
};
thread_local Active active;

}  // namespace

ActiveTable::ActiveTable(const Ctx& ctx, SymbolTable* table)
    : previous_module_(active.module), previous_(active.table) {
    active = {ctx.module, table};
}

ActiveTable::~ActiveTable() { active = {previous_module_, previous_}; }

SymbolTable* ActiveTable::of(const Ctx& ctx) { return active.module == ctx.module ? active.table : nullptr; }

}  // namespace tessary
