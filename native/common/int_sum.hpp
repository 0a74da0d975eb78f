// A running sum of host integers that stays in a machine word while the values allow it and
// continues with the host's unbounded integers after that, so every total equals the host's sum.
#pragma once

#include "common/values.hpp"

namespace kv {

class IntSum {
public:
    // Adds an int (an exact int or a subclass: only its value is read).
    void add(py::handle v) {
        if (!big_) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
            if (x == -1 && PyErr_Occurred()) raise();
            long long r = 0;
            if (!overflow && !__builtin_add_overflow(small_, x, &r)) {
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
