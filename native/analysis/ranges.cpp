// Range rows of a region layout: the row of a section with its owners and side panel, the rows of
// padding and free space, and the boundary markers.
#include "analysis/symbol_table.hpp"

#include "common/plain_reads.hpp"
#include "common/slicing.hpp"
#include "common/sorting.hpp"
#include "common/texts.hpp"

#include <algorithm>

namespace tessary {

namespace {

// seq[:cap], in the host's slice manner.
py::object head(py::handle seq, py::handle cap) {
    py::object bounds = kv::steal(PySlice_New(nullptr, cap.ptr(), nullptr));
    return kv::steal(PyObject_GetItem(seq.ptr(), bounds.ptr()));
}

// symbol.demangled_name or symbol.name
py::object display_name(Ctx& ctx, py::handle symbol) {
    py::object demangled = ctx.attr<"demangled_name">(symbol);
    if (kv::truthy(demangled)) return demangled;
    return ctx.attr<"name">(symbol);
}

// The place and size keys every range row shares: "start_address", "end_address", "size_bytes",
// "size_kib" (size / 1024.0) and "utilization_ratio_in_region" (size / region_size when
// region_size > 0, else 0.0).
void set_extent(Ctx& ctx, py::handle row, py::handle start, py::handle end, py::handle size, py::handle region_size) {
    kv::dict_set(row, ctx.name<"start_address">(), start);
    kv::dict_set(row, ctx.name<"end_address">(), end);
    kv::dict_set(row, ctx.name<"size_bytes">(), size);
    kv::dict_set(row, ctx.name<"size_kib">(), kv::truediv(size, kv::real(1024.0)));
    py::object share =
        kv::gt(region_size, kv::integer(0)) ? kv::truediv(size, region_size) : kv::real(0.0);
    kv::dict_set(row, ctx.name<"utilization_ratio_in_region">(), share);
}

// {getattr(symbol, name) for symbol in symbols if getattr(symbol, name)}
template <kv::Lit Name>
py::object distinct_values(Ctx& ctx, py::handle symbols) {
    py::object values = kv::steal(PySet_New(nullptr));
    kv::for_each(symbols, [&](py::handle symbol) {
        if (!kv::truthy(ctx.attr<Name>(symbol))) return;
        if (PySet_Add(values.ptr(), ctx.attr<Name>(symbol).ptr()) < 0) kv::raise();
    });
    return values;
}

// The three owner sets in one walk over the symbols. The host's three passes read every attribute
// once, and again when it is truthy; when the symbols are a list or tuple of records whose reads
// run no code and whose values are texts or None, neither the order nor the repetition of these
// reads can be observed, so one walk with one read each gives the same sets. Returns false (with
// no error set) as soon as that does not hold; the caller then takes the host's three passes.
bool owner_sets_in_one_walk(Ctx& ctx, py::handle symbols, py::object (&sets)[3]) {
    PyObject* seq = symbols.ptr();
    if (!PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) return false;
    PyObject* const names[3] = {ctx.name<"object_file">(), ctx.name<"archive">(), ctx.name<"source_file">()};
    for (py::object& set : sets) set = kv::steal(PySet_New(nullptr));
    kv::PlainReads<"object_file", "archive", "source_file"> plain_reads(ctx);
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        if (i + 8 < PySequence_Fast_GET_SIZE(seq)) kv::prefetch_instance(PySequence_Fast_GET_ITEM(seq, i + 8));
        py::object symbol = kv::borrow(PySequence_Fast_GET_ITEM(seq, i));
        if (!plain_reads.of(symbol.ptr())) return false;
        for (int k = 0; k < 3; ++k) {
            PyObject* raw = PyObject_GetAttr(symbol.ptr(), names[k]);
            if (!raw) {
                PyErr_Clear();  // the host's passes raise it in their own order
                return false;
            }
            py::object value = py::reinterpret_steal<py::object>(raw);
            if (raw == Py_None) continue;
            if (!PyUnicode_CheckExact(raw)) return false;
            if (PyUnicode_GET_LENGTH(raw) > 0 && PySet_Add(sets[k].ptr(), raw) < 0) kv::raise();
        }
    }
    return true;
}

// [str(value) for value in values[:_MAX_RANGE_SYMBOLS]]
py::list capped_texts(Ctx& ctx, py::handle values) {
    py::list texts;
    kv::for_each(head(values, ctx.global<"_MAX_RANGE_SYMBOLS">()),
                 [&](py::handle value) { kv::append(texts, kv::str_form(value)); });
    return texts;
}

py::dict empty_owners(Ctx& ctx) {
    py::dict owners = kv::dict_for(3);
    kv::dict_set(owners, ctx.name<"objects">(), py::list());
    kv::dict_set(owners, ctx.name<"archives">(), py::list());
    kv::dict_set(owners, ctx.name<"sources">(), py::list());
    return owners;
}

// The leading symbols of one section's sorted list (`symbols[:_MAX_RANGE_SYMBOLS]`), when the list
// is one the contract's symbol table made: their records hold what the rows show.
struct TableSection {
    const SymbolTable* table = nullptr;
    const std::uint32_t* members = nullptr;
    std::size_t count = 0;

    explicit operator bool() const { return table != nullptr; }
    const SymbolRecord& record(std::size_t i) const { return table->records[members[i]]; }
    const OwnerTexts& owners(std::size_t i) const { return table->records[members[i]].owners; }
};

TableSection leading_symbols(Ctx& ctx, py::handle symbols) {
    const SymbolTable* table = ActiveTable::of(ctx);
    if (!table) return {};
    const std::uint32_t section = table->section_of_list(symbols);
    if (section == SymbolTable::kNone) return {};
    const std::vector<std::uint32_t>& members = table->members[section];  // already cut to the limit
    return {table, members.data(), members.size()};
}

// The rows of the leading symbols from the table: name (`demangled_name or name`), size and
// address, and with `owners` also object_file, archive and source_file.
py::list leading_rows(Ctx& ctx, const TableSection& leading, bool owners) {
    // The records, then the values whose reference counts the rows take, are announced to the
    // memory system all at once: the loads overlap instead of waiting one after the other.
    for (std::size_t i = 0; i < leading.count; ++i) __builtin_prefetch(&leading.record(i));
    for (std::size_t i = 0; i < leading.count; ++i) {
        const SymbolRecord& r = leading.record(i);
        __builtin_prefetch(r.label, 1);
        __builtin_prefetch(r.size_object, 1);
        __builtin_prefetch(r.address_object, 1);
    }
    py::list rows(leading.count);
    for (std::size_t i = 0; i < leading.count; ++i) {
        const SymbolRecord& r = leading.record(i);
        py::dict row = kv::dict_for(owners ? 6 : 3);
        kv::dict_set(row, ctx.name<"name">(), r.label);
        kv::dict_set(row, ctx.name<"size">(), r.size_object);
        kv::dict_set(row, ctx.name<"address">(), r.address_object);
        if (owners) {
            const OwnerTexts& o = leading.owners(i);
            kv::dict_set(row, ctx.name<"object_file">(), leading.table->text(o.object_file));
            kv::dict_set(row, ctx.name<"archive">(), leading.table->text(o.archive));
            kv::dict_set(row, ctx.name<"source_file">(), leading.table->text(o.source_file));
        }
        PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
    }
    return rows;
}

// The owners of one section's sorted list, from the contract's symbol table: the distinct texts of
// each owner attribute in code-point order, cut to the limit. Equal texts are one member, as in a
// set; the text object kept for a value is the table's (its first holder's in list order).
py::dict owners_from_table(Ctx& ctx, const SymbolTable& table, std::uint32_t section) {
    const SymbolTable::SectionOwners& found = table.section_owners[section];
    PyObject* keys[3] = {ctx.name<"objects">(), ctx.name<"archives">(), ctx.name<"sources">()};
    py::dict owners = kv::dict_for(3);
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::uint32_t>& ids = found.ids[k];  // already cut to the limit
        const std::size_t kept = ids.size();
        py::list texts(kept);
        for (std::size_t i = 0; i < kept; ++i)
            PyList_SET_ITEM(texts.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(table.texts[ids[i]]));
        kv::dict_set(owners, keys[k], texts);
    }
    return owners;
}

}  // namespace

py::object _owners_from_symbols(Ctx& ctx, const Args& args) {
    py::handle symbols = args[0];
    if (const SymbolTable* table = ActiveTable::of(ctx)) {
        const std::uint32_t section = table->section_of_list(symbols);
        if (section != SymbolTable::kNone) return owners_from_table(ctx, *table, section);
    }
    py::object sets[3];
    py::list objects, archives, sources;
    if (owner_sets_in_one_walk(ctx, symbols, sets)) {
        objects = kv::sorted_list(sets[0]);
        archives = kv::sorted_list(sets[1]);
        sources = kv::sorted_list(sets[2]);
    } else {
        objects = kv::sorted_list(distinct_values<"object_file">(ctx, symbols));
        archives = kv::sorted_list(distinct_values<"archive">(ctx, symbols));
        sources = kv::sorted_list(distinct_values<"source_file">(ctx, symbols));
    }
    py::dict owners = kv::dict_for(3);
    kv::dict_set(owners, ctx.name<"objects">(), capped_texts(ctx, objects));
    kv::dict_set(owners, ctx.name<"archives">(), capped_texts(ctx, archives));
    kv::dict_set(owners, ctx.name<"sources">(), capped_texts(ctx, sources));
    return owners;
}

py::object _section_panel_data(Ctx& ctx, const Args& args) {
    py::handle section = args[0], symbols = args[1], owners = args[2], issue_ids = args[3],
               baseline_delta = args[4];

    py::list breakdown;
    if (const TableSection leading = leading_symbols(ctx, symbols)) {
        breakdown = leading_rows(ctx, leading, true);
    } else {
        kv::for_each(head(symbols, ctx.global<"_MAX_RANGE_SYMBOLS">()), [&](py::handle symbol) {
            py::dict row = kv::dict_for(6);
            kv::dict_set(row, ctx.name<"name">(), display_name(ctx, symbol));
            kv::dict_set(row, ctx.name<"size">(), ctx.attr<"size">(symbol));
            kv::dict_set(row, ctx.name<"address">(), ctx.attr<"address">(symbol));
            kv::dict_set(row, ctx.name<"object_file">(), ctx.attr<"object_file">(symbol));
            kv::dict_set(row, ctx.name<"archive">(), ctx.attr<"archive">(symbol));
            kv::dict_set(row, ctx.name<"source_file">(), ctx.attr<"source_file">(symbol));
            kv::append(breakdown, row);
        });
    }

    py::dict placement = kv::dict_for(8);
    kv::dict_set(placement, ctx.name<"name">(), ctx.attr<"name">(section));
    kv::dict_set(placement, ctx.name<"execution_region">(), ctx.attr<"execution_region">(section));
    kv::dict_set(placement, ctx.name<"load_region">(), ctx.attr<"load_region">(section));
    kv::dict_set(placement, ctx.name<"vma">(), ctx.attr<"vma">(section));
    kv::dict_set(placement, ctx.name<"lma">(), ctx.attr<"lma">(section));
    kv::dict_set(placement, ctx.name<"size_bytes">(), ctx.attr<"size">(section));
    kv::dict_set(placement, ctx.name<"padding_before">(), ctx.attr<"padding_before">(section));
    kv::dict_set(placement, ctx.name<"padding_after">(), ctx.attr<"padding_after">(section));

    py::dict baseline = kv::dict_for(2);
    kv::dict_set(baseline, ctx.name<"delta_bytes">(), baseline_delta);
    kv::dict_set(baseline, ctx.name<"status">(),
                 baseline_delta.is_none() ? ctx.name<"unknown">() : ctx.name<"available">());

    py::dict policy = kv::dict_for(2);
    kv::dict_set(policy, ctx.name<"issue_ids">(), issue_ids);
    kv::dict_set(policy, ctx.name<"violations_count">(), kv::integer(kv::length(issue_ids)));

    py::dict panel = kv::dict_for(5);
    kv::dict_set(panel, ctx.name<"section">(), placement);
    kv::dict_set(panel, ctx.name<"symbol_breakdown">(), breakdown);
    kv::dict_set(panel, ctx.name<"owners">(), owners);
    kv::dict_set(panel, ctx.name<"baseline">(), baseline);
    kv::dict_set(panel, ctx.name<"policy">(), policy);
    return panel;
}

py::object _section_range_payload(Ctx& ctx, const Args& args) {
    py::handle region_name = args[0], section = args[1], section_start = args[2], section_end = args[3],
               region_size = args[4], kind = args[5], role = args[6], symbols = args[7], issue_ids = args[8],
               baseline_delta = args[9];

    py::object owners = ctx.call<"_owners_from_symbols">(symbols);
    py::object panel = ctx.call<"_section_panel_data", "section", "symbols", "owners", "issue_ids", "baseline_delta">(
        section, symbols, owners, issue_ids, baseline_delta);
    py::object size = kv::floor0(ctx.attr<"size">(section));

    py::dict row = kv::dict_for(19);
    py::handle colon = ctx.name<":">();
    kv::dict_set(row, ctx.name<"id">(),
                 kv::concat({kv::str_form(region_name), colon, kv::str_form(ctx.attr<"name">(section)), colon,
                             kv::str_form(section_start)}));
    kv::dict_set(row, ctx.name<"kind">(), kind);
    kv::dict_set(row, ctx.name<"role">(), role);
    kv::dict_set(row, ctx.name<"label">(), ctx.attr<"name">(section));
    kv::dict_set(row, ctx.name<"section_name">(), ctx.attr<"name">(section));
    kv::dict_set(row, ctx.name<"execution_region">(), ctx.attr<"execution_region">(section));
    kv::dict_set(row, ctx.name<"load_region">(), ctx.attr<"load_region">(section));
    set_extent(ctx, row, section_start, section_end, size, region_size);
    kv::dict_set(row, ctx.name<"owners">(), owners);

    py::list top_symbols;
    if (const TableSection leading = leading_symbols(ctx, symbols)) {
        top_symbols = leading_rows(ctx, leading, false);
    } else {
        kv::for_each(head(symbols, ctx.global<"_MAX_RANGE_SYMBOLS">()), [&](py::handle symbol) {
            py::dict top = kv::dict_for(3);
            kv::dict_set(top, ctx.name<"name">(), display_name(ctx, symbol));
            kv::dict_set(top, ctx.name<"size">(), ctx.attr<"size">(symbol));
            kv::dict_set(top, ctx.name<"address">(), ctx.attr<"address">(symbol));
            kv::append(top_symbols, top);
        });
    }
    kv::dict_set(row, ctx.name<"top_symbols">(), top_symbols);
    kv::dict_set(row, ctx.name<"policy_issue_ids">(), issue_ids);
    kv::dict_set(row, ctx.name<"baseline_delta_bytes">(), baseline_delta);
    kv::dict_set(row, ctx.name<"panel">(), panel);
    kv::dict_set(row, ctx.name<"is_synthetic">(), Py_False);
    kv::dict_set(row, ctx.name<"lod_group_key">(), Py_None);
    return row;
}

py::object _synthetic_range_payload(Ctx& ctx, const Args& args) {
    py::handle range_id = args[0], kind = args[1], label = args[2], start = args[3], end = args[4],
               region_size = args[5], is_inter_section_gap = args[6];

    py::object zero = kv::integer(0);
    py::object size = kv::add(kv::sub(end, start), kv::integer(1));
    if (kv::lt(size, zero)) size = zero;

    py::dict row = kv::dict_for(19);
    kv::dict_set(row, ctx.name<"id">(), range_id);
    kv::dict_set(row, ctx.name<"kind">(), kind);
    kv::dict_set(row, ctx.name<"label">(), label);
    kv::dict_set(row, ctx.name<"section_name">(), Py_None);
    kv::dict_set(row, ctx.name<"execution_region">(), Py_None);
    kv::dict_set(row, ctx.name<"load_region">(), Py_None);
    set_extent(ctx, row, start, end, size, region_size);
    kv::dict_set(row, ctx.name<"owners">(), empty_owners(ctx));
    kv::dict_set(row, ctx.name<"top_symbols">(), py::list());
    kv::dict_set(row, ctx.name<"policy_issue_ids">(), py::list());
    kv::dict_set(row, ctx.name<"baseline_delta_bytes">(), Py_None);
    kv::dict_set(row, ctx.name<"panel">(), py::dict());
    kv::dict_set(row, ctx.name<"is_synthetic">(), Py_True);
    kv::dict_set(row, ctx.name<"is_inter_section_gap">(), kv::boolean(kv::truthy(is_inter_section_gap)));
    kv::dict_set(row, ctx.name<"lod_group_key">(), kv::concat({kv::str_form(kind), ctx.name<":">(), kv::str_form(start)}));
    return row;
}

py::object _boundary_payload(Ctx& ctx, const Args& args) {
    py::handle boundaries = args[0], region_start = args[1], region_end = args[2];
    py::list markers;
    kv::for_each(kv::sorted_list(boundaries), [&](py::handle address) {
        PyObject* kind;
        PyObject* label;
        if (kv::eq(address, region_start)) {
            kind = ctx.name<"start">();
            label = ctx.name<"region start">();
        } else if (kv::eq(address, region_end)) {
            kind = ctx.name<"end">();
            label = ctx.name<"region end">();
        } else {
            kind = ctx.name<"internal">();
            label = ctx.name<"boundary">();
        }
        py::dict marker = kv::dict_for(3);
        kv::dict_set(marker, ctx.name<"address">(), kv::int_form(address));
        kv::dict_set(marker, ctx.name<"kind">(), kind);
        kv::dict_set(marker, ctx.name<"label">(), label);
        kv::append(markers, marker);
    });
    return markers;
}

}  // namespace tessary
