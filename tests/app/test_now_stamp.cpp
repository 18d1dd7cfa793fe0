/*
 * Checks that stampAt turns a point in time into local date and time text with the German style
 * formats, including leading zeros and both sides of a year's end.
 */
#include "workflow/stamp.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // -1 lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    // The 999 ms catch rounding: 23:59:58.999 must still read 23:59:58.
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(999);
}

}  // namespace

TEST(NowStamp, FormatsDateAndTimeWithTheProcessFormats) {
    const auto f = arvelin::db::germanStyleFormats();
    struct Case { std::chrono::system_clock::time_point at; const char* expect; };
    for (const Case& c : {Case{localTime(2024, 12, 31, 23, 59, 58), "31.12.2024 23:59:58"},
                          Case{localTime(2025, 1, 1, 0, 0, 7), "01.01.2025 00:00:07"},
                          Case{localTime(2024, 3, 5, 7, 5, 9), "05.03.2024 07:05:09"}}) {
        const std::string stamp = arvelin::workflow::stampAt(c.at, f);
        EXPECT_EQ(stamp, c.expect);
        EXPECT_EQ(stamp.size(), 19u);
    }
}
