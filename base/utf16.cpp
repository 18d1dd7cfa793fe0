#include "base/utf16.h"

namespace arvelin::base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void putUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void appendUtf8(std::string& out, const char16_t* text, std::size_t units, char16_t& carry) {
    std::size_t i = 0;
    // The ASCII run first: keys are mostly digits.
    for (;;) {
        if (carry != 0) {
            if (i == units) return;
            const char16_t u = text[i];
            if (isLow(u)) {
                putUtf8(out, 0x10000 + ((static_cast<char32_t>(carry) - 0xD800) << 10) + (u - 0xDC00));
                ++i;
            } else {
                putUtf8(out, kReplacement);
            }
            carry = 0;
        }
        for (; i < units && text[i] < 0x80; ++i) out.push_back(static_cast<char>(text[i]));
        if (i == units) return;
        const char16_t u = text[i++];
        if (isHigh(u))
            carry = u;
        else if (isLow(u))
            putUtf8(out, kReplacement);
        else
            putUtf8(out, u);
    }
}

void finishUtf8(std::string& out, char16_t& carry) {
    if (carry != 0) putUtf8(out, kReplacement);
    carry = 0;
}

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    char16_t carry = 0;
    appendUtf8(out, text.data(), text.size(), carry);
    finishUtf8(out, carry);
    return out;
}

namespace {

// Reads UTF-8 text, appending it to `out` as UTF-16 when given; false when
// any part of it was not UTF-8 (and became U+FFFD).
bool readUtf8(std::string_view text, std::u16string* out) {
    bool valid = true;
    const auto put = [out](char16_t u) {
        if (out) out->push_back(u);
    };
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            put(b);
            ++i;
            continue;
        }
        // Sequence length and the range its second byte must lie in, which
        // rules out overlong forms, surrogates and values beyond U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t c = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            valid = false;
            put(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        // The maximal valid part of the sequence: an invalid one is replaced
        // by one U+FFFD, and the byte that broke it starts anew.
        std::size_t taken = 1;
        for (; taken < length && i + taken < text.size(); ++taken) {
            const unsigned char next = byte(i + taken);
            const unsigned char from = taken == 1 ? low : 0x80, to = taken == 1 ? high : 0xBF;
            if (next < from || next > to) break;
            c = (c << 6) | (next & 0x3F);
        }
        i += taken;
        if (taken < length) {
            valid = false;
            put(static_cast<char16_t>(kReplacement));
        } else if (c >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
    return valid;
}

}  // namespace

void appendUtf16(std::u16string& out, std::string_view text) { readUtf8(text, &out); }

bool isUtf8(std::string_view text) { return readUtf8(text, nullptr); }

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    appendUtf16(out, text);
    return out;
}

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is a UTF-16 unit");

// Copied unit by unit rather than read through a pointer of the other type:
// wchar_t and char16_t are distinct types, and the texts are short (names,
// arguments, messages).
std::string utf8FromWide(std::wstring_view text) { return utf8FromUtf16(std::u16string(text.begin(), text.end())); }

std::wstring wideFromUtf8(std::string_view text) {
    const std::u16string units = utf16FromUtf8(text);
    return std::wstring(units.begin(), units.end());
}
#endif

}  // namespace arvelin::base
