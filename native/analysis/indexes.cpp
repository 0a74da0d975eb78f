// The lookup tables of a contract: symbols by section, issue ids by entity, baseline deltas by
// section, and the merged issue ids of one range.
#include "analysis/symbol_table.hpp"

#include "common/grouping.hpp"
#include "common/plain_reads.hpp"
#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <algorithm>
#include <climits>
#include <vector>

namespace tessary {

namespace {

// Keys numbered in the order of their first occurrence, matched with the host's hashing and
// equality as a dictionary would.
class KeyIndex {
public:
    // The number of `key`, given to it when the key is new.
    std::size_t slot(py::handle key) {
        PyObject* found = PyDict_GetItemWithError(positions_.ptr(), key.ptr());
        if (found) return PyLong_AsSize_t(found);
        if (PyErr_Occurred()) kv::raise();
        const std::size_t index = keys_.size();
        kv::dict_set(positions_, key, kv::integer(static_cast<long long>(index)));
        keys_.push_back(kv::borrow(key.ptr()));
        return index;
    }

    const std::vector<py::object>& keys() const { return keys_; }

private:
    py::dict positions_;
    std::vector<py::object> keys_;
};

bool int64_of(PyObject* v, long long* out) {
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow) return false;
    if (r == -1 && PyErr_Occurred()) kv::raise();
    *out = r;
    return true;
}

// The sort key (-size, address or 0, name) of one symbol. Exact ints within 64 bits and exact
// texts are kept as C++ values; anything else keeps the host's objects.
struct SymbolKey {
    long long neg_size = 0;
    long long address = 0;
    PyObject* name = nullptr;  // kept alive by `held`, or by the item that read it ahead
    bool text = false;         // the name is an exact text
    py::object neg_size_obj;   // set when the negated size is not a plain 64-bit int
    py::object address_obj;    // set when `address or 0` is not a plain 64-bit int
    py::object held;

    bool plain() const { return text && !neg_size_obj && !address_obj; }

    py::object as_tuple() const {
        py::object n = neg_size_obj ? neg_size_obj : kv::integer(neg_size);
        py::object a = address_obj ? address_obj : kv::integer(address);
        return kv::steal(PyTuple_Pack(3, n.ptr(), a.ptr(), name));
    }
};

// A kept symbol with the number of its section; `name` is set when its key was already read
// during the walk. Every symbol of a large model has one, so it stays small.
struct SymbolItem {
    py::object symbol;
    py::object name;
    long long neg_size = 0;
    long long address = 0;
    std::size_t section = 0;
};

// Reads the key of a plain record during the walk, when it is made of an exact int size, an exact
// int or null address and an exact text name; any other symbol (or one whose attributes cannot be
// read) is left to the sort, which reads it again in its own turn and reports the host's error there.
void read_ahead(Ctx& ctx, SymbolItem& item) {
    py::object size = kv::try_attr(item.symbol, ctx.name<"size">());
    long long v = 0;
    if (!size || !PyLong_CheckExact(size.ptr()) || !int64_of(size.ptr(), &v) || v == LLONG_MIN) return;
    py::object address = kv::try_attr(item.symbol, ctx.name<"address">());
    if (!address) return;
    long long at = 0;
    if (!address.is_none() && (!PyLong_CheckExact(address.ptr()) || !int64_of(address.ptr(), &at))) return;
    py::object name = kv::try_attr(item.symbol, ctx.name<"name">());
    if (!name || !PyUnicode_CheckExact(name.ptr())) return;
    item.neg_size = -v;
    item.address = at;
    item.name = std::move(name);
}

// Reads size, address and name in this order, with the host's errors. A key read during the walk
// is used while `quiet` holds, that is while none of the caller's code has run since it was read;
// `quiet` is cleared as soon as a step may run such code.
SymbolKey symbol_key(Ctx& ctx, const SymbolItem& item, bool& quiet) {
    if (quiet && item.name) return {item.neg_size, item.address, item.name.ptr(), true, {}, {}, {}};
    SymbolKey key;
    py::object size = ctx.attr<"size">(item.symbol);
    long long v = 0;
    if (PyLong_CheckExact(size.ptr()) && int64_of(size.ptr(), &v) && v != LLONG_MIN) {
        key.neg_size = -v;
    } else {
        quiet = false;
        key.neg_size_obj = kv::neg(size);
    }

    py::object address = ctx.attr<"address">(item.symbol);
    if (address.is_none()) {
        key.address = 0;
    } else if (!(PyLong_CheckExact(address.ptr()) && int64_of(address.ptr(), &key.address))) {
        quiet = false;
        key.address_obj = kv::truthy(address) ? address : kv::integer(0);
    }

    key.held = ctx.attr<"name">(item.symbol);
    key.name = key.held.ptr();
    key.text = PyUnicode_CheckExact(key.name);
    return key;
}

// A plain key with the position of its symbol, sorted as one compact record.
struct PlainKey {
    long long neg_size;
    long long address;
    PyObject* name;
    std::size_t position;

    bool operator<(const PlainKey& other) const {
        if (neg_size != other.neg_size) return neg_size < other.neg_size;
        if (address != other.address) return address < other.address;
        return kv::compare_texts(name, other.name) < 0;
    }
};

// The symbols of one section (`members`, positions in `items` in input order) sorted by their keys.
py::list sorted_symbols(Ctx& ctx, std::vector<SymbolItem>& items, const std::size_t* members, std::size_t count,
                        bool& quiet) {
    std::vector<SymbolKey> keys;
    keys.reserve(count);
    bool plain = true;
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(symbol_key(ctx, items[members[i]], quiet));
        plain = plain && keys.back().plain();
    }

    std::vector<std::size_t> order;
    order.reserve(keys.size());
    if (plain) {
        std::vector<PlainKey> plain_keys;
        plain_keys.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            plain_keys.push_back({keys[i].neg_size, keys[i].address, keys[i].name, i});
        std::stable_sort(plain_keys.begin(), plain_keys.end());
        for (const PlainKey& key : plain_keys) order.push_back(key.position);
    } else {
        quiet = false;  // the host's comparisons may run the caller's code
        std::vector<py::object> tuples;
        tuples.reserve(keys.size());
        for (const SymbolKey& key : keys) tuples.push_back(key.as_tuple());
        order = kv::sort_order(ctx, tuples, false);
    }

    py::list result(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), items[members[order[i]]].symbol.release().ptr());
    return result;
}

// `isinstance(value, cls)` of the host.
bool is_instance(py::handle value, PyTypeObject* cls) {
    const int r = PyObject_IsInstance(value.ptr(), reinterpret_cast<PyObject*>(cls));
    if (r < 0) kv::raise();
    return r != 0;
}

// The index from the contract's symbol table. Its lists only stand for their sections: they are
// handed to no one but the module's own layout helpers, which find the section by the list and
// read the table instead (see SymbolTable::members), and they are dropped before any code of the
// caller's can run. So they are made empty, and of each section only the members the side panels
// list are ordered, by (-size, address or 0, name), stably.
py::object grouped_from_table(const Ctx& ctx, SymbolTable& table, py::object grouped) {
    const std::vector<SymbolRecord>& records = table.records;
    const std::size_t sections = table.sections.size();
    // One pass in list order counts the members of each section, a second copies each member's
    // sort key and owner texts into its section's block: the sections are then worked on in blocks
    // of their own instead of visiting the records out of order.
    std::vector<std::size_t> starts(sections + 1, 0);
    for (const SymbolRecord& r : records)
        if (r.section != SymbolTable::kNone) ++starts[r.section + 1];
    for (std::size_t s = 0; s < sections; ++s) starts[s + 1] += starts[s];
    struct Key {
        long long size, address;
        std::uint32_t member;
    };
    std::vector<Key> keys(starts[sections]);
    std::vector<OwnerTexts> owners(starts[sections]);
    {
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const SymbolRecord& r = records[i];
            if (r.section == SymbolTable::kNone) continue;
            const std::size_t at = next[r.section]++;
            keys[at] = {r.size, r.address, static_cast<std::uint32_t>(i)};
            owners[at] = r.owners;
        }
    }
    // A stable order by (-size, address, name) is an order by (-size, address, name, position).
    auto before = [&](const Key& x, const Key& y) {
        if (x.size != y.size) return x.size > y.size;
        if (x.address != y.address) return x.address < y.address;
        // Names decide only between equal sizes and addresses: read then.
        py::object name_x = ctx.attr<"name">(table.symbol(x.member)), name_y = ctx.attr<"name">(table.symbol(y.member));
        const int c = kv::compare_texts(name_x.ptr(), name_y.ptr());
        return c != 0 ? c < 0 : x.member < y.member;
    };
    table.members.resize(sections);
    table.section_owners.resize(sections);
    // The panels' limit: no code runs until they are made, so it is the value they would read.
    const py::object cap = ctx.global<"_MAX_RANGE_SYMBOLS">();
    for (std::size_t s = 0; s < sections; ++s) {
        const std::size_t count = starts[s + 1] - starts[s];
        table.section_owners[s] = table.gather_owners(owners.data() + starts[s], count, cap);
        Key* first = keys.data() + starts[s];
        const std::size_t kept = kv::prefix_length(cap, count);
        if (kept == count)
            std::sort(first, first + count, before);
        else
            std::partial_sort(first, first + kept, first + count, before);
        std::vector<std::uint32_t>& leading = table.members[s];
        leading.resize(kept);
        for (std::size_t i = 0; i < kept; ++i) leading[i] = first[i].member;
        py::list list(0);
        kv::set_item(grouped, table.sections[s], list);
        table.section_lists.insert(list.ptr(), static_cast<std::uint32_t>(s));
        table.held_lists.push_back(std::move(list));
    }
    return grouped;
}

}  // namespace

py::object _symbols_by_section(Ctx& ctx, const Args& args) {
    py::handle symbols = args[0];
    py::object factory = ctx.global<"defaultdict">();
    py::object grouped = kv::steal(PyObject_CallOneArg(factory.ptr(), reinterpret_cast<PyObject*>(&PyList_Type)));
    if (SymbolTable* table = ActiveTable::of(ctx); table && symbols.ptr() == table->list())
        return grouped_from_table(ctx, *table, std::move(grouped));

    // Each section's symbols are sorted after the walk, reading size, address and name section by
    // section. With an exact list or tuple of plain records and exact text section names, no code
    // of the caller runs during the walk, so those attributes can be read in the walk already and
    // give the same values (input order is far kinder to the memory caches on large models).
    bool quiet = PyList_CheckExact(symbols.ptr()) || PyTuple_CheckExact(symbols.ptr());
    // Reading `section_name`, `size`, `address` and `name` runs none of the caller's code.
    kv::PlainReads<"section_name", "size", "address", "name"> plain_reads(ctx);
    // The working state is one item per symbol in a single array (sized up front for a list or
    // tuple), so that a large model leaves no scattered blocks behind once the call returns.
    std::vector<SymbolItem> items;
    if (PyList_CheckExact(symbols.ptr()) || PyTuple_CheckExact(symbols.ptr()))
        items.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(symbols.ptr())));
    KeyIndex sections;
    kv::for_each(symbols, [&](py::handle symbol) {
        quiet = quiet && plain_reads.of(symbol.ptr());
        py::object section_name = ctx.attr<"section_name">(symbol);
        quiet = quiet && (section_name.is_none() || PyUnicode_CheckExact(section_name.ptr()));
        if (!kv::truthy(section_name)) return;
        py::object key = kv::strip(ctx, section_name);
        if (!kv::truthy(key)) return;
        SymbolItem item{kv::borrow(symbol.ptr()), {}};
        item.section = sections.slot(key);
        if (quiet) read_ahead(ctx, item);
        items.push_back(std::move(item));
    });

    std::vector<std::size_t> starts;
    const std::vector<std::size_t> members = kv::group_positions<std::size_t>(
        items.size(), sections.keys().size(), [&](std::size_t i) { return items[i].section; }, starts);
    // Storing into the mapping runs no caller code when it is a dict with dict's own assignment.
    PyMappingMethods* store = Py_TYPE(grouped.ptr())->tp_as_mapping;
    const bool plain_store =
        PyDict_Check(grouped.ptr()) && store && store->mp_ass_subscript == PyDict_Type.tp_as_mapping->mp_ass_subscript;
    for (std::size_t s = 0; s < sections.keys().size(); ++s) {
        py::list sorted = sorted_symbols(ctx, items, members.data() + starts[s], starts[s + 1] - starts[s], quiet);
        kv::set_item(grouped, sections.keys()[s], sorted);
        quiet = quiet && plain_store;
    }
    return grouped;
}

py::object _issues_by_entity(Ctx& ctx, const Args& args) {
    KeyIndex entities;
    std::vector<std::vector<py::object>> ids;  // the ids of each entity, in list order
    kv::for_each(args[0], [&](py::handle issue) {
        kv::for_each(ctx.attr<"affected_entities">(issue), [&](py::handle entity) {
            py::object name = kv::strip(ctx, kv::str_form(entity));
            if (!kv::truthy(name)) return;
            const std::size_t slot = entities.slot(name);
            if (slot == ids.size()) ids.emplace_back();
            ids[slot].push_back(ctx.attr<"id">(issue));
        });
    });

    py::dict result;
    for (std::size_t e = 0; e < ids.size(); ++e) {
        // sorted(set(ids)): the ids enter the set in list order.
        py::object distinct = kv::steal(PySet_New(nullptr));
        for (const py::object& id : ids[e])
            if (PySet_Add(distinct.ptr(), id.ptr()) < 0) kv::raise();
        kv::dict_set(result, entities.keys()[e], kv::sorted_list(distinct));
    }
    return result;
}

py::object _section_baseline_deltas(Ctx& ctx, const Args& args) {
    py::dict result;
    py::object sections = kv::get(ctx, args[0], ctx.name<"sections">());
    if (!is_instance(sections, &PyDict_Type)) return result;
    kv::for_each(ctx.method<"items">(sections), [&](py::handle item) {
        auto [key, payload] = kv::unpack_pair(item);
        if (!is_instance(payload, &PyDict_Type)) return;
        py::object delta = kv::get(ctx, payload, ctx.name<"delta_bytes">());
        if (is_instance(delta, &PyBool_Type)) return;
        if (!is_instance(delta, &PyLong_Type) && !is_instance(delta, &PyFloat_Type)) return;
        py::object value = kv::int_form(delta);
        kv::dict_set(result, kv::str_form(key), value);
    });
    return result;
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
