#include "db/key_reader.h"

#include "db/column_kind.h"
#include "db/engine.h"
#include "odbc_text.h"

#include <string_view>
#include <utility>

namespace arvelin::db {

namespace {

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }


// Whether the key column can be read in blocks of the engine's size: a text
// column (other kinds are shown as the value reader formats them).
std::size_t blockRowsFor(Statement& statement, SQLUSMALLINT position) {
    const std::size_t rows = engineOf(statement.connection()).keyRowsPerFetch;
    if (rows <= 1) return 1;
    SQLLEN sqlType = 0;
    if (!succeeded(SQLColAttribute(statement.handle(), position, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &sqlType)))
        return 1;
    if (columnKind(statement.handle(), position, static_cast<SQLSMALLINT>(sqlType)) != ColumnKind::Text) return 1;
    return rows;
}

// Whether the driver reads a bound value again on any row of a block it has
// positioned on, which a key longer than its slot needs.
bool rereadsInBlock(Statement& statement) {
    if (!engineOf(statement.connection()).rereadsKeysInBlocks) return false;
    SQLUINTEGER getData = 0;
    const SQLUINTEGER needed = SQL_GD_ANY_COLUMN | SQL_GD_BOUND | SQL_GD_BLOCK;
    return succeeded(SQLGetInfo(statement.connection().handle(), SQL_GETDATA_EXTENSIONS, &getData, sizeof getData,
                                nullptr)) &&
           (getData & needed) == needed;
}

}  // namespace

KeyReader::KeyReader(Statement& statement, SQLUSMALLINT position)
    : statement_(statement), h_(statement.handle()), position_(position) {
    static_assert(kSlot == 128 * static_cast<SQLLEN>(odbc_text::kUnit) && kSlotIsUtf8 == (odbc_text::kUnit == 1));
    blockRows_ = blockRowsFor(statement, position);
    if (blockRows_ > 1) rereadsInBlock_ = rereadsInBlock(statement);
    // Keys are short: a small first piece saves the driver zeroing.
    if (blockRows_ <= 1) values_ = std::make_unique<ValueReader>(statement, 32);
}

KeyReader::~KeyReader() { stopBlocks(); }

void KeyReader::stopBlocks() noexcept {
    if (!std::exchange(blocksStarted_, false)) return;
    // The statement outlives the reader: no pointer into freed memory stays.
    SQLFreeStmt(h_, SQL_UNBIND);
    SQLSetStmtAttr(h_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(h_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(h_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
}

// From the second row on: the open fetched the first row alone, and the
// size of a block takes effect at the next fetch.
void KeyReader::startBlocks() {
    blocksStarted_ = true;
    slots_.assign(blockRows_ * static_cast<std::size_t>(kSlot), '\0');
    indicators_.assign(blockRows_, 0);
    status_.assign(blockRows_, SQL_ROW_NOROW);
    SQLFreeStmt(h_, SQL_UNBIND);
    check(SQLSetStmtAttr(h_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
          SQL_HANDLE_STMT, h_, "cannot bind the keys by column");
    check(SQLSetStmtAttr(h_, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0), SQL_HANDLE_STMT, h_,
          "cannot set the row status array");
    check(SQLSetStmtAttr(h_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0), SQL_HANDLE_STMT, h_,
          "cannot set the fetched rows counter");
    check(SQLSetStmtAttr(h_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows_), 0), SQL_HANDLE_STMT,
          h_, "cannot read the keys in blocks");
    check(SQLBindCol(h_, position_, odbc_text::kCType, slots_.data(), kSlot, indicators_.data()), SQL_HANDLE_STMT, h_,
          "cannot bind the key column");
}

bool KeyReader::nextApart() {
    if (values_) return values_->next();
    const auto failedRow = [&](const OdbcError& e) {
        return OdbcError("cannot fetch row " + std::to_string(row_ + 1), e.diagnostics());
    };
    if (row_ == 0) {
        // The row the open fetched, or the first row fetched alone.
        try {
            if (!statement_.next()) return false;
        } catch (const OdbcError& e) {
            throw failedRow(e);
        }
        row_ = 1;
        firstRow_ = true;
        return true;
    }
    if (firstRow_) {
        firstRow_ = false;
        startBlocks();
        index_ = fetched_ = 0;
    } else {
        ++index_;
    }
    if (index_ >= fetched_) {
        fetched_ = 0;
        index_ = 0;
        try {
            if (!statement_.fetchBlock() || fetched_ == 0) return false;
        } catch (const OdbcError& e) {
            throw failedRow(e);
        }
    }
    if (status_[index_] == SQL_ROW_ERROR)
        throw OdbcError("cannot fetch row " + std::to_string(row_ + 1), readDiagnostics(SQL_HANDLE_STMT, h_));
    ++row_;
    return true;
}

bool KeyReader::append(std::string& out) {
    bool isNull = false;
    out.append(read(isNull));
    return !isNull;
}

std::string_view KeyReader::read(bool& isNull) {
    isNull = false;
    if (values_) {
        current_.clear();
        isNull = !values_->append(static_cast<std::size_t>(position_) - 1, current_);
        return current_;
    }
    if (firstRow_) {
        current_.clear();
        try {
            isNull = readText(h_, position_, current_, piece_, 32) == TextRead::Null;
        } catch (const OdbcError& e) {
            throw OdbcError("cannot read row 1, column " + std::to_string(position_), e.diagnostics());
        }
        return current_;
    }
    return slotText(index_, isNull);
}

std::string_view KeyReader::slotText(std::size_t i, bool& isNull) {
    const SQLLEN length = indicators_[i];
    if (length == SQL_NULL_DATA) {
        isNull = true;
        return {};
    }
    const char* text = slots_.data() + i * static_cast<std::size_t>(kSlot);
    const auto room = static_cast<std::size_t>(kSlot) - odbc_text::kUnit;
    const TextPiece piece = textPiece(status_[i] == SQL_ROW_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS,
                                      length, text, room);
    if (!piece.more) {
        // UTF-8 as it stands; UTF-16 made UTF-8.
        if constexpr (odbc_text::kUnit == 1) return {text, piece.length};
        current_.clear();
        odbc_text::appendSlot(current_, text, piece);
        return current_;
    }
    if (!rereadsInBlock_) startOver();
    // Possibly longer than its slot: the whole value again, from its row of
    // the block. It starts with what the slot holds.
    const std::string where = "row " + std::to_string(row_) + ", column " + std::to_string(position_);
    check(SQLSetPos(h_, static_cast<SQLSETPOSIROW>(i + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, h_,
          ("cannot move to " + where + " to read its whole key").c_str());
    whole_.clear();
    TextRead read = TextRead::Null;
    try {
        read = readText(h_, position_, whole_, piece_, 1024);
    } catch (const OdbcError& e) {
        throw OdbcError("cannot read " + where, e.diagnostics());
    }
    // Not the key the slot began (a driver that reads another row of the
    // block): read the list again from its start, as where it cannot read
    // from a block at all.
    if (read != TextRead::Value || !odbc_text::isWholeOfSlot(whole_, text, room, length, scratch_)) startOver();
    return whole_;
}

void KeyReader::startOver() {
    stopBlocks();
    blockRows_ = 1;
    row_ = 0;
    firstRow_ = false;
    values_.reset();
    try {
        statement_.runAgain();
    } catch (const OdbcError& e) {
        throw OdbcError("cannot run the key query again to read a key longer than " +
                            std::to_string(kSlot / static_cast<SQLLEN>(odbc_text::kUnit) - 1) + " characters whole",
                        e.diagnostics());
    }
    values_ = std::make_unique<ValueReader>(statement_, 32);
    throw StartedOver{};
}

}  // namespace arvelin::db
