// The progress a window shows beside its grid while work runs.
#include "workflow/progress.h"

#include <gtest/gtest.h>

#include <string>

using arvelin::workflow::Progress;
using arvelin::workflow::Step;

namespace {

// One set of counters with the exact text expected for it. The rows below fill the fields by
// position, so a field added in the middle shifts them all.
struct Case {
    Step step;
    std::int64_t first, second, target, compared, missing;
    const char* expected;
};

TEST(ProgressText, NamesTheStepAndGroupsThousandsWithDots) {
    // The values sit on both sides of the grouping limit: 999 stays whole, 1000 becomes 1.000.
    const Case cases[] = {
        {Step::ReadingKeys, 0, 0, 0, 0, 0, "Reading...\n1: 0\n2: 0"},
        {Step::ReadingKeys, 999, 1000, 0, 0, 0, "Reading...\n1: 999\n2: 1.000"},
        {Step::Comparing, 10000000, 15000000, 0, 1234567, 89,
         "Comparing...\n1: 10.000.000\n2: 15.000.000\nCompared:\n1.234.567\nMissing:\n89"},
        // While "Target" runs, the first line counts the target rows read.
        {Step::StoringKeys, 10, 20, 0, 0, 0, "Storing...\n1: 0\n2: 20"},
        {Step::ReadingTarget, 10, 20, 123456, 0, 0, "Reading...\n1: 123.456\n2: 20"},
    };
    for (const Case& c : cases) {
        Progress progress;
        // The counters are filled in after the reset, so nothing it does to them can reach the
        // text being checked.
        progress.reset(c.step);
        progress.firstKeysRead = c.first;
        progress.secondKeysRead = c.second;
        progress.targetRowsRead = c.target;
        progress.comparing.compared = c.compared;
        progress.comparing.differences = c.missing;
        EXPECT_EQ(arvelin::workflow::progressText(progress), c.expected) << c.expected;
    }
}

}  // namespace
