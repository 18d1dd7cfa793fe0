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

void KeyList::noteOrder(std::string_view key) {
    if (!ascending_ || key.empty()) return;
    if (lastInOrder_ != kNoSlot && key < at(lastInOrder_)) {
        ascending_ = false;
        trimmedSlots_ = {};
        return;
    }
    lastInOrder_ = size();
}

void KeyList::store(std::string_view key) {
    if (bytes_.size() + key.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("the key list holds more than 4 GiB of key text");
    bytes_.append(key.data(), key.size());
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void KeyList::append(std::string_view key) {
    noteOrder(key);
    store(key);
}

void KeyList::appendTrimmed(std::string_view raw) {
    const std::string_view key = trimKey(raw);
    if (key.empty() || key.size() == raw.size() || !ascending_) {
        append(key);
        return;
    }
    if (trimmedSlots_.size() < kMostTrimmedSlots) {
        trimmedSlots_.push_back(static_cast<std::uint32_t>(size()));
    } else {
        ascending_ = false;
        trimmedSlots_ = {};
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
