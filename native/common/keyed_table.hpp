// An insertion-ordered hash table keyed by host values, for working state that never leaves C++.
//
// Keys behave as they do in a host dict: they are hashed with the host's hash (unhashable keys
// raise its TypeError) and two keys are the same when they are the same object or compare equal
// with `==`. Exact texts are compared in C++. Entries keep the order in which their keys were first
// added, and each holds a strong reference to its key, so values may be read and called back into
// freely; nothing the host runs can reach the table itself.
#pragma once

#include "common/values.hpp"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kv {

// The same text when both are exact str; the host's `==` otherwise.
inline bool same_key(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
        if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
        return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                           static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
    }
    const int r = PyObject_RichCompareBool(a, b, Py_EQ);
    if (r < 0) raise();
    return r != 0;
}

template <typename V>
class KeyedTable {
public:
    struct Entry {
        py::object key;
        Py_hash_t hash;
        V value;
    };

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Entry& operator[](std::size_t i) { return entries_[i]; }
    const Entry& operator[](std::size_t i) const { return entries_[i]; }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // The position of `key`, or npos when it is absent.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t find(py::handle key) const {
        const Py_hash_t h = hash_of(key);  // an unhashable key fails even on an empty table
        if (entries_.empty()) return npos;
        return probe(key.ptr(), h).first;
    }
    bool contains(py::handle key) const { return find(key) != npos; }

    // The position of `key`, adding it with `fresh` as its value when it is absent.
    std::size_t upsert(py::handle key, V fresh = V()) {
        const Py_hash_t h = hash_of(key);
        std::size_t slot = npos;
        if (!slots_.empty()) {
            auto [found, stop] = probe(key.ptr(), h);
            if (found != npos) return found;
            slot = stop;
        }
        if ((entries_.size() + 1) * 2 > slots_.size()) {
            grow();
            slot = free_slot(h);
        }
        slots_[slot] = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{borrow(key.ptr()), h, std::move(fresh)});
        return entries_.size() - 1;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    static Py_hash_t hash_of(py::handle key) {
        const Py_hash_t h = PyObject_Hash(key.ptr());
        if (h == -1 && PyErr_Occurred()) raise();
        return h;
    }

    // (entry position or npos, the slot where the probe stopped)
    std::pair<std::size_t, std::size_t> probe(PyObject* key, Py_hash_t h) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (true) {
            const std::uint32_t e = slots_[i];
            if (e == kEmpty) return {npos, i};
            const Entry& entry = entries_[e];
            if (entry.hash == h && same_key(entry.key.ptr(), key)) return {e, i};
            i = (i + 1) & mask;
        }
    }

    std::size_t free_slot(Py_hash_t h) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (slots_[i] != kEmpty) i = (i + 1) & mask;
        return i;
    }

    // Doubles the slots; keys are placed by their stored hashes, without comparing them again.
    void grow() {
        slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
        for (std::size_t e = 0; e < entries_.size(); ++e)
            slots_[free_slot(entries_[e].hash)] = static_cast<std::uint32_t>(e);
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace kv
