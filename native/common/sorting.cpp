/*
 * Sorts keys in C++ when every key is an exact int, a float other than NaN, or a text, or an exact
 * tuple of one width built from them, and otherwise hands the keys to the host's own list.sort.
 * build_fast_keys reads each key once into a row of typed cells, fixing each column's type from
 * its first value and widening an int column to doubles when a float joins it. compare_rows orders
 * two rows column by column. sort_order chooses between the two paths, and both return positions
 * into the input keys.
 */
#include "common/sorting.hpp"

#include "common/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace kv {

namespace {

// A column's type is fixed by the first value read in it; Unknown holds only until then.
enum class Column : unsigned char { Unknown, Integer, Number, Text };

// The member in use is set by the column's type: i for Integer, d for Number, s for Text. s is not
// a new reference; the caller's keys vector keeps the text alive.
union Cell {
    long long i;
    double d;
    PyObject* s;
};

// Doubles represent every integer up to 2**53 exactly, so int/float columns can compare as doubles.
constexpr long long kExactDoubleLimit = 1LL << 53;

// Fails, with the error cleared, when the int does not fit a long long. For example, 2**63 sets
// overflow, and the sort then goes to the host.
bool int64_of(PyObject* v, long long* out) {
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (r == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    *out = r;
    return true;
}

// Classifies a column value; returns false when the value needs the host's comparison.
bool classify(PyObject* v, Column* col, Cell* cell) {
    if (PyUnicode_CheckExact(v)) {
        // A text cannot share a column with numbers. The host sort is used instead, so the host
        // raises its own error.
        if (*col != Column::Unknown && *col != Column::Text) return false;
        *col = Column::Text;
        cell->s = v;
        return true;
    }
    if (PyLong_CheckExact(v)) {
        long long x;
        if (!int64_of(v, &x)) return false;
        if (*col == Column::Unknown || *col == Column::Integer) {
            *col = Column::Integer;
            cell->i = x;
            return true;
        }
        // An int joins a Number column only when its magnitude is below 2**53, where it converts
        // to a double exactly. 2**53 + 1 would round to 2**53.0 and compare equal to it, so that
        // key goes to the host.
        if (*col == Column::Number && x > -kExactDoubleLimit && x < kExactDoubleLimit) {
            cell->d = static_cast<double>(x);
            return true;
        }
        return false;
    }
    if (PyFloat_CheckExact(v)) {
        const double d = PyFloat_AS_DOUBLE(v);
        // NaN is neither less nor greater than anything, so the host's order for it cannot be
        // copied here.
        if (std::isnan(d)) return false;
        if (*col == Column::Unknown || *col == Column::Number) {
            *col = Column::Number;
            cell->d = d;
            return true;
        }
        return false;  // an int column met a float: re-read below as numbers
    }
    return false;
}

// width is 1 for keys that are not tuples.
struct FastKeys {
    std::size_t width = 0;
    std::vector<Column> columns;
    std::vector<Cell> cells;  // row-major: key i, column c at i * width + c
};

// Re-reads a column whose ints turned out to share it with floats.
bool widen_to_numbers(const std::vector<py::object>& keys, bool tuples, std::size_t c, FastKeys& fk) {
    // Every row of column c is rewritten, including rows the main loop has not reached yet.
    // classify accepts both ints and floats in a Number column, so those rows read the same when
    // the loop reaches them.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        PyObject* v = tuples ? PyTuple_GET_ITEM(keys[i].ptr(), static_cast<Py_ssize_t>(c)) : keys[i].ptr();
        Cell& cell = fk.cells[i * fk.width + c];
        if (PyFloat_CheckExact(v)) {
            const double d = PyFloat_AS_DOUBLE(v);
            if (std::isnan(d)) return false;
            cell.d = d;
        } else {
            long long x;
            if (!PyLong_CheckExact(v) || !int64_of(v, &x) || x <= -kExactDoubleLimit || x >= kExactDoubleLimit)
                return false;
            cell.d = static_cast<double>(x);
        }
    }
    fk.columns[c] = Column::Number;
    return true;
}

bool build_fast_keys(const std::vector<py::object>& keys, FastKeys& fk) {
    // The first key decides between tuple rows and single values, and every other key must match
    // that layout. An empty tuple gives width 0 and goes to the host.
    if (keys.empty()) return true;
    const bool tuples = PyTuple_CheckExact(keys[0].ptr());
    fk.width = tuples ? static_cast<std::size_t>(PyTuple_GET_SIZE(keys[0].ptr())) : 1;
    if (fk.width == 0) return false;
    for (const py::object& k : keys) {
        PyObject* key = k.ptr();
        if (tuples && (!PyTuple_CheckExact(key) || static_cast<std::size_t>(PyTuple_GET_SIZE(key)) != fk.width))
            return false;
        if (!tuples && PyTuple_Check(key)) return false;
    }
    fk.columns.assign(fk.width, Column::Unknown);
    fk.cells.resize(keys.size() * fk.width);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        PyObject* key = keys[i].ptr();
        for (std::size_t c = 0; c < fk.width; ++c) {
            PyObject* v = tuples ? PyTuple_GET_ITEM(key, static_cast<Py_ssize_t>(c)) : key;
            if (classify(v, &fk.columns[c], &fk.cells[i * fk.width + c])) continue;
            // Only a meeting of ints and floats in one column can be recovered. With keys 1 and
            // 2.5, the first makes the column Integer and the second finds it so. widen_to_numbers
            // then stores 1.0 and 2.5.
            const bool mixed_numbers = (fk.columns[c] == Column::Integer && PyFloat_CheckExact(v)) ||
                                       (fk.columns[c] == Column::Number && PyLong_CheckExact(v));
            if (!mixed_numbers || !widen_to_numbers(keys, tuples, c, fk)) return false;
        }
    }
    return true;
}

// Works like tuple comparison: the first unequal column decides. Equal rows return 0, so
// stable_sort leaves them in input order.
int compare_rows(const FastKeys& fk, std::size_t a, std::size_t b) {
    for (std::size_t c = 0; c < fk.width; ++c) {
        const Cell& x = fk.cells[a * fk.width + c];
        const Cell& y = fk.cells[b * fk.width + c];
        int r = 0;
        switch (fk.columns[c]) {
            case Column::Integer: r = x.i < y.i ? -1 : (x.i > y.i ? 1 : 0); break;
            case Column::Number: r = x.d < y.d ? -1 : (x.d > y.d ? 1 : 0); break;
            case Column::Text: r = compare_texts(x.s, y.s); break;
            case Column::Unknown: break;
        }
        if (r != 0) return r;
    }
    return 0;
}

std::vector<std::size_t> host_sort_order(const Ctx& ctx, const std::vector<py::object>& keys, bool reverse) {
    // [(key, position), ...].sort(key=itemgetter(0), reverse=reverse): only the keys are compared.
    // Appended one by one: the list is never seen with empty slots.
    py::list pairs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        py::object pos = integer(static_cast<long long>(i));
        append(pairs, steal(PyTuple_Pack(2, keys[i].ptr(), pos.ptr())));
    }
    // The self argument is argv[0] and one positional argument is counted. The key callable and
    // the reverse flag follow as keyword values.
    PyObject* argv[] = {pairs.ptr(), ctx.st->first_item, reverse ? Py_True : Py_False};
    py::object kwnames = steal(PyTuple_Pack(2, ctx.name<"key">(), ctx.name<"reverse">()));
    // The None that sort returns is dropped; steal raises if sort raised.
    steal(PyObject_VectorcallMethod(ctx.name<"sort">(), argv, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.ptr()));
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    const Py_ssize_t n = PyList_GET_SIZE(pairs.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
        // The second tuple element holds the key's position in the input, which is a small exact
        // int, so reading it back cannot fail.
        order.push_back(static_cast<std::size_t>(PyLong_AsSsize_t(PyTuple_GET_ITEM(pair, 1))));
    }
    return order;
}

}  // namespace

int compare_texts(PyObject* a, PyObject* b) {
    if (a == b) return 0;
    // In one-byte texts each byte is its code point, so memcmp gives code point order. When one
    // text is a prefix of the other, the shorter comes first, e.g. "ab" < "abc".
    if (PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
        const Py_ssize_t la = PyUnicode_GET_LENGTH(a), lb = PyUnicode_GET_LENGTH(b);
        const int c = std::memcmp(PyUnicode_1BYTE_DATA(a), PyUnicode_1BYTE_DATA(b),
                                  static_cast<std::size_t>(std::min(la, lb)));
        if (c != 0) return c < 0 ? -1 : 1;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    return PyUnicode_Compare(a, b);  // exact texts: cannot fail
}

std::vector<std::size_t> sort_order(const Ctx& ctx, const std::vector<py::object>& keys, bool reverse) {
    FastKeys fk;
    if (!build_fast_keys(keys, fk)) return host_sort_order(ctx, keys, reverse);
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // With reverse set, a goes first only when b < a, so equal rows still keep their input order,
    // as the host's reverse=True does. For keys [1, 1, 2], the order is [2, 0, 1].
    if (reverse)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return compare_rows(fk, b, a) < 0; });
    else
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return compare_rows(fk, a, b) < 0; });
    return order;
}

}  // namespace kv
