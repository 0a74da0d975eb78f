// A running sum of host integers that stays in a machine word while the values allow it and
// continues with the host's unbounded integers after that, so every total equals the host's sum.
#pragma once

#include "common/values.hpp"

namespace kv {

// The value of an int that fits a machine word (small exact ints are read without a call).
inline bool int64_value(PyObject* v, long long* out) {
    if (PyLong_CheckExact(v) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(v))) {
        *out = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(v));
        return true;
    }
    int overflow = 0;
    *out = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (*out == -1 && PyErr_Occurred()) raise();
    return overflow == 0;
}

class IntSum {
public:
    // Adds an int (an exact int or a subclass: only its value is read).
    void add(py::handle v) {
        if (!big_) {
            long long x = 0;
            long long r = 0;
            if (int64_value(v.ptr(), &x) && !__builtin_add_overflow(small_, x, &r)) {
                small_ = r;
                return;
            }
            big_ = integer(small_);
        }
        big_ = kv::add(big_, v);
    }

    // The sum as a new exact int.
    py::object value() const { return big_ ? big_ : integer(small_); }

private:
    long long small_ = 0;
    py::object big_;  // set once the sum left the machine word
};

}  // namespace kv
