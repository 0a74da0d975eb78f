// _build_sankey_view: input sections -> output sections -> memory regions, weighted by bytes.
#include "analysis/symbol_table.hpp"
#include "analysis/view_parts.hpp"

#include "common/sorting.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tessary {

namespace {

using Totals = kv::KeyedTable<kv::IntSum>;

// (first name, second name) -> bytes, the names given by their positions in two tables of totals.
class PairTotals {
public:
    struct Pair {
        std::size_t first;
        std::size_t second;
        kv::IntSum bytes;
    };

    void add(std::size_t first, std::size_t second, py::handle size) {
        // The key packs the first position into the high 32 bits and the second into the low 32:
        // first 3, second 5 gives 0x0000000300000005, so each ordered pair of positions maps to
        // one key.
        const std::uint64_t key = (static_cast<std::uint64_t>(first) << 32) | static_cast<std::uint64_t>(second);
        // A new key is given the next index in pairs_, so pairs_ lists pairs in the order they
        // first appear, and later adds of the same pair reach the same Pair through index_.
        auto [it, added] = index_.try_emplace(key, pairs_.size());
        if (added) pairs_.push_back(Pair{first, second, {}});
        pairs_[it->second].bytes.add(size);
    }
    bool empty() const { return pairs_.empty(); }
    const std::vector<Pair>& pairs() const { return pairs_; }

private:
    std::unordered_map<std::uint64_t, std::size_t> index_;
    std::vector<Pair> pairs_;
};

// Each add puts the same size into all five tables. An input's total therefore equals the sum of
// its input-to-output pairs, and an output's total equals both the sum of its incoming pairs and
// the sum of its outgoing pairs.
struct Flows {
    Totals inputs, outputs, regions;
    PairTotals input_output, output_region;

    void add(py::handle input, py::handle output, py::handle region, py::handle size) {
        // The positions returned by upsert are what the pair tables store, so the pair tables can
        // only be read against these three tables.
        const std::size_t i = inputs.upsert(input);
        const std::size_t o = outputs.upsert(output);
        const std::size_t r = regions.upsert(region);
        input_output.add(i, o, size);
        output_region.add(o, r, size);
        inputs[i].value.add(size);
        outputs[o].value.add(size);
        regions[r].value.add(size);
    }
};

// The symbol pass over the contract's symbol table. Every flow of a section adds the same names,
// so the section's bytes are summed first and added once, in the order the sections first appear.
void table_pass(const Ctx& ctx, const SymbolTable& table, py::handle section_to_region, Flows& flows) {
    // totals and seen are indexed by the table's section numbers. order keeps each section once,
    // at its first record.
    std::vector<kv::IntSum> totals(table.sections.size());
    std::vector<std::uint32_t> order;
    std::vector<bool> seen(table.sections.size(), false);
    for (const SymbolRecord& r : table.records) {
        // Records with a size of zero or less, or with no section name, add nothing and do not fix
        // a section's place in order.
        if (r.size <= 0 || r.section == SymbolTable::kNone) continue;
        if (!seen[r.section]) {
            seen[r.section] = true;
            order.push_back(r.section);
        }
        // The sizes are summed from size_object, the int as read, and the result is passed on as a
        // host value.
        totals[r.section].add(r.size_object);
    }
    // The lookup default: a section missing from section_to_region yields a falsy region and falls
    // back to UNASSIGNED_REGION.
    py::object empty = kv::steal(PyUnicode_New(0, 0));
    for (std::uint32_t s : order) {
        const py::object& section = table.sections[s];
        py::object region = kv::strip(ctx, kv::get(ctx, section_to_region, section, empty));
        if (!kv::truthy(region)) region = kv::borrow(ctx.name<"UNASSIGNED_REGION">());
        // One add per section with its summed bytes puts the same totals in the same
        // first-appearance order as one add per record.
        flows.add(section, section, region, totals[s].value());
    }
}

// Every symbol with bytes and a section: the section is both the input and the output.
void symbol_pass(const Ctx& ctx, py::handle model, py::handle section_to_region, Flows& flows) {
    py::object empty = kv::steal(PyUnicode_New(0, 0));
    PyObject* unassigned = ctx.name<"UNASSIGNED_REGION">();
    py::object symbols = ctx.attr<"symbols">(model);
    // The records are used only when the active table was read from this very symbols object. Any
    // other list is walked attribute by attribute.
    if (const SymbolTable* table = ActiveTable::of(ctx); table && symbols.ptr() == table->list())
        return table_pass(ctx, *table, section_to_region, flows);
    kv::for_each(symbols, [&](py::handle symbol) {
        py::object size = positive_size(ctx, symbol);
        if (!size) return;
        py::object section = stripped_or_empty(ctx, ctx.attr<"section_name">(symbol));
        // A symbol whose section name strips to nothing contributes to no flow.
        if (!kv::truthy(section)) return;
        py::object region = kv::strip(ctx, kv::get(ctx, section_to_region, section, empty));
        if (!kv::truthy(region)) region = kv::borrow(unassigned);
        flows.add(section, section, region, size);
    });
}

// The section placements, by (name, vma): load region (or name) -> name -> execution region.
void section_pass(const Ctx& ctx, py::handle section_map, Flows& flows) {
    // The values are copied out and sorted by (name, vma), so the flows are added in an order that
    // does not depend on the dict's order.
    std::vector<py::object> placements;
    kv::for_each(ctx.method<"values">(section_map),
                 [&](py::handle p) { placements.push_back(kv::borrow(p.ptr())); });
    std::vector<py::object> keys;
    keys.reserve(placements.size());
    for (const py::object& p : placements) {
        py::object name = ctx.attr<"name">(p);
        py::object vma = ctx.attr<"vma">(p);
        keys.push_back(kv::steal(PyTuple_Pack(2, name.ptr(), vma.ptr())));
    }
    kv::sort_by_keys(ctx, placements, keys, false);

    PyObject* unassigned = ctx.name<"UNASSIGNED_REGION">();
    for (const py::object& p : placements) {
        py::object size = positive_size(ctx, p);
        if (!size) continue;
        py::object output = kv::strip(ctx, ctx.attr<"name">(p));
        // Each placement always yields an output, an input and a region, so every placement with a
        // positive size adds exactly one flow.
        if (!kv::truthy(output)) output = kv::borrow(ctx.name<"unnamed-output-section">());
        py::object input = ctx.attr<"load_region">(p);
        if (!kv::truthy(input)) input = ctx.attr<"name">(p);
        if (!kv::truthy(input)) input = kv::borrow(ctx.name<"unknown-input-section">());
        // Stripping comes after the fallbacks, so a load_region of only spaces is chosen as truthy
        // and then strips to empty.
        input = kv::strip(ctx, input);
        py::object region = stripped_or_empty(ctx, ctx.attr<"execution_region">(p));
        if (!kv::truthy(region)) region = kv::borrow(unassigned);
        flows.add(input, output, region, size);
    }
}

// The names allowed as link endpoints: the first `cap` of the totals ranked by (total, name); the
// cap is read once the ranking is done.
template <typename ReadCap>
std::vector<bool> top_names(const Ctx& ctx, const Totals& totals, ReadCap read_cap) {
    std::vector<std::size_t> ranked = ranked_by_total(ctx, totals);
    const Py_ssize_t kept = cut_length(read_cap(), static_cast<Py_ssize_t>(ranked.size()));
    std::vector<bool> top(totals.size(), false);
    // With five names ranked and a cap of 3, only the three best-ranked positions are marked true;
    // every other position stays false.
    for (Py_ssize_t i = 0; i < kept; ++i) top[ranked[static_cast<std::size_t>(i)]] = true;
    return top;
}

// rank is the column: 0 for input, 1 for output, 2 for region. It is also the index into kinds
// when the node dicts are made.
struct Node {
    long long rank;
    py::object id, display_name, value;
};

}  // namespace

py::object _build_sankey_view(Ctx& ctx, const Args& args) {
    py::handle model = args[0], section_map = args[1], section_to_region = args[2];

    Flows flows;
    symbol_pass(ctx, model, section_to_region, flows);
    // Both pair tables gain an entry on every add, so either being non-empty means the symbol pass
    // found flows. The section map is read only when it found none.
    const bool from_symbols = !(flows.input_output.empty() && flows.output_region.empty());
    if (!from_symbols) section_pass(ctx, section_map, flows);

    const std::vector<bool> top_inputs =
        top_names(ctx, flows.inputs, [&] { return ctx.global<"_MAX_SANKEY_INPUT_NODES">(); });
    const std::vector<bool> top_outputs =
        top_names(ctx, flows.outputs, [&] { return ctx.global<"_MAX_SANKEY_OUTPUT_NODES">(); });

    py::handle input_prefix = ctx.name<"input::">();
    py::handle output_prefix = ctx.name<"output::">();
    py::handle region_prefix = ctx.name<"region::">();

    std::vector<ViewLink> links;
    for (const auto& pair : flows.input_output.pairs()) {
        // An input-to-output link needs both ends among the top names. Regions have no cap, so an
        // output-to-region link needs only its output.
        if (!top_inputs[pair.first] || !top_outputs[pair.second]) continue;
        links.push_back(ViewLink{prefixed(input_prefix, flows.inputs[pair.first].key),
                                 prefixed(output_prefix, flows.outputs[pair.second].key), pair.bytes.value(),
                                 ctx.name<"input_to_output">()});
    }
    for (const auto& pair : flows.output_region.pairs()) {
        if (!top_outputs[pair.first]) continue;
        links.push_back(ViewLink{prefixed(output_prefix, flows.outputs[pair.first].key),
                                 prefixed(region_prefix, flows.regions[pair.second].key), pair.bytes.value(),
                                 ctx.name<"output_to_region">()});
    }
    // The links are sorted before they are cut, so the links kept are the first kept_links in
    // sort_links order.
    sort_links(ctx, links);
    const Py_ssize_t links_count = static_cast<Py_ssize_t>(links.size());
    const Py_ssize_t kept_links = cut_length(ctx.global<"_MAX_SANKEY_LINKS">(), links_count);
    // kept.ids holds the endpoint ids of the kept links, and kept.records holds the link records
    // that go into the view.
    KeptLinks kept = keep_links(ctx, links, kept_links, true);

    std::vector<Node> nodes;
    auto collect = [&](const Totals& totals, py::handle prefix, long long rank) {
        for (const auto& entry : totals) {
            py::object id = prefixed(prefix, entry.key);
            // A node appears only if a kept link touches it. Its value is its full total, not just
            // the bytes of its kept links.
            if (kept.ids.contains(id)) nodes.push_back(Node{rank, id, entry.key, entry.value.value()});
        }
    };
    collect(flows.inputs, input_prefix, 0);
    collect(flows.outputs, output_prefix, 1);
    collect(flows.regions, region_prefix, 2);
    {
        std::vector<py::object> keys;
        keys.reserve(nodes.size());
        for (const Node& n : nodes) {
            py::object rank = kv::integer(n.rank);
            py::object display = kv::str_form(n.display_name);
            // Nodes are ordered by column first, then by value, then by the display text as a
            // string.
            keys.push_back(kv::steal(PyTuple_Pack(3, rank.ptr(), n.value.ptr(), display.ptr())));
        }
        kv::sort_by_keys(ctx, nodes, keys, false);
    }
    py::handle kinds[] = {ctx.name<"input_section">(), ctx.name<"output_section">(), ctx.name<"memory_region">()};
    py::list node_list(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        // PyList_SET_ITEM takes over the reference without adding one, so the node is released
        // from its owner rather than copied.
        PyList_SET_ITEM(node_list.ptr(), static_cast<Py_ssize_t>(i),
                        view_node(ctx, n.id, n.display_name, kinds[n.rank], n.value).release().ptr());
    }

    const Py_ssize_t inputs_count = static_cast<Py_ssize_t>(flows.inputs.size());
    const Py_ssize_t outputs_count = static_cast<Py_ssize_t>(flows.outputs.size());
    // truncated compares the full counts against the caps, so it is set even when, for example, a
    // dropped input's links would have been cut anyway. Region count is never checked.
    const bool truncated = exceeds(inputs_count, ctx.global<"_MAX_SANKEY_INPUT_NODES">()) ||
                           exceeds(outputs_count, ctx.global<"_MAX_SANKEY_OUTPUT_NODES">()) ||
                           exceeds(links_count, ctx.global<"_MAX_SANKEY_LINKS">());

    py::dict stats;
    kv::dict_set(stats, ctx.name<"inputs_count">(), kv::integer(inputs_count));
    kv::dict_set(stats, ctx.name<"outputs_count">(), kv::integer(outputs_count));
    kv::dict_set(stats, ctx.name<"regions_count">(), kv::integer(static_cast<long long>(flows.regions.size())));
    kv::dict_set(stats, ctx.name<"links_count">(), kv::integer(links_count));
    kv::dict_set(stats, ctx.name<"rendered_nodes_count">(), kv::integer(static_cast<long long>(nodes.size())));
    // rendered_links_count is the cut length, while links_count above is the count before cutting.
    kv::dict_set(stats, ctx.name<"rendered_links_count">(), kv::integer(kept_links));

    py::dict view;
    kv::dict_set(view, ctx.name<"nodes">(), node_list);
    kv::dict_set(view, ctx.name<"links">(), kept.records);
    // source_basis records which pass supplied the flows: symbols when the symbol pass found any,
    // sections otherwise.
    kv::dict_set(view, ctx.name<"source_basis">(), from_symbols ? ctx.name<"symbols">() : ctx.name<"sections">());
    kv::dict_set(view, ctx.name<"truncated">(), kv::boolean(truncated));
    kv::dict_set(view, ctx.name<"stats">(), stats);
    return view;
}

}  // namespace tessary
