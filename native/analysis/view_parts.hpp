// Pieces shared by the sankey and relationship graph views.
#pragma once

#include "analysis/attribution.hpp"
#include "common/int_sum.hpp"
#include "common/keyed_table.hpp"
#include "common/plain_reads.hpp"
#include "common/sorting.hpp"

#include <vector>

namespace tessary {

// Whether `mapping` is an exact dict whose keys and values are all exact texts, so that looking
// a text up in it and stripping what it holds runs none of the caller's code.
bool is_text_dict(py::handle mapping);

// max(int(symbol.size), 0) as an int, or a null object when that is 0. `quiet`, when given, is
// cleared unless the size is an exact int (whose int() runs none of the caller's code).
py::object positive_size(const Ctx& ctx, py::handle symbol, bool* quiet = nullptr);

// (value or "").strip(): the section and region names of the views.
py::object stripped_or_empty(const Ctx& ctx, py::handle value);

// len(items[:cap]) for n items, with the host's slice rules and errors.
Py_ssize_t cut_length(py::handle cap, Py_ssize_t n);

// n > cap, with the host's comparison.
inline bool exceeds(Py_ssize_t n, py::handle cap) { return kv::gt(kv::integer(n), cap); }

// f"{value}": an exact text itself, anything else as format(value, "").
py::object as_text(py::handle value);

// f"{prefix}{name}".
py::object prefixed(py::handle prefix, py::handle name);

// The positions of a table's entries sorted by (total, name), descending; `total_of(value)` gives
// an entry's total as an int.
template <typename V, typename TotalOf>
std::vector<std::size_t> ranked_by_total(const Ctx& ctx, const kv::KeyedTable<V>& table, TotalOf total_of) {
    std::vector<py::object> keys;
    keys.reserve(table.size());
    for (const auto& entry : table) {
        py::object total = total_of(entry.value);
        keys.push_back(kv::steal(PyTuple_Pack(2, total.ptr(), entry.key.ptr())));
    }
    return kv::sort_order(ctx, keys, true);
}
inline std::vector<std::size_t> ranked_by_total(const Ctx& ctx, const kv::KeyedTable<kv::IntSum>& totals) {
    return ranked_by_total(ctx, totals, [](const kv::IntSum& sum) { return sum.value(); });
}

// A link of a view: source and target ids, its bytes (an int) and its kind (an interned text).
struct ViewLink {
    py::object source, target, value;
    PyObject* kind;
};

// Sorts the links by (value, source, target), descending.
void sort_links(const Ctx& ctx, std::vector<ViewLink>& links);

// The records of the first `kept` links (source, target, value, value_bytes, [value_kib,] kind)
// and the set of the ids they reference.
struct KeptLinks {
    py::list records;
    kv::KeyedTable<char> ids;
};
KeptLinks keep_links(const Ctx& ctx, const std::vector<ViewLink>& links, Py_ssize_t kept, bool with_kib);

// A node record: id, name (the id again), display_name, kind, value_bytes.
py::dict view_node(const Ctx& ctx, py::handle id, py::handle display_name, py::handle kind, py::handle value);

}  // namespace tessary
