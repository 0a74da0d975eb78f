// Building texts and result mappings.
#pragma once

#include "common/values.hpp"

#include <algorithm>
#include <initializer_list>

namespace kv {

// The concatenation of texts (str or str subclasses, as str() returns them) into one new str,
// as `a + b + ...` or an f-string gives it.
inline py::object concat(std::initializer_list<py::handle> parts) {
    Py_ssize_t length = 0;
    Py_UCS4 max_char = 0;
    for (py::handle part : parts) {
        length += PyUnicode_GET_LENGTH(part.ptr());
        max_char = std::max(max_char, PyUnicode_MAX_CHAR_VALUE(part.ptr()));
    }
    py::object result = steal(PyUnicode_New(length, max_char));
    Py_ssize_t at = 0;
    for (py::handle part : parts) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(part.ptr());
        if (PyUnicode_CopyCharacters(result.ptr(), at, part.ptr(), 0, n) < 0) raise();
        at += n;
    }
    return result;
}

// A new empty dict with room for `size` keys, so that filling it does not resize it.
inline py::dict dict_for(Py_ssize_t size) {
    return py::reinterpret_steal<py::dict>(steal(_PyDict_NewPresized(size)).release());
}

}  // namespace kv
