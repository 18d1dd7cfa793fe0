#include "compare/difference_run.h"

#include "base/background.h"
#include "compare/key_index.h"

#include <algorithm>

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

// The keys of a list that arrived in ascending order, walked upward: the
// non-empty keys in slot order, leaving out the trimmed slots, and beside
// them the keys of the trimmed slots, sorted.
class AscendingKeys {
public:
    explicit AscendingKeys(const KeyList& list) : list_(list), trimmed_(list.trimmedSlots()) {
        for (std::uint32_t slot : trimmed_) aside_.push_back(list.at(slot));
        std::sort(aside_.begin(), aside_.end());
    }

    // Moves on to the first keys not below `key`, which must not be below
    // the key asked for before; true when one of them equals it.
    bool seek(std::string_view key) {
        for (; slot_ < list_.size(); ++slot_) {
            if (next_ < trimmed_.size() && trimmed_[next_] == slot_) {
                ++next_;
                continue;
            }
            const std::string_view k = list_.at(slot_);
            if (!k.empty() && !(k < key)) break;
        }
        while (asideAt_ < aside_.size() && aside_[asideAt_] < key) ++asideAt_;
        return (slot_ < list_.size() && list_.at(slot_) == key) ||
               (asideAt_ < aside_.size() && aside_[asideAt_] == key);
    }

private:
    const KeyList& list_;
    const std::vector<std::uint32_t>& trimmed_;
    std::size_t slot_ = 0, next_ = 0;
    std::vector<std::string_view> aside_;
    std::size_t asideAt_ = 0;
};

void findMerged(const KeyList& first, const KeyList& second, KeyList& differences, CompareProgress& progress) {
    // The first list's trimmed keys stand outside its order: they are looked
    // up first, in an order of their own.
    const auto& trimmed = first.trimmedSlots();
    std::vector<std::uint32_t> byKey(trimmed.size());
    for (std::uint32_t j = 0; j < byKey.size(); ++j) byKey[j] = j;
    std::sort(byKey.begin(), byKey.end(),
              [&](std::uint32_t a, std::uint32_t b) { return first.at(trimmed[a]) < first.at(trimmed[b]); });
    std::vector<char> trimmedFound(trimmed.size());
    {
        AscendingKeys keys(second);
        for (std::uint32_t j : byKey) trimmedFound[j] = keys.seek(first.at(trimmed[j]));
    }

    AscendingKeys keys(second);
    constexpr std::size_t kReport = 1 << 16;
    std::size_t nextTrimmed = 0, sinceReport = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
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
