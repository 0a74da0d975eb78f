// The comparison card: a legend, then the current and the baseline build side by side.
#include "diff/markup.hpp"

namespace quellam {

namespace {

// One label/value row of a column, or "" when the value is None, "" or 0 (by equality).
py::object _meta_row(const Ctx& ctx, const char* label, py::handle value) {
    // Membership in a tuple compares by identity, then by equality, so False and 0.0 also count as
    // absent because both equal 0.
    py::object absent = kv::steal(PyTuple_Pack(3, Py_None, ctx.name<"">(), kv::integer(0).ptr()));
    if (kv::contains(absent, value)) return kv::text("");
    TextParts row;
    row.fixed("<div class=\"kv-diff-meta-row\"><span class=\"kv-diff-meta-label\">");
    row.add(escape_html(ctx, kv::text(label)));
    row.fixed("</span><span class=\"kv-diff-meta-value is-mono\">");
    // The value is turned into text and escaped, so any type can be shown.
    row.add(escape_text_form(ctx, value));
    row.fixed("</span></div>");
    return row.join();
}

// A byte count with "," grouping; "" unless the value is a non-zero int or float (not a bool).
py::object _bytes_row(const Ctx& ctx, const char* label, py::handle value) {
    PyObject* v = value.ptr();
    // bool is a subclass of int, so it is excluded explicitly before the numeric test.
    if (PyBool_Check(v) || !(PyLong_Check(v) || PyFloat_Check(v))) return kv::text("");
    py::object number = kv::int_form(value);
    // The zero test uses the converted number, not the original value.
    if (kv::eq(number, kv::integer(0))) return kv::text("");
    TextParts row;
    row.fixed("<div class=\"kv-diff-meta-row\"><span class=\"kv-diff-meta-label\">");
    row.add(escape_html(ctx, kv::text(label)));
    row.fixed("</span><span class=\"kv-diff-meta-value is-mono\">");
    // The "," format groups thousands: 1234567 becomes "1,234,567 B".
    row.formatted(number, ",");
    row.fixed(" B</span></div>");
    return row.join();
}

// The part of the path after its last "/" once backslashes count as "/".
py::object file_label(py::handle path_text) {
    // Example: "C:\build\app.elf" becomes "C:/build/app.elf", then the label "app.elf". A text
    // with no slash is returned whole.
    py::object slashed = kv::steal(
        PyUnicode_Replace(path_text.ptr(), kv::text("\\").ptr(), kv::text("/").ptr(), -1));
    const Py_ssize_t n = PyUnicode_GET_LENGTH(slashed.ptr());
    // Direction -1 searches from the end, finding the last "/".
    const Py_ssize_t last = PyUnicode_FindChar(slashed.ptr(), '/', 0, n, -1);
    if (last == -2) kv::raise();
    if (last < 0) return slashed;
    return kv::steal(PyUnicode_Substring(slashed.ptr(), last + 1, n));
}

py::object _column(const Ctx& ctx, const char* role, const char* role_label, py::handle info) {
    py::object empty = kv::text("");
    // path, timestamp and tool version fall back to empty text and the target to "unknown". The
    // totals are kept as read, because _bytes_row does its own type filtering.
    py::object path = kv::or_default(kv::get(ctx, info, ctx.name<"path">()), empty);
    py::object target = kv::or_default(kv::get(ctx, info, ctx.name<"target_name">()), ctx.name<"unknown">());
    py::object timestamp = kv::or_default(kv::get(ctx, info, ctx.name<"analysis_timestamp">()), empty);
    py::object tool_version = kv::or_default(kv::get(ctx, info, ctx.name<"tool_version">()), empty);
    py::object total_flash = kv::get(ctx, info, ctx.name<"total_flash">());
    py::object total_ram = kv::get(ctx, info, ctx.name<"total_ram">());

    // The tooltip holds the full path text and the label only its file name. Without a path, the
    // tooltip stays empty.
    py::object label = kv::text("(no file supplied)");
    py::object tooltip = empty;
    if (kv::truthy(path)) {
        tooltip = kv::str_form(path);
        label = file_label(tooltip);
    }
    py::object analyzed = empty;
    if (kv::truthy(timestamp)) {
        // The date part of an ISO-style timestamp: everything before the first "T".
        analyzed = kv::str_form(timestamp);
        const Py_ssize_t n = PyUnicode_GET_LENGTH(analyzed.ptr());
        // For a "YYYY-MM-DDThh:mm" form, only "YYYY-MM-DD" is kept. A text without "T" is shown
        // whole.
        const Py_ssize_t t = PyUnicode_FindChar(analyzed.ptr(), 'T', 0, n, 1);
        if (t == -2) kv::raise();
        if (t >= 0) analyzed = kv::steal(PyUnicode_Substring(analyzed.ptr(), 0, t));
    }

    TextParts rows;
    rows.add(_meta_row(ctx, "Target", target));
    rows.add(_meta_row(ctx, "Analyzed", analyzed));
    rows.add(_meta_row(ctx, "Tool version", tool_version));
    rows.add(_bytes_row(ctx, "Total FLASH", total_flash));
    rows.add(_bytes_row(ctx, "Total RAM", total_ram));
    py::object meta = rows.join();

    TextParts column;
    column.fixed("<div class=\"kv-diff-column kv-diff-column--");
    // role is inserted unescaped into a class name, so only fixed identifiers, such as the two
    // passed below, are given here.
    column.fixed(role);
    column.fixed("\"><div class=\"kv-diff-column-role\">");
    column.add(escape_html(ctx, kv::text(role_label)));
    column.fixed("</div><div class=\"kv-diff-column-file is-mono\" title=\"");
    column.add(escape_html(ctx, tooltip));
    column.fixed("\">");
    column.add(escape_html(ctx, label));
    column.fixed("</div><div class=\"kv-diff-meta\">");
    column.add(meta);
    column.fixed("</div></div>");
    return column.join();
}

}  // namespace

// args[0] describes the current build and args[1] the baseline. Each is read with get(), so
// missing keys fall back to the defaults in _column.
py::object _render_comparison_card(Ctx& ctx, const Args& args) {
    py::object current = _column(ctx, "current", "Current", args[0]);
    py::object baseline = _column(ctx, "baseline", "Baseline", args[1]);
    TextParts card;
    card.fixed(
        "\n    <section class=\"section kv-diff-comparison\">"
        "\n      <div class=\"kv-diff-legend\">"
        "\n        <span class=\"kv-diff-legend-pill kv-diff-legend-pill--grew\">"
        "\n          <span class=\"kv-diff-legend-swatch\"></span>Red / positive = Current > Baseline (grew)"
        "\n        </span>"
        "\n        <span class=\"kv-diff-legend-pill kv-diff-legend-pill--shrank\">"
        "\n          <span class=\"kv-diff-legend-swatch\"></span>Green / negative = Current &lt; Baseline (shrank)"
        "\n        </span>"
        "\n      </div>"
        "\n      <div class=\"kv-diff-columns\">"
        "\n        ");
    card.add(current);
    card.fixed("\n        <div class=\"kv-diff-arrow\" aria-hidden=\"true\">vs.</div>\n        ");
    card.add(baseline);
    card.fixed("\n      </div>\n    </section>");
    return card.join();
}

}  // namespace quellam
