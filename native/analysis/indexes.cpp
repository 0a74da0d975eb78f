// The lookup tables of a contract: symbols by section, issue ids by entity, baseline deltas by
// section, and the merged issue ids of one range.
#include "analysis/tessary.hpp"

#include "common/sorting.hpp"

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

namespace tessary {

namespace {

// Items grouped under keys kept in the order of their first occurrence. Keys are matched with the
// host's hashing and equality, as a dictionary would.
class Grouping {
public:
    struct Group {
        py::object key;
        std::vector<py::object> items;
    };

    // The group of `key`, made when the key is new.
    std::size_t slot(py::handle key) {
        PyObject* found = PyDict_GetItemWithError(positions_.ptr(), key.ptr());
        if (found) return PyLong_AsSize_t(found);
        if (PyErr_Occurred()) kv::raise();
        const std::size_t index = groups_.size();
        kv::dict_set(positions_, key, kv::integer(static_cast<long long>(index)));
        groups_.push_back({kv::borrow(key.ptr()), {}});
        return index;
    }

    void add(std::size_t slot, py::handle item) { groups_[slot].items.push_back(kv::borrow(item.ptr())); }

    std::vector<Group>& groups() { return groups_; }

private:
    py::dict positions_;
    std::vector<Group> groups_;
};

// The sort key (-size, address or 0, name) of one symbol. Exact ints within 64 bits and exact
// texts are kept as C++ values; anything else keeps the host's objects.
struct SymbolKey {
    long long neg_size = 0;
    long long address = 0;
    py::object neg_size_obj;  // set when the negated size is not a plain 64-bit int
    py::object address_obj;   // set when `address or 0` is not a plain 64-bit int
    py::object name;

    bool plain() const { return !neg_size_obj && !address_obj && PyUnicode_CheckExact(name.ptr()); }

    py::object as_tuple() const {
        py::object n = neg_size_obj ? neg_size_obj : kv::integer(neg_size);
        py::object a = address_obj ? address_obj : kv::integer(address);
        return kv::steal(PyTuple_Pack(3, n.ptr(), a.ptr(), name.ptr()));
    }
};

bool int64_of(PyObject* v, long long* out) {
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow) return false;
    if (r == -1 && PyErr_Occurred()) kv::raise();
    *out = r;
    return true;
}

// Reads size, address and name in this order, with the host's errors.
SymbolKey symbol_key(Ctx& ctx, py::handle symbol) {
    SymbolKey key;
    py::object size = ctx.attr<"size">(symbol);
    long long v = 0;
    if (PyLong_CheckExact(size.ptr()) && int64_of(size.ptr(), &v) && v != LLONG_MIN)
        key.neg_size = -v;
    else
        key.neg_size_obj = kv::neg(size);

    py::object address = ctx.attr<"address">(symbol);
    if (address.is_none()) {
        key.address = 0;
    } else if (!(PyLong_CheckExact(address.ptr()) && int64_of(address.ptr(), &key.address))) {
        key.address_obj = kv::truthy(address) ? address : kv::integer(0);
    }

    key.name = ctx.attr<"name">(symbol);
    return key;
}

int compare_plain(const SymbolKey& a, const SymbolKey& b) {
    if (a.neg_size != b.neg_size) return a.neg_size < b.neg_size ? -1 : 1;
    if (a.address != b.address) return a.address < b.address ? -1 : 1;
    return kv::compare_texts(a.name.ptr(), b.name.ptr());
}

// The symbols of one section, largest first, then by address and name (a stable sort).
py::list sorted_symbols(Ctx& ctx, const std::vector<py::object>& symbols) {
    std::vector<SymbolKey> keys;
    keys.reserve(symbols.size());
    bool plain = true;
    for (const py::object& symbol : symbols) {
        keys.push_back(symbol_key(ctx, symbol));
        plain = plain && keys.back().plain();
    }

    std::vector<std::size_t> order;
    if (plain) {
        order.resize(keys.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return compare_plain(keys[a], keys[b]) < 0; });
    } else {
        std::vector<py::object> tuples;
        tuples.reserve(keys.size());
        for (const SymbolKey& key : keys) tuples.push_back(key.as_tuple());
        order = kv::sort_order(ctx, tuples, false);
    }

    py::list result(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(symbols[order[i]].ptr()));
    return result;
}

// `isinstance(value, cls)` of the host.
bool is_instance(py::handle value, PyTypeObject* cls) {
    const int r = PyObject_IsInstance(value.ptr(), reinterpret_cast<PyObject*>(cls));
    if (r < 0) kv::raise();
    return r != 0;
}

}  // namespace

py::object _symbols_by_section(Ctx& ctx, const Args& args) {
    py::object factory = ctx.global<"defaultdict">();
    py::object grouped = kv::steal(PyObject_CallOneArg(factory.ptr(), reinterpret_cast<PyObject*>(&PyList_Type)));

    Grouping grouping;
    kv::for_each(args[0], [&](py::handle symbol) {
        py::object section_name = ctx.attr<"section_name">(symbol);
        if (!kv::truthy(section_name)) return;
        py::object key = kv::strip(ctx, section_name);
        if (!kv::truthy(key)) return;
        grouping.add(grouping.slot(key), symbol);
    });

    for (Grouping::Group& group : grouping.groups())
        kv::set_item(grouped, group.key, sorted_symbols(ctx, group.items));
    return grouped;
}

py::object _issues_by_entity(Ctx& ctx, const Args& args) {
    Grouping grouping;
    kv::for_each(args[0], [&](py::handle issue) {
        kv::for_each(ctx.attr<"affected_entities">(issue), [&](py::handle entity) {
            py::object name = kv::strip(ctx, kv::str_form(entity));
            if (!kv::truthy(name)) return;
            const std::size_t slot = grouping.slot(name);
            grouping.add(slot, ctx.attr<"id">(issue));
        });
    });

    py::dict result;
    for (Grouping::Group& group : grouping.groups()) {
        py::list ids;
        for (const py::object& id : group.items) kv::append(ids, id);
        py::object distinct = kv::steal(PySet_New(ids.ptr()));
        kv::dict_set(result, group.key, kv::sorted_list(distinct));
    }
    return std::move(result);
}

py::object _section_baseline_deltas(Ctx& ctx, const Args& args) {
    py::dict result;
    py::object sections = kv::get(ctx, args[0], ctx.name<"sections">());
    if (!is_instance(sections, &PyDict_Type)) return std::move(result);
    kv::for_each(ctx.method<"items">(sections), [&](py::handle item) {
        auto [key, payload] = kv::unpack_pair(item);
        if (!is_instance(payload, &PyDict_Type)) return;
        py::object delta = kv::get(ctx, payload, ctx.name<"delta_bytes">());
        if (is_instance(delta, &PyBool_Type)) return;
        if (!is_instance(delta, &PyLong_Type) && !is_instance(delta, &PyFloat_Type)) return;
        py::object value = kv::int_form(delta);
        kv::dict_set(result, kv::str_form(key), value);
    });
    return std::move(result);
}

py::object _merge_issue_ids(Ctx& ctx, const Args& args) {
    py::object merged = kv::steal(PySet_New(nullptr));
    for (Py_ssize_t i = 0; i < args.extra_count(); ++i) {
        kv::for_each(args.extra(i), [&](py::handle item) {
            if (PySet_Add(merged.ptr(), kv::str_form(item).ptr()) < 0) kv::raise();
        });
    }
    return kv::sorted_list(merged);
}

}  // namespace tessary
