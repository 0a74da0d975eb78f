// The plain-text diff summary printed on a terminal.
#include "diff/quellam.hpp"

namespace quellam {
namespace {

using kv::borrow;
using kv::steal;

// The summary's text, collected as pieces and joined once at the end; a line feed goes between
// lines, none after the last.
class Lines {
public:
    explicit Lines(const Ctx& ctx) : ctx_(ctx) {}

    // Starts a new line with `piece`.
    void line(py::handle piece) {
        if (!first_) add(ctx_.name<"\n">());
        first_ = false;
        add(piece);
    }
    void add(py::handle piece) { kv::append(parts_, piece); }
    // Adds the text form of `value`.
    void add_text(py::handle value) { add(kv::str_form(value)); }

    py::object join() const { return steal(PyUnicode_Join(ctx_.name<"">(), parts_.ptr())); }

private:
    const Ctx& ctx_;
    py::list parts_;
    bool first_ = true;
};

// "<label>" and the text form of payload.get(key), or "unknown" when that value is falsy.
void schema_line(Ctx& ctx, Lines& out, py::handle payload, PyObject* label, PyObject* key) {
    py::object value = kv::get(ctx, payload, key);
    out.line(label);
    out.add_text(kv::truthy(value) ? value : borrow(ctx.name<"unknown">()));
}

// "<label>", the integer form of _as_number(payload.get(key)) and " B".
void delta_line(Ctx& ctx, Lines& out, py::handle payload, PyObject* label, PyObject* key) {
    py::object number = ctx.call<"_as_number">(kv::get(ctx, payload, key));
    py::object digits = kv::str_form(kv::int_form(number));
    out.line(label);
    out.add(digits);
    out.add(ctx.name<" B">());
}

// The header and "- kind:name delta=value" for the first five ranked rows, when there are any.
void ranked_lines(Ctx& ctx, Lines& out, py::handle payload, PyObject* key, PyObject* header) {
    py::object rows = ctx.call<"_as_list">(kv::get(ctx, payload, key));
    if (!kv::truthy(rows)) return;
    out.line(header);
    py::object five = kv::integer(5);
    py::object first_five = steal(PySlice_New(nullptr, five.ptr(), nullptr));
    py::object shown = steal(PyObject_GetItem(rows.ptr(), first_five.ptr()));
    kv::for_each(shown, [&](py::handle item) {
        py::object row = ctx.call<"_as_mapping">(item);
        out.line(ctx.name<"- ">());
        out.add_text(kv::get(ctx, row, ctx.name<"kind">()));
        out.add(ctx.name<":">());
        out.add_text(kv::get(ctx, row, ctx.name<"name">()));
        out.add(ctx.name<" delta=">());
        out.add_text(kv::get(ctx, row, ctx.name<"delta">()));
    });
}

// "Diff Outputs:" and "- key: path" for the items of `output_paths` in sorted order, skipping
// falsy paths; nothing when no path is left.
void output_lines(Ctx& ctx, Lines& out, py::handle output_paths) {
    py::list pairs = kv::sorted_list(ctx.method<"items">(output_paths));
    std::vector<std::pair<py::object, py::object>> written;
    kv::for_each(pairs, [&](py::handle item) {
        auto pair = kv::unpack_pair(item);
        if (kv::truthy(pair.second)) written.push_back(std::move(pair));
    });
    if (written.empty()) return;
    out.line(ctx.name<"Diff Outputs:">());
    for (const auto& [key, path] : written) {
        out.line(ctx.name<"- ">());
        out.add_text(key);
        out.add(ctx.name<": ">());
        out.add_text(path);
    }
}

}  // namespace

py::object render_diff_console_summary(Ctx& ctx, const Args& args) {
    py::handle payload = args[0];
    py::handle output_paths = args[1];
    Lines out(ctx);

    py::object status = kv::str_form(kv::get(ctx, payload, ctx.name<"status">(), ctx.name<"unknown">()));
    out.line(ctx.name<"Korvane Diff Summary">());
    out.line(ctx.name<"Status: ">());
    out.add(status);
    schema_line(ctx, out, payload, ctx.name<"Current schema: ">(), ctx.name<"current_schema_version">());
    schema_line(ctx, out, payload, ctx.name<"Baseline schema: ">(), ctx.name<"baseline_schema_version">());

    if (kv::eq(status, ctx.name<"ok">())) {
        delta_line(ctx, out, payload, ctx.name<"Flash delta: ">(), ctx.name<"flash_delta_bytes">());
        delta_line(ctx, out, payload, ctx.name<"RAM delta: ">(), ctx.name<"ram_delta_bytes">());
        ranked_lines(ctx, out, payload, ctx.name<"top_regressions">(), ctx.name<"Top Regressions:">());
        ranked_lines(ctx, out, payload, ctx.name<"top_reductions">(), ctx.name<"Top Reductions:">());
    } else {
        py::object schema_error = kv::get(ctx, payload, ctx.name<"schema_error">());
        if (kv::truthy(schema_error)) {
            out.line(ctx.name<"Schema error: ">());
            out.add_text(schema_error);
        }
    }

    if (kv::truthy(output_paths)) output_lines(ctx, out, output_paths);
    return out.join();
}

}  // namespace quellam
