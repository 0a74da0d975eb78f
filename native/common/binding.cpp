// Module creation, module state, late-bound lookups and calls.
#include "common/binding.hpp"

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kv {

namespace {

// One late-bound call registered while the library loads: the callee's name, how many leading
// arguments go by position, and the keyword names that take the trailing values in order.
struct CallSiteEntry {
    const char* callee;
    int positional;
    std::vector<const char*> keywords;
};

// Construct-on-first-use: registrations run during the library's static initialisation.
std::vector<const char*>& name_registry() {
    // The position of a text in this vector is its NameSlot index, and fill_state interns the
    // texts in the same order, so st->names[i] is always the interned form of entry i.
    static std::vector<const char*> names;
    return names;
}

std::vector<CallSiteEntry>& call_site_registry() {
    static std::vector<CallSiteEntry> sites;
    return sites;
}

// A PyModuleDef that remembers the module table it was made from.
struct DefWithTable {
    // def must stay the first member: make_module_def hands out &holder->def, and module_exec
    // casts the PyModuleDef pointer back to DefWithTable to reach table.
    PyModuleDef def;
    ModuleTable* table;
};

// The storage the interpreter keeps for a module: the state object, then a mark that outlives it.
// The storage is zeroed when the module is created, so the mark says whether a state object lives
// there: none before exec constructs it (or when exec never runs), none once free has destroyed it.
// The state comes first: `PyModule_GetState` gives its address.
struct StateStorage {
    alignas(ModuleState) unsigned char state[sizeof(ModuleState)];
    bool live;
};
// state_of and PyModule_GetState both rely on the state object starting at the very beginning of
// the storage.
static_assert(offsetof(StateStorage, state) == 0);

StateStorage* storage_of(PyObject* module) {
    return static_cast<StateStorage*>(PyModule_GetState(module));
}

ModuleState* state_of(PyObject* module) {
    // std::launder is needed because the ModuleState was created by placement new inside a byte
    // array, so a plain cast would not be guaranteed to point at that object.
    return std::launder(reinterpret_cast<ModuleState*>(storage_of(module)->state));
}

// The state object, or nullptr while none lives in the storage.
ModuleState* live_state(PyObject* module) {
    StateStorage* storage = storage_of(module);
    // This yields nullptr whenever the storage has no live state, so traverse, clear and free do
    // nothing before exec has run or after free has run.
    return storage && storage->live ? state_of(module) : nullptr;
}

// The result is a new reference owned by the caller. A failure throws, so callers never see
// nullptr.
PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;
}

// Default::Required gives nullptr, which marks a parameter with no default. It is still stored, so
// defaults[i] and param_names[i] keep the same positions.
PyObject* default_value(const Param& p) {
    switch (p.fallback) {
        case Default::None: return Py_NewRef(Py_None);
        case Default::False: return Py_NewRef(Py_False);
        case Default::Int: {
            PyObject* v = PyLong_FromLongLong(p.number);
            if (!v) throw py::error_already_set();
            return v;
        }
        case Default::EmptyText: {
            PyObject* v = PyUnicode_FromStringAndSize("", 0);
            if (!v) throw py::error_already_set();
            return v;
        }
        case Default::Required: break;
    }
    return nullptr;
}

// If anything here throws, the state is left half filled but stays live. module_free then releases
// whatever was already stored.
void fill_state(PyObject* module, ModuleState* st, ModuleTable* table) {
    st->table = table;
    st->dict = PyModule_GetDict(module);

    for (const char* text : name_registry()) st->names.push_back(intern(text));

    py::object module_name = py::reinterpret_steal<py::object>(PyModule_GetNameObject(module));
    if (!module_name) throw py::error_already_set();

    st->param_names.resize(table->function_count);
    st->defaults.resize(table->function_count);
    st->functions.assign(table->function_count, nullptr);
    for (std::size_t i = 0; i < table->function_count; ++i) {
        const Function& fn = table->functions[i];
        // dispatch and invoke parse arguments into fixed arrays of kMaxParams entries, so a longer
        // parameter list is refused at load.
        if (fn.params.size() > kMaxParams) throw std::logic_error("too many parameters");
        for (const Param& p : fn.params) {
            st->param_names[i].push_back(intern(p.name));
            st->defaults[i].push_back(default_value(p));
        }
        // The module is passed as self, so every trampoline later receives the module and dispatch
        // can find its state. The module name becomes the function's __module__.
        PyObject* f = PyCFunction_NewEx(&table->methods[i], module, module_name.ptr());
        if (!f) throw py::error_already_set();
        st->functions[i] = f;
    }

    for (const CallSiteEntry& site : call_site_registry()) {
        CallCache cache;
        cache.callee = intern(site.callee);
        if (!site.keywords.empty()) {
            // PyTuple_SET_ITEM steals the reference that intern returns, so the tuple owns each
            // keyword name.
            cache.kwnames = PyTuple_New(static_cast<Py_ssize_t>(site.keywords.size()));
            if (!cache.kwnames) throw py::error_already_set();
            for (std::size_t k = 0; k < site.keywords.size(); ++k)
                PyTuple_SET_ITEM(cache.kwnames, static_cast<Py_ssize_t>(k), intern(site.keywords[k]));
        }
        // If no table function has this name, function keeps its initial value (size_t max) and
        // invoke always takes the generic call. If several functions match, the last one wins.
        for (std::size_t i = 0; i < table->function_count; ++i)
            if (std::strcmp(table->functions[i].name, site.callee) == 0) cache.function = i;
        st->calls.push_back(cache);
    }

    py::object op = py::reinterpret_steal<py::object>(PyImport_ImportModule("operator"));
    if (!op) throw py::error_already_set();
    st->first_item = PyObject_CallMethod(op.ptr(), "itemgetter", "i", 0);
    if (!st->first_item) throw py::error_already_set();
}


// The state is constructed and marked live before anything can fail. That way a throw from
// fill_state or from the body still leaves module_free able to destroy it. Returning -1 with the
// error set makes the import fail.
int module_exec(PyObject* module) {
    auto* def = reinterpret_cast<DefWithTable*>(PyModule_GetDef(module));
    StateStorage* storage = storage_of(module);
    ModuleState* st = new (storage->state) ModuleState();
    storage->live = true;
    try {
        fill_state(module, st, def->table);
        Body body(module, st);
        def->table->body(body);
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

// Only the references that may lead back to other objects are reported. names, param_names and the
// call caches hold only texts and tuples of texts.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* st = live_state(module);
    if (!st) return 0;
    for (PyObject* f : st->functions) Py_VISIT(f);
    for (auto& values : st->defaults)
        for (PyObject* v : values) Py_VISIT(v);
    for (PyObject* o : st->originals) Py_VISIT(o);
    Py_VISIT(st->first_item);
    return 0;
}

// Py_CLEAR sets each pointer to nullptr, so a second clear or the later free leaves these entries
// alone.
int module_clear(PyObject* module) {
    ModuleState* st = live_state(module);
    if (!st) return 0;
    for (PyObject*& f : st->functions) Py_CLEAR(f);
    for (auto& values : st->defaults)
        for (PyObject*& v : values) Py_CLEAR(v);
    for (PyObject*& o : st->originals) Py_CLEAR(o);
    Py_CLEAR(st->first_item);
    return 0;
}

// The release order is: the cycle-prone references through module_clear, then the texts, then the
// destructor that the placement new in module_exec requires. Last, the mark is reset so that no
// later traverse or clear touches the destroyed object.
void module_free(void* module) {
    PyObject* m = static_cast<PyObject*>(module);
    ModuleState* st = live_state(m);
    if (!st) return;
    module_clear(m);
    for (PyObject*& s : st->names) Py_CLEAR(s);
    for (auto& names : st->param_names)
        for (PyObject*& s : names) Py_CLEAR(s);
    for (CallCache& c : st->calls) {
        Py_CLEAR(c.callee);
        Py_CLEAR(c.kwnames);
    }
    st->~ModuleState();
    storage_of(m)->live = false;
}

}  // namespace

// This must run inside a catch block: the bare throw rethrows the active exception so it can be
// sorted by type. pybind11's builtin_exception derives from std::exception, so it has to be caught
// first.
void set_error_from_current_exception() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// Texts are deduplicated: registering "a", "b", "a" returns 0, 1, 0, so every NameSlot of the same
// literal shares one slot.
std::size_t register_name(const char* text) {
    auto& names = name_registry();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::strcmp(names[i], text) == 0) return i;
    names.push_back(text);
    return names.size() - 1;
}

// No deduplication is done here. Each CallSiteSlot instantiation registers once, because its
// static inline index is initialised once.
std::size_t register_call_site(const char* callee, int positional, std::vector<const char*> keywords) {
    auto& sites = call_site_registry();
    sites.push_back({callee, positional, std::move(keywords)});
    return sites.size() - 1;
}

PyModuleDef* make_module_def(ModuleTable& table, const FastKeywordsFn* trampolines) {
    static std::vector<std::string> docs;  // kept for the life of the library
    docs.reserve(docs.size() + table.function_count);
    // The array is value-initialised with one extra entry, so the final PyMethodDef is all zero
    // and acts as the end marker.
    table.methods = new PyMethodDef[table.function_count + 1]();
    for (std::size_t i = 0; i < table.function_count; ++i) {
        docs.push_back(signature_doc(table.functions[i]));
        table.methods[i].ml_name = table.functions[i].name;
        // The cast through void(*)() avoids function-cast warnings. The trampolines really have
        // the fastcall-with-keywords signature that the flags below declare.
        table.methods[i].ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampolines[i]));
        table.methods[i].ml_flags = METH_FASTCALL | METH_KEYWORDS;
        table.methods[i].ml_doc = docs.back().c_str();
    }
    static PyModuleDef_Slot slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
        {0, nullptr},
    };
    auto* holder = new DefWithTable{};
    // For example, "korvane.analysis.tessary" gives "tessary". A name without a dot is used whole.
    const char* short_name = std::strrchr(table.qualified_name, '.');
    // m_size asks the interpreter for a zeroed StateStorage. m_methods is null because the body
    // binds the function objects itself, through Body::functions, in its own order.
    holder->def = {
        PyModuleDef_HEAD_INIT,
        short_name ? short_name + 1 : table.qualified_name,
        table.doc,
        static_cast<Py_ssize_t>(sizeof(StateStorage)),
        nullptr,
        slots,
        &module_traverse,
        &module_clear,
        &module_free,
    };
    holder->table = &table;
    return &holder->def;
}

PyObject* dispatch(PyObject* self, std::size_t index, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
    ModuleState* st = state_of(self);
    try {
        // parse_arguments fills these slots. Each slot holds a borrowed argument or the borrowed
        // default from the module state.
        PyObject* slots[kMaxParams];
        PyObject* const* extra = nullptr;
        Py_ssize_t extra_count = 0;
        parse_arguments(st, index, args, nargs, kwnames, slots, &extra, &extra_count);
        Ctx ctx{self, st};
        py::object result = st->table->functions[index].impl(ctx, Args(slots, extra, extra_count));
        // release hands the new reference over to the interpreter, which the C calling convention
        // expects.
        return result.release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// The module dictionary is searched first and then the builtins. The borrowed result is turned
// into a strong reference, so it outlives any later change to either dictionary.
py::object Ctx::lookup(PyObject* key) const {
    PyObject* found = PyDict_GetItemWithError(st->dict, key);
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        // Like a global name in a function body: the builtins come after the module.
        PyObject* builtins = PyEval_GetBuiltins();
        if (builtins) found = PyDict_GetItemWithError(builtins, key);
        if (!found) {
            // NameError is set only when neither lookup raised its own error.
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
            throw py::error_already_set();
        }
    }
    return py::reinterpret_borrow<py::object>(found);
}

// argv points one past a writable slot that call reserves, which is what
// PY_VECTORCALL_ARGUMENTS_OFFSET permits. For example, call<"_f","k">(a, b) gives positional 1 and
// kwnames ("k",).
py::object Ctx::invoke(std::size_t site, PyObject** argv, std::size_t positional) const {
    const CallCache& cache = st->calls[site];
    py::object target = lookup(cache.callee);
    // The check is by identity: if the module attribute has been rebound, the replacement is
    // called through vectorcall, just as a Python global call would do.
    if (cache.function < st->functions.size() && target.ptr() == st->functions[cache.function]) {
        PyObject* slots[kMaxParams];
        PyObject* const* extra = nullptr;
        Py_ssize_t extra_count = 0;
        parse_arguments(st, cache.function, argv, static_cast<Py_ssize_t>(positional), cache.kwnames,
                        slots, &extra, &extra_count);
        Ctx callee{module, st};
        return st->table->functions[cache.function].impl(callee, Args(slots, extra, extra_count));
    }
    PyObject* r = PyObject_Vectorcall(target.ptr(), argv, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                      cache.kwnames);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------------------------------------
// Module body steps.

void Body::bind(const char* name, py::handle value) {
    // PyModule_AddObjectRef does not steal, so the caller keeps its own reference.
    if (PyModule_AddObjectRef(module_, name, value.ptr()) < 0) throw py::error_already_set();
}

void Body::import_module(const char* name) {
    py::object mod = py::reinterpret_steal<py::object>(PyImport_ImportModule(name));
    if (!mod) throw py::error_already_set();
    bind(name, mod);
}

void Body::import_from(const char* module, std::initializer_list<const char*> names) {
    py::list fromlist;
    for (const char* n : names) fromlist.append(py::str(n));
    py::object mod = py::reinterpret_steal<py::object>(
        PyImport_ImportModuleLevel(module, st_->dict, nullptr, fromlist.ptr(), 0));
    if (!mod) throw py::error_already_set();
    for (const char* n : names) {
        PyObject* value = PyObject_GetAttrString(mod.ptr(), n);
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            // A submodule imported under that name also satisfies `from module import name`.
            std::string full = std::string(module) + "." + n;
            PyObject* modules = PyImport_GetModuleDict();
            // The dictionary returns a borrowed reference, so the incref makes it owned, matching
            // the result of PyObject_GetAttrString.
            value = PyDict_GetItemString(modules, full.c_str());
            Py_XINCREF(value);
        }
        if (!value) {
            // A missing __file__ is replaced by "unknown location", and the ImportError then
            // carries the package name and that path.
            py::object path = py::reinterpret_steal<py::object>(PyObject_GetAttrString(mod.ptr(), "__file__"));
            if (!path) {
                PyErr_Clear();
                path = py::str("unknown location");
            }
            py::object pkg = py::str(module);
            py::object msg = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                "cannot import name '%s' from '%s' (%S)", n, module, path.ptr()));
            if (!msg) throw py::error_already_set();
            PyErr_SetImportError(msg.ptr(), pkg.ptr(), path.ptr());
            throw py::error_already_set();
        }
        // Wrapping the pointer releases the reference after bind has taken its own.
        py::object owned = py::reinterpret_steal<py::object>(value);
        bind(n, owned);
    }
}

// This binds the very objects stored in st->functions, which is what lets invoke's identity check
// choose the direct path. An unknown name throws logic_error.
void Body::functions(std::initializer_list<const char*> names) {
    const ModuleTable* table = st_->table;
    for (const char* n : names) {
        std::size_t i = 0;
        while (i < table->function_count && std::strcmp(table->functions[i].name, n) != 0) ++i;
        if (i == table->function_count) throw std::logic_error(std::string("no function named ") + n);
        bind(n, st_->functions[i]);
    }
}

}  // namespace kv
