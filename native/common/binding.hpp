// The binding layer shared by the three extension modules.
//
// A module is described by data: a table of its functions (name, parameters, C++ implementation)
// and an exec body that binds imports, constants, classes and functions in the order the module
// prescribes. Every function finds the other functions, constants and imported names among the
// module's attributes at the moment of use (late binding); when a looked-up function is still the
// module's own, its C++ implementation is called directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000 || PY_VERSION_HEX >= 0x030D0000
#error "Korvane's native modules use CPython 3.12 internals and build for Python 3.12 only"
#endif

#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace kv {

namespace py = pybind11;

// ---------------------------------------------------------------------------------------------
// Compile-time texts used as template arguments: kv::Lit<"name">.
template <std::size_t N>
struct Lit {
    char value[N];
    constexpr Lit(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
    }
};

// Registries filled while the shared library loads and read-only afterwards. Each module keeps
// its own Python objects for the entries (interned names, keyword tuples) in its module state.
std::size_t register_name(const char* text);
std::size_t register_call_site(const char* callee, int positional, std::vector<const char*> keywords);

template <Lit L>
struct NameSlot {
    static inline const std::size_t index = register_name(L.value);
};

template <Lit Callee, int Positional, Lit... Keywords>
struct CallSiteSlot {
    static inline const std::size_t index =
        register_call_site(Callee.value, Positional, {Keywords.value...});
};

// ---------------------------------------------------------------------------------------------
// Function tables.
enum class ParamKind : unsigned char { Positional, KeywordOnly, VarArgs };
enum class Default : unsigned char { Required, None, False, Int, EmptyText };

struct Param {
    const char* name;
    ParamKind kind = ParamKind::Positional;
    Default fallback = Default::Required;
    long long number = 0;  // the value of a Default::Int
};

// Shorthands for function tables.
inline Param pos(const char* name) { return {name, ParamKind::Positional}; }
inline Param pos(const char* name, Default d, long long n = 0) { return {name, ParamKind::Positional, d, n}; }
inline Param kw(const char* name) { return {name, ParamKind::KeywordOnly}; }
inline Param kw(const char* name, Default d, long long n = 0) { return {name, ParamKind::KeywordOnly, d, n}; }
inline Param varargs(const char* name) { return {name, ParamKind::VarArgs}; }

struct Ctx;
class Args;
using Impl = py::object (*)(Ctx&, const Args&);

struct Function {
    const char* name;
    Impl impl;
    std::vector<Param> params;
    const char* doc = nullptr;  // what help() shows below the signature, or nothing
};

inline constexpr std::size_t kMaxParams = 16;

// The arguments of one call, in parameter order. The handles are borrowed from the caller, who
// keeps them alive for the duration of the call; defaults come from the module state.
class Args {
public:
    Args(PyObject* const* slots, PyObject* const* extra, Py_ssize_t extra_count)
        : slots_(slots), extra_(extra), extra_count_(extra_count) {}
    py::handle operator[](std::size_t i) const { return slots_[i]; }
    // The items collected by a *args parameter.
    Py_ssize_t extra_count() const { return extra_count_; }
    py::handle extra(Py_ssize_t i) const { return extra_[i]; }

private:
    PyObject* const* slots_;
    PyObject* const* extra_;
    Py_ssize_t extra_count_;
};

struct ModuleTable;
struct ModuleState;

// The context every implementation receives: its module and the module state.
struct Ctx {
    PyObject* module;  // borrowed: the function objects hold their module
    ModuleState* st;

    // An interned text owned by the module state (attribute names, keys, constant texts).
    template <Lit L>
    PyObject* name() const;

    // A module attribute read at the moment of use (a function, constant or imported name).
    template <Lit L>
    py::object global() const { return lookup(name<L>()); }

    // An object the module body remembered at load (see Body::remember), or nullptr. Lets a fast
    // path check that a late-bound name still holds the host's original object.
    template <Lit L>
    PyObject* original() const;

    // obj.attr, with an interned attribute name.
    template <Lit L>
    py::object attr(py::handle obj) const;

    // obj.method(args...), with an interned method name.
    template <Lit L, typename... A>
    py::object method(py::handle obj, const A&... args) const;

    // A late-bound call of a module function: call<"_f", "k1", "k2">(p1, p2, v1, v2) passes the
    // leading values by position and the trailing ones under the given keywords.
    template <Lit Callee, Lit... Keywords, typename... A>
    py::object call(const A&... args) const;

    py::object lookup(PyObject* name) const;
    py::object invoke(std::size_t site, PyObject** argv, std::size_t positional) const;
};

// ---------------------------------------------------------------------------------------------
// Module definition.
struct ModuleTable {
    const char* qualified_name;  // e.g. "korvane.analysis.tessary"
    const Function* functions;
    std::size_t function_count;
    // Runs the module body (imports, constants, classes, functions) in its prescribed order.
    void (*body)(class Body&);
    PyMethodDef* methods;  // one per function, filled by make_module_def
    const char* doc = nullptr;  // the module's __doc__, or nothing
};

// What the exec body of a module uses to bind its attributes in order.
class Body {
public:
    Body(PyObject* module, ModuleState* st) : module_(module), st_(st) {}
    Ctx ctx() const { return Ctx{module_, st_}; }

    // `import name` (the top-level module bound under its own name).
    void import_module(const char* name);
    // `from module import a, b, ...`, with the host's ImportError for a missing name.
    void import_from(const char* module, std::initializer_list<const char*> names);
    // Binds a module attribute.
    void bind(const char* name, py::handle value);
    // Binds the module's own function objects, in the given order.
    void functions(std::initializer_list<const char*> names);
    // Keeps a strong reference to `value` in the module state under L (not a module attribute),
    // for Ctx::original<L>().
    template <Lit L>
    void remember(py::handle value);

private:
    PyObject* module_;
    ModuleState* st_;
};

struct CallCache {
    PyObject* callee = nullptr;  // interned callee name
    PyObject* kwnames = nullptr;  // keyword-name tuple, or nullptr when all are positional
    std::size_t function = static_cast<std::size_t>(-1);  // index in the module table
};

struct ModuleState {
    const ModuleTable* table = nullptr;
    PyObject* dict = nullptr;  // borrowed: the module's attribute dictionary
    std::vector<PyObject*> names;  // interned texts, strong
    std::vector<PyObject*> functions;  // the module's own function objects, strong
    std::vector<std::vector<PyObject*>> param_names;  // interned parameter names per function
    std::vector<std::vector<PyObject*>> defaults;  // default values per function, strong
    std::vector<CallCache> calls;
    std::vector<PyObject*> originals;  // by name slot, strong or nullptr (Body::remember)
    PyObject* first_item = nullptr;  // operator.itemgetter(0), the key of decorated sorts
    // Calls that read their inputs into a table up front (tessary's contract): what tests ask to
    // tell which way a call went.
    std::size_t table_calls = 0;
};

// Builds the PyModuleDef of a module (multi-phase initialisation).
using FastKeywordsFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyModuleDef* make_module_def(ModuleTable& table, const FastKeywordsFn* trampolines);

// Sets the host's error indicator from the C++ exception being handled (inside a catch block).
void set_error_from_current_exception();

// Calls function `index` of the module `self` with vectorcall arguments.
PyObject* dispatch(PyObject* self, std::size_t index, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames);

// Maps vectorcall arguments onto parameter slots, raising the host-worded TypeError.
void parse_arguments(const ModuleState* st, std::size_t function, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                     PyObject* const** extra, Py_ssize_t* extra_count);

// The docstring of a function: its __text_signature__ line, then its own doc text.
std::string signature_doc(const Function& fn);

template <auto& Table, std::size_t I>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return dispatch(self, I, args, nargs, kwnames);
}

template <auto& Table, std::size_t... I>
PyModuleDef* define_module(std::index_sequence<I...>) {
    static const FastKeywordsFn trampolines[] = {&trampoline<Table, I>...};
    return make_module_def(Table, trampolines);
}

// The PyInit_<name> body: define_module_for<module_table, function_count>().
template <auto& Table, std::size_t N>
PyObject* init_module() {
    static PyModuleDef* def = define_module<Table>(std::make_index_sequence<N>{});
    return PyModuleDef_Init(def);
}

// ---------------------------------------------------------------------------------------------
// Inline parts of Ctx.
inline PyObject* as_ptr(py::handle h) { return h.ptr(); }
inline PyObject* as_ptr(PyObject* p) { return p; }

template <Lit L>
PyObject* Ctx::name() const {
    return st->names[NameSlot<L>::index];
}

template <Lit L>
PyObject* Ctx::original() const {
    const std::size_t i = NameSlot<L>::index;
    return i < st->originals.size() ? st->originals[i] : nullptr;
}

template <Lit L>
void Body::remember(py::handle value) {
    const std::size_t i = NameSlot<L>::index;
    if (st_->originals.size() <= i) st_->originals.resize(i + 1, nullptr);
    Py_XSETREF(st_->originals[i], Py_NewRef(value.ptr()));
}

template <Lit L>
py::object Ctx::attr(py::handle obj) const {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name<L>());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

template <Lit L, typename... A>
py::object Ctx::method(py::handle obj, const A&... args) const {
    PyObject* argv[] = {obj.ptr(), as_ptr(args)...};
    PyObject* r = PyObject_VectorcallMethod(name<L>(), argv,
                                            (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                            nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

template <Lit Callee, Lit... Keywords, typename... A>
py::object Ctx::call(const A&... args) const {
    constexpr std::size_t n = sizeof...(A);
    constexpr std::size_t nkw = sizeof...(Keywords);
    static_assert(n >= nkw, "every keyword needs a value");
    const std::size_t site = CallSiteSlot<Callee, static_cast<int>(n - nkw), Keywords...>::index;
    PyObject* argv[n + 1] = {nullptr, as_ptr(args)...};
    return invoke(site, argv + 1, n - nkw);
}

}  // namespace kv
