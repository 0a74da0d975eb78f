// The ranked tables' body rows, the bars of the diff impact chart and script-safe JSON.
#include "diff/markup.hpp"

#include "common/sorting.hpp"

#include <vector>

namespace quellam {

namespace {

// "unknown" for a missing key; a key present with null stays null (its text form is "None").
py::object cell_text(const Ctx& ctx, py::handle row, PyObject* key) {
    return escape_text_form(ctx, kv::get(ctx, row, key, ctx.name<"unknown">()));
}

}  // namespace

// Returns table rows for at most the first 10 entries. A falsy entries argument yields one centred
// "No entries." row spanning all four columns.
py::object _render_diff_table_rows(Ctx& ctx, const Args& args) {
    py::handle entries = args[0];
    TextParts rows;
    if (!kv::truthy(entries)) {
        rows.fixed(
            "<tr><td colspan=\"4\" style=\"color: var(--muted); text-align: center; padding: 16px;\">"
            "No entries.</td></tr>");
        return rows.join();
    }
    py::object zero = kv::integer(0);
    kv::for_each(head(entries, 10), [&](py::handle item) {
        py::object row = ctx.call<"_as_mapping">(item);
        // kind, name and status are escaped through cell_text. delta is written like "+1,234" with
        // class delta-pos, delta-neg, or an empty class for zero.
        py::object kind = cell_text(ctx, row, ctx.name<"kind">());
        py::object name = cell_text(ctx, row, ctx.name<"name">());
        py::object status = cell_text(ctx, row, ctx.name<"status">());
        py::object delta = ctx.call<"_as_number">(kv::get(ctx, row, ctx.name<"delta">()));
        py::object delta_text = format_with(delta, "+,.0f");
        const char* delta_class = kv::gt(delta, zero) ? "delta-pos" : kv::lt(delta, zero) ? "delta-neg" : "";
        rows.fixed("<tr><td class=\"kind-cell\">");
        rows.add(kind);
        rows.fixed("</td><td class=\"is-mono\">");
        rows.add(name);
        rows.fixed("</td><td class=\"");
        rows.fixed(delta_class);
        rows.fixed("\">");
        rows.add(delta_text);
        rows.fixed(" B</td><td class=\"status-cell\">");
        rows.add(status);
        rows.fixed("</td></tr>");
    });
    return rows.join();
}

// Takes the ranked regressions (args[0]) and reductions (args[1]) and returns a list of at most 10
// dicts, each holding a "kind:name" label and its delta.
py::object _build_diff_chart_entries(Ctx& ctx, const Args& args) {
    std::vector<py::object> entries;
    std::vector<py::object> keys;
    py::object zero = kv::integer(0);
    // Regressions must grow and reductions shrink; the first 6 of each are candidates.
    auto collect = [&](py::handle ranked, bool growing) {
        kv::for_each(head(ranked, 6), [&](py::handle item) {
            py::object row = ctx.call<"_as_mapping">(item);
            py::object delta = ctx.call<"_as_number">(kv::get(ctx, row, ctx.name<"delta">()));
            // A regression with delta ≤ 0 or a reduction with delta ≥ 0 is skipped, so at most 12
            // candidates reach the sort.
            if (growing ? kv::le(delta, zero) : kv::ge(delta, zero)) return;
            TextParts label;
            label.add(kv::str_form(kv::get(ctx, row, ctx.name<"kind">())));
            label.fixed(":");
            label.add(kv::str_form(kv::get(ctx, row, ctx.name<"name">())));
            py::dict entry;
            kv::dict_set(entry, ctx.name<"label">(), label.join());
            kv::dict_set(entry, ctx.name<"delta">(), delta);
            entries.push_back(std::move(entry));
        });
    };
    collect(args[0], true);
    collect(args[1], false);

    // Largest absolute change first; equal ones keep their order.
    for (const py::object& entry : entries) {
        keys.push_back(kv::absolute(kv::get(ctx, entry, ctx.name<"delta">())));
    }
    // sort_order yields indices into entries. For example, absolute deltas 300, 500, 300 give
    // order 1, 0, 2, and only the first 10 indices are used.
    std::vector<std::size_t> order = kv::sort_order(ctx, keys, true);
    py::list chart;
    for (std::size_t i = 0; i < order.size() && i < 10; ++i) kv::append(chart, entries[order[i]]);
    return chart;
}

// Calls json.dumps(args[0], ensure_ascii=False) by vectorcall. argv leaves a spare first slot for
// the offset flag, and the keyword value follows the single positional argument, with its name in
// the kwnames tuple.
py::object _safe_script_json(Ctx& ctx, const Args& args) {
    py::object json = ctx.global<"json">();
    py::object dumps = ctx.attr<"dumps">(json);
    py::object keywords = kv::steal(PyTuple_Pack(1, ctx.name<"ensure_ascii">()));
    PyObject* argv[] = {nullptr, args[0].ptr(), Py_False};
    py::object text = kv::steal(
        PyObject_Vectorcall(dumps.ptr(), argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.ptr()));
    // Inside a script element "<" and ">" are the only characters that could end it early.
    py::object less = ascii_text("<");
    py::object greater = ascii_text(">");
    if (PyUnicode_CheckExact(text.ptr())) {
        text = kv::steal(PyUnicode_Replace(text.ptr(), less.ptr(), ascii_text("\\u003c").ptr(), -1));
        return kv::steal(PyUnicode_Replace(text.ptr(), greater.ptr(), ascii_text("\\u003e").ptr(), -1));
    }
    text = ctx.method<"replace">(text, less, ascii_text("\\u003c"));
    return ctx.method<"replace">(text, greater, ascii_text("\\u003e"));
}

}  // namespace quellam
