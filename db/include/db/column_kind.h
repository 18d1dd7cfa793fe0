// What kind of value a result column holds, and so how its values become
// display text (value_text.h).
#pragma once

#include "db/odbc_api.h"

#include <string_view>

namespace arvelin::db {

enum class ColumnKind {
    Date,        // read as SQL_C_TYPE_DATE
    Time,        // read as SQL_C_TYPE_TIME
    Timestamp,   // read as SQL_C_TYPE_TIMESTAMP
    Double,      // read as SQL_C_DOUBLE
    Integer,     // read as SQL_C_SBIGINT
    Decimal,     // read as text, shown from its exact digits
    Text,        // read as text, shown as stored
    Binary,      // read as SQL_C_BINARY, shown as a binary literal (X'00FF')
};

// The kind of a column from the SQL type the driver reports, its declared
// type name and whether it is unsigned. Character data declared with a
// numeric type name ("DECIMAL", "DECIMAL(12,2)", "CURRENCY", "MONEY", ...)
// counts as a decimal: dynamically typed databases (SQLite) describe such
// columns as text although they hold numbers.
ColumnKind columnKind(SQLSMALLINT sqlType, std::string_view typeName, bool unsignedColumn);

// The same for column `position` (1-based) of the statement's open result,
// asking the driver for the type name and the sign where they matter.
ColumnKind columnKind(SQLHSTMT statement, SQLUSMALLINT position, SQLSMALLINT sqlType);

// True when a declared type name names a number: one of its words (before
// any "(") is a numeric type such as DECIMAL, NUMERIC, CURRENCY, MONEY, INT
// or REAL, in any case.
bool isNumericTypeName(std::string_view typeName);

}  // namespace arvelin::db
