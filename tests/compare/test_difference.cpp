#include "compare/difference_run.h"
#include "compare/key_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <random>

using namespace arvelin::compare;

namespace {

// What the comparison must find, worked out with a standard set: every
// non-empty key of the first list that no slot of the second list equals,
// in list order.
std::vector<std::string> scanDifferences(const KeyList& first, const KeyList& second) {
    std::set<std::string, std::less<>> present;
    for (std::size_t i = 0; i < second.size(); ++i) present.emplace(second.at(i));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::string_view k = first.at(i);
        if (!k.empty() && present.find(k) == present.end()) out.emplace_back(k);
    }
    return out;
}

// What findDifferences() lists, and which way it compared.
std::vector<std::string> foundDifferences(const KeyList& first, const KeyList& second,
                                          CompareMethod* method = nullptr) {
    KeyList diffs;
    CompareProgress progress;
    const CompareMethod used = findDifferences(first, second, diffs, progress);
    if (method) *method = used;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < diffs.size(); ++i) out.emplace_back(diffs.at(i));
    EXPECT_EQ(progress.compared.load(), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(progress.differences.load(), static_cast<std::int64_t>(out.size()));
    return out;
}

// A list as a query delivers it: every value trimmed on the way in.
void fill(KeyList& list, const std::vector<std::string>& raw) {
    for (const auto& v : raw) list.appendTrimmed(v);
}

}  // namespace

TEST(Difference, IndexedResultEqualsPlainScanOnRandomLists) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Small alphabet and lengths: many duplicates, case variants and near-misses.
        auto randomKey = [&] {
            static const char alphabet[] = "aAbB0 1";
            std::string k(1 + rng() % 4, ' ');
            for (char& c : k) c = alphabet[rng() % 7];
            return std::string(trimKey(k));
        };
        KeyList first, second;
        const int n1 = 1 + rng() % 400, n2 = 1 + rng() % 400;
        for (int i = 0; i < n1; ++i) first.append(randomKey());
        for (int i = 0; i < n2; ++i) second.append(randomKey());
        ASSERT_EQ(foundDifferences(first, second), scanDifferences(first, second)) << "round " << round;
    }
}

TEST(Difference, KeepsOrderAndRepeatsAndSkipsEmptyKeys) {
    KeyList first, second;
    for (const char* k : {"X", "", "A", "x", "X", "C"}) first.append(k);
    for (const char* k : {"A", "", "B"}) second.append(k);
    EXPECT_EQ(foundDifferences(first, second), (std::vector<std::string>{"X", "x", "X", "C"}));
}

TEST(Difference, EmptySecondListFindsEveryKey) {
    KeyList first, second;
    for (const char* k : {"A", "B"}) first.append(k);
    EXPECT_EQ(foundDifferences(first, second), (std::vector<std::string>{"A", "B"}));
}

TEST(Difference, MergesSortedListsAndFallsBackToTheIndexOtherwise) {
    using M = CompareMethod;
    struct Case {
        const char* name;
        std::vector<std::string> first, second;   // as delivered, before trimming
        M method;
    };
    const std::vector<Case> cases = {
        {"sorted", {"a", "b", "c", "d"}, {"b", "d", "e"}, M::Merge},
        {"sorted with duplicates on both sides", {"a", "a", "b", "b", "c", "c"}, {"a", "c", "c"}, M::Merge},
        {"sorted, empty and blank keys anywhere", {"", "a", " ", "b", "", "z"}, {"", "\t", "b", ""}, M::Merge},
        {"sorted as stored, trimming moves keys", {" c", "\tz ", "a", "b", "d", "e\n"}, {"\td", " a ", "b", "c", "z"},
         M::Merge},
        {"moved keys equal to neighbours", {" b", "a", "b", "b ", "c"}, {"\tc", "b", "c "}, M::Merge},
        {"bytes above 127 sort last", {"a", "z", "\xc3\x84x"}, {"z", "\xc3\x84x"}, M::Merge},
        {"first nearly sorted", {"a", "c", "b", "d"}, {"b", "c"}, M::Index},
        {"second nearly sorted", {"a", "b", "c"}, {"c", "b"}, M::Index},
        {"unsorted with duplicates", {"d", "a", "d", "c", "a"}, {"c", "x", "a"}, M::Index},
        {"case sorts by byte", {"B", "a"}, {"a", "b"}, M::Merge},
        {"empty second list", {"a", "b"}, {}, M::Merge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyList first, second;
        fill(first, c.first);
        fill(second, c.second);
        CompareMethod method{};
        EXPECT_EQ(foundDifferences(first, second, &method), scanDifferences(first, second));
        EXPECT_EQ(method, c.method);
    }
}

TEST(Difference, MergeEqualsPlainScanOnLongSortedLists) {
    // Sorted lists of a few thousand keys, some stored with blanks or control
    // characters around them (delivered where the stored text sorts), some
    // repeated; then the same with one key out of place.
    std::mt19937_64 rng(11);
    int round = 0;
    // Six bytes, twelve as contract accounts have, sixteen or seventeen:
    // compared in steps of eight bytes, or as their first and last eight.
    auto key = [&](int i) {
        char buf[24];
        switch (round % 4) {
        case 0: std::snprintf(buf, sizeof buf, "%06d", i); break;
        case 1: std::snprintf(buf, sizeof buf, "VK%010d", i); break;
        case 2: std::snprintf(buf, sizeof buf, "%08d%08d", i % 17, i); break;
        default: std::snprintf(buf, sizeof buf, "%08d%c%08d", i % 13, 'a' + i % 26, i); break;
        }
        return std::string(buf);
    };
    auto makeList = [&](int n, int step) {
        std::vector<std::string> raw;
        for (int i = 0; i < n; i += 1 + static_cast<int>(rng() % step)) {
            raw.push_back(key(i));
            if (rng() % 50 == 0) raw.push_back(key(i));   // duplicate
            if (rng() % 40 == 0) raw.back() = std::string(rng() % 2 ? " " : "\t") + raw.back() + "\r";
            // Now and then a key one byte longer or shorter, held apart from
            // the keys of the list's one length.
            if (rng() % 30 == 0) raw.push_back(rng() % 2 ? key(i) + "5" : key(i).substr(1));
        }
        // Stored sorted by their bytes, as a sorted view delivers them.
        std::sort(raw.begin(), raw.end());
        // A run of NULL keys somewhere, which hold no place in the order.
        const auto at = static_cast<std::ptrdiff_t>(rng() % (raw.size() + 1));
        raw.insert(raw.begin() + at, rng() % 300, std::string());
        return raw;
    };
    for (; round < 12; ++round) {
        const auto a = makeList(6000, 3), b = makeList(6000, 2);
        for (bool disorder : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + (disorder ? ", one key out of place" : ""));
            auto a2 = a;
            if (disorder) std::swap(a2[a2.size() / 2], a2[a2.size() / 2 + 7]);
            KeyList first, second;
            fill(first, a2);
            fill(second, b);
            CompareMethod method{};
            ASSERT_EQ(foundDifferences(first, second, &method), scanDifferences(first, second));
            EXPECT_EQ(method, disorder ? CompareMethod::Index : CompareMethod::Merge);
        }
    }
}
