// Display text of the values a query delivers, one function per kind of
// value, all under the process-wide formats (decimal separator, short date
// format, long time format). Each function appends to `out`, so a caller
// converting millions of values reuses one buffer and allocates nothing per
// value. Text values are shown as stored (their bytes unchanged) and NULL as
// empty text; neither needs a function.
#pragma once

#include "db/text_formats.h"

#include "db/odbc_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace arvelin::db {

// The date in the short date format, e.g. "05.03.2024".
void appendDateText(std::string& out, const SQL_DATE_STRUCT& value, const TextFormats& formats);

// The time of day in the long time format, e.g. "14:30:00".
void appendTimeText(std::string& out, const SQL_TIME_STRUCT& value, const TextFormats& formats);

// The date, then one blank and the time of day; a value at midnight exactly
// (hour, minute and second all 0) shows the date alone. Fractions of a second
// are not shown, the long time format ends at seconds.
void appendTimestampText(std::string& out, const SQL_TIMESTAMP_STRUCT& value, const TextFormats& formats);

// The shortest text that reads back as the same double, with the decimal
// separator and no thousands separator: 1234.5 -> "1234,5", 3.0 -> "3".
// Plain digits for magnitudes from 1e-7 up to below 1e21, beyond that an
// exponent ("1e+300"), so no value turns into hundreds of digits.
void appendDoubleText(std::string& out, double value, const TextFormats& formats);

void appendIntegerText(std::string& out, std::int64_t value);

// A number the driver spells in decimal digits ("-2907.70", "+.5",
// "1.0e+300") as its shortest text, worked out on the digits themselves and
// never through a binary floating-point value, so no digit is lost:
// "2907.70" -> "2907,7", "3.0" -> "3", "-0.00" -> "0", "007" -> "7". The
// decimal separator replaces the point; there is no thousands separator. A
// number written without exponent keeps all its digits in plain notation; one
// with an exponent is shown as doubles are (plain from 1e-7 up to below 1e21,
// else "1e+300"). Text that is no such number is appended unchanged.
void appendExactDecimalText(std::string& out, std::string_view digits, const TextFormats& formats);

// Binary data as SQL writes a binary literal, the same on every engine:
// X'00FF4142' (two upper-case hex digits per byte), X'' when empty. No byte
// of the value reaches the text as it is, so a NUL or a line break inside
// stays out of the grid and the export.
void appendBinaryText(std::string& out, std::string_view bytes);

// The same as strings, under processFormats() unless told otherwise.
std::string dateText(const SQL_DATE_STRUCT& value, const TextFormats& formats = processFormats());
std::string timeText(const SQL_TIME_STRUCT& value, const TextFormats& formats = processFormats());
std::string timestampText(const SQL_TIMESTAMP_STRUCT& value, const TextFormats& formats = processFormats());
std::string doubleText(double value, const TextFormats& formats = processFormats());
std::string integerText(std::int64_t value);
std::string exactDecimalText(std::string_view digits, const TextFormats& formats = processFormats());

}  // namespace arvelin::db
