// The indented JSON of the detail panels: the host's json.dumps(value, indent=2), with a C++ writer
// for trees of plain builtin values while the module's `json` is the host's own.
#include "diff/markup.hpp"

#include <charconv>
#include <cmath>

namespace quellam {
namespace {

// Deeper trees (and trees that contain themselves) are left to the host, which writes them or
// raises its own error.
constexpr int kMaxDepth = 64;
constexpr char kHex[] = "0123456789abcdef";

// Writes json.dumps(value, indent=2, ensure_ascii=True) of exact str, int, float, bool, None, list,
// tuple and dict values. Returns false, having written part of the text, at the first value of
// any other type (subclasses included) and at integers beyond 64 bits, so that the caller can leave
// the whole value to the host. Nothing here calls back into Python or allocates Python objects, so
// the borrowed items stay valid while they are written.
class IndentedJson {
public:
    explicit IndentedJson(std::string& out) : out_(out) {}

    bool value(PyObject* o, int level) {
        if (PyUnicode_CheckExact(o)) return text(o);
        if (o == Py_None) return literal("null");
        if (o == Py_True) return literal("true");
        if (o == Py_False) return literal("false");
        if (PyLong_CheckExact(o)) return integer(o);
        if (PyFloat_CheckExact(o)) return real(PyFloat_AS_DOUBLE(o));
        if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) return array(o, level);
        if (PyDict_CheckExact(o)) return object(o, level);
        return false;
    }

private:
    std::string& out_;

    bool literal(std::string_view word) {
        out_.append(word);
        return true;
    }

    void newline(int level) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(2 * level), ' ');
    }

    bool array(PyObject* o, int level) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
        if (n == 0) return literal("[]");
        if (level >= kMaxDepth) return false;
        PyObject** items = PySequence_Fast_ITEMS(o);
        out_.push_back('[');
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i) out_.push_back(',');
            newline(level + 1);
            if (!value(items[i], level + 1)) return false;
        }
        newline(level);
        out_.push_back(']');
        return true;
    }

    bool object(PyObject* o, int level) {
        if (PyDict_GET_SIZE(o) == 0) return literal("{}");
        if (level >= kMaxDepth) return false;
        out_.push_back('{');
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        bool first = true;
        while (PyDict_Next(o, &pos, &key, &item)) {
            if (!first) out_.push_back(',');
            first = false;
            newline(level + 1);
            if (!key_text(key)) return false;
            out_.append(": ");
            if (!value(item, level + 1)) return false;
        }
        newline(level);
        out_.push_back('}');
        return true;
    }

    // Keys that are not texts are written as the JSON string of their JSON text.
    bool key_text(PyObject* key) {
        if (PyUnicode_CheckExact(key)) return text(key);
        out_.push_back('"');
        bool written = false;
        if (PyFloat_CheckExact(key)) written = real(PyFloat_AS_DOUBLE(key));
        else if (key == Py_True) written = literal("true");
        else if (key == Py_False) written = literal("false");
        else if (key == Py_None) written = literal("null");
        else if (PyLong_CheckExact(key)) written = integer(key);
        out_.push_back('"');
        return written;
    }

    bool integer(PyObject* o) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow != 0) return false;
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof(digits), v).ptr;
        out_.append(digits, end);
        return true;
    }

    // float.__repr__, and the words the host's encoder writes for the non-finite values.
    bool real(double v) {
        if (std::isnan(v)) return literal("NaN");
        if (std::isinf(v)) return literal(v > 0 ? "Infinity" : "-Infinity");
        char* repr = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!repr) {
            PyErr_Clear();
            return false;
        }
        out_.append(repr);
        PyMem_Free(repr);
        return true;
    }

    void unicode_escape(Py_UCS4 c) {
        const char hex[6] = {'\\', 'u', kHex[(c >> 12) & 0xf], kHex[(c >> 8) & 0xf], kHex[(c >> 4) & 0xf],
                             kHex[c & 0xf]};
        out_.append(hex, sizeof(hex));
    }

    template <typename Char>
    void chars(const Char* data, Py_ssize_t n) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 c = data[i];
            if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
                out_.push_back(static_cast<char>(c));
                continue;
            }
            switch (c) {
                case '\\': out_.append("\\\\"); break;
                case '"': out_.append("\\\""); break;
                case '\b': out_.append("\\b"); break;
                case '\f': out_.append("\\f"); break;
                case '\n': out_.append("\\n"); break;
                case '\r': out_.append("\\r"); break;
                case '\t': out_.append("\\t"); break;
                default:
                    if (c >= 0x10000) {
                        const Py_UCS4 v = c - 0x10000;
                        unicode_escape(0xd800 | ((v >> 10) & 0x3ff));
                        unicode_escape(0xdc00 | (v & 0x3ff));
                    } else {
                        unicode_escape(c);
                    }
            }
        }
    }

    bool text(PyObject* s) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        out_.push_back('"');
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND: chars(PyUnicode_1BYTE_DATA(s), n); break;
            case PyUnicode_2BYTE_KIND: chars(PyUnicode_2BYTE_DATA(s), n); break;
            default: chars(PyUnicode_4BYTE_DATA(s), n); break;
        }
        out_.push_back('"');
        return true;
    }
};

}  // namespace

namespace {

// Whether json.dumps(value, indent=2) is still the host's own: the module's `json` and its `dumps`,
// and the `JSONEncoder` class that `dumps` looks up on `json` for every indented text.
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

}  // namespace

PanelJson panel_json(const Ctx& ctx, py::handle value) {
    py::object json = ctx.global<"json">();
    py::object dumps = ctx.attr<"dumps">(json);
    PanelJson result;
    if (host_encoder(ctx, json, dumps)) {
        if (IndentedJson(result.fast).value(value.ptr(), 0)) return result;
        result.fast.clear();
    }
    py::object keywords = kv::steal(PyTuple_Pack(1, ctx.name<"indent">()));
    py::object indent = kv::integer(2);
    PyObject* argv[] = {nullptr, value.ptr(), indent.ptr()};
    result.host = kv::steal(
        PyObject_Vectorcall(dumps.ptr(), argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.ptr()));
    return result;
}

py::object escape_panel_json(const Ctx& ctx, const PanelJson& text) {
    if (text.host) return escape_html(ctx, text.host);
    py::object escape;
    if (host_escaper(ctx, escape)) return escaped_ascii(text.fast);
    py::object plain = ascii_text(text.fast);
    return kv::steal(PyObject_CallOneArg(escape.ptr(), plain.ptr()));
}

}  // namespace quellam
