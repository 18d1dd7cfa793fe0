#include "compare/key_list.h"

#include <limits>
#include <vector>
#include <stdexcept>

namespace arvelin::compare {

std::string_view trimKey(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return text.substr(b, e - b);
}

void KeyList::clear() {
    bytes_.clear();
    ends_.clear();
    ascending_ = true;
    lastInOrder_ = kNoSlot;
    trimmedSlots_ = {};
}

void KeyList::notAscending() {
    ascending_ = false;
    trimmedSlots_ = {};
}

void KeyList::tooMuchText() { throw std::length_error("the key list holds more than 4 GiB of key text"); }

// A key with a code from 0 to 32 at an end, or empty.
void KeyList::appendTrimmedApart(std::string_view raw) {
    const std::string_view key = trimKey(raw);
    if (key.empty() || key.size() == raw.size() || !ascending_) {
        append(key);
        return;
    }
    if (trimmedSlots_.size() < kMostTrimmedSlots) {
        trimmedSlots_.push_back(static_cast<std::uint32_t>(size()));
    } else {
        notAscending();
    }
    store(key);
}

std::size_t KeyList::memoryBytes() const {
    return bytes_.memoryBytes() + ends_.memoryBytes();
}

std::int64_t CountKeys(const KeyList& list) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view k = list.at(i);
        if (!k.empty()) ++n;
    }
    return n;
}

bool KeyInList(std::string_view key, const KeyList& list, std::size_t first, std::size_t lastIndex) {
    const std::size_t end = first + lastIndex + 1;
    for (std::size_t i = first; i < end && i < list.size(); ++i)
        if (list.at(i) == key) return true;
    return false;
}

}  // namespace arvelin::compare
