// Stable sorting by precomputed keys with the host's semantics.
//
// The host's sort computes every key first, then orders the items with `<` on the keys only,
// keeping equal items in their input order (also with reverse=True). Keys made only of exact
// ints, finite-or-infinite floats and texts (or tuples of them, column by column) are ordered in
// C++ with the same result; any other key falls back to the host's own list.sort, so mixed types,
// NaN and user-defined comparisons behave exactly as the host's.
#pragma once

#include "common/binding.hpp"
#include "common/values.hpp"

#include <vector>

namespace kv {

// Three-way comparison of two exact texts by code point (-1, 0 or 1), as the host's `<` orders them.
int compare_texts(PyObject* a, PyObject* b);

// Returns the positions of `keys` in sorted order (ascending, or descending like the host's
// reverse=True when `reverse` is set).
std::vector<std::size_t> sort_order(const Ctx& ctx, const std::vector<py::object>& keys, bool reverse);

// Reorders `items` by their keys (keys[i] belongs to items[i]).
template <typename T>
void sort_by_keys(const Ctx& ctx, std::vector<T>& items, const std::vector<py::object>& keys, bool reverse) {
    std::vector<std::size_t> order = sort_order(ctx, keys, reverse);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// sorted(iterable, key=lambda item: (item.<Names[0]>, item.<Names[1]>, ...)): the items are
// collected first, then each item's attributes are read in order, item by item.
template <Lit... Names>
std::vector<py::object> sorted_by_attributes(const Ctx& ctx, py::handle iterable) {
    std::vector<py::object> items;
    for_each(iterable, [&](py::handle item) { items.push_back(borrow(item.ptr())); });
    std::vector<py::object> keys;
    keys.reserve(items.size());
    for (const py::object& item : items) {
        py::object values[] = {ctx.attr<Names>(item)...};  // read left to right
        py::object key = steal(PyTuple_New(sizeof...(Names)));
        for (std::size_t i = 0; i < sizeof...(Names); ++i)
            PyTuple_SET_ITEM(key.ptr(), static_cast<Py_ssize_t>(i), values[i].release().ptr());
        keys.push_back(std::move(key));
    }
    sort_by_keys(ctx, items, keys, false);
    return items;
}

}  // namespace kv
