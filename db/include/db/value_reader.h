// Reads the rows of an open result one at a time and gives each value as its
// display text (value_text.h) under the formats in force when the reader is
// made, each column read as its kind says (column_kind.h): dates, times and
// timestamps as SQL_C_TYPE_*, floating-point columns as SQL_C_DOUBLE,
// integer columns as SQL_C_SBIGINT, everything else as text of any length,
// read in pieces, never cut; exact decimals, and text columns declared with
// a numeric type name, are shown from their digits.
// The key lists and the target data window read their values through it, so
// a value shows the same text in both.
//
// Where the engine's description allows it (engine.h), a column is bound to
// a buffer once it has been read, so the fetch of each later row fills it
// and a value costs no call of its own. A text longer than its buffer is
// then read whole with SQLGetData on the same row, never cut and never
// fetched again.
#pragma once

#include "db/column_kind.h"
#include "db/odbc.h"
#include "db/text_formats.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arvelin::db {

class ValueReader {
public:
    // `firstPiece`: bytes asked for first when a value is read as text; a
    // value longer than that takes more calls, a shorter one less zeroing.
    explicit ValueReader(Statement& statement, std::size_t firstPiece = 256);
    // Unbinds what it bound: the statement outlives the reader.
    ~ValueReader();
    ValueReader(const ValueReader&) = delete;
    ValueReader& operator=(const ValueReader&) = delete;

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
    // Where a column's value lands when the column is bound.
    struct Slot {
        SQLSMALLINT cType = SQL_C_CHAR;
        std::size_t offset = 0;   // into buffer_, in bytes
        SQLLEN size = 0;          // bytes; for text the terminating NUL included
        std::size_t boundAfterRow = 0;   // 0: not bound; else the rows after this one fill the slot
    };

    std::string where(std::size_t column) const;
    bool readTyped(std::size_t column, SQLSMALLINT cType, void* value, SQLLEN size);
    bool keptAsStored(std::size_t column, std::string& out);
    bool readText(std::size_t column, std::string& out, bool mustDeliver);
    // Whether the current row's value of the column is in its slot; binds
    // the column for the rows to come when it is not bound yet.
    bool inSlot(std::size_t column);
    bool slotText(std::size_t column, std::string& out);

    Statement& statement_;
    SQLHSTMT h_;
    const TextFormats formats_;   // one snapshot for the whole result
    std::size_t firstPiece_;
    std::vector<ColumnInfo> columns_;
    std::vector<ColumnKind> kinds_;
    bool binds_ = false;                 // columns are bound as they are read
    std::vector<Slot> slots_;
    std::vector<std::uint64_t> buffer_;   // the slots, aligned for every C type
    std::vector<SQLLEN> indicators_;
    bool anyBound_ = false;
    std::string whole_;
    std::vector<char> piece_;
    std::string raw_;   // a value's digits or bytes before they become its text
    std::string scratch_;   // a value as the driver counts it
    std::vector<Diagnostic> typedFailure_;
    bool typedFailed_ = false;
    std::size_t row_ = 0;
};

}  // namespace arvelin::db
