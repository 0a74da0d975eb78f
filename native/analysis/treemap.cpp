// The ownership treemap: components, their largest objects, and those objects' largest symbols.
#include "analysis/ownership.hpp"

#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <utility>

namespace tessary::ownership {

namespace {

py::object pair(py::handle a, py::handle b) { return kv::steal(PyTuple_Pack(2, a.ptr(), b.ptr())); }

// The object's rows sorted by (int size, text of the name) descending, cut to the leaf limit.
std::vector<std::size_t> kept_leaves(Ctx& ctx, Attribution& at, const std::vector<std::size_t>& object_rows) {
    bool plain = true;  // 64-bit sizes and exact texts: ranked here, with the host's order
    for (std::size_t r : object_rows) {
        SymbolRow& row = at.rows[r];
        row.name_text = text_form(row.name);
        plain = plain && at.sizes[r].is_small() && PyUnicode_CheckExact(row.name_text.ptr());
    }
    if (plain) {
        const std::size_t count = kv::prefix_length(ctx.global<"_MAX_TREEMAP_SYMBOLS_PER_OBJECT">(), object_rows.size());
        return first_in_order(object_rows, count, [&](std::size_t a, std::size_t b) {
            const long long sa = at.sizes[a].small(), sb = at.sizes[b].small();
            if (sa != sb) return sa > sb;
            // Exact texts: compared by code point, as the host does.
            return PyUnicode_Compare(at.rows[a].name_text.ptr(), at.rows[b].name_text.ptr()) > 0;
        });
    }
    std::vector<py::object> keys;
    keys.reserve(object_rows.size());
    for (std::size_t r : object_rows) keys.push_back(pair(at.rows[r].int_size(), at.rows[r].name_text));
    std::vector<std::size_t> order = kv::sort_order(ctx, keys, true);
    order.resize(kv::prefix_length(ctx.global<"_MAX_TREEMAP_SYMBOLS_PER_OBJECT">(), order.size()));
    for (std::size_t& i : order) i = object_rows[i];
    return order;
}

TreemapComponent rank_component(Ctx& ctx, Attribution& at, std::size_t ci) {
    const Component& component = at.components[ci];
    // Objects by (sum of all their sizes, name), descending.
    std::vector<py::object> keys;
    keys.reserve(component.objects.size());
    for (std::size_t oi : component.objects) {
        Int sum;
        for (std::size_t r : at.objects[oi].rows) sum.add(at.sizes[r]);
        keys.push_back(pair(sum.object(), at.objects[oi].name));
    }
    std::vector<std::size_t> order = kv::sort_order(ctx, keys, true);
    order.resize(kv::prefix_length(ctx.global<"_MAX_TREEMAP_OBJECTS_PER_COMPONENT">(), order.size()));

    TreemapComponent node{ci, {}, Int()};
    node.objects.reserve(order.size());
    for (std::size_t i : order) {
        const std::size_t oi = component.objects[i];
        TreemapObject object{oi, kept_leaves(ctx, at, at.objects[oi].rows), Int()};
        for (std::size_t r : object.leaves) object.value.add(at.sizes[r]);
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
    std::vector<TreemapComponent> components;
    components.reserve(at.components.size());
    for (std::size_t ci = 0; ci < at.components.size(); ++ci) components.push_back(rank_component(ctx, at, ci));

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
                const SymbolRow& row = at.rows[o.leaves[k]];
                py::dict leaf;
                kv::dict_set(leaf, ctx.name<"name">(), row.name_text);
                kv::dict_set(leaf, ctx.name<"value">(), row.int_size());
                kv::dict_set(leaf, ctx.name<"section_name">(), row.section_name);
                kv::dict_set(leaf, ctx.name<"region_name">(), row.region_name);
                kv::dict_set(leaf, ctx.name<"source_file">(), row.source_file);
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
