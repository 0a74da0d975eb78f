// Telling whether reading attributes runs any of the caller's code.
#pragma once

#include "common/binding.hpp"

#include <cstdint>

namespace kv {

// Where an instance keeps its attributes, in the host's 3.12 layout.

// The head of the host's dict keys object. `kind` 0: keys of any type; 1: exact texts only; 2: a
// type's shared keys (texts), whose values an instance may keep inline.
struct DictKeysHead {
    Py_ssize_t refcnt;
    std::uint8_t log2_size, log2_index_bytes, kind;
    std::uint32_t version;
    Py_ssize_t usable, nentries;
    char indices[1];
};

// The word three places before an instance of a type with a managed dict: the address of its
// inline values tagged in bit 0, else its own dict (or null).
inline std::uintptr_t managed_dict_word(PyObject* obj) { return reinterpret_cast<const std::uintptr_t*>(obj)[-3]; }

// The inline values of an instance of a type with a managed dict, or null when it has a dict.
inline PyObject* const* inline_values(PyObject* obj) {
    const std::uintptr_t word = managed_dict_word(obj);
    return (word & 1) ? reinterpret_cast<PyObject* const*>(word + 1) : nullptr;
}

// Whether looking a text up among the instance's own attributes runs none of the caller's code:
// they are kept in inline values or in a dict whose keys are all exact texts (whose lookup by a
// text compares texts only), or there are none. A dict may also hold keys of other types, and one
// whose hash equals the name's is compared with it by its own __eq__.
inline bool plain_instance(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    PyTypeObject* type = Py_TYPE(obj);
    PyObject* dict = nullptr;
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) {
        const std::uintptr_t word = managed_dict_word(obj);
        if (word & 1) return true;  // inline values, keyed by the type's shared keys
        dict = reinterpret_cast<PyObject*>(word);
    } else if (type->tp_dictoffset > 0) {
        dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + type->tp_dictoffset);
    } else if (type->tp_dictoffset < 0) {
        return false;  // kept at the end of a variable-size object: not worth finding
    }
    if (!dict) return true;
    if (!PyDict_Check(dict)) return false;
    return reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys)->kind != 0;
#else
    (void)obj;
    return false;
#endif
}

// Whether reading the attributes `Names` of an instance of a type is a plain lookup that runs none
// of the caller's code: the generic attribute lookup, and no descriptor on those names but slots.
// The answer for the last type asked is kept; `of` also checks the instance's own attributes.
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

    bool of(PyObject* obj) { return (*this)(Py_TYPE(obj)) && plain_instance(obj); }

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
