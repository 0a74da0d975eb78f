// Building blocks of the diff report markup: text assembly, the late-bound HTML escaper, the host's
// number formatting and the indented JSON of the detail panels.
#pragma once

#include "diff/quellam.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quellam {

// A growing run of ASCII characters. Large buffers grow in place (realloc) instead of being
// copied as they double.
class AsciiBuffer {
public:
    AsciiBuffer() = default;
    AsciiBuffer(const AsciiBuffer&) = delete;
    AsciiBuffer& operator=(const AsciiBuffer&) = delete;
    ~AsciiBuffer();

    // Room for `n` more characters at the end; write them, then end_at() past the last one.
    char* room(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_ + size_;
    }
    void end_at(char* end) { size_ = static_cast<std::size_t>(end - data_); }
    void append(std::string_view ascii) {
        char* at = room(ascii.size());
        if (!ascii.empty()) std::memcpy(at, ascii.data(), ascii.size());
        size_ += ascii.size();
    }
    void truncate(std::size_t size) { size_ = size; }
    // Makes the capacity at least `capacity`.
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow(capacity - size_);
    }
    std::size_t size() const { return size_; }
    std::string_view view(std::size_t offset, std::size_t size) const { return {data_ + offset, size}; }

private:
    void grow(std::size_t n);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The pieces of one text, joined once at the end into a new host text: fixed ASCII markup copied
// into an own buffer, ASCII kept elsewhere (`view`) and host texts. The join copies every
// character once, and reports a piece that is not a text as PyUnicode_Join over the same pieces
// would.
class TextParts {
public:
    template <std::size_t N>
    void fixed(const char (&ascii)[N]) {
        fixed(std::string_view(ascii, N - 1));
    }
    void fixed(std::string_view ascii);
    void add(py::handle text);
    // format(value, pattern), as format_with.
    void formatted(py::handle value, const char* pattern);
    // ASCII that is not copied: it must stay in place until join().
    void view(std::string_view ascii);
    py::object join() const;

private:
    struct Piece {
        const char* external;  // a view, or nullptr for a range of the own buffer or a host text
        std::size_t offset;    // in the own buffer
        std::size_t size;
        py::object text;  // a host text (or whatever was added in its place)
        Py_ssize_t part;  // its position among the pieces added, for the join's error
    };
    AsciiBuffer own_;
    std::vector<Piece> pieces_;
    Py_ssize_t parts_ = 0;
};

// A new host text from ASCII bytes.
py::object ascii_text(std::string_view ascii);

// The module's `html.escape`, read at the moment of use; true while both are the host's own.
bool host_escaper(const Ctx& ctx, py::object& escape);
// html.escape(text), the escaper found as the module's `html` attribute at the moment of the call.
py::object escape_html(const Ctx& ctx, py::handle text);
// html.escape(str(value)).
py::object escape_text_form(const Ctx& ctx, py::handle value);

// format(value, pattern): the host's own formatting ("+,", ".1f", "+,.0f" ...).
py::object format_with(py::handle value, const char* pattern);
// The same text written here, into `out` (kFormattedNumber characters), for an exact finite float
// with a fixed-point pattern ("+,.0f", ".1f") or an exact int of 64 bits with a pattern without
// precision ("+,", ","); returns its length, or 0 for any other value or pattern.
constexpr std::size_t kFormattedNumber = 512;
std::size_t format_plain(PyObject* value, const char* pattern, char* out);

// sequence[:stop], with the host's slicing and its errors.
py::object head(py::handle sequence, long stop);

// A JSON text for a detail panel: json.dumps(value, indent=2) through the module's `json`. While
// `json`, its `dumps` and its `JSONEncoder` are the host's own, trees of plain builtin values are
// written in C++, already escaped as html.escape would escape them, at the end of `texts` (its
// characters from `offset` on); anything else goes to the host (`host`).
struct PanelJson {
    py::object host;
    std::size_t offset = 0;
    std::size_t size = 0;
};
PanelJson panel_json(const Ctx& ctx, py::handle value, AsciiBuffer& texts);
// json.dumps(value, ensure_ascii=False) with every "<" and ">" replaced by \u003c and \u003e, written
// here while `json` and `dumps` (the module's `json` and its `dumps`, read by the caller) are the
// host's own and the value is a tree of plain builtin values; no object otherwise.
py::object script_json(const Ctx& ctx, py::handle json, py::handle dumps, py::handle value);
// html.escape of a panel JSON text, through the module's `html` as escape_html: a new host text,
// or no object when the escaped text in `texts` stands.
py::object escape_panel_json(const Ctx& ctx, const PanelJson& text, const AsciiBuffer& texts);

}  // namespace quellam
