/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, first on small tables of
 * expected results, then by a round trip over the code points. Malformed input must not fail: the
 * broken part becomes U+FFFD and the text around it is kept. Text that arrives in pieces goes
 * through appendUtf8 piece by piece and then finishUtf8 once, all sharing one output string and
 * one carried unit.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using arvelin::base::appendUtf8;
using arvelin::base::finishUtf8;
using arvelin::base::isUtf8;
using arvelin::base::utf16FromUtf8;
using arvelin::base::utf8FromUtf16;
#ifdef _WIN32
using arvelin::base::utf8FromWide;
using arvelin::base::wideFromUtf8;
#endif

namespace {

// U+FFFD in UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

// A high half pairs only with the low half directly after it. In D83D D83D DE00 the first unit
// therefore becomes U+FFFD and the second still forms the emoji.
TEST(Utf16, TextFromTheDriverBecomesUtf8AndAnUnpairedHalfBecomesTheReplacementCharacter) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;   // the bytes written out by hand
    };
    const std::vector<Case> cases = {
        {"ASCII", u"K-100 a", "K-100 a"},
        {"umlauts and sharp s", u"\u00e4\u00f6\u00fc\u00df", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
        {"euro sign and a CJK character", u"\u20ac\u4e2d", "\xE2\x82\xAC\xE4\xB8\xAD"},
        {"emoji as a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"highest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"high half alone at the end", std::u16string(u"a") + char16_t(0xD83D), "a" + kBad},
        {"low half alone", std::u16string{char16_t(0xDE00), u'b'}, kBad + "b"},
        {"high half before a letter", std::u16string{char16_t(0xD83D), u'b'}, kBad + "b"},
        {"halves in the wrong order", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, kBad + kBad},
        {"two high halves, then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         kBad + "\xF0\x9F\x98\x80"},
        {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
    }
}

TEST(Utf16, APairSplitBetweenPiecesIsJoined) {
    // Five units, with the surrogate pair at indexes 1 and 2, so cut 2 separates its halves. Cuts
    // 0 and 5 make one piece empty.
    const std::u16string text = u"x\U0001F600y\u20ac";
    // Every place the text can be cut in two.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string out;
        // Must live across both calls: it takes the high half from the end of one piece to the
        // start of the next.
        char16_t carry = 0;
        appendUtf8(out, text.data(), cut, carry);
        appendUtf8(out, text.data() + cut, text.size() - cut, carry);
        // The text is complete here, so this call must add nothing at any cut.
        finishUtf8(out, carry);
        EXPECT_EQ(out, "x\xF0\x9F\x98\x80y\xE2\x82\xAC");
    }
}

TEST(Utf16, Utf8BecomesUtf16AndABrokenSequenceBecomesOneReplacementCharacterPerMaximalPart) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        // Kept apart from the expected text, because a genuine U+FFFD in the input is valid yet
        // gives the same unit as a broken sequence.
        bool valid;
    };
    const char16_t bad = 0xFFFD;
    const std::vector<Case> cases = {
        {"umlauts, euro, CJK, emoji", "\xC3\xA4\xC3\x9F\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80",
         u"\u00e4\u00df\u20ac\u4e2d\U0001F600", true},
        {"the replacement character itself", "a\xEF\xBF\xBD", {u'a', bad}, true},
        {"a byte that starts nothing", "a\xFF" "b", {u'a', bad, u'b'}, false},
        {"a sequence cut at the end", "a\xE2\x82", {u'a', bad}, false},
        {"a sequence cut by a letter", "\xE2\x82" "b", {bad, u'b'}, false},
        {"an overlong form", "\xC0\xAF", {bad, bad}, false},
        {"an encoded surrogate", "\xED\xA0\x80", {bad, bad, bad}, false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {bad, bad, bad, bad}, false},
        {"a lone continuation byte", "\x80", {bad}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(isUtf8(c.utf8), c.valid);
    }
}

TEST(Utf16, EveryCodePointSurvivesTheWayThereAndBack) {
    std::u16string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters of their own; a lone half would come back as U+FFFD and
        // break the comparison.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            all.push_back(static_cast<char16_t>(c));
        } else {
            // For U+1F600 the offset is 0xF600: its upper bits 0x3D give D83D, its low ten bits
            // 0x200 give DE00.
            all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    const std::string utf8 = utf8FromUtf16(all);
    // 0x7F one-byte, 0x780 two-byte, 0xF800 - 0x800 three-byte, 0x100000 four-byte sequences.
    EXPECT_EQ(utf8.size(), 0x7Fu + 2 * 0x780u + 3 * (0xF800u - 0x800u) + 4 * 0x100000u);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of over two million
    // units.
    EXPECT_TRUE(utf16FromUtf8(utf8) == all);
}

#ifdef _WIN32
TEST(Utf16, WindowsWideStringsAreUtf16) {
    // K, a-umlaut, euro sign, emoji as a surrogate pair: the units written out by hand.
    const std::wstring wide = {L'K', wchar_t(0x00E4), wchar_t(0x20AC), wchar_t(0xD83D), wchar_t(0xDE00)};
    const std::string utf8 = "K\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8FromWide(wide), utf8);
    EXPECT_TRUE(wideFromUtf8(utf8) == wide);
    EXPECT_EQ(utf8FromWide(std::wstring{wchar_t(0xD83D), L'b'}), kBad + "b");
    EXPECT_TRUE(wideFromUtf8("a\xFF") == (std::wstring{L'a', wchar_t(0xFFFD)}));
}
#endif

}  // namespace
