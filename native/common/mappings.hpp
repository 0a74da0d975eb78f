// Walking the entries of a mapping the way `for key, value in mapping.items()` does.
#pragma once

#include "common/binding.hpp"
#include "common/values.hpp"

namespace kv {

// Calls f(key, value) for each entry of `mapping`, in the mapping's own order. An exact dict is
// walked directly, with the checks of the host's dict iterator ("dictionary changed size during
// iteration", "dictionary keys changed during iteration"); any other object through its own
// `items()`, each item unpacked as a pair with the host's errors. Key and value are held strongly
// while `f` runs, so `f` may call back into Python and even change the mapping.
template <typename F>
void for_each_entry(const Ctx& ctx, py::handle mapping, F&& f) {
    PyObject* d = mapping.ptr();
    if (!PyDict_CheckExact(d)) {
        py::object items = ctx.method<"items">(mapping);
        for_each(items, [&](py::handle item) {
            auto [key, value] = unpack_pair(item);
            f(key, value);
        });
        return;
    }
    py::object hold = borrow(d);
    const Py_ssize_t used = PyDict_GET_SIZE(d);
    Py_ssize_t remaining = used;
    Py_ssize_t pos = 0;
    while (true) {
        if (PyDict_GET_SIZE(d) != used) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            raise();
        }
        PyObject* raw_key = nullptr;
        PyObject* raw_value = nullptr;
        if (!PyDict_Next(d, &pos, &raw_key, &raw_value)) return;
        if (remaining == 0) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
            raise();
        }
        --remaining;
        py::object key = borrow(raw_key);
        py::object value = borrow(raw_value);
        f(key, value);
    }
}

}  // namespace kv
