// Telling plain attribute reads from reads that may run the caller's code.
#pragma once

#include "common/binding.hpp"

#include <initializer_list>
#include <vector>

namespace kv {

// Whether reading each of a fixed set of attribute names from an instance of a type is a plain
// lookup that runs none of the caller's code: the generic attribute lookup, and no descriptor on
// those names other than slots (each is found in the instance, in a slot or as a plain class
// value). The answer for the last type asked is kept.
class PlainReads {
public:
    explicit PlainReads(std::initializer_list<PyObject*> names) : names_(names) {}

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
        for (PyObject* name : names_) {
            PyObject* found = _PyType_Lookup(type, name);  // borrowed; sets no error
            if (found && Py_TYPE(found)->tp_descr_get && Py_TYPE(found) != &PyMemberDescr_Type) return false;
        }
        return true;
    }

    std::vector<PyObject*> names_;
    PyTypeObject* last_ = nullptr;
    bool answer_ = false;
};

}  // namespace kv
