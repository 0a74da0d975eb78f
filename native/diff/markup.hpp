// Building blocks of the diff report markup: text assembly, the late-bound HTML escaper, the host's
// number formatting and the indented JSON of the detail panels.
#pragma once

#include "diff/quellam.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quellam {

// The pieces of one text, joined once at the end: fixed ASCII markup and host texts.
class TextParts {
public:
    template <std::size_t N>
    void fixed(const char (&ascii)[N]) {
        fixed(std::string_view(ascii, N - 1));
    }
    void fixed(std::string_view ascii);
    void add(py::handle text);
    py::object join() const;

private:
    py::list parts_;
};

// A new host text from ASCII bytes.
py::object ascii_text(std::string_view ascii);

// html.escape of ASCII text, as a new host text.
py::object escaped_ascii(std::string_view ascii);

// The module's `html.escape`, read at the moment of use; true while both are the host's own.
bool host_escaper(const Ctx& ctx, py::object& escape);
// html.escape(text), the escaper found as the module's `html` attribute at the moment of the call.
py::object escape_html(const Ctx& ctx, py::handle text);
// html.escape(str(value)).
py::object escape_text_form(const Ctx& ctx, py::handle value);

// format(value, pattern): the host's own formatting ("+,", ".1f", "+,.0f" ...).
py::object format_with(py::handle value, const char* pattern);

// sequence[:stop], with the host's slicing and its errors.
py::object head(py::handle sequence, long stop);

// A JSON text for a detail panel: json.dumps(value, indent=2) through the module's `json`. While
// `json` and its `dumps` are the host's own, trees of plain builtin values are written in C++
// (`fast`); anything else goes to the host (`host`).
struct PanelJson {
    py::object host;
    std::string fast;
};
PanelJson panel_json(const Ctx& ctx, py::handle value);
// html.escape of a panel JSON text, through the module's `html` as escape_html.
py::object escape_panel_json(const Ctx& ctx, const PanelJson& text);

}  // namespace quellam
