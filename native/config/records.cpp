// `ValidationIssue` and `ConfigValidationError`: the record of one problem and the error that
// carries a whole set of them. Both classes are made at load with the host's own machinery
// (`type(...)`, the module's `dataclass`); their methods are functions of the module table.
#include "config/validator.hpp"

#include <cstring>
#include <stdexcept>

namespace validator {

namespace {

// The module's own function object of a table entry that is not bound as a module attribute.
py::object table_function(const Ctx& ctx, const char* name) {
    const kv::ModuleTable* table = ctx.st->table;
    for (std::size_t i = 0; i < table->function_count; ++i)
        if (std::strcmp(table->functions[i].name, name) == 0) return kv::borrow(ctx.st->functions[i]);
    throw std::logic_error(std::string("no function named ") + name);
}

// A builtin function is not a descriptor: wrapped, it binds to the instance like a method.
py::object as_method(const Ctx& ctx, const char* name) {
    return kv::steal(PyInstanceMethod_New(table_function(ctx, name).ptr()));
}

// type(name, bases, namespace) with the module as __module__.
py::object make_class(const Ctx& ctx, const char* name, py::handle bases, py::dict& ns) {
    py::object module_name = kv::steal(PyModule_GetNameObject(ctx.module));
    py::dict full;
    full["__module__"] = module_name;
    full["__qualname__"] = py::str(name);
    for (auto item : ns) full[item.first] = item.second;
    py::object type_name = py::str(name);
    return kv::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyType_Type), type_name.ptr(),
                                                  bases.ptr(), full.ptr(), nullptr));
}

}  // namespace

// @dataclass(frozen=True, slots=True)
// class ValidationIssue: path: "str"; message: "str"; def render(self) -> "str"
void define_validation_issue(kv::Body& body) {
    Ctx ctx = body.ctx();
    py::dict annotations;
    annotations["path"] = "str";
    annotations["message"] = "str";
    py::dict ns;
    ns["__annotations__"] = annotations;
    ns["render"] = as_method(ctx, "render");
    py::object cls = make_class(ctx, "ValidationIssue", py::tuple(), ns);

    py::dict options;
    options["frozen"] = true;
    options["slots"] = true;
    py::object dataclass = ctx.global<"dataclass">();
    py::object decorator = kv::steal(PyObject_Call(dataclass.ptr(), py::tuple().ptr(), options.ptr()));
    body.bind("ValidationIssue", kv::steal(PyObject_CallOneArg(decorator.ptr(), cls.ptr())));
}

// class ConfigValidationError(ValueError): def __init__(self, issues) -> None
void define_config_validation_error(kv::Body& body) {
    Ctx ctx = body.ctx();
    py::dict ns;
    ns["__init__"] = as_method(ctx, "__init__");
    py::object bases = py::make_tuple(kv::borrow(PyExc_ValueError));
    py::object cls = make_class(ctx, "ConfigValidationError", bases, ns);
    // `super()` inside __init__ names the class it was defined in, whatever the module name holds later.
    body.remember<"ConfigValidationError">(cls);
    body.bind("ConfigValidationError", cls);
}

// f"{self.path}: {self.message}"
py::object validation_issue_render(Ctx& ctx, const Args& args) {
    py::handle self = args[0];
    py::object path = kv::format_form(ctx.attr<"path">(self));
    py::object message = kv::format_form(ctx.attr<"message">(self));
    return concat({path, ctx.name<": ">(), message});
}

py::object config_validation_error_init(Ctx& ctx, const Args& args) {
    py::handle self = args[0];
    py::handle issues = args[1];
    // A tuple (subclasses included) is kept as it is; anything else becomes a new tuple.
    py::object stored = PyTuple_Check(issues.ptr()) ? kv::borrow(issues.ptr())
                                                    : kv::steal(PySequence_Tuple(issues.ptr()));
    if (PyObject_SetAttr(self.ptr(), ctx.name<"issues">(), stored.ptr()) < 0) kv::raise();

    // The message comes from the argument itself, iterated a second time.
    py::object message;
    if (!kv::truthy(issues)) {
        message = kv::borrow(ctx.name<"invalid configuration">());
    } else {
        py::list rendered;
        kv::for_each(issues, [&](py::handle issue) { kv::append(rendered, ctx.method<"render">(issue)); });
        message = kv::steal(PyUnicode_Join(ctx.name<"; ">(), rendered.ptr()));
    }

    py::object owner = kv::borrow(ctx.original<"ConfigValidationError">());
    py::object parent = kv::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                                               owner.ptr(), self.ptr(), nullptr));
    py::object init = ctx.attr<"__init__">(parent);
    kv::steal(PyObject_CallOneArg(init.ptr(), message.ptr()));
    return kv::none();
}

py::object make_issue(const Ctx& ctx, py::handle path, py::handle message) {
    py::object cls = ctx.global<"ValidationIssue">();
    PyObject* argv[] = {nullptr, path.ptr(), message.ptr()};
    return kv::steal(PyObject_Vectorcall(cls.ptr(), argv + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace validator
