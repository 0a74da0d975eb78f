// Telling whether reading attributes runs any of the caller's code.
#pragma once

#include "common/binding.hpp"

namespace kv {

// Whether reading the attributes `Names` of an instance of a type is a plain lookup that runs none
// of the caller's code: the generic attribute lookup, and no descriptor on those names but slots.
// The answer for the last type asked is kept.
template <kv::Lit... Names>
class PlainReads {
public:
    explicit PlainReads(const Ctx& ctx) : ctx_(ctx) {}

    bool operator()(PyTypeObject* type) {
        if (type != last_) {
            last_ = type;
            answer_ = check(type);
        }
        return answer_;
    }

private:
    bool check(PyTypeObject* type) const {
        if (type->tp_getattro != PyObject_GenericGetAttr) return false;
        for (PyObject* name : {ctx_.template name<Names>()...}) {
            PyObject* found = _PyType_Lookup(type, name);  // borrowed; sets no error
            if (found && Py_TYPE(found)->tp_descr_get && Py_TYPE(found) != &PyMemberDescr_Type) return false;
        }
        return true;
    }

    const Ctx& ctx_;
    PyTypeObject* last_ = nullptr;
    bool answer_ = false;
};

// obj.name, or a null object when the read fails (the error is dropped): a read ahead of time,
// whose failure is reported when the value is read at its own time.
inline py::object try_attr(py::handle obj, PyObject* name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name);
    if (!r) PyErr_Clear();
    return py::reinterpret_steal<py::object>(r);
}

// obj.name of an object whose type PlainReads accepted, as a new reference, or null with no error
// set when the attribute is missing (the generic lookup of an instance attribute then creates no
// exception object) or the read failed.
inline PyObject* plain_attr(PyObject* obj, PyObject* name) {
    PyObject* r = _PyObject_GenericGetAttrWithDict(obj, name, nullptr, 1);
    if (!r && PyErr_Occurred()) PyErr_Clear();
    return r;
}

}  // namespace kv
