#include "db/text_formats.h"

#include <cstdio>

namespace arvelin::db {

TextFormats& processFormats() {
    static TextFormats formats;
    return formats;
}

TextFormats germanStyleFormats() {
    TextFormats f;
    f.decimalSeparator = ',';
    f.thousandSeparator = '.';
    f.dateSeparator = '.';
    f.timeSeparator = ':';
    f.currencyDecimals = 2;
    f.shortDateFormat = "dd.mm.yyyy";
    f.shortTimeFormat = "hh:nn";
    f.longTimeFormat = "hh:nn:ss";
    return f;
}

namespace {

void appendNumber(std::string& out, int value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out += buf;
}

bool startsWith(const std::string& s, std::size_t pos, const char* token) {
    return s.compare(pos, std::char_traits<char>::length(token), token) == 0;
}

}  // namespace

std::string formatDateTime(const std::string& pattern, const std::tm& t, const TextFormats& f) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (startsWith(pattern, i, "yyyy")) { appendNumber(out, t.tm_year + 1900, 4); i += 4; }
        else if (startsWith(pattern, i, "yy")) { appendNumber(out, (t.tm_year + 1900) % 100, 2); i += 2; }
        else if (startsWith(pattern, i, "dd")) { appendNumber(out, t.tm_mday, 2); i += 2; }
        else if (startsWith(pattern, i, "mm")) { appendNumber(out, t.tm_mon + 1, 2); i += 2; }
        else if (startsWith(pattern, i, "hh")) { appendNumber(out, t.tm_hour, 2); i += 2; }
        else if (startsWith(pattern, i, "nn")) { appendNumber(out, t.tm_min, 2); i += 2; }
        else if (startsWith(pattern, i, "ss")) { appendNumber(out, t.tm_sec, 2); i += 2; }
        else if (pattern[i] == '.' || pattern[i] == '/') { out += f.dateSeparator; ++i; }
        else if (pattern[i] == ':') { out += f.timeSeparator; ++i; }
        else { out += pattern[i]; ++i; }
    }
    return out;
}

std::string formatDate(const std::tm& t, const TextFormats& f) {
    return formatDateTime(f.shortDateFormat, t, f);
}

std::string formatTime(const std::tm& t, const TextFormats& f) {
    return formatDateTime(f.longTimeFormat, t, f);
}

std::string stampAt(std::chrono::system_clock::time_point when, const TextFormats& f) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    return formatDate(local, f) + ' ' + formatTime(local, f);
}

std::string NowStamp() {
    return stampAt(std::chrono::system_clock::now());
}

}  // namespace arvelin::db
