#include "analysis/symbol_table.hpp"

#include "common/int_sum.hpp"
#include "common/plain_reads.hpp"
#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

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
    const auto* number = reinterpret_cast<const PyLongObject*>(v);
    if (PyUnstable_Long_IsCompact(number)) {  // a single digit: read in place
        *out = PyUnstable_Long_CompactValue(number);
        return true;
    }
    int overflow = 0;
    *out = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (*out == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return overflow == 0 && *out != LLONG_MIN;
}

constexpr int kFields = 9;
// A section name that strips to nothing, in the pointer cache (whose own absent mark is kNone).
constexpr std::uint32_t kAbsentSection = 0xFFFFFFFDu;

// The attributes of records whose instances keep them in inline values, read straight from there
// (the host's own attribute lookup finds them in the same place when the type has no descriptor
// for them, which PlainReads checked). This follows the 3.12 layout: the word three places before
// the object holds the values pointer tagged in its lowest bit, and the type's shared keys give
// each name its place in the values. Any other object, or a value that is not there (a deleted
// attribute, a class default), is read through the host's lookup.
class InlineReads {
public:
    // Fills `out` with borrowed values; false when `obj` must be read the host's way.
    bool read(PyObject* obj, PyObject* const* names, PyObject** out) {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
        PyTypeObject* type = Py_TYPE(obj);
        if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return false;
        auto* keys = reinterpret_cast<const Keys*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
        if (type != type_ || keys != keys_) ready_ = prepare(type, keys, names);
        if (!ready_) return false;
        PyObject* const* values = kv::inline_values(obj);
        if (!values) return false;  // the instance has a dict of its own
        for (int k = 0; k < kFields; ++k)
            if (!(out[k] = values[index_[k]])) return false;
        return true;
#else
        return false;
#endif
    }

    // Announces to the memory system where the values of `obj` are kept, once its type is known
    // (the object itself was announced earlier); a stale hint costs nothing but the hint.
    void prefetch_values(PyObject* obj) const {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
        PyObject* const* values = values_of_known(obj);
        if (!values) return;
        __builtin_prefetch(values + first_);
        __builtin_prefetch(values + last_);
#endif
    }

    // Announces the values of `obj` that the walk will touch (all but the section name and the
    // compilation unit, which are usually shared or not looked at), once those are known.
    void prefetch(PyObject* obj) const {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
        PyObject* const* values = values_of_known(obj);
        if (!values) return;
        for (int k : {0, 1, 2, 3, 5, 6, 8})
            if (PyObject* v = values[index_[k]]; v && v != Py_None) __builtin_prefetch(v);
#endif
    }

private:
    using Keys = kv::DictKeysHead;

    // The inline values of `obj` when it is an instance of the type last read.
    PyObject* const* values_of_known(PyObject* obj) const {
        return ready_ && Py_TYPE(obj) == type_ ? kv::inline_values(obj) : nullptr;
    }

    struct Entry {
        PyObject* key;
        PyObject* value;
    };

    bool prepare(PyTypeObject* type, const Keys* keys, PyObject* const* names) {
        type_ = type;
        keys_ = keys;
        if (!keys || keys->kind != 2 /* split keys */) return false;
        const auto* entries = reinterpret_cast<const Entry*>(keys->indices + (std::size_t{1} << keys->log2_index_bytes));
        for (int k = 0; k < kFields; ++k) {
            index_[k] = -1;
            for (Py_ssize_t e = 0; e < keys->nentries; ++e)
                if (entries[e].key == names[k]) index_[k] = static_cast<int>(e);
            if (index_[k] < 0) return false;
        }
        first_ = *std::min_element(index_, index_ + kFields);
        last_ = *std::max_element(index_, index_ + kFields);
        return true;
    }

    PyTypeObject* type_ = nullptr;
    const Keys* keys_ = nullptr;
    int index_[kFields] = {};
    int first_ = 0, last_ = 0;  // the lowest and highest of those places
    bool ready_ = false;
};

// The symbol's attributes: borrowed from the inline values, or new references from the host's
// lookup (released with the fields).
struct Fields {
    PyObject* values[kFields] = {};
    bool owned = false;
    ~Fields() {
        if (owned)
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

    kv::PlainReads<"name", "demangled_name", "size", "address", "section_name", "object_file", "archive",
                   "compilation_unit", "source_file">
        plain(ctx);
    InlineReads inline_reads;
    PyObject* const names[kFields] = {ctx.name<"name">(),        ctx.name<"demangled_name">(), ctx.name<"size">(),
                                ctx.name<"address">(),     ctx.name<"section_name">(),   ctx.name<"object_file">(),
                                ctx.name<"archive">(),     ctx.name<"compilation_unit">(), ctx.name<"source_file">()};
    enum { kName, kDemangled, kSize, kAddress, kSection, kObjectFile, kArchive, kUnit, kSource };

    // Stripped texts are numbered by value; the same text object is looked up once.
    py::dict section_ids, object_ids;
    PointerIds section_by_ptr, object_by_ptr;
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
                           PointerIds& by_ptr) {
        const std::uint32_t known = by_ptr.find(text);
        if (known != PointerIds::kAbsent) return known == kAbsentSection ? kNone : known;
        py::object key = kv::strip(ctx, text);
        const std::uint32_t id = PyUnicode_GET_LENGTH(key.ptr()) == 0 ? kNone : number(ids, keys, key);
        by_ptr.insert(text, id == kNone ? kAbsentSection : id);
        return id;
    };
    auto text_id = [&](PyObject* v) -> std::uint32_t {
        if (v == Py_None) return kNone;
        if (PyUnicode_GET_LENGTH(v) == 0) {
            if (!table->empty_text_) table->empty_text_ = kv::borrow(v);
            return kEmpty;
        }
        return table->text_ids_.number(v, table->texts);
    };

    // Each symbol is announced to the memory system in three steps, each one a few symbols after
    // the one it depends on has arrived: the object, where its values are kept, the values.
    constexpr Py_ssize_t kObjectAhead = 24, kValuesAhead = 12, kFieldsAhead = 6;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* const* items = PySequence_Fast_ITEMS(seq);
        if (i + kObjectAhead < n) {
            PyObject* ahead = items[i + kObjectAhead];
            __builtin_prefetch(ahead);
            __builtin_prefetch(reinterpret_cast<char*>(ahead) - 3 * sizeof(void*));  // the values word
        }
        if (i + kValuesAhead < n) inline_reads.prefetch_values(items[i + kValuesAhead]);
        if (i + kFieldsAhead < n) inline_reads.prefetch(items[i + kFieldsAhead]);
        PyObject* symbol = items[i];
        if (!plain.of(symbol)) return nullptr;
        Fields f;
        if (!inline_reads.read(symbol, names, f.values)) {
            for (PyObject*& v : f.values) v = nullptr;
            f.owned = true;
            for (int k = 0; k < kFields; ++k)
                if (!(f.values[k] = read_raw(symbol, names[k]))) return nullptr;
        }
        SymbolRecord r;
        if (!PyUnicode_CheckExact(f.values[kName]) || !text_or_none(f.values[kDemangled]) ||
            !small_int(f.values[kSize], &r.size) || !text_or_none(f.values[kSection]))
            return nullptr;
        // compilation_unit is looked at only when it may name the object (below).
        if (!text_or_none(f.values[kObjectFile]) || !text_or_none(f.values[kArchive]) ||
            !text_or_none(f.values[kSource]))
            return nullptr;
        PyObject* address = f.values[kAddress];
        if (address == Py_None) {
            r.address = 0;
        } else if (!small_int(address, &r.address)) {
            return nullptr;
        }
        r.size_object = f.values[kSize];
        r.address_object = address;
        r.label = kv::truthy(f.values[kDemangled]) ? f.values[kDemangled] : f.values[kName];
        r.section = kv::truthy(f.values[kSection])
                        ? stripped_id(f.values[kSection], section_ids, table->sections, section_by_ptr)
                        : kNone;
        // The object key: the first truthy of object_file, archive, compilation_unit and source_file,
        // else "unknown_object", stripped (possibly to the empty text).
        PyObject* chosen = ctx.name<"unknown_object">();
        for (int k = kObjectFile; k <= kSource; ++k) {
            if (k == kUnit && !text_or_none(f.values[k])) return nullptr;
            if (kv::truthy(f.values[k])) {
                chosen = f.values[k];
                break;
            }
        }
        r.object = object_by_ptr.find(chosen);
        if (r.object == PointerIds::kAbsent) {
            r.object = number(object_ids, table->objects, kv::strip(ctx, chosen));
            object_by_ptr.insert(chosen, r.object);
        }
        r.owners = {text_id(f.values[kObjectFile]), text_id(f.values[kArchive]), text_id(f.values[kSource])};
        table->records.push_back(r);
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
        by_rank_ = std::move(order);
    }
    return ranks_;
}

void SymbolTable::forget_sections() {
    members = {};
    section_owners = {};
    for (auto& stamps : stamps_) stamps = {};
    for (auto& bits : rank_bits_) bits = {};
    section_lists = {};  // a list no longer known is read as the helpers always did
    held_lists = {};
}

void SymbolTable::forget_owners() {
    ranks_ = {};
    by_rank_ = {};
    text_ids_ = {};
}

std::uint32_t SymbolTable::section_of_list(py::handle symbols) const {
    const std::uint32_t found = section_lists.find(symbols.ptr());
    return found == PointerIds::kAbsent ? kNone : found;
}

SymbolTable::SectionOwners SymbolTable::gather_owners(const OwnerTexts* owners, std::size_t count,
                                                     py::handle cap) {
    text_ranks();
    SectionOwners found;
    const std::size_t words = (texts.size() + 63) / 64;
    if (words <= count) {
        // The texts met, as a set of ranks: read back in rank order, they come out sorted.
        for (auto& bits : rank_bits_) bits.assign(words, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const OwnerTexts& o = owners[i];
            const std::uint32_t ids[3] = {o.object_file, o.archive, o.source_file};
            for (int k = 0; k < 3; ++k) {
                if (!truthy(ids[k])) continue;
                const std::uint32_t rank = ranks_[ids[k]];
                rank_bits_[k][rank / 64] |= std::uint64_t{1} << (rank % 64);
            }
        }
        for (int k = 0; k < 3; ++k) {
            const std::vector<std::uint64_t>& bits = rank_bits_[k];
            std::size_t distinct = 0;
            for (std::uint64_t word : bits) distinct += static_cast<std::size_t>(__builtin_popcountll(word));
            const std::size_t kept = kv::prefix_length(cap, distinct);
            std::vector<std::uint32_t>& ids = found.ids[k];
            ids.reserve(kept);
            for (std::size_t w = 0; w < words && ids.size() < kept; ++w)
                for (std::uint64_t word = bits[w]; word && ids.size() < kept; word &= word - 1)
                    ids.push_back(by_rank_[w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))]);
        }
        return found;
    }
    // Few members among many texts: the distinct ones are collected, and only the leading `cap`
    // of them ordered (as ranks, then turned back to texts).
    const std::uint32_t round = ++round_;
    for (auto& stamps : stamps_) stamps.resize(texts.size(), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const OwnerTexts& o = owners[i];
        const std::uint32_t ids[3] = {o.object_file, o.archive, o.source_file};
        for (int k = 0; k < 3; ++k) {
            if (!truthy(ids[k]) || stamps_[k][ids[k]] == round) continue;
            stamps_[k][ids[k]] = round;
            found.ids[k].push_back(ranks_[ids[k]]);
        }
    }
    for (auto& ids : found.ids) {
        const std::size_t kept = kv::prefix_length(cap, ids.size());
        std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept), ids.end());
        ids.resize(kept);
        for (std::uint32_t& id : ids) id = by_rank_[id];
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Text numbers.

namespace {

// Equal exact texts: the host keeps every text in its narrowest kind, so equal values have the
// same kind, length and code units.
bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    const int kind = PyUnicode_KIND(a);
    return length == PyUnicode_GET_LENGTH(b) && kind == static_cast<int>(PyUnicode_KIND(b)) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
}

}  // namespace

std::uint32_t TextIds::number(PyObject* text, std::vector<PyObject*>& texts) {
    const Py_hash_t hash = PyObject_Hash(text);  // an exact text's own hash: kept by the text, never fails
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.id != kAbsent) slots_[free_slot(slot.hash)] = slot;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.id == kAbsent) {
            slot = {hash, static_cast<std::uint32_t>(texts.size())};
            ++used_;
            texts.push_back(text);
            return slot.id;
        }
        if (slot.hash == hash && same_text(texts[slot.id], text)) return slot.id;
    }
}

std::size_t TextIds::free_slot(Py_hash_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i].id != kAbsent) i = (i + 1) & mask;
    return i;
}

// ---------------------------------------------------------------------------------------------
// Pointer numbers.

std::size_t PointerIds::slot(const void* key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask;
    while (slots_[i].first && slots_[i].first != key) i = (i + 1) & mask;
    return i;
}

std::uint32_t PointerIds::find(const void* key) const {
    if (slots_.empty()) return kAbsent;
    const auto& entry = slots_[slot(key)];
    return entry.first ? entry.second : kAbsent;
}

void PointerIds::insert(const void* key, std::uint32_t id) {
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<std::pair<const void*, std::uint32_t>> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        for (const auto& entry : old)
            if (entry.first) slots_[slot(entry.first)] = entry;
    }
    auto& entry = slots_[slot(key)];
    if (!entry.first) ++used_;
    entry = {key, id};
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
