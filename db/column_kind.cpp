/*
 * Sorts a result column into a ColumnKind from its ODBC type code, its type name and whether it is
 * unsigned. The overload that takes a statement asks the driver for the last two, each only where
 * the type code leaves the kind open, and hands them to the other overload, which decides without
 * a driver call. Nothing is kept between calls.
 */
#include "db/column_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace arvelin::db {

namespace {

bool isCharacterType(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return true;
    default: return false;
    }
}

}  // namespace

// Whole words are compared, in any case: "unsigned big int" matches through INT, while "point"
// does not.
bool isNumericTypeName(std::string_view typeName) {
    static constexpr std::array<std::string_view, 19> kNumeric = {
        "DECIMAL", "DEC",      "NUMERIC", "NUMBER",    "CURRENCY", "MONEY",     "SMALLMONEY",
        "INT",     "INTEGER",  "BIGINT",  "SMALLINT",  "TINYINT",  "MEDIUMINT", "INT2",
        "INT4",    "INT8",     "REAL",    "FLOAT",     "DOUBLE"};
    // "decimal(10,2)" becomes "decimal"; without a parenthesis find gives npos and the whole name
    // stays.
    typeName = typeName.substr(0, typeName.find('('));
    std::string word;
    // One step past the end, where a blank stands in, so that the last word is compared too.
    for (std::size_t i = 0; i <= typeName.size(); ++i) {
        const char ch = i < typeName.size() ? typeName[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            continue;
        }
        if (std::find(kNumeric.begin(), kNumeric.end(), word) != kNumeric.end()) return true;
        word.clear();
    }
    return false;
}

ColumnKind columnKind(SQLSMALLINT sqlType, std::string_view typeName, bool unsignedColumn) {
    switch (sqlType) {
    case SQL_TYPE_DATE:
    case SQL_DATE: return ColumnKind::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME: return ColumnKind::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return ColumnKind::Timestamp;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return ColumnKind::Double;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER: return ColumnKind::Integer;
    // An unsigned 64-bit value may not fit a signed one; its text is exact.
    case SQL_BIGINT: return unsignedColumn ? ColumnKind::Decimal : ColumnKind::Integer;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return ColumnKind::Decimal;
    // Drivers turn binary data into text each in their own way (hex digits,
    // a literal, or the bytes as they are): it is read as bytes instead.
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return ColumnKind::Binary;
    default:
        // The name counts only for character types; any other code not listed above becomes Text,
        // even if its name says DECIMAL.
        return isCharacterType(sqlType) && isNumericTypeName(typeName) ? ColumnKind::Decimal : ColumnKind::Text;
    }
}

ColumnKind columnKind(SQLHSTMT statement, SQLUSMALLINT position, SQLSMALLINT sqlType) {
    std::string typeName;
    if (isCharacterType(sqlType)) {
        // If the driver gives no name, typeName stays empty and the column is Text.
        SQLCHAR name[256] = {};
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLColAttribute(statement, position, SQL_DESC_TYPE_NAME, name, sizeof name, &length,
                                          nullptr)))
            typeName = reinterpret_cast<const char*>(name);
    }
    // Stays SQL_FALSE if the driver sets nothing, which makes a BIGINT an Integer.
    SQLLEN unsignedColumn = SQL_FALSE;
    if (sqlType == SQL_BIGINT)
        SQLColAttribute(statement, position, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &unsignedColumn);
    return columnKind(sqlType, typeName, unsignedColumn == SQL_TRUE);
}

}  // namespace arvelin::db
