// Text assembly, the late-bound HTML escaper and the host's number formatting for the diff page.
#include "diff/markup.hpp"

namespace quellam {

void TextParts::fixed(std::string_view ascii) { kv::append(parts_, ascii_text(ascii)); }

void TextParts::add(py::handle text) { kv::append(parts_, text); }

py::object TextParts::join() const {
    py::object empty = kv::steal(PyUnicode_New(0, 0));
    return kv::steal(PyUnicode_Join(empty.ptr(), parts_.ptr()));
}

py::object ascii_text(std::string_view ascii) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(ascii.size()), 127);
    if (!text) kv::raise();
    if (!ascii.empty()) std::memcpy(PyUnicode_1BYTE_DATA(text), ascii.data(), ascii.size());
    return kv::steal(text);
}

namespace {

// Extra characters of each escaped character: &amp; &lt; &gt; &quot; &#x27;
inline Py_ssize_t entity_growth(Py_UCS4 c) {
    switch (c) {
        case '&': return 4;
        case '<':
        case '>': return 3;
        case '"':
        case '\'': return 5;
        default: return 0;
    }
}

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

py::object escaped_ascii(std::string_view ascii) {
    Py_ssize_t growth = 0;
    for (char c : ascii) growth += entity_growth(static_cast<unsigned char>(c));
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(ascii.size()) + growth, 127);
    if (!text) kv::raise();
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    for (char c : ascii) out = put_entity(out, static_cast<unsigned char>(c));
    return kv::steal(text);
}

bool host_escaper(const Ctx& ctx, py::object& escape) {
    py::object html = ctx.global<"html">();
    escape = ctx.attr<"escape">(html);
    return html.ptr() == ctx.original<"html">() && escape.ptr() == ctx.original<"html.escape">();
}

py::object escape_html(const Ctx& ctx, py::handle text) {
    py::object escape;
    if (host_escaper(ctx, escape) && PyUnicode_CheckExact(text.ptr())) return escape_exact_text(text.ptr());
    return kv::steal(PyObject_CallOneArg(escape.ptr(), text.ptr()));
}

py::object escape_text_form(const Ctx& ctx, py::handle value) { return escape_html(ctx, kv::str_form(value)); }

py::object format_with(py::handle value, const char* pattern) {
    py::object text = kv::steal(PyUnicode_FromString(pattern));
    return kv::steal(PyObject_Format(value.ptr(), text.ptr()));
}

py::object head(py::handle sequence, long stop) {
    py::object end = kv::steal(PyLong_FromLong(stop));
    py::object bounds = kv::steal(PySlice_New(nullptr, end.ptr(), nullptr));
    return kv::steal(PyObject_GetItem(sequence.ptr(), bounds.ptr()));
}

}  // namespace quellam
