#include "db/value_reader.h"

#include "db/column_kind.h"
#include "db/engine.h"
#include "db/value_text.h"
#include "odbc_text.h"

#include <cstring>
#include <limits>
#include <utility>

namespace arvelin::db {

namespace {

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A column whose binding failed is read value by value.
constexpr std::size_t kNeverBound = std::numeric_limits<std::size_t>::max();

// Whether the engine's description allows bound columns and the driver
// answers SQLGetData on them, in any column order.
bool bindsColumns(Statement& statement) {
    if (!engineOf(statement.connection()).bindColumns) return false;
    SQLUINTEGER getData = 0;
    const SQLRETURN rc =
        SQLGetInfo(statement.connection().handle(), SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr);
    const SQLUINTEGER needed = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
    return succeeded(rc) && (getData & needed) == needed;
}

}  // namespace

ValueReader::ValueReader(Statement& statement, std::size_t firstPiece)
    : statement_(statement), h_(statement.handle()), formats_(processFormats()), firstPiece_(firstPiece),
      columns_(statement.describeColumns()) {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        kinds_.push_back(columnKind(h_, static_cast<SQLUSMALLINT>(i + 1), columns_[i].sqlType));
    // Columns someone bound earlier would be written on every fetch, and
    // the rows must come one at a time for SQLGetData.
    SQLFreeStmt(h_, SQL_UNBIND);
    check(SQLSetStmtAttr(h_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_HANDLE_STMT, h_,
          "cannot read the rows one at a time");
    binds_ = bindsColumns(statement);
    if (!binds_) return;
    std::size_t bytes = 0;
    for (ColumnKind kind : kinds_) {
        Slot slot;
        switch (kind) {
        case ColumnKind::Date: slot = {SQL_C_TYPE_DATE, 0, sizeof(SQL_DATE_STRUCT)}; break;
        case ColumnKind::Time: slot = {SQL_C_TYPE_TIME, 0, sizeof(SQL_TIME_STRUCT)}; break;
        case ColumnKind::Timestamp: slot = {SQL_C_TYPE_TIMESTAMP, 0, sizeof(SQL_TIMESTAMP_STRUCT)}; break;
        case ColumnKind::Double: slot = {SQL_C_DOUBLE, 0, sizeof(double)}; break;
        case ColumnKind::Integer: slot = {SQL_C_SBIGINT, 0, sizeof(SQLBIGINT)}; break;
        case ColumnKind::Decimal:
        case ColumnKind::Text:
            slot = {odbc_text::kCType, 0,
                    static_cast<SQLLEN>(std::max<std::size_t>(firstPiece_, 2) * odbc_text::kUnit)};
            break;
        // Rare, and of any length: read value by value.
        case ColumnKind::Binary: slot = {SQL_C_BINARY, 0, 0, kNeverBound}; break;
        }
        slot.offset = bytes;
        bytes += (static_cast<std::size_t>(slot.size) + 7) / 8 * 8;
        slots_.push_back(slot);
    }
    buffer_.assign(bytes / 8, 0);
    indicators_.assign(kinds_.size(), 0);
}

ValueReader::~ValueReader() {
    if (anyBound_) SQLFreeStmt(h_, SQL_UNBIND);
}

bool ValueReader::inSlot(std::size_t c) {
    if (!binds_) return false;
    Slot& slot = slots_[c];
    if (slot.boundAfterRow != 0) return row_ > slot.boundAfterRow;
    // Bound from the next fetch on; this row's value is asked for.
    auto* target = reinterpret_cast<char*>(buffer_.data()) + slot.offset;
    const SQLRETURN rc = SQLBindCol(h_, static_cast<SQLUSMALLINT>(c + 1), slot.cType, target, slot.size, &indicators_[c]);
    slot.boundAfterRow = succeeded(rc) ? row_ : kNeverBound;
    anyBound_ = anyBound_ || succeeded(rc);
    return false;
}

bool ValueReader::slotText(std::size_t c, std::string& out) {
    const SQLLEN length = indicators_[c];
    if (length == SQL_NULL_DATA) return false;
    const char* text = reinterpret_cast<const char*>(buffer_.data()) + slots_[c].offset;
    const auto room = static_cast<std::size_t>(slots_[c].size) - odbc_text::kUnit;
    // The fetch's warning is the row's, not the column's: with an unknown
    // length it only says that some value of the row may have been cut.
    const TextPiece piece =
        textPiece(statement_.rowCameWithInfo() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, length, text, room);
    if (odbc_text::appendSlot(out, text, piece)) return true;
    // Possibly longer than the slot: the whole value again, on this row. It
    // starts with what the slot holds.
    whole_.clear();
    const bool value = readText(c, whole_, true);
    const bool whole = value && odbc_text::isWholeOfSlot(whole_, text, room, length, scratch_);
    if (!whole) throw OdbcError("cannot read " + where(c) + ": the driver did not deliver the whole value", {});
    out.append(whole_);
    return true;
}

bool ValueReader::next() {
    try {
        if (!statement_.next()) return false;
    } catch (const OdbcError& e) {
        throw OdbcError("cannot fetch row " + std::to_string(row_ + 1), e.diagnostics());
    }
    ++row_;
    return true;
}

std::string ValueReader::where(std::size_t c) const {
    return "row " + std::to_string(row_) + ", column " + std::to_string(c + 1) + " (" + columns_.at(c).name + ")";
}

bool ValueReader::append(std::size_t c, std::string& out) {
    switch (kinds_.at(c)) {
    case ColumnKind::Date: {
        SQL_DATE_STRUCT v{};
        if (!readTyped(c, SQL_C_TYPE_DATE, &v, sizeof v)) return keptAsStored(c, out);
        appendDateText(out, v, formats_);
        return true;
    }
    case ColumnKind::Time: {
        SQL_TIME_STRUCT v{};
        if (!readTyped(c, SQL_C_TYPE_TIME, &v, sizeof v)) return keptAsStored(c, out);
        appendTimeText(out, v, formats_);
        return true;
    }
    case ColumnKind::Timestamp: {
        SQL_TIMESTAMP_STRUCT v{};
        if (!readTyped(c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v)) return keptAsStored(c, out);
        appendTimestampText(out, v, formats_);
        return true;
    }
    case ColumnKind::Double: {
        double v = 0;
        if (!readTyped(c, SQL_C_DOUBLE, &v, sizeof v)) return keptAsStored(c, out);
        appendDoubleText(out, v, formats_);
        return true;
    }
    case ColumnKind::Integer: {
        SQLBIGINT v = 0;
        if (!readTyped(c, SQL_C_SBIGINT, &v, sizeof v)) return keptAsStored(c, out);
        appendIntegerText(out, static_cast<std::int64_t>(v));
        return true;
    }
    case ColumnKind::Decimal: {
        raw_.clear();
        if (!(inSlot(c) ? slotText(c, raw_) : readText(c, raw_, true))) return false;
        appendExactDecimalText(out, raw_, formats_);
        return true;
    }
    case ColumnKind::Text: return inSlot(c) ? slotText(c, out) : readText(c, out, true);
    case ColumnKind::Binary: {
        raw_.clear();
        TextRead read = TextRead::Null;
        try {
            read = readBytes(h_, static_cast<SQLUSMALLINT>(c + 1), raw_, piece_);
        } catch (const OdbcError& e) {
            throw OdbcError("cannot read " + where(c), e.diagnostics());
        }
        if (read == TextRead::Null) return false;
        appendBinaryText(out, raw_);
        return true;
    }
    }
    return false;
}

// True when the driver delivered a value; false for NULL or for a value it
// could not convert (an error), which keptAsStored() then reads as text.
bool ValueReader::readTyped(std::size_t c, SQLSMALLINT cType, void* value, SQLLEN size) {
    if (inSlot(c)) {
        if (indicators_[c] == SQL_NULL_DATA) return false;
        std::memcpy(value, reinterpret_cast<const char*>(buffer_.data()) + slots_[c].offset, static_cast<std::size_t>(size));
        return true;
    }
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(h_, static_cast<SQLUSMALLINT>(c + 1), cType, value, size, &indicator);
    if (succeeded(rc)) return indicator != SQL_NULL_DATA;
    if (rc == SQL_ERROR) {
        typedFailure_ = readDiagnostics(SQL_HANDLE_STMT, h_);
        typedFailed_ = true;
        return false;
    }
    check(rc, SQL_HANDLE_STMT, h_, ("cannot read " + where(c)).c_str());
    return false;
}

// A typed read said NULL or failed. Dynamically typed databases (SQLite)
// can hold "abc" in a DATE column, and their driver reports such a value
// as NULL; asked again as text it delivers the value, which is then shown
// as stored instead of vanishing. A driver that already delivered the
// column answers SQL_NO_DATA, and the NULL stands.
bool ValueReader::keptAsStored(std::size_t c, std::string& out) {
    const bool failed = std::exchange(typedFailed_, false);
    const std::size_t from = out.size();
    bool value = false;
    try {
        value = readText(c, out, false);
    } catch (const OdbcError&) {
        out.resize(from);
        value = false;
    }
    if (failed && !value) throw OdbcError("cannot read " + where(c), std::move(typedFailure_));
    return value;
}

// Appends the whole text of the column to `out`; false for NULL. With
// `mustDeliver` false, SQL_NO_DATA on the first piece counts as NULL (the
// value was delivered already).
bool ValueReader::readText(std::size_t c, std::string& out, bool mustDeliver) {
    TextRead read = TextRead::Null;
    try {
        read = db::readText(h_, static_cast<SQLUSMALLINT>(c + 1), out, piece_, firstPiece_);
    } catch (const OdbcError& e) {
        throw OdbcError("cannot read " + where(c), e.diagnostics());
    }
    switch (read) {
    case TextRead::Value: return true;
    case TextRead::Null: return false;
    case TextRead::NoData: return mustDeliver;
    }
    return false;
}

}  // namespace arvelin::db
