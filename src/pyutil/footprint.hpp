// What objects and the nodes of C++ containers take in memory, for caches
// that are weighed in bytes.
#pragma once
#include <Python.h>
#include <cstddef>
#include "pyutil/object.hpp"

namespace pyutil {

// The bytes of an exact str.
inline size_t str_bytes(PyObject* text) {
    const size_t length = static_cast<size_t>(PyUnicode_GET_LENGTH(text)) + 1;
    if (PyUnicode_IS_COMPACT_ASCII(text)) return sizeof(PyASCIIObject) + length;
    return sizeof(PyCompactUnicodeObject) + length * PyUnicode_KIND(text);
}
inline size_t str_bytes(Handle text) { return str_bytes(text.ptr()); }

// What the C library's allocator takes for `bytes`: a word of its own, in
// 16-byte steps, 32 at least.
constexpr size_t heap_bytes(size_t bytes) {
    const size_t chunk = (bytes + sizeof(size_t) + 15) & ~size_t(15);
    return chunk < 32 ? 32 : chunk;
}

// A node holding `value` bytes: of a linked list, of a hash table with its share of the buckets.
constexpr size_t list_node_bytes(size_t value) { return heap_bytes(2 * sizeof(void*) + value); }
constexpr size_t hash_node_bytes(size_t value) { return heap_bytes(sizeof(void*) + value) + sizeof(void*); }

}  // namespace pyutil
