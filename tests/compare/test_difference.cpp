#include "compare/difference_run.h"
#include "compare/key_index.h"
#include "compare/key_list.h"

#include <gtest/gtest.h>

#include <random>

using namespace arvelin::compare;

namespace {

// The plain scan the index replaces: every non-empty key of the first list
// that no slot of the second list equals, in list order.
std::vector<std::string> scanDifferences(const KeyList& first, const KeyList& second) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::string_view k = first.at(i);
        if (!k.empty() && !KeyInList(k, second, 0, second.size() - 1)) out.emplace_back(k);
    }
    return out;
}

std::vector<std::string> indexedDifferences(const KeyList& first, const KeyList& second) {
    KeyIndex index;
    index.build(second);
    KeyList diffs;
    RunProgress progress;
    findDifferences(first, index, diffs, progress);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < diffs.size(); ++i) out.emplace_back(diffs.at(i));
    EXPECT_EQ(progress.compared.load(), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(progress.differences.load(), static_cast<std::int64_t>(out.size()));
    return out;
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
        ASSERT_EQ(indexedDifferences(first, second), scanDifferences(first, second)) << "round " << round;
    }
}

TEST(Difference, KeepsOrderAndRepeatsAndSkipsEmptyKeys) {
    KeyList first, second;
    for (const char* k : {"X", "", "A", "x", "X", "C"}) first.append(k);
    for (const char* k : {"A", "", "B"}) second.append(k);
    EXPECT_EQ(indexedDifferences(first, second), (std::vector<std::string>{"X", "x", "X", "C"}));
}

TEST(Difference, EmptySecondListFindsEveryKey) {
    KeyList first, second;
    for (const char* k : {"A", "B"}) first.append(k);
    EXPECT_EQ(indexedDifferences(first, second), (std::vector<std::string>{"A", "B"}));
}
