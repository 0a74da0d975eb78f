// One read of every symbol of a contract, in list order, shared by the helpers the contract runs.
//
// Large models keep their symbols scattered in memory; walking them once per helper, and in
// section or treemap order, costs far more than the work itself. When a contract call can run
// none of the caller's code (see quiet_contract), the entry point reads every symbol's attributes
// once into this table and the helpers it calls on the direct path take their symbol reads from
// it. The table is valid for the whole call because nothing can change what a read would give:
//   - every helper is the module's own and every input is of a kind whose reads, comparisons,
//     hashes and text forms are the host's own (checked before the table is made);
//   - no bytecode runs while the table lives (`_Interval` and the enum `value` are made
//     natively) and nothing calls the host's signal poll (text forms are made without it); the
//     3.12 host runs its collector, other threads, signal handlers and pending calls only from
//     those two places, so no finalizer, weakref callback or collector callback runs in between.
//     A collection that comes due meanwhile runs after the relationship views, as if its
//     threshold had been a little higher.
// Values are kept as borrowed pointers: the symbols hold them and nothing can release them.
#pragma once

#include "analysis/tessary.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tessary {

// The owner texts of one symbol (SymbolTable::texts), kNone for None and kEmpty for the empty
// text.
struct OwnerTexts {
    std::uint32_t object_file, archive, source_file;
};

// What the helpers need of one symbol, in list order: one cache line, as the sections visit the
// records out of order.
struct alignas(64) SymbolRecord {
    long long size;            // an exact int in 64 bits
    long long address;         // `address or 0`
    PyObject* size_object;     // the size as read
    PyObject* address_object;  // the address as read
    PyObject* label;           // demangled_name when truthy, else name (an exact text)
    std::uint32_t section;     // stripped section name (SymbolTable::sections), or kNone
    std::uint32_t object;      // object key (SymbolTable::objects)
    OwnerTexts owners;
};

// Numbers of objects by their address (an open-addressing table; the walk asks it once per value).
class PointerIds {
public:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    std::uint32_t find(const void* key) const;
    void insert(const void* key, std::uint32_t id);

private:
    std::size_t slot(const void* key) const;
    std::vector<std::pair<const void*, std::uint32_t>> slots_;
    std::size_t used_ = 0;
};

// Exact, non-empty texts numbered by value, in an open-addressing table over their own hashes.
class TextIds {
public:
    // The number of `text` in `texts`, which holds the first text object of each value; a new
    // value is added there.
    std::uint32_t number(PyObject* text, std::vector<PyObject*>& texts);

private:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    struct Slot {
        Py_hash_t hash = 0;
        std::uint32_t id = kAbsent;
    };
    std::size_t free_slot(Py_hash_t hash) const;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

class SymbolTable {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;   // None, or no section
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFEu;  // the empty owner text

    // Reads the symbols of an exact list or tuple; null when a symbol is not a plain record of
    // exact values (or a read fails): the helpers then read as they always did.
    static std::unique_ptr<SymbolTable> read(const Ctx& ctx, py::handle symbols);

    PyObject* list() const { return list_.ptr(); }
    std::size_t size() const { return records.size(); }
    PyObject* symbol(std::size_t i) const { return PySequence_Fast_ITEMS(list_.ptr())[i]; }

    std::vector<SymbolRecord> records;
    std::vector<py::object> sections;  // stripped section names, in order of first occurrence
    std::vector<py::object> objects;   // object keys, in order of first occurrence
    std::vector<PyObject*> texts;      // distinct owner texts, each the first object of its value

    // The owner text `id` as a value: None for kNone. An equal text object stands for the symbol's
    // own (texts are told apart only by value).
    PyObject* text(std::uint32_t id) const {
        return id == kNone ? Py_None : id == kEmpty ? empty_text_.ptr() : texts[id];
    }
    // Whether the owner text is truthy (not None, not empty).
    static bool truthy(std::uint32_t id) { return id < kEmpty; }

    // The position of each text in code-point order (made on first use).
    const std::vector<std::uint32_t>& text_ranks();

    // What `_symbols_by_section` made, once that ran: a list for each section that stands for
    // it, and the section's leading members in that helper's order, as many as the side panels
    // list (`_MAX_RANGE_SYMBOLS`, read then: no code runs until the panels are made). The lists
    // are empty: only the module's own layout helpers are handed them, and those find the section
    // by the list and read these members; the contract drops them before any caller code can run.
    std::vector<std::vector<std::uint32_t>> members;
    PointerIds section_lists;                                     // list -> section
    std::vector<py::object> held_lists;                           // keeps those lists alive

    // The distinct truthy owner texts (object files, archives, sources) of each section's symbols,
    // in code-point order and cut to the limit: what `_owners_from_symbols` lists, made with the
    // members.
    struct SectionOwners {
        std::vector<std::uint32_t> ids[3];
    };
    std::vector<SectionOwners> section_owners;
    // Gathers the owners of one section from the owner texts of its members (in any order), the
    // first `cap` of each (`texts[:cap]`).
    SectionOwners gather_owners(const OwnerTexts* owners, std::size_t count, py::handle cap);

    // Drops what only earlier helpers read, to keep the peak memory of large models down: the
    // section members and owners once the region layouts are made, the owner texts' ranks once
    // the ownership views are.
    void forget_sections();
    void forget_owners();

    // The section whose list `symbols` is, or kNone.
    std::uint32_t section_of_list(py::handle symbols) const;

private:
    py::object list_;
    std::vector<std::uint32_t> ranks_, by_rank_;
    std::vector<std::uint32_t> stamps_[3];  // per owner attribute: text -> the last gathering that met it
    std::vector<std::uint64_t> rank_bits_[3];  // per owner attribute: the ranks of the texts met
    std::uint32_t round_ = 0;
    py::object empty_text_;
    TextIds text_ids_;
};

// Whether the call build_visualization_contract(model, ...) can run none of the caller's code
// beyond the symbols themselves (which SymbolTable::read checks): the module's own helpers, plain
// records of exact values, exact dicts with text keys, exact int limits.
bool quiet_contract(const Ctx& ctx, py::handle model, py::handle region_usage, py::handle padding_waste,
                    py::handle components, py::handle issues, py::handle regressions);

// The table of the contract being built on this thread, while its call lasts.
class ActiveTable {
public:
    ActiveTable(const Ctx& ctx, SymbolTable* table);
    ~ActiveTable();
    ActiveTable(const ActiveTable&) = delete;
    ActiveTable& operator=(const ActiveTable&) = delete;

    // The table of the contract being built by `ctx`'s module, or null.
    static SymbolTable* of(const Ctx& ctx);

private:
    PyObject* previous_module_;
    SymbolTable* previous_;
};

// region.category.value without running bytecode: a plain read, or the host enum's own `value`
// property read as it reads itself (`_value_`). Null (no error set) when neither applies.
py::object native_category_value(const Ctx& ctx, py::handle category);

// _Interval(start=..., end=...) made directly when `_Interval` is still the module's own untouched
// class (its generated __init__ only stores the two fields); null when it is not.
py::object native_interval(const Ctx& ctx, py::handle start, py::handle end);

// Remembers what the natives above compare with (module load).
void remember_natives(kv::Body& body);

}  // namespace tessary
