// A list of contract-account keys held compactly: one contiguous byte buffer
// and one end offset per slot, no heap string per key. Slot order is the
// order in which the query delivered its rows; an empty slot stands for a
// row whose key was NULL or blanks only.
//
// The list also notes the order in which its keys arrived, so two lists
// sorted alike can be compared by merging them: whether the keys came in
// ascending byte order, leaving aside the keys that trimming changed. A
// query sorted on the stored text places a key stored with a leading blank
// where the blank sorts, not where its trimmed text belongs; such keys are
// few, so their slots are noted and they are looked up apart.
#pragma once

#include "compare/big_array.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::compare {

// Removes every leading and trailing character with a code from 0 to 32.
std::string_view trimKey(std::string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b` in byte
// order (bytes unsigned), as std::string_view compares them. Keys are short:
// eight bytes a step, inline, instead of a call per comparison.
inline int compareKeys(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            const auto order = [&](std::size_t at) {
                std::uint64_t x, y;
                std::memcpy(&x, a.data() + at, 8);
                std::memcpy(&y, b.data() + at, 8);
                return x == y ? 0 : __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
            };
            for (; i + 8 <= n; i += 8)
                if (const int o = order(i)) return o;
            // The last eight bytes, overlapping bytes found equal already.
            if (i < n)
                if (const int o = order(n - 8)) return o;
            i = n;
        }
    }
    for (; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

class KeyList {
public:
    void clear();                         // empties every slot and frees the storage
    // Stores key as given.
    void append(std::string_view key) {
        noteOrder(key);
        store(key);
    }
    // Stores `raw` trimmed of codes 0-32 at both ends (NULL: pass "").
    void appendTrimmed(std::string_view raw) {
        if (!raw.empty() && static_cast<unsigned char>(raw.front()) > 32 && static_cast<unsigned char>(raw.back()) > 32)
            append(raw);   // nothing to trim: most keys
        else
            appendTrimmedApart(raw);
    }
    std::size_t size() const { return ends_.size(); }   // number of slots
    bool empty() const { return ends_.empty(); }
    // Slot i, counted from 0.
    std::string_view at(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return {bytes_.data() + begin, ends_[i] - begin};
    }
    std::size_t memoryBytes() const;     // capacity held by this list

    // True while every non-empty key, apart from those in trimmedSlots(), is
    // at least the one before it in byte order.
    bool ascending() const { return ascending_; }
    // Ascending slots of the non-empty keys appendTrimmed() changed. When
    // there are too many to be worth noting, ascending() turns false.
    const std::vector<std::uint32_t>& trimmedSlots() const { return trimmedSlots_; }

private:
    void noteOrder(std::string_view key) {
        if (!ascending_ || key.empty()) return;
        if (lastInOrder_ != kNoSlot && compareKeys(key, at(lastInOrder_)) < 0)
            notAscending();
        else
            lastInOrder_ = size();
    }
    void store(std::string_view key) {
        if (bytes_.size() + key.size() > std::numeric_limits<std::uint32_t>::max()) tooMuchText();
        bytes_.append(key.data(), key.size());
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    void appendTrimmedApart(std::string_view raw);
    void notAscending();
    [[noreturn]] static void tooMuchText();

    static constexpr std::size_t kNoSlot = ~std::size_t{0};
    static constexpr std::size_t kMostTrimmedSlots = 1 << 20;
    bool ascending_ = true;
    std::size_t lastInOrder_ = kNoSlot;
    std::vector<std::uint32_t> trimmedSlots_;

    // Offsets are 32 bits: the text of one list is limited to 4 GiB.
    BigArray<char> bytes_{std::size_t{1} << 32};
    BigArray<std::uint32_t> ends_{std::size_t{1} << 30};
};

// Number of non-empty slots.
std::int64_t CountKeys(const KeyList& list);

// Plain scan of slots first..first+lastIndex (0-based first slot): true at the
// first slot whose text equals key exactly. Kept as the reference the indexed
// comparison is checked against.
bool KeyInList(std::string_view key, const KeyList& list, std::size_t first, std::size_t lastIndex);

}  // namespace arvelin::compare
