// Reads the key column of an open key query row after row, each key as the
// value reader (value_reader.h) would give it. Where the engine's description
// asks for it (keyRowsPerFetch) and the column is text, the rows come in
// blocks through a bound row array: one call into the driver per block
// instead of one or two per key. A key longer than its slot is read whole
// from its row of the block, never cut.
#pragma once

#include "db/odbc.h"
#include "db/value_reader.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace arvelin::db {

class KeyReader {
public:
    // `position`: 1-based column of the key. The statement may have moved
    // to its first row already (Statement::moveToFirstRow); that row comes
    // first.
    KeyReader(Statement& statement, SQLUSMALLINT position);
    // Gives the statement back as it was found: one row per fetch, nothing
    // bound.
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // Moves to the next row; false after the last. Throws OdbcError naming
    // the row.
    bool next();
    // Appends the current row's key text to `out`; false for NULL. Once
    // per row. Throws OdbcError.
    bool append(std::string& out);
    // Whether the rows come in blocks (false: one row per fetch).
    bool readsBlocks() const { return blockRows_ > 1; }

private:
    void startBlocks();
    bool slotText(std::size_t index, std::string& out);

    Statement& statement_;
    SQLHSTMT h_;
    SQLUSMALLINT position_;
    std::unique_ptr<ValueReader> values_;   // set: one row per fetch, through it
    std::size_t blockRows_ = 1;
    std::size_t row_ = 0;              // 1-based number of the current row
    bool firstRow_ = false;            // the current row is the one the open fetched
    bool blocksStarted_ = false;
    std::vector<char> slots_;
    std::vector<SQLLEN> indicators_;
    std::vector<SQLUSMALLINT> status_;
    SQLULEN fetched_ = 0;              // rows in the current block
    std::size_t index_ = 0;            // of the current row in the block
    std::vector<char> piece_;
    std::string whole_;
    std::string scratch_;   // a key as the driver counts it
};

}  // namespace arvelin::db
