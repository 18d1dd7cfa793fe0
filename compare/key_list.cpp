#include "compare/key_list.h"

#include <limits>
#include <stdexcept>

namespace arvelin::compare {

std::string_view trimKey(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return text.substr(b, e - b);
}

void KeyList::clear() {
    std::vector<char>().swap(bytes_);
    std::vector<std::uint32_t>().swap(ends_);
}

void KeyList::reserve(std::size_t slots, std::size_t bytes) {
    ends_.reserve(slots);
    bytes_.reserve(bytes);
}

void KeyList::append(std::string_view key) {
    if (bytes_.size() + key.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("the key list holds more than 4 GiB of key text");
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void KeyList::shrinkToFit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
}

std::size_t KeyList::memoryBytes() const {
    return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t);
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
