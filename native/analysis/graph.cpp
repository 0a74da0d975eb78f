// _build_relationship_graph_view: components -> objects -> memory regions and largest symbols.
#include "analysis/attribution.hpp"
#include "analysis/symbol_table.hpp"
#include "analysis/view_parts.hpp"
#include "common/grouping.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tessary {

namespace {

struct ObjectTotals {
    kv::IntSum bytes;
    kv::KeyedTable<kv::IntSum> regions;  // region name -> bytes of the object's symbols there
};
using Objects = kv::KeyedTable<ObjectTotals>;

struct SymbolsRead {
    Objects objects;
    std::vector<py::object> symbols;  // every symbol with bytes, in input order
    std::vector<std::uint32_t> object_of;  // the object of each of them (position in `objects`)
    // The candidate key of every symbol, int(size) and `demangled_name or name`, read during the
    // walk; complete and usable only when no step of the walk could run the caller's code, so that
    // reading them later would give the same values.
    bool ahead = false;
    std::vector<long long> sizes;
    std::vector<PyObject*> labels;  // held by `held_labels`, or by the symbols of the table
    std::vector<py::object> held_labels;
    // From the contract's symbol table: `symbols` stays empty and `positions` holds each symbol's
    // position in the table instead.
    const SymbolTable* table = nullptr;
    std::vector<std::uint32_t> positions;

    std::size_t count() const { return table ? positions.size() : symbols.size(); }
    PyObject* symbol(std::size_t i) const { return table ? table->symbol(positions[i]) : symbols[i].ptr(); }
    // The candidate key read ahead (the table's own values for table rows).
    long long size_at(std::size_t i) const { return table ? table->records[positions[i]].size : sizes[i]; }
    PyObject* label_at(std::size_t i) const { return table ? table->records[positions[i]].label : labels[i]; }
};

enum Rank : long long { kComponent = 0, kObject = 1, kRegion = 2, kSymbol = 3 };

struct Node {
    py::object display_name;
    Rank rank;
    py::object value;  // an int
};

// The node table of one call, written only through upsert_node.
class NodeTable {
public:
    // A new node, or for a known id the larger of its present value and the new one; the display
    // name and kind of the first call stay.
    void upsert_node(py::handle node_id, py::handle display_name, Rank kind, py::handle value_bytes) {
        py::object value = kv::int_form(value_bytes);
        const std::size_t known = nodes_.size();
        const std::size_t i = nodes_.upsert(node_id, Node{kv::borrow(display_name.ptr()), kind, value});
        if (nodes_.size() != known) return;
        Node& node = nodes_[i].value;
        py::object present = kv::int_form(node.value);
        node.value = kv::gt(value, present) ? value : present;
    }
    const kv::KeyedTable<Node>& nodes() const { return nodes_; }

private:
    kv::KeyedTable<Node> nodes_;
};

// Reads the candidate key of a symbol during the walk; false when a read fails or gives a value
// that the selection could not order in C++.
bool read_ahead(const Ctx& ctx, py::handle symbol, py::handle size, SymbolsRead& scan) {
    long long small = 0;
    if (!kv::int64_value(size.ptr(), &small)) return false;
    py::object label = kv::try_attr(symbol, ctx.name<"demangled_name">());
    if (!label || !quiet_value(label)) return false;
    if (!kv::truthy(label)) label = kv::try_attr(symbol, ctx.name<"name">());
    if (!label || !PyUnicode_CheckExact(label.ptr())) return false;
    scan.sizes.push_back(small);
    scan.labels.push_back(label.ptr());
    scan.held_labels.push_back(std::move(label));
    return true;
}

// The same pass over the contract's symbol table: no read, and the keys are all known ahead.
SymbolsRead read_table(const Ctx& ctx, const SymbolTable& table, py::handle section_to_region) {
    SymbolsRead scan;
    scan.table = &table;
    scan.ahead = true;
    Objects& objects = scan.objects;
    PyObject* unassigned = ctx.name<"UNASSIGNED_REGION">();
    std::vector<std::uint32_t> object_at(table.objects.size(), SymbolTable::kNone);
    std::vector<py::object> region_of(table.sections.size() + 1);
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        const SymbolRecord& r = table.records[i];
        if (r.size <= 0) continue;
        std::uint32_t& o = object_at[r.object];
        if (o == SymbolTable::kNone) o = static_cast<std::uint32_t>(objects.upsert(table.objects[r.object]));
        py::object size = kv::borrow(r.size_object);
        objects[o].value.bytes.add(size);
        py::object& region = region_of[r.section == SymbolTable::kNone ? table.sections.size() : r.section];
        if (!region) {
            py::object section = r.section == SymbolTable::kNone ? kv::borrow(ctx.name<"">()) : table.sections[r.section];
            region = kv::strip(ctx, kv::get(ctx, section_to_region, section, ctx.name<"">()));
            if (!kv::truthy(region)) region = kv::borrow(unassigned);
        }
        ObjectTotals& totals = objects[o].value;
        totals.regions[totals.regions.upsert(region)].value.add(size);
        scan.object_of.push_back(o);
        scan.positions.push_back(i);
    }
    return scan;
}

// One pass over the symbols: per object its bytes, its bytes per region and its symbols.
SymbolsRead read_symbols(const Ctx& ctx, py::handle model, py::handle section_to_region) {
    py::object symbols = ctx.attr<"symbols">(model);
    if (const SymbolTable* table = ActiveTable::of(ctx); table && symbols.ptr() == table->list())
        return read_table(ctx, *table, section_to_region);
    SymbolsRead scan;
    Objects& objects = scan.objects;
    py::object empty = kv::steal(PyUnicode_New(0, 0));
    PyObject* unassigned = ctx.name<"UNASSIGNED_REGION">();
    kv::PlainReads<"size", "object_file", "archive", "compilation_unit", "source_file", "section_name",
               "demangled_name", "name">
        plain(ctx);
    const bool sized = PyList_CheckExact(symbols.ptr()) || PyTuple_CheckExact(symbols.ptr());
    bool quiet = sized && is_text_dict(section_to_region);
    if (sized) {
        // One array per figure for the whole walk, sized up front.
        const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(symbols.ptr()));
        scan.symbols.reserve(n);
        scan.object_of.reserve(n);
        if (quiet) {
            scan.sizes.reserve(n);
            scan.labels.reserve(n);
            scan.held_labels.reserve(n);
        }
    }
    kv::for_each(symbols, [&](py::handle symbol) {
        quiet = quiet && plain.of(symbol.ptr());
        py::object size = positive_size(ctx, symbol, &quiet);
        if (!size) return;
        const std::size_t o = objects.upsert(object_key(ctx, symbol, &quiet));
        objects[o].value.bytes.add(size);
        py::object section_name = ctx.attr<"section_name">(symbol);
        quiet = quiet && quiet_value(section_name);
        py::object section = stripped_or_empty(ctx, section_name);
        py::object region = kv::strip(ctx, kv::get(ctx, section_to_region, section, empty));
        if (!kv::truthy(region)) region = kv::borrow(unassigned);
        ObjectTotals& totals = objects[o].value;
        totals.regions[totals.regions.upsert(region)].value.add(size);
        scan.object_of.push_back(static_cast<std::uint32_t>(o));
        scan.symbols.push_back(kv::borrow(symbol.ptr()));
        quiet = quiet && read_ahead(ctx, symbol, size, scan);
    });
    scan.ahead = quiet;
    if (!quiet) {
        scan.sizes = {};
        scan.labels = {};
        scan.held_labels = {};
    }
    return scan;
}

// The symbol candidates and their keys (int(size), object name, `demangled_name or name`).
struct Candidates {
    std::vector<std::size_t> objects;     // position in the object table
    std::vector<std::uint32_t> symbols;   // position in SymbolsRead::symbols
    std::vector<PyObject*> sizes;         // held by `held`; only when read after the walk
    std::vector<long long> small_sizes;   // while `plain`
    std::vector<PyObject*> labels;        // held by `held` or SymbolsRead::labels
    std::vector<py::object> held;
    bool plain = true;  // every size in a machine word, every label and object name an exact text
};

// The candidates reads their keys now, in candidate order.
void read_candidate(const Ctx& ctx, const Objects& objects, std::size_t object, std::uint32_t position,
                    py::handle symbol, Candidates& c) {
    py::object size = kv::int_form(ctx.attr<"size">(symbol));
    py::object label = ctx.attr<"demangled_name">(symbol);
    if (!kv::truthy(label)) label = ctx.attr<"name">(symbol);
    long long small = 0;
    c.plain = c.plain && kv::int64_value(size.ptr(), &small) && PyUnicode_CheckExact(label.ptr()) &&
              PyUnicode_CheckExact(objects[object].key.ptr());
    c.objects.push_back(object);
    c.symbols.push_back(position);
    c.sizes.push_back(size.ptr());
    c.small_sizes.push_back(small);
    c.labels.push_back(label.ptr());
    c.held.push_back(std::move(size));
    c.held.push_back(std::move(label));
}

// The candidates ordered by their keys, descending and stable, cut to the symbol cap: positions
// in `c`. Plain keys pick the leading ones in C++ (the cap is then read first: the order runs none
// of the caller's code); any other key takes the host's sort.
std::vector<std::size_t> select_symbols(const Ctx& ctx, const Objects& objects, const Candidates& c) {
    const std::size_t n = c.objects.size();
    std::vector<std::size_t> order;
    if (c.plain) {
        const auto kept = static_cast<std::size_t>(
            cut_length(ctx.global<"_MAX_GRAPH_SYMBOL_NODES">(), static_cast<Py_ssize_t>(n)));
        order.resize(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        auto before = [&](std::size_t a, std::size_t b) {
            if (c.small_sizes[a] != c.small_sizes[b]) return c.small_sizes[a] > c.small_sizes[b];
            if (c.objects[a] != c.objects[b]) {
                const int r = kv::compare_texts(objects[c.objects[a]].key.ptr(), objects[c.objects[b]].key.ptr());
                if (r != 0) return r > 0;
            }
            const int r = kv::compare_texts(c.labels[a], c.labels[b]);
            if (r != 0) return r > 0;
            return a < b;
        };
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), before);
        order.resize(kept);
        return order;
    }
    std::vector<py::object> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        keys.push_back(kv::steal(PyTuple_Pack(3, c.sizes[i], objects[c.objects[i]].key.ptr(), c.labels[i])));
    order = kv::sort_order(ctx, keys, true);
    order.resize(static_cast<std::size_t>(
        cut_length(ctx.global<"_MAX_GRAPH_SYMBOL_NODES">(), static_cast<Py_ssize_t>(n))));
    return order;
}

}  // namespace

py::object _build_relationship_graph_view(Ctx& ctx, const Args& args) {
    py::handle model = args[0], section_to_region = args[1], components = args[2];

    const ComponentByObject owners = component_by_object(ctx, components);
    const SymbolsRead scan = read_symbols(ctx, model, section_to_region);
    const Objects& objects = scan.objects;
    auto object_total = [](const ObjectTotals& t) { return t.bytes.value(); };
    // The keys read during the walk stay usable while nothing below can run the caller's code
    // before the candidates are taken: plain texts as owners, ints as caps.
    bool ahead = scan.ahead;
    for (const auto& owner : owners)
        ahead = ahead && PyUnicode_CheckExact(owner.key.ptr()) && PyUnicode_CheckExact(owner.value.ptr());

    // Objects, largest first; the first ones are selected.
    std::vector<std::size_t> selected = ranked_by_total(ctx, objects, object_total);
    const Py_ssize_t objects_count = static_cast<Py_ssize_t>(objects.size());
    py::object object_cap = ctx.global<"_MAX_GRAPH_OBJECT_NODES">();
    ahead = ahead && PyLong_CheckExact(object_cap.ptr());
    selected.resize(static_cast<std::size_t>(cut_length(object_cap, objects_count)));

    // Components of the selected objects, largest first; the first ones keep their place.
    PyObject* unassigned = ctx.name<"Unassigned">();
    kv::KeyedTable<kv::IntSum> component_bytes;
    std::vector<py::object> own_component;
    own_component.reserve(selected.size());
    for (std::size_t o : selected) {
        const std::size_t owner = owners.find(objects[o].key);
        py::object component = owner == ComponentByObject::npos ? kv::borrow(unassigned) : owners[owner].value;
        component_bytes[component_bytes.upsert(component)].value.add(kv::int_form(objects[o].value.bytes.value()));
        own_component.push_back(std::move(component));
    }
    kv::KeyedTable<char> selected_components;
    {
        const std::vector<std::size_t> ranked = ranked_by_total(ctx, component_bytes);
        py::object component_cap = ctx.global<"_MAX_GRAPH_COMPONENT_NODES">();
        ahead = ahead && PyLong_CheckExact(component_cap.ptr());
        const Py_ssize_t kept = cut_length(component_cap, static_cast<Py_ssize_t>(ranked.size()));
        for (Py_ssize_t i = 0; i < kept; ++i) selected_components.upsert(component_bytes[ranked[i]].key);
    }

    // Symbol candidates: the symbols of the selected objects, in input order, with their keys.
    std::vector<std::size_t> starts;
    const std::vector<std::uint32_t> by_object = kv::group_positions<std::uint32_t>(
        scan.count(), objects.size(), [&](std::size_t i) { return scan.object_of[i]; }, starts);
    Candidates candidates;
    for (std::size_t o : selected) {
        const std::uint32_t* positions = by_object.data() + starts[o];
        const std::size_t count = starts[o + 1] - starts[o];
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t position = positions[i];
            if (ahead) {
                candidates.objects.push_back(o);
                candidates.symbols.push_back(position);
                candidates.small_sizes.push_back(scan.size_at(position));
                candidates.labels.push_back(scan.label_at(position));
                continue;
            }
            if (i + 16 < count) __builtin_prefetch(scan.symbol(positions[i + 16]));
            if (i + 8 < count) kv::prefetch_instance(scan.symbol(positions[i + 8]));
            read_candidate(ctx, objects, o, position, scan.symbol(position), candidates);
        }
    }
    const std::vector<std::size_t> chosen = select_symbols(ctx, objects, candidates);

    // Component, object and region nodes with their links.
    NodeTable nodes;
    std::vector<ViewLink> links;
    py::handle object_prefix = ctx.name<"object::">();
    py::handle component_prefix = ctx.name<"component::">();
    py::handle region_prefix = ctx.name<"region::">();
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const auto& object = objects[selected[i]];
        py::object total = kv::int_form(object.value.bytes.value());
        py::object component = own_component[i];
        if (!selected_components.contains(component)) {
            component = kv::borrow(unassigned);
            selected_components.upsert(component);
        }
        py::object object_id = prefixed(object_prefix, object.key);
        py::object component_id = prefixed(component_prefix, component);
        const std::size_t c = component_bytes.find(component);
        py::object component_value = c == kv::KeyedTable<kv::IntSum>::npos ? total : component_bytes[c].value.value();
        nodes.upsert_node(component_id, component, kComponent, component_value);
        nodes.upsert_node(object_id, object.key, kObject, total);
        links.push_back(ViewLink{component_id, object_id, total, ctx.name<"component_to_object">()});
        for (std::size_t r : ranked_by_total(ctx, object.value.regions)) {
            const auto& region = object.value.regions[r];
            py::object region_id = prefixed(region_prefix, region.key);
            py::object bytes = region.value.value();
            nodes.upsert_node(region_id, region.key, kRegion, bytes);
            links.push_back(ViewLink{object_id, region_id, kv::int_form(bytes), ctx.name<"object_to_region">()});
        }
    }

    // Symbol nodes; the position keeps like-named symbols apart.
    for (std::size_t p = 0; p < chosen.size(); ++p) {
        py::handle symbol = scan.symbol(candidates.symbols[chosen[p]]);
        py::object size = kv::floor0(kv::int_form(ctx.attr<"size">(symbol)));
        py::object name = ctx.attr<"demangled_name">(symbol);
        if (!kv::truthy(name)) name = ctx.attr<"name">(symbol);
        if (!kv::truthy(name)) name = kv::borrow(ctx.name<"unnamed_symbol">());
        name = kv::strip(ctx, name);
        py::handle object_name = objects[candidates.objects[chosen[p]]].key;
        py::object object_text = as_text(object_name);
        py::object name_text = as_text(name);
        py::object position = kv::str_form(kv::integer(static_cast<long long>(p)));
        py::handle separator = ctx.name<"::">();
        py::object parts = kv::steal(PyTuple_Pack(6, ctx.name<"symbol::">(), object_text.ptr(), separator.ptr(),
                                                  name_text.ptr(), separator.ptr(), position.ptr()));
        py::object symbol_id = kv::steal(PyUnicode_Join(ctx.name<"">(), parts.ptr()));
        nodes.upsert_node(symbol_id, name, kSymbol, size);
        links.push_back(ViewLink{prefixed(object_prefix, object_name), symbol_id, size, ctx.name<"object_to_symbol">()});
    }

    // Links, largest first, cut to the cap.
    sort_links(ctx, links);
    const Py_ssize_t links_count = static_cast<Py_ssize_t>(links.size());
    const Py_ssize_t kept_links = cut_length(ctx.global<"_MAX_GRAPH_LINKS">(), links_count);
    KeptLinks kept = keep_links(ctx, links, kept_links, false);

    // The nodes that kept a link, by kind, then largest first, then by display name.
    std::vector<std::size_t> rendered;
    const auto& table = nodes.nodes();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (kept.ids.contains(table[i].key)) rendered.push_back(i);
    {
        std::vector<py::object> keys;
        keys.reserve(rendered.size());
        for (std::size_t i : rendered) {
            const Node& n = table[i].value;
            py::object rank = kv::integer(n.rank);
            py::object value = kv::neg(kv::int_form(n.value));
            py::object display = kv::str_form(n.display_name);
            keys.push_back(kv::steal(PyTuple_Pack(3, rank.ptr(), value.ptr(), display.ptr())));
        }
        kv::sort_by_keys(ctx, rendered, keys, false);
    }
    PyObject* kinds[] = {ctx.name<"component">(), ctx.name<"object">(), ctx.name<"memory_region">(),
                         ctx.name<"symbol">()};
    py::list node_list(rendered.size());
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        const auto& entry = table[rendered[i]];
        const Node& n = entry.value;
        PyList_SET_ITEM(node_list.ptr(), static_cast<Py_ssize_t>(i),
                        view_node(ctx, entry.key, n.display_name, kinds[n.rank], n.value).release().ptr());
    }

    const Py_ssize_t symbols_count = static_cast<Py_ssize_t>(chosen.size());
    const bool truncated = exceeds(objects_count, ctx.global<"_MAX_GRAPH_OBJECT_NODES">()) ||
                           kv::ge(kv::integer(symbols_count), ctx.global<"_MAX_GRAPH_SYMBOL_NODES">()) ||
                           exceeds(links_count, ctx.global<"_MAX_GRAPH_LINKS">());

    py::dict stats;
    kv::dict_set(stats, ctx.name<"objects_count">(), kv::integer(objects_count));
    kv::dict_set(stats, ctx.name<"components_count">(), kv::integer(static_cast<long long>(component_bytes.size())));
    kv::dict_set(stats, ctx.name<"symbols_count">(), kv::integer(symbols_count));
    kv::dict_set(stats, ctx.name<"links_count">(), kv::integer(links_count));
    kv::dict_set(stats, ctx.name<"rendered_nodes_count">(), kv::integer(static_cast<long long>(rendered.size())));
    kv::dict_set(stats, ctx.name<"rendered_links_count">(), kv::integer(kept_links));

    py::dict view;
    kv::dict_set(view, ctx.name<"nodes">(), node_list);
    kv::dict_set(view, ctx.name<"links">(), kept.records);
    kv::dict_set(view, ctx.name<"truncated">(), kv::boolean(truncated));
    kv::dict_set(view, ctx.name<"stats">(), stats);
    return view;
}

}  // namespace tessary
