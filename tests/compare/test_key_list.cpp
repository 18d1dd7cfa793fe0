#include "compare/big_array.h"
#include "compare/key_index.h"
#include "compare/key_list.h"
#include "tests/support/address_space.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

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

TEST(KeyList, KeysCompareByteForByteAsStringViewsDo) {
    // Pairs differing at every position of lengths around the eight-byte
    // steps, in bytes above 127, in NUL, and in length alone.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"", ""}, {"", "a"}, {"a", "b"}, {"\x7f", "\x80"}, {"\xff", "\x01"}, {std::string("a\0b", 3), "a"},
        {"Müller", "Mueller"}, {"000012345678", "000012345679"}, {"K10", "K9"}};
    for (std::size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 24u}) {
        const std::string base(length, 'k');
        pairs.emplace_back(base, base);
        pairs.emplace_back(base, base + "k");
        pairs.emplace_back(base.substr(0, length - 1), base);
        for (std::size_t at = 0; at < length; ++at)
            for (char other : {'j', 'l', '\xe4'}) {
                std::string changed = base;
                changed[at] = other;
                pairs.emplace_back(base, changed);
            }
    }
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(sign(compareKeys(a, b)), sign(std::string_view(a).compare(b))) << a << " / " << b;
        EXPECT_EQ(sign(compareKeys(b, a)), sign(std::string_view(b).compare(a))) << b << " / " << a;
    }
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

// However keys of one length are held, keys of other lengths among them,
// empty slots and keys beginning with code 0 come back as they were put in.
TEST(KeyList, GivesEverySlotBackWhateverTheLengthsOfItsKeys) {
    const std::string nulStart("\0abcd", 5), nulInside("ab\0cd", 5);
    const auto keys = [](std::size_t n, std::size_t length, std::size_t from) {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < n; ++i) {
            std::string k = std::to_string(from + i);
            v.push_back(std::string(length - k.size(), '0') + k);
        }
        return v;
    };
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    for (const Case& c : std::vector<Case>{
             {"one length", {"", "", "abcde", "", "abcdf", "xyzzy", ""}},
             {"only empty", {"", "", ""}},
             {"shorter and longer now and then", {"", "abcde", "", "abc", "abcdf", "", "abcdefgh", "x", "abcdg"}},
             {"code 0 first and inside", {"abcde", "", nulStart, "abcdf", nulInside, ""}},
             {"code 0 in the first key", {"", nulStart, "abcde", ""}},
             {"short width", {"", "ab", "abc", "", "ab"}},
             {"other lengths in the majority", join({keys(100, 6, 0), keys(3000, 7, 0), {""}, keys(10, 6, 5)})},
             {"other lengths spread", join({keys(20000, 6, 0), keys(500, 9, 0), keys(20000, 6, 1), {"", "1"}})},
             // Every width a key is copied in its own way at.
             {"width 3", join({keys(3, 3, 7), {""}, keys(2, 3, 20)})},
             {"width 4", join({keys(3, 4, 7), {""}, keys(2, 4, 20)})},
             {"width 8", join({keys(3, 8, 7), {""}, keys(2, 8, 20)})},
             {"width 16", join({keys(3, 16, 7), {""}, keys(2, 16, 20)})},
             {"width 17", join({keys(3, 17, 7), {""}, keys(2, 17, 20)})}}) {
        KeyList list;
        std::int64_t nonEmpty = 0;
        for (const std::string& k : c.keys) {
            list.append(k);
            nonEmpty += !k.empty();
        }
        ASSERT_EQ(list.size(), c.keys.size()) << c.name;
        for (std::size_t i = 0; i < c.keys.size(); ++i) ASSERT_EQ(list.at(i), c.keys[i]) << c.name << ", slot " << i;
        EXPECT_EQ(CountKeys(list), nonEmpty) << c.name;
        // A list moved from is empty and takes keys again.
        KeyList taken(std::move(list));
        EXPECT_EQ(list.size(), 0u) << c.name;
        for (const char* k : {"", "q", "qq", ""}) list.append(k);
        EXPECT_EQ(list.size(), 4u) << c.name;
        EXPECT_EQ(list.at(1), "q") << c.name;
        EXPECT_EQ(list.at(2), "qq") << c.name;
        EXPECT_EQ(list.at(3), "") << c.name;
        ASSERT_EQ(taken.size(), c.keys.size()) << c.name;
        for (std::size_t i = 0; i < c.keys.size(); ++i) ASSERT_EQ(taken.at(i), c.keys[i]) << c.name << ", slot " << i;
    }
}

TEST(KeyList, KeysOfOneLengthTakeThatManyBytesEachWithAFewOthersAmongThem) {
    KeyList list;
    for (long long i = 0; i < 100000; ++i) {
        // Every thousandth row blank; the others with a blank to trim.
        std::string raw = std::to_string(100000000000 + i);
        raw.insert(raw.begin(), ' ');
        list.appendTrimmed(i % 1000 == 0 ? std::string(" \t ") : raw);
    }
    EXPECT_EQ(list.memoryBytes(), 100000u * 12);
    // Thirteen bytes, 'Ä' and eleven digits: one more slot and the key aside.
    list.appendTrimmed("\xC3\x84" "00012345678");
    EXPECT_GE(list.memoryBytes(), 100001u * 12 + 13);
    EXPECT_LT(list.memoryBytes(), 100001u * 12 + 1024);
    EXPECT_EQ(list.at(0), "");
    EXPECT_EQ(list.at(1), "100000000001");
    EXPECT_EQ(list.at(99999), "100000099999");
    EXPECT_EQ(list.at(100000), "\xC3\x84" "00012345678");
    EXPECT_EQ(CountKeys(list), 100000 - 100 + 1);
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

#if defined(__linux__)

// Under `ulimit -v` a reservation of the whole possible size (gigabytes per
// list) is refused; the arrays must still take what fits, keep it exactly
// and say std::bad_alloc only when the memory itself runs out.
TEST(BigArray, UnderAnAddressSpaceLimitKeepsEveryValueThroughItsMoves) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    const std::string found = arvelin::test::inChildProcess([] {
        if (!arvelin::test::limitAddressSpace(std::size_t{256} << 20)) return std::string("no limit");
        BigArray<std::uint32_t> array(std::size_t{1} << 30);   // 4 GiB at most
        std::vector<std::uint32_t> model;
        const auto differs = [&](const char* step) {
            if (array.size() != model.size()) return std::string(step) + ": size " + std::to_string(array.size());
            for (std::size_t i = 0; i < model.size(); ++i)
                if (array[i] != model[i]) return std::string(step) + ": element " + std::to_string(i);
            return std::string();
        };
        // 3 million values (12 MB) pass several moves to a larger place.
        for (std::uint32_t i = 0; i < 3000000; ++i) {
            array.push_back(i * 7u);
            model.push_back(i * 7u);
        }
        if (auto d = differs("pushed"); !d.empty()) return d;
        // Shrunk and grown again: the elements beyond the shrunk size come back zero.
        array.resize(1000);
        model.resize(1000);
        array.resize(1500000);
        model.resize(1500000);
        if (auto d = differs("resized"); !d.empty()) return d;
        // Its own values appended to itself, across a move.
        for (int round = 0; round < 2; ++round) {
            const std::size_t n = array.size();
            array.append(array.data() + 500, n - 500);
            model.insert(model.end(), model.begin() + 500, model.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return differs("appended to itself");
    });
    EXPECT_EQ(found, "");
}

TEST(KeyList, UnderAnAddressSpaceLimitHoldsWhatFitsThenRunsOutWithBadAllocAndGivesItBack) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    const auto key = [](std::size_t i) {
        std::string k = std::to_string(i * 13);
        k.append(i % 40, 'x');
        return k;
    };
    const std::string found = arvelin::test::inChildProcess([&] {
        if (!arvelin::test::limitAddressSpace(std::size_t{96} << 20)) return std::string("no limit");
        KeyList list;
        bool ranOut = false;
        try {
            for (std::size_t i = 0; i < 100000000; ++i) list.append(key(i));
        } catch (const std::bad_alloc&) {
            ranOut = true;
        }
        if (!ranOut) return std::string("never ran out");
        std::string text = "over a million keys";
        if (list.size() <= 1000000) text = "only " + std::to_string(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list.at(i) != key(i)) return text + ", slot " + std::to_string(i) + " differs";
        list.clear();
        // What the list held is the process's to use again.
        void* volatile again = std::malloc(std::size_t{64} << 20);
        text += again ? ", memory back" : ", memory not back";
        std::free(again);
        return text;
    });
    EXPECT_EQ(found, "over a million keys, memory back");
}

#endif
