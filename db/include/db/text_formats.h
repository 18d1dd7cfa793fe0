// The process-wide text formats for numbers, dates and times. Every
// conversion of a number, date or time to text in the tool goes through
// these settings.
#pragma once

#include "base/text_formats.h"

#include <ctime>
#include <string>
#include <string_view>

namespace arvelin::db {

using base::TextFormats;

// The settings in force for the whole process.
TextFormats& processFormats();

using base::germanStyleFormats;

// The parts of a date and time as the patterns below use them.
struct DateTimeFields {
    int year = 1900, month = 1, day = 0, hour = 0, minute = 0, second = 0;
};

// Appends a date and time formatted with a pattern of dd, mm, yyyy (or yy),
// hh, nn, ss; "." and "/" stand for the date separator, ":" for the time
// separator, every other character for itself. Builds no string of its own:
// a result of a million rows has millions of dates.
void appendDateTime(std::string& out, std::string_view pattern, const DateTimeFields& v, const TextFormats& f);

std::string formatDateTime(const std::string& pattern, const std::tm& t, const TextFormats& f);

std::string formatDate(const std::tm& t, const TextFormats& f = processFormats());
std::string formatTime(const std::tm& t, const TextFormats& f = processFormats());

}  // namespace arvelin::db
