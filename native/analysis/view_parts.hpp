// Pieces shared by the sankey and relationship graph views.
#pragma once

#include "analysis/tessary.hpp"
#include "common/int_sum.hpp"
#include "common/keyed_table.hpp"
#include "common/sorting.hpp"

#include <vector>

namespace tessary {

// max(int(symbol.size), 0) as an int, or a null object when that is 0.
py::object positive_size(const Ctx& ctx, py::handle symbol);

// (value or "").strip(): the section and region names of the views.
py::object stripped_or_empty(const Ctx& ctx, py::handle value);

// len(items[:cap]) for n items, with the host's slice rules and errors.
Py_ssize_t cut_length(py::handle cap, Py_ssize_t n);

// n > cap, with the host's comparison.
inline bool exceeds(Py_ssize_t n, py::handle cap) { return kv::gt(kv::integer(n), cap); }

// f"{value}": an exact text itself, anything else formatted with an empty specification.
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

// A node record: id, name (the id again), display_name, kind, value_bytes.
py::dict view_node(const Ctx& ctx, py::handle id, py::handle display_name, py::handle kind, py::handle value);

}  // namespace tessary
