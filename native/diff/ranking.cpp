// Rankings of diff entries: growing and shrinking entries, and newly added large symbols.
#include "diff/quellam.hpp"

#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <vector>

namespace quellam {
namespace {

using kv::borrow;
using kv::steal;

// float(entry.delta) as a double; exact ints and floats are read without a new object.
double delta_value(Ctx& ctx, py::handle entry) {
    py::object delta = ctx.attr<"delta">(entry);
    PyObject* v = delta.ptr();
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
    if (PyLong_CheckExact(v)) {
        const double d = PyLong_AsDouble(v);  // what float() of an int does
        if (d == -1.0 && PyErr_Occurred()) kv::raise();
        return d;
    }
    return PyFloat_AS_DOUBLE(kv::float_form(delta).ptr());
}

// The entries whose delta is positive (growth) or negative (shrink), sorted ascending by
// (-delta, kind, name) or (delta, kind, name), cut to `limit`, as rows of their attributes.
py::object rank_by_delta(Ctx& ctx, const Args& args, bool growth) {
    std::vector<py::object> kept;
    kv::for_each(args[0], [&](py::handle entry) {
        const double delta = delta_value(ctx, entry);
        if (growth ? delta > 0.0 : delta < 0.0) kept.push_back(borrow(entry.ptr()));
    });

    std::vector<py::object> keys;
    keys.reserve(kept.size());
    for (const py::object& entry : kept) {
        const double delta = delta_value(ctx, entry);
        py::object number = kv::real(growth ? -delta : delta);
        py::object kind = ctx.attr<"kind">(entry);
        py::object name = ctx.attr<"name">(entry);
        keys.push_back(steal(PyTuple_Pack(3, number.ptr(), kind.ptr(), name.ptr())));
    }
    kv::sort_by_keys(ctx, kept, keys, false);

    const std::size_t count = kv::prefix_length(args[1], kept.size());
    py::list rows;  // filled by appending: never seen with empty slots
    for (std::size_t i = 0; i < count; ++i) {
        const py::object& entry = kept[i];
        py::dict row;
        kv::dict_set(row, ctx.name<"kind">(), ctx.attr<"kind">(entry));
        kv::dict_set(row, ctx.name<"name">(), ctx.attr<"name">(entry));
        kv::dict_set(row, ctx.name<"delta">(), ctx.attr<"delta">(entry));
        kv::dict_set(row, ctx.name<"delta_pct">(), ctx.attr<"delta_pct">(entry));
        kv::dict_set(row, ctx.name<"status">(), ctx.attr<"status">(entry));
        kv::append(rows, row);
    }
    return rows;
}

}  // namespace

py::object rank_top_regressions(Ctx& ctx, const Args& args) { return rank_by_delta(ctx, args, true); }

py::object rank_top_reductions(Ctx& ctx, const Args& args) { return rank_by_delta(ctx, args, false); }

// Entries of kind "symbol" and status "added" whose int(current) reaches the threshold, largest
// first (then by name), every one of them.
py::object added_large_symbols(Ctx& ctx, const Args& args) {
    py::handle threshold = args[1];
    std::vector<py::object> kept;
    kv::for_each(args[0], [&](py::handle entry) {
        if (!kv::eq(ctx.attr<"kind">(entry), ctx.name<"symbol">())) return;
        if (!kv::eq(ctx.attr<"status">(entry), ctx.name<"added">())) return;
        if (!kv::ge(kv::int_form(ctx.attr<"current">(entry)), threshold)) return;
        kept.push_back(borrow(entry.ptr()));
    });

    std::vector<py::object> keys;
    keys.reserve(kept.size());
    for (const py::object& entry : kept) {
        py::object size = kv::neg(kv::int_form(ctx.attr<"current">(entry)));
        py::object name = ctx.attr<"name">(entry);
        keys.push_back(steal(PyTuple_Pack(2, size.ptr(), name.ptr())));
    }
    kv::sort_by_keys(ctx, kept, keys, false);

    py::list rows;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        py::dict row;
        kv::dict_set(row, ctx.name<"name">(), ctx.attr<"name">(kept[i]));
        kv::dict_set(row, ctx.name<"size">(), kv::int_form(ctx.attr<"current">(kept[i])));
        kv::dict_set(row, ctx.name<"min_size_bytes">(), threshold);
        kv::append(rows, row);
    }
    return rows;
}

}  // namespace quellam
