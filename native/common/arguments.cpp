// One argument parser for every function of every module, with the host's wording.
#include "common/binding.hpp"

namespace kv {

namespace {

// Positional parameters are assumed to come first in fn.params, so that slot i matches positional
// argument i.
struct Shape {
    Py_ssize_t positional = 0;  // positional-or-keyword parameters (they come first)
    Py_ssize_t required_positional = 0;
    bool has_varargs = false;
};

Shape shape_of(const Function& fn) {
    Shape s;
    for (const Param& p : fn.params) {
        if (p.kind == ParamKind::Positional) {
            ++s.positional;
            if (p.fallback == Default::Required) ++s.required_positional;
        } else if (p.kind == ParamKind::VarArgs) {
            s.has_varargs = true;
        }
    }
    return s;
}

// For example: "f() takes exactly 2 positional arguments (3 given)". A count of 1 drops the plural
// "s".
[[noreturn]] void positional_count_error(const Function& fn, const char* bound, Py_ssize_t count,
                                         Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", fn.name, bound,
                 count, count == 1 ? "" : "s", given);
    throw py::error_already_set();
}

bool same_name(PyObject* a, PyObject* b) {
    if (a == b) return true;
    // Handles the case where Compare returns -1 because of a raised error rather than an ordering,
    // and passes that error on.
    int r = PyUnicode_Compare(a, b);
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    return r == 0;
}

}  // namespace

// `slots` holds one borrowed pointer per parameter: a positional argument, a keyword value or a
// default. The varargs slot stays null, and its values come through `extra` and `extra_count`.
// Keyword values follow the positional ones in `args`, which is why the code reads args[nargs +
// k].
void parse_arguments(const ModuleState* st, std::size_t function, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                     PyObject* const** extra, Py_ssize_t* extra_count) {
    const Function& fn = st->table->functions[function];
    const std::vector<PyObject*>& names = st->param_names[function];
    const std::vector<PyObject*>& defaults = st->defaults[function];
    const std::size_t nparams = fn.params.size();
    const Shape shape = shape_of(fn);

    for (std::size_t i = 0; i < nparams; ++i) slots[i] = nullptr;
    // Without varargs, any surplus positional arguments are dropped from `extra`. They are
    // reported at the count check further down.
    const Py_ssize_t taken = nargs < shape.positional ? nargs : shape.positional;
    for (Py_ssize_t i = 0; i < taken; ++i) slots[i] = args[i];
    *extra = args + taken;
    *extra_count = shape.has_varargs ? nargs - taken : 0;

    // Keywords first, as the host checks them before counting positional arguments.
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t found = nparams;
        // A pointer match is tried across all names first, since keyword names are usually the
        // same interned objects. A full text comparison runs only if that fails.
        for (std::size_t i = 0; i < nparams && found == nparams; ++i)
            if (fn.params[i].kind != ParamKind::VarArgs && names[i] == key) found = i;
        for (std::size_t i = 0; i < nparams && found == nparams; ++i)
            if (fn.params[i].kind != ParamKind::VarArgs && same_name(names[i], key)) found = i;
        if (found == nparams) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn.name, key);
            throw py::error_already_set();
        }
        // Triggered when a name has already been filled positionally or by an earlier keyword.
        if (slots[found]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fn.name, key);
            throw py::error_already_set();
        }
        slots[found] = args[nargs + k];
    }

    // For example, f(a, b=1) called with 3 positional arguments gives "takes at most 2 positional
    // arguments (3 given)".
    if (!shape.has_varargs && nargs > shape.positional)
        positional_count_error(fn, shape.required_positional < shape.positional ? "at most" : "exactly",
                               shape.positional, nargs);

    for (std::size_t i = 0; i < nparams; ++i) {
        if (slots[i]) continue;
        const Param& p = fn.params[i];
        if (p.kind == ParamKind::VarArgs) continue;
        if (p.fallback != Default::Required) {
            slots[i] = defaults[i];
        } else if (p.kind == ParamKind::Positional) {
            // For example, f(a, b) called with one argument gives "takes exactly 2 positional
            // arguments (1 given)". A required keyword-only parameter is left null here and caught
            // by the next loop.
            positional_count_error(fn, shape.required_positional < shape.positional ? "at least" : "exactly",
                                   shape.required_positional, nargs);
        }
    }
    // Only the first missing keyword-only parameter is named before raising.
    for (std::size_t i = 0; i < nparams; ++i) {
        if (slots[i] || fn.params[i].kind != ParamKind::KeywordOnly) continue;
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required keyword-only argument: '%s'", fn.name,
                     fn.params[i].name);
        throw py::error_already_set();
    }
}

// Builds the text signature header that the host's inspect reads. For a required a, b with an int
// default of 3, and a keyword-only c, the result is "f($module, /, a, b=3, *, c)\n--\n\n" followed
// by the doc. Once a varargs parameter has written its "*", keyword-only parameters after it add
// no second "*".
std::string signature_doc(const Function& fn) {
    std::string text = std::string(fn.name) + "($module, /";
    bool star_written = false;
    for (const Param& p : fn.params) {
        text += ", ";
        if (p.kind == ParamKind::VarArgs) {
            text += "*";
            star_written = true;
        } else if (p.kind == ParamKind::KeywordOnly && !star_written) {
            text += "*, ";
            star_written = true;
        }
        text += p.name;
        switch (p.fallback) {
            case Default::None: text += "=None"; break;
            case Default::False: text += "=False"; break;
            case Default::Int: text += "=" + std::to_string(p.number); break;
            case Default::EmptyText: text += "=''"; break;
            case Default::Required: break;
        }
    }
    text += ")\n--\n\n";
    if (fn.doc) text += fn.doc;
    return text;
}

}  // namespace kv
