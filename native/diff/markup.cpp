// Text assembly, the late-bound HTML escaper and the number formatting of the diff page (the host's,
// or the same text written here for plain numbers).
#include "diff/markup.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace quellam {

// The memory comes from realloc, so free is the matching release; free on the nullptr of a buffer
// that never grew does nothing.
AsciiBuffer::~AsciiBuffer() { std::free(data_); }

// Doubles the capacity, with 256 as the floor, and sizes exactly to size_ + n when doubling still
// leaves fewer than n free characters. For example, capacity 256, size 250 and n 600 give 512,
// which is too small, so 850. realloc keeps the written characters. On failure it throws bad_alloc
// and leaves data_ and capacity_ as they were.
void AsciiBuffer::grow(std::size_t n) {
    std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 256);
    if (capacity - size_ < n) capacity = size_ + n;
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

namespace {

// Host texts up to this length are copied into the own buffer when added; longer ones are copied
// once, by the join.
constexpr Py_ssize_t kCopiedText = 256;

// Copies n characters and returns the position after them. Equal widths use memcpy. Otherwise each
// character passes through the unsigned form of In, so a byte above 127 widens to its code value
// rather than to a negative number.
template <typename Out, typename In>
Out* copy_chars(Out* out, const In* in, std::size_t n) {
    if constexpr (sizeof(Out) == sizeof(In)) {
        if (n) std::memcpy(out, in, n * sizeof(In));
        return out + n;
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Out>(static_cast<std::make_unsigned_t<In>>(in[i]));
        return out + n;
    }
}

// Copies a host text's characters in its stored width (1, 2 or 4 bytes) into out and returns the
// end. out must be at least as wide as the text's widest character.
template <typename Out>
Out* copy_text(Out* out, PyObject* text) {
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return copy_chars(out, PyUnicode_1BYTE_DATA(text), n);
        case PyUnicode_2BYTE_KIND: return copy_chars(out, PyUnicode_2BYTE_DATA(text), n);
        default: return copy_chars(out, PyUnicode_4BYTE_DATA(text), n);
    }
}

}  // namespace

// Every call counts as one part, even an empty one, so the part numbers in join's error match
// PyUnicode_Join's. ASCII is merged into the last piece only when that piece is an own-buffer
// range ending exactly at the buffer's current end. Otherwise a new range starts at the current
// size.
void TextParts::fixed(std::string_view ascii) {
    ++parts_;
    if (ascii.empty()) return;
    if (pieces_.empty() || pieces_.back().external || pieces_.back().text ||
        pieces_.back().offset + pieces_.back().size != own_.size()) {
        pieces_.push_back({nullptr, own_.size(), 0, py::object(), 0});
    }
    own_.append(ascii);
    pieces_.back().size += ascii.size();
}

// Exact ASCII texts of up to kCopiedText characters are copied through fixed, which counts the
// part. Longer texts, subclasses and non-text objects are held by reference with their part number
// and checked only at join.
void TextParts::add(py::handle text) {
    PyObject* t = text.ptr();
    if (PyUnicode_CheckExact(t) && PyUnicode_IS_ASCII(t) && PyUnicode_GET_LENGTH(t) <= kCopiedText) {
        fixed(std::string_view(static_cast<const char*>(PyUnicode_DATA(t)),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(t))));
        return;
    }
    pieces_.push_back({nullptr, 0, 0, kv::borrow(t), parts_++});
}

// Records only the pointer and length; an empty view counts a part but adds no piece.
void TextParts::view(std::string_view ascii) {
    ++parts_;
    if (!ascii.empty()) pieces_.push_back({ascii.data(), 0, ascii.size(), py::object(), 0});
}

// Works in two passes. The first sums the length and finds the widest character, starting from the
// ASCII maximum 127, and rejects non-text pieces. The second allocates one text of that width and
// fills it. Own-buffer ranges are stored as offsets and resolved only here, because realloc may
// have moved the buffer since they were recorded.
py::object TextParts::join() const {
    std::size_t length = 0;
    Py_UCS4 widest = 127;
    for (const Piece& piece : pieces_) {
        if (!piece.text) {
            length += piece.size;
            continue;
        }
        PyObject* t = piece.text.ptr();
        if (!PyUnicode_Check(t)) {
            PyErr_Format(PyExc_TypeError, "sequence item %zd: expected str instance, %.80s found", piece.part,
                         Py_TYPE(t)->tp_name);
            kv::raise();
        }
        length += static_cast<std::size_t>(PyUnicode_GET_LENGTH(t));
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(t));
    }
    // The sum is a size_t, so it must be checked against the largest Py_ssize_t before
    // PyUnicode_New.
    if (length > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "join() result is too long for a Python string");
        kv::raise();
    }
    PyObject* joined = PyUnicode_New(static_cast<Py_ssize_t>(length), widest);
    if (!joined) kv::raise();
    auto fill = [&](auto* out) {
        for (const Piece& piece : pieces_) {
            if (piece.text) {
                out = copy_text(out, piece.text.ptr());
            } else {
                const char* ascii = piece.external ? piece.external : own_.view(piece.offset, piece.size).data();
                out = copy_chars(out, ascii, piece.size);
            }
        }
    };
    switch (PyUnicode_KIND(joined)) {
        case PyUnicode_1BYTE_KIND: fill(PyUnicode_1BYTE_DATA(joined)); break;
        case PyUnicode_2BYTE_KIND: fill(PyUnicode_2BYTE_DATA(joined)); break;
        default: fill(PyUnicode_4BYTE_DATA(joined)); break;
    }
    return kv::steal(joined);
}

// Maximum character 127 gives 1-byte storage, so the bytes are copied directly; the caller must
// pass only ASCII.
py::object ascii_text(std::string_view ascii) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(ascii.size()), 127);
    if (!text) kv::raise();
    if (!ascii.empty()) std::memcpy(PyUnicode_1BYTE_DATA(text), ascii.data(), ascii.size());
    return kv::steal(text);
}

namespace {

// Extra characters of each escaped character: &amp; &lt; &gt; &quot; &#x27;
inline Py_ssize_t entity_growth(Py_UCS4 c) {
    // For example, '&' becomes "&amp;", five characters for one, so it grows by 4.
    switch (c) {
        case '&': return 4;
        case '<':
        case '>': return 3;
        case '"':
        case '\'': return 5;
        default: return 0;
    }
}

// Writes an entity character by character into any storage width; any other character is written
// unchanged.
template <typename Out>
inline Out* put_entity(Out* out, Py_UCS4 c) {
    const char* entity = nullptr;
    switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#x27;"; break;
        default: *out++ = static_cast<Out>(c); return out;
    }
    while (*entity) *out++ = static_cast<Out>(*entity++);
    return out;
}

// Counts the growth first; with none, the source itself is returned and no text is made. The
// result keeps the source's maximum character value, so the same storage type Char applies. Its
// length is n plus the growth; for example, "a<b" (3) grows by 3 to "a&lt;b" (6).
template <typename Char>
py::object escape_chars(PyObject* source, const Char* data, Py_ssize_t n) {
    Py_ssize_t growth = 0;
    for (Py_ssize_t i = 0; i < n; ++i) growth += entity_growth(data[i]);
    if (growth == 0) return kv::borrow(source);
    PyObject* text = PyUnicode_New(n + growth, PyUnicode_MAX_CHAR_VALUE(source));
    if (!text) kv::raise();
    Char* out = static_cast<Char*>(PyUnicode_DATA(text));
    for (Py_ssize_t i = 0; i < n; ++i) out = put_entity(out, data[i]);
    return kv::steal(text);
}

// html.escape of an exact text, as the host's chain of str.replace calls writes it.
py::object escape_exact_text(PyObject* text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return escape_chars(text, PyUnicode_1BYTE_DATA(text), n);
        case PyUnicode_2BYTE_KIND: return escape_chars(text, PyUnicode_2BYTE_DATA(text), n);
        default: return escape_chars(text, PyUnicode_4BYTE_DATA(text), n);
    }
}

}  // namespace

// Always stores the current escape in `escape`, even when returning false, so the caller can still
// call it. Identity comparison with the values remembered at module load shows whether the global
// or its attribute was replaced.
bool host_escaper(const Ctx& ctx, py::object& escape) {
    py::object html = ctx.global<"html">();
    escape = ctx.attr<"escape">(html);
    return html.ptr() == ctx.original<"html">() && escape.ptr() == ctx.original<"html.escape">();
}

// The in-C++ escape is used only for exact texts while the host's own escaper is in place;
// subclasses and replaced escapers go through a host call.
py::object escape_html(const Ctx& ctx, py::handle text) {
    py::object escape;
    if (host_escaper(ctx, escape) && PyUnicode_CheckExact(text.ptr())) return escape_exact_text(text.ptr());
    return kv::steal(PyObject_CallOneArg(escape.ptr(), text.ptr()));
}

py::object escape_text_form(const Ctx& ctx, py::handle value) { return escape_html(ctx, kv::str_form(value)); }

namespace {

// The text of the integer part `digits` (a sign first, when there is one) with "," between groups of
// three digits, as the "," option of the host's format writes it; returns its end.
char* grouped(const char* digits, const char* end, char* out) {
    // Copies a leading '-' and then writes a comma after each digit followed by a multiple of
    // three digits. For "1234567", a comma goes after '1' (six left) and after '4' (three left),
    // giving "1,234,567".
    if (digits < end && *digits == '-') *out++ = *digits++;
    for (std::ptrdiff_t left = end - digits; left > 0; --left) {
        *out++ = *digits++;
        if (left > 1 && (left - 1) % 3 == 0) *out++ = ',';
    }
    return out;
}

}  // namespace

// Reads the pattern in the fixed order sign, comma, precision, 'f'. A leftover character or a
// precision above 20 returns 0, and the caller falls back to the host. Floats are written only
// with 'f', an explicit precision and a finite value. Ints are written only when they fit a long
// long and carry no precision or 'f'. For example, 4521 with "+," gives "+4,521", length 6.
std::size_t format_plain(PyObject* value, const char* pattern, char* out) {
    // The pattern: [+][,][.precision][f]
    const char* p = pattern;
    const bool sign = *p == '+';
    if (sign) ++p;
    const bool group = *p == ',';
    if (group) ++p;
    int precision = -1;
    if (*p == '.') {
        precision = 0;
        while (*++p >= '0' && *p <= '9') precision = precision * 10 + (*p - '0');
    }
    const bool fixed = *p == 'f';
    if (fixed) ++p;
    if (*p || precision > 20) return 0;

    char digits[kFormattedNumber];
    char* end = nullptr;
    if (PyFloat_CheckExact(value)) {
        const double v = PyFloat_AS_DOUBLE(value);
        if (!fixed || precision < 0 || !std::isfinite(v)) return 0;
        end = std::to_chars(digits, digits + sizeof(digits), v, std::chars_format::fixed, precision).ptr;
    } else if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow || fixed || precision >= 0) return 0;
        end = std::to_chars(digits, digits + sizeof(digits), v).ptr;
    } else {
        return 0;
    }
    char* at = out;
    if (sign && digits[0] != '-') *at++ = '+';
    // Only the part before '.' is grouped; an int has no point, so all of it is grouped. For
    // example, 1234.5 with ",.1f" gives "1,234.5".
    const char* point = std::find(static_cast<const char*>(digits), static_cast<const char*>(end), '.');
    at = group ? grouped(digits, point, at) : std::copy(static_cast<const char*>(digits), point, at);
    return static_cast<std::size_t>(std::copy(point, static_cast<const char*>(end), at) - out);
}

namespace {

// The host's format(value, pattern), used whenever format_plain declines.
py::object host_format(py::handle value, const char* pattern) {
    py::object text = kv::steal(PyUnicode_FromString(pattern));
    return kv::steal(PyObject_Format(value.ptr(), text.ptr()));
}

}  // namespace

// A length of 0 means the local writer declined. An accepted value always writes at least one
// digit, so 0 never stands for an empty result.
py::object format_with(py::handle value, const char* pattern) {
    char written[kFormattedNumber];
    if (const std::size_t n = format_plain(value.ptr(), pattern, written)) return ascii_text({written, n});
    return host_format(value, pattern);
}

// Makes the same choice as format_with, but a local result is copied into the own buffer as one
// fixed part instead of becoming a host text.
void TextParts::formatted(py::handle value, const char* pattern) {
    char text[kFormattedNumber];
    if (const std::size_t n = format_plain(value.ptr(), pattern, text)) fixed(std::string_view(text, n));
    else add(host_format(value, pattern));
}

// Slices with the sequence's own item lookup, so each sequence type returns its own slice type.
py::object head(py::handle sequence, long stop) {
    py::object end = kv::steal(PyLong_FromLong(stop));
    py::object bounds = kv::steal(PySlice_New(nullptr, end.ptr(), nullptr));
    return kv::steal(PyObject_GetItem(sequence.ptr(), bounds.ptr()));
}

}  // namespace quellam
