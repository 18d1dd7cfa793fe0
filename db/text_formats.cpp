/*
 * Turns dates and times into text by filling in a small pattern language, and holds the
 * process-wide formats that go with it. The std::tm functions copy the time into DateTimeFields,
 * and appendDateTime walks the pattern once, appending to the caller's string. Minutes are written
 * nn, since mm means the month.
 */
#include "db/text_formats.h"

#include <cstdio>

namespace arvelin::db {

// One object for the whole process, made on the first call. The reference is writable, so whoever
// needs formats that hold still takes a copy.
TextFormats& processFormats() {
    static TextFormats formats;
    return formats;
}

namespace {

void appendDigits(std::string& out, int value, int digits) {
    // Covers the usual fields without printf: 7 with 4 digits gives 0007. Negative or wider values
    // go below, where they are padded but never cut: 12345 stays 12345.
    if (value >= 0 && ((digits == 2 && value < 100) || (digits == 4 && value < 10000))) {
        char buf[4];
        for (int i = digits - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
        out.append(buf, static_cast<std::size_t>(digits));
        return;
    }
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out.append(buf, static_cast<std::size_t>(n));
}

// Whether the pattern holds `count` times the character at `pos` from there on.
bool repeated(std::string_view pattern, std::size_t pos, std::size_t count) {
    if (pattern.size() - pos < count) return false;
    for (std::size_t k = 1; k < count; ++k)
        if (pattern[pos + k] != pattern[pos]) return false;
    return true;
}

}  // namespace

// Looks only at the tokens the character at hand can start: this runs for
// every date and time of a result.
void appendDateTime(std::string& out, std::string_view pattern, const DateTimeFields& v, const TextFormats& f) {
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        int value = 0;
        switch (c) {
        case 'y':
            // Tested before the pair, or yyyy would print the two-digit year twice.
            if (repeated(pattern, i, 4)) {
                appendDigits(out, v.year, 4);
                i += 4;
                continue;
            }
            value = v.year % 100;
            break;
        case 'd': value = v.day; break;
        case 'm': value = v.month; break;
        case 'h': value = v.hour; break;
        case 'n': value = v.minute; break;
        case 's': value = v.second; break;
        case '.':
        case '/':
            out += f.dateSeparator;
            ++i;
            continue;
        case ':':
            out += f.timeSeparator;
            ++i;
            continue;
        default:
            out += c;
            ++i;
            continue;
        }
        // A lone letter is plain text and longer runs go in pairs: on day 5, ddd gives 05d.
        if (repeated(pattern, i, 2)) {
            appendDigits(out, value, 2);
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
}

std::string formatDateTime(const std::string& pattern, const std::tm& t, const TextFormats& f) {
    DateTimeFields v;
    // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    v.year = t.tm_year + 1900;
    v.month = t.tm_mon + 1;
    v.day = t.tm_mday;
    v.hour = t.tm_hour;
    v.minute = t.tm_min;
    v.second = t.tm_sec;
    std::string out;
    appendDateTime(out, pattern, v, f);
    return out;
}

std::string formatDate(const std::tm& t, const TextFormats& f) {
    return formatDateTime(f.shortDateFormat, t, f);
}

std::string formatTime(const std::tm& t, const TextFormats& f) {
    return formatDateTime(f.longTimeFormat, t, f);
}

}  // namespace arvelin::db
