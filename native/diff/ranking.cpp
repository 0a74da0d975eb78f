// Rankings of diff entries: growing and shrinking entries, and newly added large symbols.
//
// Each ranking has two ways. The general one does what the host's code does, step by step: filter,
// compute every key as a host value, sort with the host's semantics, cut, build rows. The selected
// one serves the usual input, a list or tuple of records whose reads run no code (PlainReads) and
// whose key parts are exact ints, floats and texts: it reads each key part once into a compact
// table and orders the table in C++, putting in order only the rows that are kept.
//
// Why the selected way gives the general way's result: until the order is known it runs none of
// the caller's code (the reads are plain lookups, and the conversions of exact ints and floats
// and the comparisons of exact texts are the host's own), and the collector runs finalizers only
// where the interpreter runs Python code, so nothing can change the entries between the reads,
// and reading a value once or three times gives the same value. Exact ints, floats and texts
// compare without raising and in a total order (NaN is filtered out first), the one the host's
// sort follows; the input position as the last key part makes the selection as stable as that
// sort. Whatever falls outside that (another container, a property, a subclass, a text delta, an
// int too large for a float, a missing attribute) is met before anything observable has happened,
// and the general way then runs from the start and raises or returns what the host's code does.
// The rows are built the general way, each read at row time, from entries the table holds
// strongly.
#include "diff/quellam.hpp"

#include "common/keyed_table.hpp"
#include "common/plain_reads.hpp"
#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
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

// One row per entry, `entry_at(i)` for i below `count`, read in the row's key order.
template <typename EntryAt>
py::list ranked_rows(Ctx& ctx, std::size_t count, EntryAt entry_at) {
    py::list rows;  // filled by appending: never seen with empty slots
    for (std::size_t i = 0; i < count; ++i) {
        const py::handle entry = entry_at(i);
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

template <typename EntryAt>
py::list large_symbol_rows(Ctx& ctx, std::size_t count, EntryAt entry_at, py::handle threshold) {
    py::list rows;
    for (std::size_t i = 0; i < count; ++i) {
        const py::handle entry = entry_at(i);
        py::dict row;
        kv::dict_set(row, ctx.name<"name">(), ctx.attr<"name">(entry));
        kv::dict_set(row, ctx.name<"size">(), kv::int_form(ctx.attr<"current">(entry)));
        kv::dict_set(row, ctx.name<"min_size_bytes">(), threshold);
        kv::append(rows, row);
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// The general way.

// The entries whose delta is positive (growth) or negative (shrink), sorted ascending by
// (-delta, kind, name) or (delta, kind, name), cut to `limit`, as rows of their attributes.
py::object rank_by_delta_in_general(Ctx& ctx, const Args& args, bool growth) {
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
    return ranked_rows(ctx, count, [&](std::size_t i) { return py::handle(kept[i]); });
}

// Entries of kind "symbol" and status "added" whose int(current) reaches the threshold, largest
// first (then by name), every one of them.
py::object added_large_symbols_in_general(Ctx& ctx, const Args& args) {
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

    return large_symbol_rows(ctx, kept.size(), [&](std::size_t i) { return py::handle(kept[i]); }, threshold);
}

// ---------------------------------------------------------------------------------------------
// The selected way.

// Rows of a table that hold strong references (the members named by `refs`), released with it.
template <typename Row, PyObject* Row::*... Refs>
class HeldRows {
public:
    explicit HeldRows(std::size_t capacity) { rows_.reserve(capacity); }
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;
    ~HeldRows() {
        for (const Row& row : rows_) (Py_DECREF(row.*Refs), ...);
    }
    // Takes over the references of the row.
    void add(const Row& row) {
        try {
            rows_.push_back(row);
        } catch (...) {
            (Py_DECREF(row.*Refs), ...);
            throw;
        }
    }
    std::vector<Row>& rows() { return rows_; }

private:
    std::vector<Row> rows_;
};

// Walks an exact list or tuple as its own iterator does (the size read again before each item,
// each item held while it is read), the items a few places ahead announced to the memory system;
// `f(entry, position)` returns false to stop the walk, and so does the walk.
template <typename F>
bool walk_items(PyObject* seq, F&& f) {
    constexpr Py_ssize_t kAhead = 8;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        PyObject** items = PySequence_Fast_ITEMS(seq);
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
        if (i + 2 * kAhead < n) __builtin_prefetch(items[i + 2 * kAhead]);
        if (i + kAhead < n) kv::prefetch_instance(items[i + kAhead]);
        const py::object entry = borrow(items[i]);
        if (!f(entry.ptr(), static_cast<std::size_t>(i))) return false;
    }
    return true;
}

// An exact text read by a plain lookup, or a null object.
py::object plain_text(PyObject* obj, PyObject* name) {
    py::object value = py::reinterpret_steal<py::object>(kv::plain_attr(obj, name));
    if (value && !PyUnicode_CheckExact(value.ptr())) value = py::object();
    return value;
}

// A growing or shrinking entry: its float(delta), its kind and name (exact texts) and its place.
struct DeltaRow {
    double delta;
    PyObject* kind;
    PyObject* name;
    PyObject* entry;
    std::size_t position;
};

// The host's order of the keys (-delta, kind, name) (growth) or (delta, kind, name), then the
// input position.
template <bool Growth>
bool delta_row_ahead(const DeltaRow& a, const DeltaRow& b) {
    if (a.delta != b.delta) return Growth ? a.delta > b.delta : a.delta < b.delta;
    if (int c = kv::compare_texts(a.kind, b.kind)) return c < 0;
    if (int c = kv::compare_texts(a.name, b.name)) return c < 0;
    return a.position < b.position;
}

// Puts the first `count` rows of the order in front, in order.
template <typename Row, typename Ahead>
void select_front(std::vector<Row>& rows, std::size_t count, Ahead ahead) {
    if (count == 0) return;
    if (count >= rows.size()) {
        std::sort(rows.begin(), rows.end(), ahead);
    } else if (count <= rows.size() / 16) {
        std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count), rows.end(), ahead);
    } else {
        std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count), rows.end(), ahead);
        std::sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count), ahead);
    }
}

// rank_by_delta_in_general by selection, or a null object (with no error set and nothing observable
// done) when the entries are not of the kind it serves.
py::object rank_by_delta_selected(Ctx& ctx, const Args& args, bool growth) {
    PyObject* seq = args[0].ptr();
    if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return {};
    kv::PlainReads<"delta", "kind", "name"> plain_reads(ctx);
    PyObject* const delta_attr = ctx.name<"delta">();
    PyObject* const kind_attr = ctx.name<"kind">();
    PyObject* const name_attr = ctx.name<"name">();
    HeldRows<DeltaRow, &DeltaRow::kind, &DeltaRow::name, &DeltaRow::entry> held(
        static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq)));
    const bool served = walk_items(seq, [&](PyObject* entry, std::size_t position) {
        if (!plain_reads.of(entry)) return false;
        PyObject* delta = kv::plain_attr(entry, delta_attr);
        if (!delta) return false;
        double d = 0.0;
        bool number = true;
        if (PyFloat_CheckExact(delta)) {
            d = PyFloat_AS_DOUBLE(delta);
        } else if (PyLong_CheckExact(delta)) {
            d = PyLong_AsDouble(delta);
            if (d == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();  // too large for a float: the general way raises
                number = false;
            }
        } else {
            number = false;
        }
        Py_DECREF(delta);
        if (!number) return false;
        if (!(growth ? d > 0.0 : d < 0.0)) return true;  // NaN, zeros and the other sign
        py::object kind = plain_text(entry, kind_attr);
        if (!kind) return false;
        py::object name = plain_text(entry, name_attr);
        if (!name) return false;
        held.add({d, kind.release().ptr(), name.release().ptr(), Py_NewRef(entry), position});
        return true;
    });
    if (!served) return {};

    std::vector<DeltaRow>& table = held.rows();
    std::size_t count = 0;
    const bool plain_limit = kv::prefix_length_of_plain_stop(args[1].ptr(), table.size(), &count);
    select_front(table, plain_limit ? count : table.size(), growth ? delta_row_ahead<true> : delta_row_ahead<false>);
    // Any other limit is read only now, as the general way reads it after its sort.
    if (!plain_limit) count = kv::prefix_length(args[1], table.size());
    return ranked_rows(ctx, count, [&](std::size_t i) { return py::handle(table[i].entry); });
}

// An added symbol kept by the threshold: int(current) within 64 bits, its name (an exact text)
// and its place.
struct SizeRow {
    long long size;
    PyObject* name;
    PyObject* entry;
    std::size_t position;
};

// The host's order of the keys (-size, name), then the input position.
bool size_row_ahead(const SizeRow& a, const SizeRow& b) {
    if (a.size != b.size) return a.size > b.size;
    if (int c = kv::compare_texts(a.name, b.name)) return c < 0;
    return a.position < b.position;
}

// `size >= threshold` for 64-bit sizes as the smallest size that passes (`none`: no size passes),
// from an exact int or float threshold, with the host's exact comparison of ints and floats;
// false for a threshold of any other kind.
struct SizeFloor {
    long long least = 0;
    bool none = false;
};

bool size_floor(PyObject* threshold, SizeFloor* floor) {
    constexpr double k2to63 = 9223372036854775808.0;
    if (PyLong_CheckExact(threshold)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(threshold, &overflow);  // cannot fail
        if (overflow > 0) floor->none = true;
        floor->least = overflow < 0 ? LLONG_MIN : v;
        return true;
    }
    if (!PyFloat_CheckExact(threshold)) return false;
    const double t = PyFloat_AS_DOUBLE(threshold);
    if (std::isnan(t) || t >= k2to63)
        floor->none = true;
    else
        floor->least = t <= -k2to63 ? LLONG_MIN : static_cast<long long>(std::ceil(t));
    return true;
}

// int(value) of an exact int or float when it fits in 64 bits; false otherwise (another type,
// NaN, an infinity or a larger value: the general way converts or raises).
bool size_of(PyObject* value, long long* size) {
    constexpr double k2to63 = 9223372036854775808.0;
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        *size = PyLong_AsLongLongAndOverflow(value, &overflow);  // cannot fail
        return overflow == 0;
    }
    if (!PyFloat_CheckExact(value)) return false;
    const double d = PyFloat_AS_DOUBLE(value);
    if (!(d >= -k2to63 && d < k2to63)) return false;
    *size = static_cast<long long>(d);  // toward zero, as int() of a float
    return true;
}

// added_large_symbols_in_general by a C++ sort of 64-bit sizes and exact names, or a null object
// (with no error set and nothing observable done) when the entries are not of the kind it serves.
py::object added_large_symbols_selected(Ctx& ctx, const Args& args) {
    PyObject* seq = args[0].ptr();
    if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return {};
    SizeFloor floor;
    if (!size_floor(args[1].ptr(), &floor)) return {};
    kv::PlainReads<"kind", "status", "current", "name"> plain_reads(ctx);
    PyObject* const symbol = ctx.name<"symbol">();
    PyObject* const added = ctx.name<"added">();
    HeldRows<SizeRow, &SizeRow::name, &SizeRow::entry> held(0);
    const bool served = walk_items(seq, [&](PyObject* entry, std::size_t position) {
        if (!plain_reads.of(entry)) return false;
        const py::object kind = plain_text(entry, ctx.name<"kind">());
        if (!kind) return false;
        if (!kv::same_key(kind.ptr(), symbol)) return true;
        const py::object status = plain_text(entry, ctx.name<"status">());
        if (!status) return false;
        if (!kv::same_key(status.ptr(), added)) return true;
        const py::object current = py::reinterpret_steal<py::object>(kv::plain_attr(entry, ctx.name<"current">()));
        long long size = 0;
        if (!current || !size_of(current.ptr(), &size)) return false;
        if (floor.none || size < floor.least) return true;
        py::object name = plain_text(entry, ctx.name<"name">());
        if (!name) return false;
        held.add({size, name.release().ptr(), Py_NewRef(entry), position});
        return true;
    });
    if (!served) return {};
    std::vector<SizeRow>& table = held.rows();
    select_front(table, table.size(), size_row_ahead);
    return large_symbol_rows(ctx, table.size(), [&](std::size_t i) { return py::handle(table[i].entry); }, args[1]);
}

py::object rank_by_delta(Ctx& ctx, const Args& args, bool growth) {
    py::object rows = rank_by_delta_selected(ctx, args, growth);
    return rows ? rows : rank_by_delta_in_general(ctx, args, growth);
}

}  // namespace

py::object rank_top_regressions(Ctx& ctx, const Args& args) { return rank_by_delta(ctx, args, true); }

py::object rank_top_reductions(Ctx& ctx, const Args& args) { return rank_by_delta(ctx, args, false); }

py::object added_large_symbols(Ctx& ctx, const Args& args) {
    py::object rows = added_large_symbols_selected(ctx, args);
    return rows ? rows : added_large_symbols_in_general(ctx, args);
}

}  // namespace quellam
