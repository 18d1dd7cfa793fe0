/*
 * Writes single database values as display text under the given formats, appending to the caller's
 * string. Dates and times go through appendDateTime, doubles and integers through std::to_chars.
 * Exact decimals arrive as text and are never turned into a double: parseDecimal splits them, and
 * appendExactDecimalText works on the digits themselves, so no significant digit is lost. The
 * functions at the end return the same texts as new strings.
 */
#include "db/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace arvelin::db {

namespace {

void appendReplacingPoint(std::string& out, std::string_view text, char separator) {
    // The string may already hold other text with points in it, so only the part added here is
    // searched.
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
    // Midnight shows as the date alone; the fraction field takes no part in this test or in the
    // text.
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
    // Both calls give the shortest digits that read back as the same double, so 0.1 stays 0.1.
    // Infinity and NaN take the second one, and 1e21 comes out there as 1e+21.
    const auto result = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                              : std::to_chars(buf, buf + sizeof buf, value);
    appendReplacingPoint(out, std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)),
                         formats.decimalSeparator);
}

void appendIntegerText(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminating
    // zero.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(result.ptr - buf));
}

void appendBinaryText(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::size_t from = out.size();
    // Sized once for X, two quotes and two digits a byte: 0A FF gives X'0AFF', no bytes give X''.
    out.resize(from + 3 + 2 * bytes.size());
    char* at = out.data() + from;
    *at++ = 'X';
    *at++ = '\'';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *at++ = kDigits[b >> 4];
        *at++ = kDigits[b & 15];
    }
    *at = '\'';
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number taken apart: its significant digits (no leading or
// trailing zeros) and where the point stands among them. The value is
// 0.<digits> times 10 to the power of `point`; no digits means zero.
struct DecimalNumber {
    bool negative = false;
    // Views into the parsed text, which must outlive them. They still carry outer zeros;
    // appendExactDecimalText strips those and moves the point to match.
    std::string_view whole, fraction;   // the digits before and after the point
    long long point = 0;
    bool exponent = false;
};

// The whole text must be a number: 5. and .5 pass, while a lone point, 1e or a space anywhere
// fails. The fields of n are of use only after true.
bool parseDecimal(std::string_view text, DecimalNumber& n) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    const std::size_t wholeFrom = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    n.whole = text.substr(wholeFrom, i - wholeFrom);
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionFrom = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        n.fraction = text.substr(fractionFrom, i - fractionFrom);
    }
    if (n.whole.empty() && n.fraction.empty()) return false;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i == text.size()) return false;
        // Digits past the cap are consumed but no longer counted, so a very long exponent cannot
        // overflow.
        for (; i < text.size() && isDigit(text[i]); ++i)
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (text[i] - '0');
        if (negativeExponent) exponent = -exponent;
        n.exponent = true;
    }
    if (i != text.size()) return false;
    // 12.5e3 has the digits 125 and point 2 + 3 = 5, that is 0.125 times 10 to the 5th.
    n.point = static_cast<long long>(n.whole.size()) + exponent;
    return true;
}

}  // namespace

void appendExactDecimalText(std::string& out, std::string_view text, const TextFormats& formats) {
    DecimalNumber n;
    if (!parseDecimal(text, n)) {
        out.append(text);
        return;
    }
    // The significant digits, whole and fraction run together.
    std::string digits;
    digits.reserve(n.whole.size() + n.fraction.size());
    digits.append(n.whole).append(n.fraction);
    const std::size_t first = digits.find_first_not_of('0');
    // Only zeros: sign and scale are dropped, so -0.00 shows as 0.
    if (first == std::string::npos) {
        out += '0';
        return;
    }
    // Each leading zero dropped moves the point: 0.050 goes from 0050 with point 1 to 50 with
    // point -1. Dropping trailing zeros leaves the point as it is.
    digits.erase(0, first);
    n.point -= static_cast<long long>(first);
    digits.erase(digits.find_last_not_of('0') + 1);

    if (n.negative) out += '-';
    const auto count = static_cast<long long>(digits.size());
    // Same limits as the fixed notation of doubles: 1e20 has point 21 and is written out, 1e21 is
    // not. This also keeps a huge exponent from asking for that many zeros below. Numbers without
    // an exponent are written out at any length.
    if (n.exponent && (n.point < -6 || n.point > 21)) {
        // d,ddd e+xx as doubles show it, two exponent digits at least.
        out += digits[0];
        if (count > 1) out.append(1, formats.decimalSeparator).append(digits, 1);
        // One digit stands before the separator here, hence one less: 1.5E+30 has point 31.
        const long long e = n.point - 1;
        out += e < 0 ? "e-" : "e+";
        const std::string magnitude = std::to_string(e < 0 ? -e : e);
        if (magnitude.size() < 2) out += '0';
        out += magnitude;
    } else if (n.point <= 0) {
        out.append("0").append(1, formats.decimalSeparator).append(static_cast<std::size_t>(-n.point), '0');
        out += digits;
    } else if (n.point >= count) {
        // 100 was cut to the digit 1 with point 3, so two zeros come back.
        out.append(digits).append(static_cast<std::size_t>(n.point - count), '0');
    } else {
        // The point falls inside the digits: 1234.5000 has 12345 and point 4, giving 1234, the
        // separator and 5.
        const auto point = static_cast<std::size_t>(n.point);
        out.append(digits, 0, point).append(1, formats.decimalSeparator).append(digits, point);
    }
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
