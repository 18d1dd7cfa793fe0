// Exact-match index over the keys of a list: open addressing with linear
// probing. Each slot holds the list position and 32 bits of the key's hash,
// so a probe rarely has to look at the key text itself. Empty keys are not
// indexed: an empty key is never looked up.
#pragma once

#include "compare/big_array.h"
#include "compare/key_list.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace arvelin::compare {

std::uint64_t hashKey(std::string_view key);

// The high 64 bits of a * b, which maps a hash onto [0, b) without a division.
inline std::uint64_t multiplyHigh(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#else
    // From 32-bit halves, for compilers without 128-bit integers (MSVC).
    const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const std::uint64_t low = aLow * bLow, cross1 = aHigh * bLow, cross2 = aLow * bHigh;
    const std::uint64_t middle = (low >> 32) + (cross1 & 0xFFFFFFFFu) + (cross2 & 0xFFFFFFFFu);
    return aHigh * bHigh + (cross1 >> 32) + (cross2 >> 32) + (middle >> 32);
#endif
}

class KeyIndex {
public:
    // Indexes every non-empty slot of `list` with up to `threads` threads;
    // the list must outlive the index and stay unchanged while it is used.
    void build(const KeyList& list, int threads = 1);
    bool contains(std::string_view key) const { return contains(key, hashKey(key)); }
    bool contains(std::string_view key, std::uint64_t hash) const;
    // Starts loading the cache line a lookup of `hash` will touch first.
    void prefetch(std::uint64_t hash) const {
#ifdef __GNUC__
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + position(hash));
#else
        (void)hash;   // only a hint
#endif
    }
    std::size_t memoryBytes() const { return slots_.memoryBytes(); }
    void clear();

private:
    void insertRange(std::size_t from, std::size_t to);
    std::size_t position(std::uint64_t hash) const {
        return static_cast<std::size_t>(multiplyHigh(hash, slots_.size()));
    }

    const KeyList* list_ = nullptr;
    // 0 = free; else (tag << 32) | (list position + 1).
    BigArray<std::uint64_t> slots_{0};
};

}  // namespace arvelin::compare
