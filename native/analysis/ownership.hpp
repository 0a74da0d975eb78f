// The attribution of symbols to objects and components, shared by the ownership rows and the
// treemap built from it. Only the rows that are returned become Python mappings.
#pragma once

#include "analysis/symbol_table.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tessary::ownership {

// A host integer, kept in 64 bits while it fits and as a host int beyond.
class Int {
public:
    Int() = default;
    // From a value of the host's int type (a result of int()).
    static Int of(py::handle int_value);
    void add(const Int& other);
    static Int small_value(long long v) {
        Int r;
        r.small_ = v;
        return r;
    }
    void add_small(long long v) {
        long long sum = 0;
        if (!big_ && !__builtin_add_overflow(small_, v, &sum))
            small_ = sum;
        else
            add(small_value(v));
    }
    py::object object() const;
    bool is_small() const { return !big_; }
    long long small() const { return small_; }

private:
    long long small_ = 0;
    py::object big_;  // set once the value left the 64-bit range
};

// One attributed symbol (the symbol row), in input order.
// Every symbol with bytes has one, so it holds only what the returned rows may show.
struct SymbolRow {
    py::object name;          // demangled_name, or name when that is falsy
    py::object size;          // the size as read (greater than 0)
    py::object section_name;  // stripped section name, or None when empty
    py::object object_file;
    py::object archive;
    py::object source_file;
    py::object region_name;  // the region of the section, or None when empty
    std::size_t object = 0;  // index in Attribution::objects
};

// A symbol row made from the contract's symbol table: its values are the table's, its section
// and region names those of its section (Attribution::sections).
struct TableRow {
    std::uint32_t symbol;   // position in the table
    std::uint32_t section;  // index in Attribution::sections
    std::uint32_t object;   // index in Attribution::objects
};
struct TableSection {
    py::object name, region;  // None when empty
};

// The running totals of one object name, in order of first appearance.
struct ObjectRecord {
    py::object name;
    std::size_t component = 0;  // index in Attribution::components
    Int total, flash, ram, other;
};

// A component of the attribution (the component tree's first level), in order of first appearance.
struct Component {
    py::object name;
    std::vector<std::size_t> objects;  // its objects, in order of first appearance
};

// The symbol rows come either read one by one (`rows`) or from the contract's symbol table
// (`table_rows`); the accessors below give row `r` of either.
struct Attribution {
    std::vector<SymbolRow> rows;
    const SymbolTable* table = nullptr;
    std::vector<TableRow> table_rows;
    std::vector<TableSection> sections;
    std::vector<Int> sizes;  // int(size) of each read row, beside the rows for quick sums (made when
                             // the rows are ranked for the sizes that are not exact ints)
    std::vector<std::size_t> converted;  // rows whose size is not an exact int
    std::vector<ObjectRecord> objects;
    std::vector<Component> components;

    std::size_t count() const { return table ? table_rows.size() : rows.size(); }
    // int(size) of row `r` (table sizes are all 64-bit ints; `sizes` holds only read rows').
    Int size_int(std::size_t r) const { return table ? Int::small_value(record(r).size) : sizes[r]; }
    void add_size(Int& total, std::size_t r) const {
        if (table)
            total.add_small(record(r).size);
        else
            total.add(sizes[r]);
    }
    bool size_is_small(std::size_t r) const { return table || sizes[r].is_small(); }
    long long size_small(std::size_t r) const { return table ? record(r).size : sizes[r].small(); }
    std::size_t object_of(std::size_t r) const { return table ? table_rows[r].object : rows[r].object; }
    PyObject* name(std::size_t r) const { return table ? record(r).label : rows[r].name.ptr(); }
    PyObject* size(std::size_t r) const { return table ? record(r).size_object : rows[r].size.ptr(); }
    PyObject* section_name(std::size_t r) const {
        return table ? sections[table_rows[r].section].name.ptr() : rows[r].section_name.ptr();
    }
    PyObject* region_name(std::size_t r) const {
        return table ? sections[table_rows[r].section].region.ptr() : rows[r].region_name.ptr();
    }
    // object_file, archive or source_file (for a table row, the table's text of the same value).
    template <std::uint32_t OwnerTexts::*Id, py::object SymbolRow::*Field>
    PyObject* owner(std::size_t r) const {
        return table ? table->text(record(r).owners.*Id) : (rows[r].*Field).ptr();
    }

private:
    const SymbolRecord& record(std::size_t r) const { return table->records[table_rows[r].symbol]; }
};

// The first `count` of `items` (positions in ascending order) as a stable sort by `before` would
// order them: `before` is a strict weak order, and equivalent items keep their input order.
template <typename Before>
std::vector<std::size_t> first_in_order(std::vector<std::size_t> items, std::size_t count, Before before) {
    count = std::min(count, items.size());
    if (count >= items.size() / 4) {
        std::stable_sort(items.begin(), items.end(), before);
    } else {
        std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count), items.end(),
                          [&](std::size_t a, std::size_t b) {
                              if (before(a, b)) return true;
                              if (before(b, a)) return false;
                              return a < b;
                          });
    }
    items.resize(count);
    return items;
}

// One component of the treemap after ranking and capping; its nodes are made by treemap_nodes.
struct TreemapObject {
    std::size_t object;
    std::vector<std::size_t> leaves;  // kept rows, in leaf order
    std::vector<py::object> names;    // str(name) of each kept row
    Int value;
};
struct TreemapComponent {
    std::size_t component;
    std::vector<TreemapObject> objects;
    Int value;
};

// Ranks the component tree: objects per component and leaves per object, capped by the module
// limits, and the components by their capped values. Every component is ranked.
std::vector<TreemapComponent> rank_treemap(Ctx& ctx, Attribution& attribution);

// The component TreemapNode list of the first `count` ranked components.
py::list treemap_nodes(Ctx& ctx, const Attribution& attribution, const std::vector<TreemapComponent>& ranked,
                       std::size_t count);

// int(size) of row `r` as a host value: the size itself when it is an exact int.
inline py::object int_size(const Attribution& at, std::size_t r) {
    PyObject* size = at.size(r);
    return PyLong_CheckExact(size) ? kv::borrow(size) : at.size_int(r).object();
}

// str(v), without a call for an exact text.
inline py::object text_form(py::handle v) {
    return PyUnicode_CheckExact(v.ptr()) ? kv::borrow(v.ptr()) : kv::str_form(v);
}

}  // namespace tessary::ownership
