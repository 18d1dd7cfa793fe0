#include "compare/key_list.h"

#include <cstring>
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
    asideText_ = {};
    asideEnds_ = {};
    size_ = 0;
    keys_ = 0;
    width_ = 0;
    ascending_ = true;
    lastInOrder_ = kNoSlot;
    trimmedSlots_ = {};
}

void KeyList::notAscending() {
    ascending_ = false;
    trimmedSlots_ = {};
}

void KeyList::swap(KeyList& other) noexcept {
    std::swap(ascending_, other.ascending_);
    std::swap(lastInOrder_, other.lastInOrder_);
    trimmedSlots_.swap(other.trimmedSlots_);
    std::swap(size_, other.size_);
    std::swap(keys_, other.keys_);
    std::swap(width_, other.width_);
    asideText_.swap(other.asideText_);
    asideEnds_.swap(other.asideEnds_);
    std::swap(bytes_, other.bytes_);
    std::swap(ends_, other.ends_);
}

namespace {
// A slot kept aside: code 0, then the key's number there counted from 1 in
// four bytes; all zero for an empty slot.
constexpr std::size_t kAsideMark = 1 + sizeof(std::uint32_t);
}  // namespace

std::string_view KeyList::aside(const char* slot) const {
    if (width_ < kAsideMark) return {};
    std::uint32_t number;
    std::memcpy(&number, slot + 1, sizeof number);
    if (number == 0) return {};
    const std::uint32_t begin = number == 1 ? 0 : asideEnds_[number - 2];
    return {asideText_.data() + begin, asideEnds_[number - 1] - begin};
}

void KeyList::storeApart(std::string_view key) {
    if (width_ == kVaried) {
        storeVaried(key);
        return;
    }
    if (size_ >= kMostSlots) throw std::length_error("more elements than this list can hold");
    if (width_ == 0) {
        if (key.empty()) {
            ++size_;   // before the first key, an empty slot takes no bytes
            return;
        }
        if (key.front() != 0 && key.size() <= kMostText / (size_ + 1)) {
            // The first key sets the width; the empty slots before it get theirs.
            width_ = key.size();
            bytes_.resize(size_ * width_);
            bytes_.append(key.data(), key.size());
            ++size_;
            return;
        }
    } else if (bytes_.size() + width_ <= kMostText) {
        if (key.empty()) {
            bytes_.resize(bytes_.size() + width_);
            ++size_;
            return;
        }
        // Aside while such keys are few: at most one in eight slots.
        if (width_ >= kAsideMark && asideEnds_.size() <= 1024 + size_ / 8 &&
            asideText_.size() + key.size() <= kMostText) {
            storeAside(key);
            return;
        }
    }
    vary();
    storeVaried(key);
}

// Memory that runs out on the way leaves every slot as it was.
void KeyList::storeAside(std::string_view key) {
    if (asideEnds_.size() == asideEnds_.capacity()) asideEnds_.reserve(2 * asideEnds_.size() + 64);
    asideText_.insert(asideText_.end(), key.begin(), key.end());
    asideEnds_.push_back(static_cast<std::uint32_t>(asideText_.size()));
    const std::size_t at = bytes_.size();
    bytes_.resize(at + width_);
    const auto number = static_cast<std::uint32_t>(asideEnds_.size());
    std::memcpy(bytes_.data() + at + 1, &number, sizeof number);
    ++size_;
}

void KeyList::storeVaried(std::string_view key) {
    if (bytes_.size() + key.size() > kMostText) tooMuchText();
    bytes_.append(key.data(), key.size());
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    ++size_;
}

// From slots of one width to packed text with end offsets. The new text is
// made beside the old and then copied over it: the list keeps the memory it
// has, and stays whole if memory runs out on the way.
void KeyList::vary() {
    std::vector<char> text;
    BigArray<std::uint32_t> ends(kMostSlots);
    ends.resize(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        const std::string_view key = at(i);
        if (text.size() + key.size() > kMostText) tooMuchText();
        text.insert(text.end(), key.begin(), key.end());
        ends[i] = static_cast<std::uint32_t>(text.size());
    }
    if (text.size() > bytes_.size()) bytes_.resize(text.size());
    if (!text.empty()) std::memcpy(bytes_.data(), text.data(), text.size());
    bytes_.resize(text.size());
    ends_ = std::move(ends);
    asideText_ = {};
    asideEnds_ = {};
    width_ = kVaried;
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
    return bytes_.memoryBytes() + ends_.memoryBytes() + asideText_.capacity() +
           asideEnds_.capacity() * sizeof(std::uint32_t);
}

bool KeyInList(std::string_view key, const KeyList& list, std::size_t first, std::size_t lastIndex) {
    const std::size_t end = first + lastIndex + 1;
    for (std::size_t i = first; i < end && i < list.size(); ++i)
        if (list.at(i) == key) return true;
    return false;
}

}  // namespace arvelin::compare
