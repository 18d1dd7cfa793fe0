#include "db/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace arvelin::db {

namespace {

void appendReplacingPoint(std::string& out, std::string_view text, char separator) {
    const std::size_t from = out.size();
    out.append(text);
    if (separator == '.') return;
    for (std::size_t i = from; i < out.size(); ++i)
        if (out[i] == '.') out[i] = separator;
}

}  // namespace

void appendDateText(std::string& out, const SQL_DATE_STRUCT& value, const TextFormats& formats) {
    DateTimeFields v;
    v.year = value.year;
    v.month = value.month;
    v.day = value.day;
    appendDateTime(out, formats.shortDateFormat, v, formats);
}

void appendTimeText(std::string& out, const SQL_TIME_STRUCT& value, const TextFormats& formats) {
    DateTimeFields v;
    v.hour = value.hour;
    v.minute = value.minute;
    v.second = value.second;
    appendDateTime(out, formats.longTimeFormat, v, formats);
}

void appendTimestampText(std::string& out, const SQL_TIMESTAMP_STRUCT& value, const TextFormats& formats) {
    appendDateText(out, SQL_DATE_STRUCT{value.year, value.month, value.day}, formats);
    if (value.hour == 0 && value.minute == 0 && value.second == 0) return;
    out += ' ';
    appendTimeText(out, SQL_TIME_STRUCT{value.hour, value.minute, value.second}, formats);
}

void appendDoubleText(std::string& out, double value, const TextFormats& formats) {
    if (value == 0) {   // -0 as well: nobody wants to read "-0"
        out += '0';
        return;
    }
    // Fixed notation of 1e20 needs 21 digits; 1.7e308 would need 309.
    char buf[64];
    const double magnitude = std::fabs(value);
    const bool plain = std::isfinite(value) && magnitude >= 1e-7 && magnitude < 1e21;
    const auto result = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                              : std::to_chars(buf, buf + sizeof buf, value);
    appendReplacingPoint(out, std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)),
                         formats.decimalSeparator);
}

void appendIntegerText(std::string& out, std::int64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(result.ptr - buf));
}

void appendExactDecimalText(std::string& out, std::string_view digits, const TextFormats& formats) {
    appendReplacingPoint(out, digits, formats.decimalSeparator);
}

std::string dateText(const SQL_DATE_STRUCT& value, const TextFormats& formats) {
    std::string s;
    appendDateText(s, value, formats);
    return s;
}

std::string timeText(const SQL_TIME_STRUCT& value, const TextFormats& formats) {
    std::string s;
    appendTimeText(s, value, formats);
    return s;
}

std::string timestampText(const SQL_TIMESTAMP_STRUCT& value, const TextFormats& formats) {
    std::string s;
    appendTimestampText(s, value, formats);
    return s;
}

std::string doubleText(double value, const TextFormats& formats) {
    std::string s;
    appendDoubleText(s, value, formats);
    return s;
}

std::string integerText(std::int64_t value) {
    std::string s;
    appendIntegerText(s, value);
    return s;
}

std::string exactDecimalText(std::string_view digits, const TextFormats& formats) {
    std::string s;
    appendExactDecimalText(s, digits, formats);
    return s;
}

}  // namespace arvelin::db
