// A list of contract-account keys held compactly: one contiguous byte buffer,
// no heap string per key. Slot order is the order in which the query
// delivered its rows; an empty slot stands for a row whose key was NULL or
// blanks only.
//
// Contract-account keys mostly have one length. The list takes the length
// of its first key as the slot width and then holds each key of that length
// as just its bytes, with no offset. A slot beginning with code 0 (which a
// trimmed key never does) is not a key: an empty slot is all zero, and a key
// of another length, or one that does begin with code 0, is kept aside, its
// slot holding its number there. Where such keys are not few, or the width
// has no room for that number, the list turns into packed text with one end
// offset per slot.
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
#include <utility>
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

// Copies a key to `to`, inline: keys are short, and a call to memcpy per key
// costs more than the copy.
inline void copyKey(char* to, std::string_view key) {
    const char* from = key.data();
    const std::size_t n = key.size();
    // Two overlapping pieces of 8 or of 4 bytes cover 8 to 16 or 4 to 8 bytes.
    if (n >= 8 && n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        std::memcpy(to, from, n);
    }
}

class KeyList {
public:
    KeyList() = default;
    // A list moved from is empty, ready for keys again.
    KeyList(KeyList&& other) noexcept { swap(other); }
    KeyList& operator=(KeyList&& other) noexcept {
        if (this != &other) {
            KeyList taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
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
    std::size_t size() const { return size_; }   // number of slots
    bool empty() const { return size_ == 0; }
    std::size_t keyCount() const { return keys_; }   // number of non-empty slots
    // Slot i, counted from 0.
    std::string_view at(std::size_t i) const {
        if (width_ != kVaried) {
            if (width_ == 0) return {};   // no key yet: every slot is empty
            const char* slot = bytes_.data() + i * width_;
            if (*slot) return {slot, width_};
            return aside(slot);
        }
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return {bytes_.data() + begin, ends_[i] - begin};
    }
    std::size_t memoryBytes() const;     // capacity held by this list

    // The length every slot has while the keys have one (0: none). Then
    // plainSlot(i) gives slot i's bytes where they are its key, that many,
    // and nullptr for a slot whose key at() must give: empty, or of another
    // length. For loops that compare slots without asking at() for each.
    std::size_t slotWidth() const { return width_ == kVaried ? 0 : width_; }
    const char* plainSlot(std::size_t i) const {
        const char* slot = bytes_.data() + i * width_;
        return *slot ? slot : nullptr;
    }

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
        if (key.size() == width_ && width_ != 0 && key.front() != 0 && size_ < kMostSlots &&
            bytes_.size() + key.size() <= kMostText) {
            copyKey(bytes_.extend(width_), key);   // a slot of the common length: most keys
            ++size_;
            ++keys_;
        } else {
            storeApart(key);
            keys_ += !key.empty();
        }
    }
    void swap(KeyList& other) noexcept;
    // What a slot beginning with code 0 stands for: "" or a key kept aside.
    std::string_view aside(const char* slot) const;
    void storeApart(std::string_view key);
    void storeAside(std::string_view key);
    void storeVaried(std::string_view key);
    void vary();
    void appendTrimmedApart(std::string_view raw);
    void notAscending();
    [[noreturn]] static void tooMuchText();

    static constexpr std::size_t kVaried = ~std::size_t{0};   // width_: keys of any length, with end offsets
    static constexpr std::size_t kMostSlots = std::size_t{1} << 30;
    // Offsets are 32 bits: the text of one list is limited to 4 GiB.
    static constexpr std::size_t kMostText = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kNoSlot = ~std::size_t{0};
    static constexpr std::size_t kMostTrimmedSlots = 1 << 20;
    bool ascending_ = true;
    std::size_t lastInOrder_ = kNoSlot;
    std::vector<std::uint32_t> trimmedSlots_;

    std::size_t size_ = 0;
    std::size_t keys_ = 0;
    std::size_t width_ = 0;   // the slot width (0: no key yet), or kVaried
    // The keys kept aside, while slots have one width: text and end offsets.
    std::vector<char> asideText_;
    std::vector<std::uint32_t> asideEnds_;
    BigArray<char> bytes_{std::size_t{1} << 32};
    BigArray<std::uint32_t> ends_{kMostSlots};
};

// Number of non-empty slots.
inline std::int64_t CountKeys(const KeyList& list) { return static_cast<std::int64_t>(list.keyCount()); }

// Plain scan of slots first..first+lastIndex (0-based first slot): true at the
// first slot whose text equals key exactly. Kept as the reference the indexed
// comparison is checked against.
bool KeyInList(std::string_view key, const KeyList& list, std::size_t first, std::size_t lastIndex);

}  // namespace arvelin::compare
