// The section-type check, the two entry points and the content validators of the sections other
// than "policies".
#include "config/validator.hpp"

namespace validator {

namespace {

// While an error is being handled, the errors raised in the handler get it as their __context__,
// as inside an `except` block. The handled error of the running frame itself is saved and put
// back (not the innermost one handled further out, which PyErr_GetHandledException gives), so that
// a generator calling in keeps no stale handled error.
class Handling {
public:
    // Takes a new reference to the frame's own handled error, which may be null, before replacing
    // it, so the destructor can restore exactly that value.
    explicit Handling(PyObject* error) : previous_(Py_XNewRef(PyThreadState_Get()->exc_info->exc_value)) {
        PyErr_SetHandledException(error);
    }
    ~Handling() {
        // Also runs during stack unwinding, so the saved error comes back even when schema_issue
        // throws. The decrement that follows balances the reference taken in the constructor.
        PyErr_SetHandledException(previous_);
        Py_XDECREF(previous_);
    }
    // A copy would restore and release the same saved pointer twice.
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* previous_;
};

// The issue made from the schema's value error: the text split at its first ": " into the field
// path and the detail; an empty path becomes "config", an empty detail the whole text.
py::object schema_issue(Ctx& ctx, py::handle error) {
    // Worked example: "inputs.elf: must be a string" gives path "inputs.elf" and detail "must be a
    // string". A text without ": " keeps the whole text as path and, because the detail is empty,
    // as detail too. ": oops" gives path "config" and detail "oops".
    py::object text = kv::str_form(error);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    py::object separator = kv::borrow(ctx.name<": ">());
    // Direction 1 searches forward for the first separator. -2 signals an error and -1 means not
    // found.
    const Py_ssize_t at = PyUnicode_Find(text.ptr(), separator.ptr(), 0, length, 1);
    if (at == -2) kv::raise();
    py::object path = text;
    py::object detail = kv::borrow(ctx.name<"">());
    if (at >= 0) {
        path = kv::steal(PyUnicode_Substring(text.ptr(), 0, at));
        // at + 2 skips the two characters of the separator.
        detail = kv::steal(PyUnicode_Substring(text.ptr(), at + 2, length));
    }
    if (!kv::truthy(path)) path = kv::borrow(ctx.name<"config">());
    if (!kv::truthy(detail)) detail = text;

    py::object cls = ctx.global<"ValidationIssue">();
    PyObject* argv[] = {nullptr, path.ptr(), detail.ptr()};
    // Both values go as keywords path= and message=: the positional count is zero and this tuple
    // names the two values in argv.
    py::object keywords = py::make_tuple(kv::borrow(ctx.name<"path">()), kv::borrow(ctx.name<"message">()));
    py::object issue = kv::steal(PyObject_Vectorcall(cls.ptr(), argv + 1, PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                     keywords.ptr()));
    // Wrapped in a one-element list so validate_config_dict can return it directly as its result.
    py::list issues;
    kv::append(issues, issue);
    return issues;
}

// `raise error`: an instance is raised as it is, a class is called without arguments first.
[[noreturn]] void raise_error(py::object error) {
    // A class is instantiated first. If the call returns something other than an exception
    // instance, a TypeError is raised with the interpreter's wording.
    if (PyExceptionClass_Check(error.ptr())) {
        py::object cls = error;
        error = kv::steal(PyObject_CallNoArgs(cls.ptr()));
        if (!PyExceptionInstance_Check(error.ptr())) {
            PyErr_Format(PyExc_TypeError,
                         "calling %R should have returned an instance of BaseException, not %s", cls.ptr(),
                         Py_TYPE(error.ptr())->tp_name);
            kv::raise();
        }
    }
    if (!PyExceptionInstance_Check(error.ptr())) {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
        kv::raise();
    }
    // Set with the instance's own type so the caught exception is the object built here. kv::raise
    // then propagates the pending error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    kv::raise();
}

}  // namespace

// isinstance against collections.abc.Mapping, so dicts and any registered or subclassed mapping
// pass. An error raised by the check is propagated rather than treated as false.
py::object _is_mapping(Ctx& ctx, const Args& args) {
    py::object mapping = ctx.global<"Mapping">();
    int r = PyObject_IsInstance(args[0].ptr(), mapping.ptr());
    if (r < 0) kv::raise();
    return kv::boolean(r != 0);
}

// Sections are checked in this fixed order, and each non-table one adds an issue whose path is the
// bare section name.
py::object _validate_section_types(Ctx& ctx, const Args& args) {
    py::handle data = args[0];
    py::list issues;
    for (PyObject* section : {ctx.name<"project">(), ctx.name<"inputs">(), ctx.name<"reports">(),
                              ctx.name<"budgets">(), ctx.name<"policies">(), ctx.name<"groups">(),
                              ctx.name<"telemetry">()}) {
        // Read through data.get, so a missing section and an explicit None are both skipped.
        py::object value = kv::get(ctx, data, section);
        if (value.is_none()) continue;
        if (!kv::truthy(ctx.call<"_is_mapping">(value)))
            kv::append(issues, make_issue(ctx, section, ctx.name<"expected table">()));
    }
    return issues;
}

py::object validate_config_dict(Ctx& ctx, const Args& args) {
    py::handle data = args[0];
    py::object issues = ctx.call<"_validate_section_types">(data);
    // Section-type problems are returned alone: the schema is never built from data that has a
    // non-table section.
    if (kv::truthy(issues)) return issues;

    py::object config;
    {
        py::object schema = ctx.global<"KorvaneConfig">();
        // Only a ValueError from from_dict becomes an issue; any other exception propagates
        // unchanged.
        PyObject* built = PyObject_CallMethodOneArg(schema.ptr(), ctx.name<"from_dict">(), data.ptr());
        if (!built) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) kv::raise();
            py::object error = kv::steal(PyErr_GetRaisedException());
            // While schema_issue formats the error, any exception it raises gets this error as
            // __context__. The previous handled state returns when the block exits.
            Handling handling(error.ptr());
            return schema_issue(ctx, error);
        }
        config = kv::steal(built);
    }

    // `issues` is the empty list from the section check, extended in place. This call order fixes
    // the order of the issues in the result.
    ctx.method<"extend">(issues, ctx.call<"_validate_inputs_presence">(config));
    ctx.method<"extend">(issues, ctx.call<"_validate_budgets">(config));
    ctx.method<"extend">(issues, ctx.call<"_validate_policies">(config));
    ctx.method<"extend">(issues, ctx.call<"_validate_groups">(config));
    ctx.method<"extend">(issues, ctx.call<"_validate_local_only_paths">(config));
    ctx.method<"extend">(issues, ctx.call<"_validate_telemetry">(config));
    return issues;
}

// Returns None when validate_config_dict finds nothing; otherwise the whole issue list goes to a
// single ConfigValidationError.
py::object validate_or_raise(Ctx& ctx, const Args& args) {
    py::object issues = ctx.call<"validate_config_dict">(args[0]);
    if (kv::truthy(issues)) {
        py::object cls = ctx.global<"ConfigValidationError">();
        raise_error(kv::steal(PyObject_CallOneArg(cls.ptr(), issues.ptr())));
    }
    return kv::none();
}

// Any one truthy artifact path is enough. The checks stop at the first truthy one, in the order
// elf, map, linker.
py::object _validate_inputs_presence(Ctx& ctx, const Args& args) {
    py::handle config = args[0];
    py::list issues;
    if (kv::truthy(ctx.attr<"elf">(ctx.attr<"inputs">(config)))) return issues;
    if (kv::truthy(ctx.attr<"map">(ctx.attr<"inputs">(config)))) return issues;
    if (kv::truthy(ctx.attr<"linker">(ctx.attr<"inputs">(config)))) return issues;
    kv::append(issues, make_issue(ctx, ctx.name<"inputs">(),
                                  ctx.name<"at least one artifact path is required (inputs.elf, inputs.map, or "
                                           "inputs.linker)">()));
    return issues;
}

py::object _validate_budgets(Ctx& ctx, const Args& args) {
    py::handle config = args[0];
    py::list issues;
    py::object flash = ctx.attr<"flash">(ctx.attr<"budgets">(config));
    py::object ram = ctx.attr<"ram">(ctx.attr<"budgets">(config));
    py::object zero = kv::integer(0);
    py::object one = kv::integer(1);
    auto check = [&](py::handle budget, PyObject* prefix) {
        kv::for_each_entry(ctx, budget, [&](py::handle key, py::handle ratio) {
            if (kv::le(ratio, zero) || kv::gt(ratio, one))
                kv::append(issues, make_issue(ctx, concat({prefix, path_piece(key)}),
                                              ctx.name<"value must be within (0, 1]">()));
        });
    };
    check(flash, ctx.name<"budgets.flash.">());
    check(ram, ctx.name<"budgets.ram.">());
    return issues;
}

// A group whose pattern collection is empty or otherwise falsy adds an issue at "groups.<name>".
py::object _validate_groups(Ctx& ctx, const Args& args) {
    py::list issues;
    py::object groups = ctx.attr<"groups">(args[0]);
    kv::for_each_entry(ctx, groups, [&](py::handle name, py::handle patterns) {
        if (!kv::truthy(patterns))
            kv::append(issues, make_issue(ctx, concat({ctx.name<"groups.">(), path_piece(name)}),
                                          ctx.name<"at least one pattern is required">()));
    });
    return issues;
}

// Returns one issue or None, not a list, which is why the caller tests the result for None. A None
// value is never passed to is_remote_reference.
py::object _validate_local_path(Ctx& ctx, const Args& args) {
    py::handle value = args[0];
    if (value.is_none()) return kv::none();
    py::object remote = ctx.global<"is_remote_reference">();
    if (!kv::truthy(kv::steal(PyObject_CallOneArg(remote.ptr(), value.ptr())))) return kv::none();
    return make_issue(ctx, args[1],
                      ctx.name<"remote/network references are not allowed; use local filesystem paths only">());
}

py::object _validate_local_only_paths(Ctx& ctx, const Args& args) {
    py::handle config = args[0];
    // Every value is read before any is checked.
    const py::object values[] = {
        ctx.attr<"elf">(ctx.attr<"inputs">(config)),   ctx.attr<"map">(ctx.attr<"inputs">(config)),
        ctx.attr<"linker">(ctx.attr<"inputs">(config)), ctx.attr<"html">(ctx.attr<"reports">(config)),
        ctx.attr<"json">(ctx.attr<"reports">(config)),  ctx.attr<"csv">(ctx.attr<"reports">(config)),
    };
    PyObject* const paths[] = {ctx.name<"inputs.elf">(),   ctx.name<"inputs.map">(),
                               ctx.name<"inputs.linker">(), ctx.name<"reports.html">(),
                               ctx.name<"reports.json">(), ctx.name<"reports.csv">()};
    py::list issues;
    // 6 is the length of both arrays, whose entries must stay in matching order so each value is
    // reported under its own path.
    for (std::size_t i = 0; i < 6; ++i) {
        py::object issue = ctx.call<"_validate_local_path">(values[i], paths[i]);
        if (!issue.is_none()) kv::append(issues, issue);
    }
    return issues;
}

py::object _validate_telemetry(Ctx& ctx, const Args& args) {
    py::handle config = args[0];
    py::list issues;
    // A truthy enabled with an endpoint that is None or empty gives exactly one issue.
    if (kv::truthy(ctx.attr<"enabled">(ctx.attr<"telemetry">(config))) &&
        !kv::truthy(ctx.attr<"endpoint">(ctx.attr<"telemetry">(config))))
        kv::append(issues, make_issue(ctx, ctx.name<"telemetry.endpoint">(),
                                      ctx.name<"endpoint is required when telemetry.enabled is true">()));
    return issues;
}

}  // namespace validator
