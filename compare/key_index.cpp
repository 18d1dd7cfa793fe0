#include "compare/key_index.h"

#include "base/background.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace arvelin::compare {

std::uint64_t hashKey(std::string_view key) {
    // 64-bit multiply-mix over 8-byte words; keys are short, mostly 12 bytes.
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = key.size() * k;
    const char* p = key.data();
    std::size_t n = key.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

void KeyIndex::clear() {
    slots_.clear();
    list_ = nullptr;
}

void KeyIndex::build(const KeyList& list, int threads) {
    list_ = &list;
    if (list.size() >= 0xFFFFFFFFull) throw std::length_error("too many keys for the index");
    // About 70% full at most: short probe runs, 11-12 bytes per key.
    const std::size_t wanted = list.size() + list.size() * 3 / 7 + 16;
    slots_ = BigArray<std::uint64_t>(wanted);
    slots_.resize(wanted);   // fresh memory: all slots free
    const std::size_t n = list.size();
    if (threads < 2 || n < 100000) {
        insertRange(0, n);
        return;
    }
    base::runBoth([&] { insertRange(n / 2, n); }, [&] { insertRange(0, n / 2); });
}

void KeyIndex::insertRange(std::size_t from, std::size_t to) {
    const KeyList& list = *list_;
    const std::size_t size = slots_.size();
    // Slots of a batch are prefetched before the batch is inserted, so the
    // cache misses of the random slot accesses overlap. A slot is taken with
    // compare-and-swap, so two threads can fill the index at once: both
    // probe a key's slots in the same order, and the one that loses a slot
    // sees the winner's entry there.
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    for (std::size_t base = from; base < to; base += kBatch) {
        const std::size_t m = std::min(kBatch, to - base);
        for (std::size_t j = 0; j < m; ++j) {
            hashes[j] = hashKey(list.at(base + j));
            prefetch(hashes[j]);
        }
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t i = base + j;
            const std::string_view key = list.at(i);
            if (key.empty()) continue;
            const std::uint64_t tag = hashes[j] >> 32;
            const std::uint64_t entry = (tag << 32) | (i + 1);
            std::size_t pos = position(hashes[j]);
            for (;;) {
                std::atomic_ref<std::uint64_t> slot(slots_[pos]);
                std::uint64_t s = slot.load(std::memory_order_relaxed);
                if (s == 0 && slot.compare_exchange_strong(s, entry, std::memory_order_relaxed)) break;
                if ((s >> 32) == tag && list.at((s & 0xFFFFFFFFull) - 1) == key) break;  // already indexed
                if (++pos == size) pos = 0;
            }
        }
    }
}

bool KeyIndex::contains(std::string_view key, std::uint64_t hash) const {
    if (slots_.empty()) return false;
    const std::uint64_t tag = hash >> 32;
    const std::size_t size = slots_.size();
    std::size_t pos = position(hash);
    for (;;) {
        const std::uint64_t s = slots_[pos];
        if (s == 0) return false;
        if ((s >> 32) == tag && list_->at((s & 0xFFFFFFFFull) - 1) == key) return true;
        if (++pos == size) pos = 0;
    }
}

}  // namespace arvelin::compare
