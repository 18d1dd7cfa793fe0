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
