// The ownership treemap: components, their largest objects, and those objects' largest symbols.
#include "analysis/ownership.hpp"

#include "common/grouping.hpp"
#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <utility>

namespace tessary::ownership {

namespace {

py::object pair(py::handle a, py::handle b) { return kv::steal(PyTuple_Pack(2, a.ptr(), b.ptr())); }

// The object's rows sorted by (int size, text of the name) descending, cut to the leaf limit: the
// kept rows and the texts of their names.
TreemapObject kept_leaves(Ctx& ctx, Attribution& at, std::size_t object, const std::uint32_t* rows, std::size_t count) {
    // The names of table rows are exact texts held by their symbols: no text form is made.
    std::vector<py::object> texts;
    std::vector<PyObject*> names(count);
    if (!at.table) texts.reserve(count);
    bool plain = true;  // 64-bit sizes and exact texts: ranked here, with the host's order
    for (std::size_t i = 0; i < count; ++i) {
        if (at.table) {
            names[i] = at.name(rows[i]);
        } else {
            texts.push_back(text_form(at.name(rows[i])));
            names[i] = texts.back().ptr();
        }
        plain = plain && at.size_is_small(rows[i]) && PyUnicode_CheckExact(names[i]);
    }
    std::vector<std::size_t> order;
    if (plain) {
        // The sizes side by side, so that the selection compares within one block.
        std::vector<long long> sizes(count);
        for (std::size_t i = 0; i < count; ++i) sizes[i] = at.size_small(rows[i]);
        std::vector<std::size_t> positions(count);
        for (std::size_t i = 0; i < count; ++i) positions[i] = i;
        const std::size_t kept = kv::prefix_length(ctx.global<"_MAX_TREEMAP_SYMBOLS_PER_OBJECT">(), count);
        order = first_in_order(std::move(positions), kept, [&](std::size_t a, std::size_t b) {
            if (sizes[a] != sizes[b]) return sizes[a] > sizes[b];
            // Exact texts: compared by code point, as the host does.
            return kv::compare_texts(names[a], names[b]) > 0;
        });
    } else {
        std::vector<py::object> keys;
        keys.reserve(count);
        for (std::size_t i = 0; i < count; ++i) keys.push_back(pair(int_size(at, rows[i]), names[i]));
        order = kv::sort_order(ctx, keys, true);
        order.resize(kv::prefix_length(ctx.global<"_MAX_TREEMAP_SYMBOLS_PER_OBJECT">(), order.size()));
    }
    TreemapObject kept{object, {}, {}, Int()};
    kept.leaves.reserve(order.size());
    kept.names.reserve(order.size());
    for (std::size_t i : order) {
        kept.leaves.push_back(rows[i]);
        kept.names.push_back(kv::borrow(names[i]));
        at.add_size(kept.value, rows[i]);
    }
    return kept;
}

// A table row with what its leaf is ranked by, side by side with the other rows of its object.
struct LeafKey {
    long long size;
    PyObject* name;  // an exact text, held by its symbol
    std::uint32_t row;
};

// The rows of each object, in input order: rows[starts[o]] ... rows[starts[o + 1] - 1]; for table
// rows, the same places of `leaves` instead.
struct RowsByObject {
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> rows;
    std::vector<LeafKey> leaves;

    const std::uint32_t* of(std::size_t object) const { return rows.data() + starts[object]; }
    LeafKey* leaves_of(std::size_t object) { return leaves.data() + starts[object]; }
    std::size_t count(std::size_t object) const { return starts[object + 1] - starts[object]; }
};

// kept_leaves for table rows: 64-bit sizes and exact texts, ranked within the object's block by
// (size, name) descending with the host's order, equal keys in row order.
TreemapObject kept_table_leaves(Ctx& ctx, const Attribution& at, std::size_t object, LeafKey* first,
                                std::size_t count) {
    auto before = [](const LeafKey& x, const LeafKey& y) {
        if (x.size != y.size) return x.size > y.size;
        const int c = kv::compare_texts(x.name, y.name);
        return c != 0 ? c > 0 : x.row < y.row;
    };
    const std::size_t kept = kv::prefix_length(ctx.global<"_MAX_TREEMAP_SYMBOLS_PER_OBJECT">(), count);
    if (kept == count)
        std::sort(first, first + count, before);
    else
        std::partial_sort(first, first + kept, first + count, before);
    for (std::size_t i = 0; i < kept; ++i) __builtin_prefetch(first[i].name, 1);  // the counts taken below
    TreemapObject result{object, {}, {}, Int()};
    result.leaves.reserve(kept);
    result.names.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        result.leaves.push_back(first[i].row);
        result.names.push_back(kv::borrow(first[i].name));
        result.value.add_small(first[i].size);
    }
    return result;
}

TreemapComponent rank_component(Ctx& ctx, Attribution& at, RowsByObject& by_object, std::size_t ci) {
    const Component& component = at.components[ci];
    // Objects by (sum of all their sizes, name), descending.
    std::vector<py::object> keys;
    keys.reserve(component.objects.size());
    for (std::size_t oi : component.objects) {
        // Table rows have exact int sizes, whose sum is the object's running total already.
        Int sum = at.table ? at.objects[oi].total : Int();
        if (!at.table)
            for (std::size_t i = 0; i < by_object.count(oi); ++i) at.add_size(sum, by_object.of(oi)[i]);
        keys.push_back(pair(sum.object(), at.objects[oi].name));
    }
    std::vector<std::size_t> order = kv::sort_order(ctx, keys, true);
    order.resize(kv::prefix_length(ctx.global<"_MAX_TREEMAP_OBJECTS_PER_COMPONENT">(), order.size()));

    TreemapComponent node{ci, {}, Int()};
    node.objects.reserve(order.size());
    for (std::size_t i : order) {
        const std::size_t oi = component.objects[i];
        TreemapObject object = at.table ? kept_table_leaves(ctx, at, oi, by_object.leaves_of(oi), by_object.count(oi))
                                        : kept_leaves(ctx, at, oi, by_object.of(oi), by_object.count(oi));
        node.value.add(object.value);
        node.objects.push_back(std::move(object));
    }
    return node;
}

py::dict node(const Ctx& ctx, py::handle name, py::handle value, py::handle children) {
    py::dict d;
    kv::dict_set(d, ctx.name<"name">(), name);
    kv::dict_set(d, ctx.name<"value">(), value);
    kv::dict_set(d, ctx.name<"children">(), children);
    return d;
}

}  // namespace

std::vector<TreemapComponent> rank_treemap(Ctx& ctx, Attribution& at) {
    RowsByObject by_object;
    if (at.table) {
        // One pass in row order (the table's order) copies each row's key into its object's block.
        by_object.starts.assign(at.objects.size() + 1, 0);
        for (std::size_t r = 0; r < at.count(); ++r) ++by_object.starts[at.object_of(r) + 1];
        for (std::size_t o = 0; o < at.objects.size(); ++o) by_object.starts[o + 1] += by_object.starts[o];
        std::vector<std::size_t> next(by_object.starts.begin(), by_object.starts.end() - 1);
        by_object.leaves.resize(at.count());
        for (std::size_t r = 0; r < at.count(); ++r)
            by_object.leaves[next[at.object_of(r)]++] = {at.size_small(r), at.name(r), static_cast<std::uint32_t>(r)};
    } else {
        by_object.rows = kv::group_positions<std::uint32_t>(
            at.count(), at.objects.size(), [&](std::size_t r) { return at.object_of(r); }, by_object.starts);
    }
    std::vector<TreemapComponent> components;
    components.reserve(at.components.size());
    for (std::size_t ci = 0; ci < at.components.size(); ++ci)
        components.push_back(rank_component(ctx, at, by_object, ci));

    // Components by (value, text of the name), descending.
    std::vector<py::object> keys;
    keys.reserve(components.size());
    for (const TreemapComponent& c : components)
        keys.push_back(pair(c.value.object(), kv::str_form(at.components[c.component].name)));
    kv::sort_by_keys(ctx, components, keys, true);
    return components;
}

py::list treemap_nodes(Ctx& ctx, const Attribution& at, const std::vector<TreemapComponent>& ranked,
                       std::size_t count) {
    py::list nodes(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TreemapComponent& c = ranked[i];
        py::list objects(c.objects.size());
        for (std::size_t j = 0; j < c.objects.size(); ++j) {
            const TreemapObject& o = c.objects[j];
            py::list leaves(o.leaves.size());
            for (std::size_t k = 0; k < o.leaves.size(); ++k) {
                py::dict leaf;
                kv::dict_set(leaf, ctx.name<"name">(), o.names[k]);
                kv::dict_set(leaf, ctx.name<"value">(), int_size(at, o.leaves[k]));
                kv::dict_set(leaf, ctx.name<"section_name">(), at.section_name(o.leaves[k]));
                kv::dict_set(leaf, ctx.name<"region_name">(), at.region_name(o.leaves[k]));
                kv::dict_set(leaf, ctx.name<"source_file">(),
                             at.owner<&OwnerTexts::source_file, &SymbolRow::source_file>(o.leaves[k]));
                PyList_SET_ITEM(leaves.ptr(), static_cast<Py_ssize_t>(k), leaf.release().ptr());
            }
            PyList_SET_ITEM(objects.ptr(), static_cast<Py_ssize_t>(j),
                            node(ctx, at.objects[o.object].name, o.value.object(), leaves).release().ptr());
        }
        PyList_SET_ITEM(nodes.ptr(), static_cast<Py_ssize_t>(i),
                        node(ctx, at.components[c.component].name, c.value.object(), objects).release().ptr());
    }
    return nodes;
}

}  // namespace tessary::ownership
