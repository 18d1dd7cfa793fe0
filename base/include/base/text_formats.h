// How numbers, dates and times become text: separators, currency decimals
// and the date and time patterns (dd, mm, yyyy, hh, nn, ss). One definition
// for the database layer, which writes the values, and the tool's object,
// which is given them by its front end.
#pragma once

#include <string>

namespace arvelin::base {

struct TextFormats {
    char decimalSeparator = '.';
    char thousandSeparator = ',';
    char dateSeparator = '/';
    char timeSeparator = ':';
    int currencyDecimals = 2;
    std::string shortDateFormat = "yyyy-mm-dd";
    std::string shortTimeFormat = "hh:nn";
    std::string longTimeFormat = "hh:nn:ss";
};

// The formats the tool shows its data in: "dd.mm.yyyy", decimal comma, "."
// between thousands.
inline TextFormats germanStyleFormats() {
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

}  // namespace arvelin::base
