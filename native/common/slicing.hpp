// Cutting lists to a limit read from a module constant, as `items[:limit]` does.
#pragma once

#include "common/values.hpp"

#include <algorithm>
#include <cstddef>

namespace kv {

// len(items[:stop]) for a sequence of `length` items: the host's slice rules (a negative stop
// counts from the end, None keeps everything) and its TypeError for a stop that is no index.
inline std::size_t prefix_length(py::handle stop, std::size_t length) {
    Py_ssize_t start = 0, end = 0, step = 0;
    if (PyLong_CheckExact(stop.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(stop.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) raise();
        // Beyond the index range the host's slices clamp.
        if (overflow != 0)
            end = overflow < 0 ? PY_SSIZE_T_MIN : PY_SSIZE_T_MAX;
        else
            end = static_cast<Py_ssize_t>(v);
        step = 1;
    } else {
        py::object slice = steal(PySlice_New(nullptr, stop.ptr(), nullptr));
        if (PySlice_Unpack(slice.ptr(), &start, &end, &step) < 0) raise();
    }
    return static_cast<std::size_t>(PySlice_AdjustIndices(static_cast<Py_ssize_t>(length), &start, &end, step));
}

// prefix_length for a stop that is None, a bool or an exact int, worked out without creating any
// object and so without any chance of running the caller's code; false for any other stop.
inline bool prefix_length_of_plain_stop(PyObject* stop, std::size_t length, std::size_t* count) {
    long long v = 0;
    if (stop == Py_None) {
        *count = length;
        return true;
    }
    if (PyBool_Check(stop)) {
        v = stop == Py_True ? 1 : 0;
    } else if (PyLong_CheckExact(stop)) {
        int overflow = 0;
        v = PyLong_AsLongLongAndOverflow(stop, &overflow);  // an exact int: cannot fail
        if (overflow != 0) {
            *count = overflow > 0 ? length : 0;
            return true;
        }
    } else {
        return false;
    }
    const auto n = static_cast<long long>(length);
    *count = static_cast<std::size_t>(v >= 0 ? std::min(v, n) : std::max(n + v, 0LL));
    return true;
}

}  // namespace kv
