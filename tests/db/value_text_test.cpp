/*
 * Checks how database values become display text: ODBC date, time and timestamp structures,
 * doubles, 64-bit integers and decimals given as digit strings. Small builders fill the ODBC
 * structures, and tables of cases pair each input with the exact text expected under a set of
 * TextFormats. The formats are normally handed in by the test, while FollowsTheProcessFormats
 * leaves them out and so works on state shared by the whole process, which it has to put back. The
 * last test goes the other way and parses the text of doubles back into numbers.
 */
#include "db/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace arvelin::db;

namespace {

// Takes plain ints so that the tables need no casts. Nothing is range-checked: a number beyond 16
// bits would be cut silently by the casts.
SQL_DATE_STRUCT date(int y, int m, int d) {
    SQL_DATE_STRUCT v{};
    v.year = static_cast<SQLSMALLINT>(y);
    v.month = static_cast<SQLUSMALLINT>(m);
    v.day = static_cast<SQLUSMALLINT>(d);
    return v;
}

// The minute is n, as in the "nn" of the patterns, because m is taken by the month.
SQL_TIME_STRUCT timeOfDay(int h, int n, int s) {
    SQL_TIME_STRUCT v{};
    v.hour = static_cast<SQLUSMALLINT>(h);
    v.minute = static_cast<SQLUSMALLINT>(n);
    v.second = static_cast<SQLUSMALLINT>(s);
    return v;
}

// ODBC counts the fraction in billionths of a second, so 500000000 is half a second.
SQL_TIMESTAMP_STRUCT stamp(int y, int m, int d, int h, int n, int s, unsigned fraction = 0) {
    SQL_TIMESTAMP_STRUCT v{};
    v.year = static_cast<SQLSMALLINT>(y);
    v.month = static_cast<SQLUSMALLINT>(m);
    v.day = static_cast<SQLUSMALLINT>(d);
    v.hour = static_cast<SQLUSMALLINT>(h);
    v.minute = static_cast<SQLUSMALLINT>(n);
    v.second = static_cast<SQLUSMALLINT>(s);
    v.fraction = fraction;
    return v;
}

}  // namespace

TEST(ValueText, GermanStyleTexts) {
    const TextFormats de = germanStyleFormats();
    // The conversion is held as a callable so that one table can mix functions with different
    // argument types. The lambdas refer to `de`, which therefore has to outlive the table.
    struct Case {
        const char* what;
        std::function<std::string()> convert;
        std::string expected;
    };
    // A timestamp loses its time part when hour, minute and second are all zero; the fraction has
    // no say, so half a second past midnight still gives the bare date, while 00:00:01 keeps the
    // time. Doubles use the fewest digits that read back the same: 0.1 + 0.2 needs 17 of them.
    // 1e20 and 1e-7 are written out in full, 1.5e300 and -2.5e-9 with an exponent.
    const std::vector<Case> cases = {
        {"date", [&] { return dateText(date(2024, 3, 5), de); }, "05.03.2024"},
        {"date with time of day", [&] { return timestampText(stamp(2024, 3, 5, 14, 30, 0), de); }, "05.03.2024 14:30:00"},
        {"date at midnight", [&] { return timestampText(stamp(2024, 3, 5, 0, 0, 0), de); }, "05.03.2024"},
        {"one second past midnight", [&] { return timestampText(stamp(2024, 3, 5, 0, 0, 1), de); }, "05.03.2024 00:00:01"},
        {"midnight with a fraction", [&] { return timestampText(stamp(2024, 3, 5, 0, 0, 0, 500000000), de); }, "05.03.2024"},
        {"time", [&] { return timeText(timeOfDay(14, 30, 15), de); }, "14:30:15"},
        {"time at midnight", [&] { return timeText(timeOfDay(0, 0, 0), de); }, "00:00:00"},
        {"fraction", [&] { return doubleText(1234.5, de); }, "1234,5"},
        {"negative fraction", [&] { return doubleText(-0.25, de); }, "-0,25"},
        {"whole double", [&] { return doubleText(3.0, de); }, "3"},
        {"negative zero", [&] { return doubleText(-0.0, de); }, "0"},
        {"no thousands separator", [&] { return doubleText(1234567.125, de); }, "1234567,125"},
        {"shortest round trip", [&] { return doubleText(0.1 + 0.2, de); }, "0,30000000000000004"},
        {"large but ordinary", [&] { return doubleText(1e20, de); }, "100000000000000000000"},
        {"small but ordinary", [&] { return doubleText(1e-7, de); }, "0,0000001"},
        {"huge", [&] { return doubleText(1.5e300, de); }, "1,5e+300"},
        {"tiny", [&] { return doubleText(-2.5e-9, de); }, "-2,5e-09"},
        {"big integer", [&] { return integerText(std::numeric_limits<std::int64_t>::max()); }, "9223372036854775807"},
        {"smallest integer", [&] { return integerText(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.convert(), c.expected) << c.what;
}

// Exact decimals in their shortest text, from the digits as the driver
// spells them; never through a double.
TEST(ValueText, ExactDecimalsInTheirShortestText) {
    const TextFormats de = germanStyleFormats();
    // Zeros that carry no value go at both ends, and a zero loses its sign. An exponent is worked
    // in by moving the point: 12.5e-1 becomes 1,25 and 9.5e20 is written out, but 1e21 keeps an
    // exponent. Digits that arrive without an exponent stay written out even at 30 places.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2907.70", "2907,7"},   // NUMERIC(12,2): as a REAL 2907.7 shows
        {"3.0", "3"},
        {"3637.95", "3637,95"},
        {"-12.50", "-12,5"},
        {"100", "100"},
        {"100.00", "100"},
        {"-0.00", "0"},
        {"0", "0"},
        {"007.10", "7,1"},
        {"0.001", "0,001"},
        {"+.5", "0,5"},
        {"-5.", "-5"},
        // NUMERIC(30,10): more digits than any double holds, all kept
        {"12345678901234567890.0123456789", "12345678901234567890,0123456789"},
        {"99999999999999999999.9999999999", "99999999999999999999,9999999999"},
        {"0.0000000001", "0,0000000001"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        // exponents, as the SQLite driver writes a stored REAL
        {"1.0e+300", "1e+300"},
        {"1.23456789012346e+19", "12345678901234600000"},
        {"1.0e-09", "1e-09"},
        {"-2.5E-7", "-0,00000025"},
        {"1e21", "1e+21"},
        {"9.5e20", "950000000000000000000"},
        {"12.5e-1", "1,25"},
        // not a number: as stored
        {"abc", "abc"},
        {"NaN", "NaN"},
        {"", ""},
        {".", "."},
        {"-", "-"},
        {"1e", "1e"},
        {"1.2.3", "1.2.3"},
        {" 12", " 12"},
        {"1,5", "1,5"},
    };
    for (const auto& [digits, expected] : cases) EXPECT_EQ(exactDecimalText(digits, de), expected) << digits;
    EXPECT_EQ(exactDecimalText("2907.70", TextFormats{}), "2907.7");
}

TEST(ValueText, FollowsTheProcessFormats) {
    // A copy, not a reference, or the assignments below would overwrite it too.
    const TextFormats saved = processFormats();
    processFormats() = germanStyleFormats();
    EXPECT_EQ(dateText(date(2024, 12, 31)), "31.12.2024");
    EXPECT_EQ(doubleText(2.75), "2,75");
    processFormats() = TextFormats{};   // "yyyy-mm-dd", decimal point
    EXPECT_EQ(dateText(date(2024, 12, 31)), "2024-12-31");
    EXPECT_EQ(doubleText(2.75), "2.75");
    EXPECT_EQ(exactDecimalText("2.75"), "2.75");
    // Reached even after a failed EXPECT, which does not leave the test. Without it, later tests
    // in this process would run with the formats set above.
    processFormats() = saved;
}

// Dates and times follow the patterns of the formats in force, "/" standing
// for the date separator and ":" for the time separator.
TEST(ValueText, DateAndTimePatterns) {
    // Year 5 shows the padding to 0005 and 05. No value is exactly midnight, since a timestamp
    // would then drop its time and the joined text expected below would not match.
    const std::vector<SQL_TIMESTAMP_STRUCT> values = {stamp(2024, 3, 5, 14, 30, 9), stamp(1999, 12, 31, 23, 59, 59),
                                                      stamp(5, 1, 1, 1, 2, 3), stamp(2024, 2, 29, 0, 0, 7)};
    struct Case {
        std::string date, time;
        char dateSep, timeSep;
        // Matched to `values` by index, so each row needs as many pairs as there are values.
        std::vector<std::pair<std::string, std::string>> texts;   // date and time of each value
    };
    const std::vector<Case> cases = {
        {"dd.mm.yyyy", "hh:nn:ss", '.', ':',
         {{"05.03.2024", "14:30:09"}, {"31.12.1999", "23:59:59"}, {"01.01.0005", "01:02:03"}, {"29.02.2024", "00:00:07"}}},
        {"yyyy-mm-dd", "hh:nn:ss", '/', ':',
         {{"2024-03-05", "14:30:09"}, {"1999-12-31", "23:59:59"}, {"0005-01-01", "01:02:03"}, {"2024-02-29", "00:00:07"}}},
        {"dd/mm/yy", "hh:nn:ss", '-', '.',
         {{"05-03-24", "14.30.09"}, {"31-12-99", "23.59.59"}, {"01-01-05", "01.02.03"}, {"29-02-24", "00.00.07"}}},
        {"mm/dd/yyyy", "hh:nn", '/', ':',
         {{"03/05/2024", "14:30"}, {"12/31/1999", "23:59"}, {"01/01/0005", "01:02"}, {"02/29/2024", "00:00"}}},
    };
    for (const Case& c : cases) {
        TextFormats f;
        f.shortDateFormat = c.date;
        f.longTimeFormat = c.time;
        f.dateSeparator = c.dateSep;
        f.timeSeparator = c.timeSep;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const SQL_TIMESTAMP_STRUCT& v = values[i];
            const auto& [expectedDate, expectedTime] = c.texts[i];
            EXPECT_EQ(dateText(date(v.year, v.month, v.day), f), expectedDate) << c.date;
            EXPECT_EQ(timeText(timeOfDay(v.hour, v.minute, v.second), f), expectedTime) << c.time;
            // Under "hh:nn" the last value still ends in " 00:00": its 7 seconds are not shown,
            // yet they keep the time part.
            EXPECT_EQ(timestampText(v, f), expectedDate + " " + expectedTime) << c.date << " " << c.time;
        }
    }
}

// Each token stands for its field; a letter that starts no token, or a
// token cut short, stands for itself.
TEST(ValueText, DatePatternTokens) {
    TextFormats f;
    f.dateSeparator = '-';
    f.timeSeparator = '.';
    const SQL_TIMESTAMP_STRUCT v = stamp(2024, 3, 5, 7, 8, 9);
    struct Case { const char* pattern; const char* text; };
    // Tokens are taken from the left, the longest first: "yyyyy" is "yyyy" plus a leftover y,
    // giving 2024y, and "yyy" is "yy" plus y, giving 24y.
    for (const Case& c : {Case{"dd.mm.yyyy hh:nn:ss", "05-03-2024 07.08.09"},
                          Case{"yy/m/d", "24-m-d"},
                          Case{"yyy", "24y"},
                          Case{"yyyyy", "2024y"},
                          Case{"ddd mmm", "05d 03m"},
                          Case{"h n s y", "h n s y"},
                          Case{"[hhnnss]", "[070809]"},
                          Case{"", ""}}) {
        // The function appends, so each pattern starts with a new string.
        std::string text;
        appendDateTime(text, c.pattern, DateTimeFields{v.year, v.month, v.day, v.hour, v.minute, v.second}, f);
        EXPECT_EQ(text, c.text) << c.pattern;
    }
}

// The text is exact: read back, every double is the same double again.
TEST(ValueText, DoublesReadBackUnchanged) {
    const TextFormats de = germanStyleFormats();
    // Includes the smallest and largest positive finite doubles and a value just below 1e21.
    // 9007199254740993 is 2^53 + 1, which no double holds; the literal is already rounded, and the
    // rounded value is what must come back.
    const std::vector<double> values = {1.0 / 3,  2.0 / 3 * 1e10, 123456789.123456789, 9007199254740993.0,
                                        -1e-300, 4.9e-324,       1.7976931348623157e308, 0.1,
                                        5e-8,    9.999999999999999e20, 1e21, -7.25e-7};
    for (double v : values) {
        std::string text = doubleText(v, de);
        // Has to come before the commas are replaced, as afterwards a stray point could not be
        // told from a decimal one.
        EXPECT_EQ(text.find('.'), std::string::npos) << text;
        for (char& c : text)
            if (c == ',') c = '.';
        // Compares exactly, without tolerance, so an error in the last bit fails.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}
