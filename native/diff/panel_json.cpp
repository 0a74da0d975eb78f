// The JSON texts of the page: the indented JSON of the detail panels, the host's
// json.dumps(value, indent=2) escaped by html.escape, and the one-line JSON of the chart data. While
// the module's `json` is the host's own, trees of plain builtin values are written here, the panels
// escaped for HTML as they are written, so each text is made in one pass.
#include "diff/markup.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace quellam {
namespace {

// Deeper trees (and trees that contain themselves) are left to the host, which writes them or
// raises its own error.
constexpr int kMaxDepth = 64;
constexpr char kHex[] = "0123456789abcdef";

// What one character becomes inside a JSON string: `size` characters of `text`. Eight bytes, so
// that an entry is copied with one store.
struct Escaped {
    char text[7];
    unsigned char size;
};

constexpr Escaped escaped_entry(const char* text) {
    Escaped e{};
    while (text[e.size]) {
        e.text[e.size] = text[e.size];
        ++e.size;
    }
    return e;
}

// The two JSON texts of the page written here: a detail panel,
// html.escape(json.dumps(value, indent=2)), indented and ASCII; and the chart data,
// json.dumps(value, ensure_ascii=False) with "<" and ">" as \u escapes, on one line and in UTF-8
// (a lone surrogate as its three bytes, which "surrogatepass" reads back).
enum class JsonStyle { Panel, Script };

// What each character below `N` becomes inside a JSON string of `Style`: in a panel (every
// character below 256) what html.escape leaves of what json.dumps writes; in the chart data (ASCII)
// what json.dumps(ensure_ascii=False) writes once "<" and ">" are replaced.
template <JsonStyle Style, int N>
constexpr std::array<Escaped, N> make_escapes() {
    constexpr bool panel = Style == JsonStyle::Panel;
    std::array<Escaped, N> table{};
    for (int c = 0; c < N; ++c) {
        Escaped& e = table[c];
        switch (c) {
            case '"': e = escaped_entry(panel ? "\\&quot;" : "\\\""); break;
            case '\\': e = escaped_entry("\\\\"); break;
            case '\b': e = escaped_entry("\\b"); break;
            case '\f': e = escaped_entry("\\f"); break;
            case '\n': e = escaped_entry("\\n"); break;
            case '\r': e = escaped_entry("\\r"); break;
            case '\t': e = escaped_entry("\\t"); break;
            case '<': e = escaped_entry(panel ? "&lt;" : "\\u003c"); break;
            case '>': e = escaped_entry(panel ? "&gt;" : "\\u003e"); break;
            case '&': e = escaped_entry(panel ? "&amp;" : "&"); break;
            case '\'': e = escaped_entry(panel ? "&#x27;" : "'"); break;
            default:
                if (c >= ' ' && (c <= '~' || !panel)) {
                    e.text[0] = static_cast<char>(c);
                    e.size = 1;
                } else {
                    const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf], 0};
                    e = escaped_entry(u);
                }
        }
    }
    return table;
}

constexpr std::array<Escaped, 256> kEscapes = make_escapes<JsonStyle::Panel, 256>();
constexpr std::array<Escaped, 128> kScriptEscapes = make_escapes<JsonStyle::Script, 128>();

// The most bytes one character of a text can take: a pair of \u escapes.
constexpr std::size_t kWidest = 12;
// Characters of a text written per reservation of room.
constexpr Py_ssize_t kTextChunk = 1024;
constexpr std::size_t kSpaceRun = 16;
constexpr char kSpaces[2 * kMaxDepth + 2] =
    "                                                                "
    "                                                                 ";

char* unicode_escape(char* out, Py_UCS4 c) {
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(c >> 12) & 0xf];
    out[3] = kHex[(c >> 8) & 0xf];
    out[4] = kHex[(c >> 4) & 0xf];
    out[5] = kHex[c & 0xf];
    return out + 6;
}

// float.__repr__ of a finite value.
char* write_float_repr(char* out, double v) {
    // The shortest digits that read back as `v` (the same digits as repr), then repr's layout:
    // positional notation when the decimal point falls within 16 places left of the digits and 4
    // zeros right of it, else one digit, the others after a ".", and an exponent of two or three
    // digits with its sign.
    char sci[32];
    const char* end = std::to_chars(sci, sci + sizeof(sci), v, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    ++p;
    const bool negative_exponent = *p++ == '-';
    int exponent = 0;
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;
    const int point = exponent + 1;  // the value is 0.<digits> times 10 to this power
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, -point, '0');
            out = std::copy_n(digits, count, out);
        } else if (point >= count) {
            out = std::copy_n(digits, count, out);
            out = std::fill_n(out, point - count, '0');
            *out++ = '.';
            *out++ = '0';
        } else {
            out = std::copy_n(digits, point, out);
            *out++ = '.';
            out = std::copy_n(digits + point, count - point, out);
        }
        return out;
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        out = std::copy_n(digits + 1, count - 1, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    int e = std::abs(exponent);
    if (e >= 100) {
        *out++ = static_cast<char>('0' + e / 100);
        e %= 100;
    }
    *out++ = static_cast<char>('0' + e / 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

// Writes the JSON text of `Style` of exact str, int, float, bool, None, list, tuple and dict
// values. Returns false, having written part of the text, at the first value of any other type
// (subclasses included) and at integers beyond 64 bits, so that the caller can leave the whole
// value to the host. Nothing here calls back into Python or allocates Python objects, so the
// borrowed items stay valid while they are written.
template <JsonStyle Style>
class JsonWriter {
public:
    explicit JsonWriter(AsciiBuffer& out) : out_(out) {}

    bool value(PyObject* o, int level) {
        if (PyUnicode_CheckExact(o)) return text(o);
        if (PyLong_CheckExact(o)) return integer(o);
        if (PyFloat_CheckExact(o)) return real(PyFloat_AS_DOUBLE(o));
        if (o == Py_None) return literal("null");
        if (o == Py_True) return literal("true");
        if (o == Py_False) return literal("false");
        if (PyDict_CheckExact(o)) return object(o, level);
        if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) return array(o, level);
        return false;
    }

private:
    static constexpr Py_ssize_t kKeptKey = 16;
    static constexpr std::size_t kKeptKeys = 64;
    struct KeptKey {
        PyObject* key = nullptr;
        char text[55];
        unsigned char size = 0;
    };

    static constexpr bool kPanel = Style == JsonStyle::Panel;
    static constexpr std::string_view kQuote = kPanel ? "&quot;" : "\"";

    AsciiBuffer& out_;
    KeptKey kept_keys_[kKeptKeys];

    bool literal(std::string_view word) {
        out_.append(word);
        return true;
    }

    // A line break and the indentation of `level`, after `lead` (",", "[" or "{", or nothing).
    void newline(char lead, int level) {
        char* out = out_.room(2 * kMaxDepth + 2 + kSpaceRun);
        if (lead) *out++ = lead;
        *out++ = '\n';
        // Runs of a fixed length, the last one partly overwritten later: shallow levels, by far the
        // most common, take one store.
        const auto indent = static_cast<std::size_t>(2 * level);
        for (std::size_t done = 0; done < indent; done += kSpaceRun) std::memcpy(out + done, kSpaces, kSpaceRun);
        out_.end_at(out + indent);
    }

    // Before an item: "[", "{" or "," (`lead`), then a line break and the indentation of `level`
    // in a panel, or ", " between the items of one line.
    void item(char lead, int level) {
        if constexpr (kPanel) {
            newline(lead, level);
        } else if (lead == ',') {
            out_.append(", ");
        } else {
            out_.append(std::string_view(&lead, 1));
        }
    }

    // After the last item: the closing bracket, on a line of its own in a panel.
    bool close(char bracket, int level) {
        if constexpr (kPanel) newline(0, level);
        return literal(std::string_view(&bracket, 1));
    }

    bool array(PyObject* o, int level) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
        if (n == 0) return literal("[]");
        if (level >= kMaxDepth) return false;
        PyObject** items = PySequence_Fast_ITEMS(o);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i + 8 < n) __builtin_prefetch(items[i + 8]);
            if (i + 4 < n && PyDict_CheckExact(items[i + 4]))
                __builtin_prefetch(reinterpret_cast<PyDictObject*>(items[i + 4])->ma_keys);
            item(i ? ',' : '[', level + 1);
            if (!value(items[i], level + 1)) return false;
        }
        return close(']', level);
    }

    bool object(PyObject* o, int level) {
        if (PyDict_GET_SIZE(o) == 0) return literal("{}");
        if (level >= kMaxDepth) return false;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* entry = nullptr;
        char lead = '{';
        while (PyDict_Next(o, &pos, &key, &entry)) {
            item(lead, level + 1);
            lead = ',';
            if (!entry_key(key)) return false;
            if (!value(entry, level + 1)) return false;
        }
        return close('}', level);
    }

    // A mapping key and the ": " after it. The rows of a list mostly share their key objects, so
    // the written form of each short text key is kept (by object: while nothing runs Python code
    // no object goes away, so none can take another's place) and copied when the key comes again.
    bool entry_key(PyObject* key) {
        if (!PyUnicode_CheckExact(key) || PyUnicode_GET_LENGTH(key) > kKeptKey) {
            if (!key_text(key)) return false;
            out_.append(": ");
            return true;
        }
        KeptKey& kept = kept_keys_[(reinterpret_cast<std::uintptr_t>(key) >> 4) % kKeptKeys];
        if (kept.key == key) {
            char* out = out_.room(sizeof(KeptKey::text));
            std::memcpy(out, kept.text, sizeof(KeptKey::text));
            out_.end_at(out + kept.size);
            return true;
        }
        const std::size_t start = out_.size();
        text(key);
        out_.append(": ");
        const std::size_t size = out_.size() - start;
        if (size <= sizeof(KeptKey::text)) {
            kept.key = key;
            kept.size = static_cast<unsigned char>(size);
            std::memcpy(kept.text, out_.view(start, size).data(), size);
        }
        return true;
    }

    // Keys that are not texts are written as the JSON string of their JSON text.
    bool key_text(PyObject* key) {
        if (PyUnicode_CheckExact(key)) return text(key);
        bool written = false;
        out_.append(kQuote);
        if (PyFloat_CheckExact(key)) written = real(PyFloat_AS_DOUBLE(key));
        else if (key == Py_True) written = literal("true");
        else if (key == Py_False) written = literal("false");
        else if (key == Py_None) written = literal("null");
        else if (PyLong_CheckExact(key)) written = integer(key);
        out_.append(kQuote);
        return written;
    }

    bool integer(PyObject* o) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow != 0) return false;
        char* out = out_.room(24);
        out_.end_at(std::to_chars(out, out + 24, v).ptr);
        return true;
    }

    // float.__repr__, and the words the host's encoder writes for the non-finite values.
    bool real(double v) {
        if (std::isnan(v)) return literal("NaN");
        if (std::isinf(v)) return literal(v > 0 ? "Infinity" : "-Infinity");
        out_.end_at(write_float_repr(out_.room(32), v));
        return true;
    }

    template <typename Char>
    void chars(const Char* data, Py_ssize_t n) {
        for (Py_ssize_t start = 0; start < n; start += kTextChunk) {
            const Py_ssize_t stop = std::min(n, start + kTextChunk);
            char* out = out_.room(static_cast<std::size_t>(stop - start) * kWidest + sizeof(Escaped));
            for (Py_ssize_t i = start; i < stop; ++i) {
                const Py_UCS4 c = data[i];
                if constexpr (!kPanel) {
                    out = script_char(out, c);
                    continue;
                }
                if (c < 256) {
                    const Escaped& e = kEscapes[c];
                    std::memcpy(out, &e, sizeof(Escaped));
                    out += e.size;
                } else if (c < 0x10000) {
                    out = unicode_escape(out, c);
                } else {
                    const Py_UCS4 v = c - 0x10000;
                    out = unicode_escape(out, 0xd800 | ((v >> 10) & 0x3ff));
                    out = unicode_escape(out, 0xdc00 | (v & 0x3ff));
                }
            }
            out_.end_at(out);
        }
    }

    // A character of the chart data: ASCII by its table, any other in UTF-8.
    static char* script_char(char* out, Py_UCS4 c) {
        if (c < 0x80) {
            const Escaped& e = kScriptEscapes[c];
            std::memcpy(out, &e, sizeof(Escaped));
            return out + e.size;
        }
        if (c < 0x800) {
            *out++ = static_cast<char>(0xc0 | (c >> 6));
        } else {
            if (c < 0x10000) {
                *out++ = static_cast<char>(0xe0 | (c >> 12));
            } else {
                *out++ = static_cast<char>(0xf0 | (c >> 18));
                *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            }
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        }
        *out++ = static_cast<char>(0x80 | (c & 0x3f));
        return out;
    }

    bool text(PyObject* s) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        out_.append(kQuote);
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND: chars(PyUnicode_1BYTE_DATA(s), n); break;
            case PyUnicode_2BYTE_KIND: chars(PyUnicode_2BYTE_DATA(s), n); break;
            default: chars(PyUnicode_4BYTE_DATA(s), n); break;
        }
        out_.append(kQuote);
        return true;
    }
};

// Whether json.dumps is still the host's own: the module's `json` and its `dumps`, and the
// `JSONEncoder` class that `dumps` looks up on `json` for every text it writes with settings other
// than the defaults (an indent, ensure_ascii=False).
bool host_encoder(const Ctx& ctx, py::handle json, py::handle dumps) {
    if (json.ptr() != ctx.original<"json">() || dumps.ptr() != ctx.original<"json.dumps">()) return false;
    PyObject* found = PyObject_GetAttr(json.ptr(), ctx.name<"JSONEncoder">());
    if (!found) {
        PyErr_Clear();  // the host's `dumps` reports it
        return false;
    }
    const py::object encoder = kv::steal(found);
    return encoder.ptr() == ctx.original<"json.JSONEncoder">();
}

// The JSON text itself, from its escaped form: html.escape undone (every "&" of the escaped text
// starts one of its five entities).
py::object unescaped(std::string_view escaped) {
    std::string plain;
    plain.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c != '&') {
            plain.push_back(c);
            continue;
        }
        switch (escaped[i + 1]) {
            case 'a': plain.push_back('&'); i += 4; break;   // &amp;
            case 'l': plain.push_back('<'); i += 3; break;   // &lt;
            case 'g': plain.push_back('>'); i += 3; break;   // &gt;
            case 'q': plain.push_back('"'); i += 5; break;   // &quot;
            default: plain.push_back('\''); i += 5; break;   // &#x27;
        }
    }
    return ascii_text(plain);
}

}  // namespace

PanelJson panel_json(const Ctx& ctx, py::handle value, AsciiBuffer& texts) {
    py::object json = ctx.global<"json">();
    py::object dumps = ctx.attr<"dumps">(json);
    PanelJson result;
    result.offset = texts.size();
    if (host_encoder(ctx, json, dumps)) {
        if (JsonWriter<JsonStyle::Panel>(texts).value(value.ptr(), 0)) {
            result.size = texts.size() - result.offset;
            return result;
        }
        texts.truncate(result.offset);
    }
    py::object keywords = kv::steal(PyTuple_Pack(1, ctx.name<"indent">()));
    py::object indent = kv::integer(2);
    PyObject* argv[] = {nullptr, value.ptr(), indent.ptr()};
    result.host = kv::steal(
        PyObject_Vectorcall(dumps.ptr(), argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.ptr()));
    return result;
}

py::object script_json(const Ctx& ctx, py::handle json, py::handle dumps, py::handle value) {
    if (!host_encoder(ctx, json, dumps)) return py::object();
    AsciiBuffer utf8;
    if (!JsonWriter<JsonStyle::Script>(utf8).value(value.ptr(), 0)) return py::object();
    return kv::steal(PyUnicode_DecodeUTF8(utf8.view(0, utf8.size()).data(), static_cast<Py_ssize_t>(utf8.size()),
                                          "surrogatepass"));
}

py::object escape_panel_json(const Ctx& ctx, const PanelJson& text, const AsciiBuffer& texts) {
    if (text.host) return escape_html(ctx, text.host);
    py::object escape;
    if (host_escaper(ctx, escape)) return py::object();
    py::object plain = unescaped(texts.view(text.offset, text.size));
    return kv::steal(PyObject_CallOneArg(escape.ptr(), plain.ptr()));
}

}  // namespace quellam
