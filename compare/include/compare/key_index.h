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

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>      // __umulh
#include <xmmintrin.h>   // _mm_prefetch
#endif

namespace arvelin::compare {

std::uint64_t hashKey(std::string_view key);

// The high 64 bits of a * b from 32-bit halves, in plain C++ for any
// compiler; multiplyHigh() gives the same with the compiler's own means.
constexpr std::uint64_t multiplyHighPlain(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const std::uint64_t low = aLow * bLow, cross1 = aHigh * bLow, cross2 = aLow * bHigh;
    const std::uint64_t middle = (low >> 32) + (cross1 & 0xFFFFFFFFu) + (cross2 & 0xFFFFFFFFu);
    return aHigh * bHigh + (cross1 >> 32) + (cross2 >> 32) + (middle >> 32);
}

// The high 64 bits of a * b, which maps a hash onto [0, b) without a division.
inline std::uint64_t multiplyHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
    return __umulh(a, b);
#else
    return multiplyHighPlain(a, b);
#endif
}

// Asks the processor to start loading the cache line at `address` for a
// read soon; only a hint, so compilers without a way to say it skip it.
inline void prefetchForRead(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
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
        if (!slots_.empty()) prefetchForRead(slots_.data() + position(hash));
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
