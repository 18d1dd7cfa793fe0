#include "compare/difference_run.h"

#include "base/background.h"
#include "compare/key_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace arvelin::compare {

namespace {

// Probes keys [from, to) of `first`; hashes of a batch are computed and their
// slots prefetched before the batch is probed, so the memory waits overlap.
void findRange(const KeyList& first, std::size_t from, std::size_t to, const KeyIndex& secondIndex,
               KeyList& differences, CompareProgress& progress) {
    constexpr std::size_t kBatch = 16;
    constexpr std::size_t kReport = 1 << 16;
    std::uint64_t hashes[kBatch];
    std::size_t sinceReport = 0;
    for (std::size_t base = from; base < to; base += kBatch) {
        const std::size_t m = std::min(kBatch, to - base);
        for (std::size_t j = 0; j < m; ++j) {
            hashes[j] = hashKey(first.at(base + j));
            secondIndex.prefetch(hashes[j]);
        }
        for (std::size_t j = 0; j < m; ++j) {
            const std::string_view key = first.at(base + j);
            if (key.empty() || secondIndex.contains(key, hashes[j])) continue;
            differences.append(key);
            progress.differences.fetch_add(1, std::memory_order_relaxed);
        }
        sinceReport += m;
        if (sinceReport >= kReport) {
            progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
            sinceReport = 0;
        }
    }
    progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
}

void findIndexed(const KeyList& first, const KeyIndex& secondIndex, KeyList& differences, CompareProgress& progress) {
    // Two halves on two threads; the second half's differences follow the
    // first half's, so the list order is kept.
    const std::size_t n = first.size();
    const std::size_t half = n / 2;
    KeyList later;
    base::runBoth([&] { findRange(first, 0, half, secondIndex, differences, progress); },
                  [&] { findRange(first, half, n, secondIndex, later, progress); });
    for (std::size_t i = 0; i < later.size(); ++i) differences.append(later.at(i));
}

// Whether slot i of an ascending list holds a key in the list's order: not
// empty, not moved by trimming.
bool inOrder(const KeyList& list, std::size_t i) {
    const auto& trimmed = list.trimmedSlots();
    return !list.at(i).empty() && !std::binary_search(trimmed.begin(), trimmed.end(), static_cast<std::uint32_t>(i));
}

// A list that arrived in ascending order: its keys in slot order, leaving
// out the trimmed slots, and beside them the keys of the trimmed slots,
// sorted.
struct AscendingList {
    explicit AscendingList(const KeyList& keys) : list(keys), trimmed(keys.trimmedSlots()) {
        for (std::uint32_t slot : trimmed) aside.push_back(keys.at(slot));
        std::sort(aside.begin(), aside.end());
    }
    const KeyList& list;
    const std::vector<std::uint32_t>& trimmed;
    std::vector<std::string_view> aside;
};

// The first eight bytes of a key of 8 to 16 bytes and its last eight, as
// numbers that order as the bytes do: two keys of one such length order as
// their pairs do (where the first eight are equal, so are the bytes the two
// pieces share).
struct KeyHalves {
    std::uint64_t front, back;
    KeyHalves(const char* key, std::size_t width) : front(bigEndian(key)), back(bigEndian(key + width - 8)) {}
    static std::uint64_t bigEndian(const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
};

// An ascending list walked upward from a slot before which every key in
// order is below the keys to be asked for.
class AscendingKeys {
public:
    explicit AscendingKeys(const AscendingList& keys, std::size_t fromSlot = 0)
        : list_(keys.list), trimmed_(keys.trimmed), aside_(keys.aside), slot_(fromSlot) {
        next_ = static_cast<std::size_t>(std::lower_bound(trimmed_.begin(), trimmed_.end(), slot_) - trimmed_.begin());
        nextTrimmed_ = next_ < trimmed_.size() ? trimmed_[next_] : kNone;
        const std::size_t width = list_.slotWidth();
        if (width >= 8 && width <= 16) width_ = width;
    }

    // Moves on to the first keys not below `key`, which must not be below
    // the key asked for before; true when one of them equals it.
    bool seek(std::string_view key) {
        const bool found = width_ != 0 && key.size() == width_ ? seekHalves(key) : seekKeys(key);
        if (aside_.empty()) return found;
        while (asideAt_ < aside_.size() && compareKeys(aside_[asideAt_], key) < 0) ++asideAt_;
        return found || (asideAt_ < aside_.size() && aside_[asideAt_] == key);
    }

private:
    // Whether the slot is one of the trimmed ones, which stand outside the
    // order; steps past it if so.
    bool trimmedSlot() {
        if (slot_ != nextTrimmed_) return false;
        ++next_;
        nextTrimmed_ = next_ < trimmed_.size() ? trimmed_[next_] : kNone;
        return true;
    }
    // Whether the walk stops at the key in the slot (not below `key`), and
    // if so whether it equals it.
    static bool stopsAt(std::string_view k, std::string_view key, bool& found) {
        if (k.empty()) return false;
        const int order = compareKeys(k, key);
        found = order == 0;
        return order >= 0;
    }
    bool seekKeys(std::string_view key) {
        bool found = false;
        for (const std::size_t n = list_.size(); slot_ < n; ++slot_)
            if (!trimmedSlot() && stopsAt(list_.at(slot_), key, found)) break;
        return found;
    }
    // The same for a key of the slots' own width: most slots are compared
    // as two numbers each.
    bool seekHalves(std::string_view key) {
        const KeyHalves wanted(key.data(), width_);
        bool found = false;
        for (const std::size_t n = list_.size(); slot_ < n; ++slot_) {
            if (trimmedSlot()) continue;
            const char* slot = list_.plainSlot(slot_);
            if (!slot) {
                if (stopsAt(list_.at(slot_), key, found)) break;
                continue;
            }
            const KeyHalves k(slot, width_);
            if (k.front != wanted.front) {
                if (k.front < wanted.front) continue;
                break;
            }
            if (k.back < wanted.back) continue;
            found = k.back == wanted.back;
            break;
        }
        return found;
    }

    static constexpr std::size_t kNone = ~std::size_t{0};
    const KeyList& list_;
    const std::vector<std::uint32_t>& trimmed_;
    const std::vector<std::string_view>& aside_;
    std::size_t slot_ = 0, next_ = 0;
    std::size_t nextTrimmed_ = kNone;   // the slot trimmed_[next_], if any
    std::size_t asideAt_ = 0;
    std::size_t width_ = 0;   // the slots' width, where their keys compare as halves
};

// A slot of `second` before which every key in order is below `key`: where
// a walk upward for keys from `key` on may start. Found by halving, with
// slots that hold no key in order stepped over; where those come in long
// runs it settles for an earlier slot, which is as right, only slower.
std::size_t startFor(const AscendingList& second, std::string_view key) {
    std::size_t low = 0, high = second.list.size();   // in order below `key`: all before low; none from high on
    std::size_t steps = std::size_t{1} << 16;
    while (low < high) {
        std::size_t at = low + (high - low) / 2;
        while (at < high && !inOrder(second.list, at)) {
            if (--steps == 0) return low;
            ++at;
        }
        if (at == high)
            high = low + (high - low) / 2;
        else if (compareKeys(second.list.at(at), key) < 0)
            low = at + 1;
        else
            high = low + (high - low) / 2;
    }
    return low;
}

// Looks up slots [from, to) of `first` by walking `second` upward from
// `fromSlot`; `trimmedFound` tells for the first list's trimmed slots.
void mergeRange(const KeyList& first, std::size_t from, std::size_t to, const AscendingList& second,
                std::size_t fromSlot, const std::vector<char>& trimmedFound, KeyList& differences,
                CompareProgress& progress) {
    const auto& trimmed = first.trimmedSlots();
    AscendingKeys keys(second, fromSlot);
    constexpr std::size_t kReport = 1 << 16;
    std::size_t nextTrimmed =
        static_cast<std::size_t>(std::lower_bound(trimmed.begin(), trimmed.end(), from) - trimmed.begin());
    std::size_t sinceReport = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (++sinceReport == kReport) {
            progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
            sinceReport = 0;
        }
        const std::string_view key = first.at(i);
        if (key.empty()) continue;
        bool found;
        if (nextTrimmed < trimmed.size() && trimmed[nextTrimmed] == i)
            found = trimmedFound[nextTrimmed++];
        else
            found = keys.seek(key);
        if (found) continue;
        differences.append(key);
        progress.differences.fetch_add(1, std::memory_order_relaxed);
    }
    progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
}

void findMerged(const KeyList& first, const KeyList& second, KeyList& differences, CompareProgress& progress) {
    const AscendingList secondKeys(second);
    // The first list's trimmed keys stand outside its order: they are looked
    // up first, in an order of their own.
    const auto& trimmed = first.trimmedSlots();
    std::vector<std::uint32_t> byKey(trimmed.size());
    for (std::uint32_t j = 0; j < byKey.size(); ++j) byKey[j] = j;
    std::sort(byKey.begin(), byKey.end(),
              [&](std::uint32_t a, std::uint32_t b) { return first.at(trimmed[a]) < first.at(trimmed[b]); });
    std::vector<char> trimmedFound(trimmed.size());
    {
        AscendingKeys keys(secondKeys);
        for (std::uint32_t j : byKey) trimmedFound[j] = keys.seek(first.at(trimmed[j]));
    }

    // Two halves on two threads, the second half walking the second list
    // from where its lowest key belongs; its differences follow the first
    // half's, so the list order is kept.
    const std::size_t n = first.size();
    const std::size_t half = n / 2;
    std::size_t lowest = half;
    while (lowest < n && !inOrder(first, lowest)) ++lowest;
    const std::size_t fromSlot = lowest < n ? startFor(secondKeys, first.at(lowest)) : second.size();
    KeyList later;
    base::runBoth(
        [&] { mergeRange(first, 0, half, secondKeys, 0, trimmedFound, differences, progress); },
        [&] { mergeRange(first, half, n, secondKeys, fromSlot, trimmedFound, later, progress); });
    for (std::size_t i = 0; i < later.size(); ++i) differences.append(later.at(i));
}

}  // namespace

CompareMethod findDifferences(const KeyList& first, const KeyList& second, KeyList& differences,
                              CompareProgress& progress) {
    if (first.ascending() && second.ascending()) {
        findMerged(first, second, differences, progress);
        return CompareMethod::Merge;
    }
    KeyIndex index;
    index.build(second, 2);
    findIndexed(first, index, differences, progress);
    return CompareMethod::Index;
}

}  // namespace arvelin::compare
