// Reads the rows of an open result one at a time and gives each value as its
// display text (value_text.h) under the formats in force when the reader is
// made, each column read as its kind says (column_kind.h): dates, times and
// timestamps as SQL_C_TYPE_*, floating-point columns as SQL_C_DOUBLE,
// integer columns as SQL_C_SBIGINT, everything else as text of any length,
// read in pieces, never cut; exact decimals, and text columns declared with
// a numeric type name, are shown from their digits.
// The key lists and the target data window read their values through it, so
// a value shows the same text in both.
#pragma once

#include "db/column_kind.h"
#include "db/odbc.h"
#include "db/text_formats.h"

#include <cstddef>
#include <string>
#include <vector>

namespace arvelin::db {

class ValueReader {
public:
    // `firstPiece`: bytes asked for first when a value is read as text; a
    // value longer than that takes more calls, a shorter one less zeroing.
    explicit ValueReader(Statement& statement, std::size_t firstPiece = 256);

    const std::vector<ColumnInfo>& columns() const { return columns_; }

    // Moves to the next row (the first one an open moved to comes first);
    // false after the last. Throws OdbcError naming the row.
    bool next();
    // 1-based number of the current row.
    std::size_t row() const { return row_; }

    // Appends the display text of column `column` (0-based) of the current
    // row to `out`; false for NULL. Each column of a row at most once, in
    // ascending order. Throws OdbcError naming row and column.
    bool append(std::size_t column, std::string& out);

private:
    std::string where(std::size_t column) const;
    bool readTyped(std::size_t column, SQLSMALLINT cType, void* value, SQLLEN size);
    bool keptAsStored(std::size_t column, std::string& out);
    bool readText(std::size_t column, std::string& out, bool mustDeliver);

    Statement& statement_;
    SQLHSTMT h_;
    const TextFormats formats_;   // one snapshot for the whole result
    std::size_t firstPiece_;
    std::vector<ColumnInfo> columns_;
    std::vector<ColumnKind> kinds_;
    std::vector<char> piece_;
    std::string digits_;
    std::vector<Diagnostic> typedFailure_;
    bool typedFailed_ = false;
    std::size_t row_ = 0;
};

}  // namespace arvelin::db
