#include "compare/key_index.h"
#include "compare/key_list.h"

#include <gtest/gtest.h>

#include <random>

using namespace arvelin::compare;

TEST(KeyList, TrimRemovesCodesUpTo32AtBothEndsOnly) {
    struct Case { std::string in, out; };
    for (const Case& c : std::vector<Case>{{"A", "A"},
                                           {" B ", "B"},
                                           {"\t\r\n\x01 C D \x1f", "C D"},
                                           {"   ", ""},
                                           {"", ""},
                                           {"\x7f" "E", "\x7f" "E"},
                                           {"Ä ", "Ä"}})
        EXPECT_EQ(trimKey(c.in), c.out) << c.in;
}

TEST(KeyList, HoldsSlotsInOrderAndCountsNonEmpty) {
    KeyList list;
    for (const char* k : {"A", "B", "", "000012345678", "Müller"}) list.append(k);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.at(0), "A");
    EXPECT_EQ(list.at(2), "");
    EXPECT_EQ(list.at(4), "Müller");
    EXPECT_EQ(CountKeys(list), 4);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(CountKeys(list), 0);
}

TEST(KeyList, LookupIsExact) {
    KeyList list;
    for (const char* k : {"AB", "A B", "x"}) list.append(k);
    KeyIndex index;
    index.build(list);
    struct Case { const char* key; bool found; };
    for (const Case& c : {Case{"AB", true}, Case{"ab", false}, Case{"A B", true}, Case{"A  B", false},
                          Case{"AB ", false}, Case{"x", true}, Case{"", false}}) {
        EXPECT_EQ(index.contains(c.key), c.found) << c.key;
        if (*c.key) {
            EXPECT_EQ(KeyInList(c.key, list, 0, list.size() - 1), c.found) << c.key;
        }
    }
}

TEST(KeyList, IndexBuiltOnTwoThreadsFindsExactlyTheListedKeys) {
    // Large enough for the two-thread build; every key listed twice, so both
    // threads race to index the same keys.
    KeyList list;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 150000; ++i) list.append(std::to_string(i * 7));
    KeyIndex index;
    index.build(list, 2);
    for (int i = 0; i < 150000 * 7; i += 1) {
        const bool listed = i % 7 == 0;
        ASSERT_EQ(index.contains(std::to_string(i)), listed) << i;
    }
}

// The index places a key by the high half of a 128-bit product; every way of
// computing it gives the same number, carries between the halves included.
TEST(KeyIndex, MultiplyHighGivesTheHighHalfOfTheProduct) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    struct Case {
        std::uint64_t a, b, high;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{kAll, kAll, 0xFFFFFFFFFFFFFFFEu}, Case{std::uint64_t{1} << 63, 2, 1},
                          Case{kAll, 10, 9}, Case{0xFFFFFFFFu, 0xFFFFFFFFu, 0},
                          Case{0x100000000u, 0x100000000u, 1}, Case{std::uint64_t{1} << 63, 12345, 6172},
                          Case{0x0123456789ABCDEFu, 0xFEDCBA9876543210u, 0x0121FA00AD77D742u}}) {
        EXPECT_EQ(arvelin::compare::multiplyHigh(c.a, c.b), c.high) << c.a << " * " << c.b;
        EXPECT_EQ(arvelin::compare::multiplyHighPlain(c.a, c.b), c.high) << c.a << " * " << c.b;
    }
}
