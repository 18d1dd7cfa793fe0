// Reads the key column of an open key query row after row, each key as the
// value reader (value_reader.h) would give it. Where the engine's description
// asks for it (keyRowsPerFetch) and the column is text, the rows come in
// blocks through a bound row array: one call into the driver per block
// instead of one or two per key. A key longer than its slot is never cut: it
// is read whole from its row of the block, or, where the driver cannot read
// a value again from a row of a block, the query starts over row by row
// (StartedOver).
#pragma once

#include "db/odbc.h"
#include "db/value_reader.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::db {

class KeyReader {
public:
    // Thrown by key() and append() when a key of a block was longer than
    // its slot and the driver cannot read it whole from there. The reader
    // has run the query again and now reads it one row per fetch from its
    // first row, as next() gives it: the caller drops every key it read.
    // The result is then the second run's alone, whole and in its order,
    // never two runs mixed; only a list holding such a key is read twice.
    struct StartedOver {};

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
    bool next() {
        // Within a block, as most rows are: inline.
        if (!values_ && !firstRow_ && index_ + 1 < fetched_ && status_[index_ + 1] == SQL_ROW_SUCCESS) {
            ++index_;
            ++row_;
            return true;
        }
        return nextApart();
    }
    // The current row's key text, empty for NULL; valid until the next call
    // of next(). Once per row. Throws OdbcError or StartedOver.
    std::string_view key() {
        if constexpr (kSlotIsUtf8) {
            // A block's slot that holds its key whole, as most do: inline.
            if (!values_ && !firstRow_ && status_[index_] == SQL_ROW_SUCCESS) {
                const SQLLEN length = indicators_[index_];
                if (length >= 0 && length < kSlot) return {slots_.data() + index_ * kSlot, static_cast<std::size_t>(length)};
            }
        }
        bool isNull = false;
        return read(isNull);
    }
    // Appends the current row's key text to `out`; false for NULL. Once
    // per row. Throws OdbcError or StartedOver.
    bool append(std::string& out);
    // Whether the rows come in blocks (false: one row per fetch).
    bool readsBlocks() const { return blockRows_ > 1; }

private:
    // Bytes of one key's slot in a block: 128 units of text (bytes, or UTF-16
    // units on Windows), its terminating NUL included. Keys are a few dozen
    // characters at most; a longer one is read on its own.
#ifdef _WIN32
    static constexpr bool kSlotIsUtf8 = false;   // UTF-16, made UTF-8 when read
    static constexpr SQLLEN kSlot = 128 * static_cast<SQLLEN>(sizeof(SQLWCHAR));
#else
    static constexpr bool kSlotIsUtf8 = true;
    static constexpr SQLLEN kSlot = 128;
#endif
    bool nextApart();
    // The current row's key; `isNull` tells NULL from "".
    std::string_view read(bool& isNull);
    void startBlocks();
    void stopBlocks() noexcept;
    std::string_view slotText(std::size_t index, bool& isNull);
    [[noreturn]] void startOver();

    Statement& statement_;
    SQLHSTMT h_;
    SQLUSMALLINT position_;
    std::unique_ptr<ValueReader> values_;   // set: one row per fetch, through it
    std::size_t blockRows_ = 1;
    bool rereadsInBlock_ = false;      // the driver reads a value again from a row of a block
    std::size_t row_ = 0;              // 1-based number of the current row
    bool firstRow_ = false;            // the current row is the one the open fetched
    bool blocksStarted_ = false;
    std::vector<char> slots_;
    std::vector<SQLLEN> indicators_;
    std::vector<SQLUSMALLINT> status_;
    SQLULEN fetched_ = 0;              // rows in the current block
    std::size_t index_ = 0;            // of the current row in the block
    std::vector<char> piece_;
    std::string current_;   // the current key where it is not a slot's text as it stands
    std::string whole_;
    std::string scratch_;   // a key as the driver counts it
};

}  // namespace arvelin::db
