#include "db/result_table.h"

#include "db/column_kind.h"
#include "db/value_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace arvelin::db {

namespace {

// Rows are packed into blocks of this size; a row larger than that gets a
// block of its own. Large enough that the blocks are few, small enough that
// the unused end of the last one does not matter.
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

// Text is read into a small buffer first and, when it is longer, in large
// pieces. Small, because some drivers (the SQLite one) fill the whole buffer
// behind a short value with zeros, which for millions of values costs more
// than everything else.
constexpr std::size_t kFirstPieceBytes = 256;
constexpr std::size_t kPieceBytes = 64 * 1024;

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

// Reads the rows one at a time with SQLGetData, column by column in
// ascending order, which every driver supports. Bound row arrays would save
// the driver a little work per row, but a text longer than its bound buffer
// then has to be read again through SQLSetPos, and drivers without
// SQL_GD_BLOCK (the SQLite driver among them) position on the wrong row or
// fail there. Row by row, a text of any length is read in pieces on the
// current row, and the driver is no slower for it.
class ResultTableBuilder {
public:
    ResultTableBuilder(Statement& statement, std::atomic<std::int64_t>* fetched)
        : statement_(statement), h_(statement.handle()), fetched_(fetched), formats_(processFormats()),
          piece_(kPieceBytes) {}

    ResultTable run() {
        const auto columns = statement_.describeColumns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            table_.names_.push_back(columns[i].name);
            kinds_.push_back(columnKind(h_, static_cast<SQLUSMALLINT>(i + 1), columns[i].sqlType));
        }
        cellEnds_.resize(columns.size());
        cellNull_.resize(columns.size());
        if (columns.empty()) return std::move(table_);

        // Columns someone bound earlier would be written on every fetch, and
        // the rows must come one at a time for SQLGetData.
        SQLFreeStmt(h_, SQL_UNBIND);
        check(SQLSetStmtAttr(h_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_HANDLE_STMT, h_,
              "cannot read the rows one at a time");
        SQLSetStmtAttr(h_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(h_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);

        for (;;) {
            const SQLRETURN rc = SQLFetch(h_);
            if (rc == SQL_NO_DATA) break;
            if (!succeeded(rc))
                check(rc, SQL_HANDLE_STMT, h_, ("cannot fetch row " + std::to_string(table_.rows_ + 1)).c_str());
            row_.clear();
            for (std::size_t c = 0; c < kinds_.size(); ++c) {
                cellNull_[c] = !readCell(c);
                cellEnds_[c] = row_.size();
            }
            store();
            if (fetched_) fetched_->store(static_cast<std::int64_t>(table_.rows_), std::memory_order_relaxed);
        }
        return std::move(table_);
    }

private:
    std::string where(std::size_t c) const {
        return "row " + std::to_string(table_.rows_ + 1) + ", column " + std::to_string(c + 1) + " (" +
               table_.names_[c] + ")";
    }

    // Appends the cell's display text to row_; false for NULL.
    bool readCell(std::size_t c) {
        const auto position = static_cast<SQLUSMALLINT>(c + 1);
        switch (kinds_[c]) {
        case ColumnKind::Date: {
            SQL_DATE_STRUCT v{};
            if (!readTyped(c, SQL_C_TYPE_DATE, &v, sizeof v)) return keptAsStored(c);
            appendDateText(row_, v, formats_);
            return true;
        }
        case ColumnKind::Time: {
            SQL_TIME_STRUCT v{};
            if (!readTyped(c, SQL_C_TYPE_TIME, &v, sizeof v)) return keptAsStored(c);
            appendTimeText(row_, v, formats_);
            return true;
        }
        case ColumnKind::Timestamp: {
            SQL_TIMESTAMP_STRUCT v{};
            if (!readTyped(c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v)) return keptAsStored(c);
            appendTimestampText(row_, v, formats_);
            return true;
        }
        case ColumnKind::Double: {
            double v = 0;
            if (!readTyped(c, SQL_C_DOUBLE, &v, sizeof v)) return keptAsStored(c);
            appendDoubleText(row_, v, formats_);
            return true;
        }
        case ColumnKind::Integer: {
            SQLBIGINT v = 0;
            if (!readTyped(c, SQL_C_SBIGINT, &v, sizeof v)) return keptAsStored(c);
            appendIntegerText(row_, static_cast<std::int64_t>(v));
            return true;
        }
        case ColumnKind::Decimal: {
            const std::size_t from = row_.size();
            if (!readText(position, true)) return false;
            const std::string digits = row_.substr(from);
            row_.resize(from);
            appendExactDecimalText(row_, digits, formats_);
            return true;
        }
        case ColumnKind::Text: return readText(position, true);
        }
        return false;
    }

    // True when the driver delivered a value; false for NULL or for a value
    // it could not convert (an error), which keptAsStored() then reads as text.
    bool readTyped(std::size_t c, SQLSMALLINT cType, void* value, SQLLEN size) {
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
    bool keptAsStored(std::size_t c) {
        const bool failed = std::exchange(typedFailed_, false);
        const std::size_t from = row_.size();
        bool value = false;
        try {
            value = readText(static_cast<SQLUSMALLINT>(c + 1), false);
        } catch (const OdbcError&) {
            row_.resize(from);
            value = false;
        }
        if (failed && !value)
            throw OdbcError("cannot read " + where(c), std::move(typedFailure_));
        return value;
    }

    // Appends the whole text of a column of the current row to row_, in
    // pieces; false for NULL. With `mustDeliver` false, SQL_NO_DATA on the
    // first piece counts as NULL (the value was delivered already).
    bool readText(SQLUSMALLINT position, bool mustDeliver) {
        for (bool first = true;; first = false) {
            const std::size_t size = first ? kFirstPieceBytes : kPieceBytes;
            const auto capacity = static_cast<SQLLEN>(size) - 1;
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(h_, position, SQL_C_CHAR, piece_.data(), static_cast<SQLLEN>(size),
                                            &indicator);
            if (rc == SQL_NO_DATA) return !(first && !mustDeliver);
            if (!succeeded(rc)) check(rc, SQL_HANDLE_STMT, h_, ("cannot read " + where(position - 1u)).c_str());
            if (indicator == SQL_NULL_DATA) return false;
            if (indicator != SQL_NO_TOTAL && indicator <= capacity) {
                row_.append(piece_.data(), static_cast<std::size_t>(indicator));
                return true;
            }
            if (rc == SQL_SUCCESS) {   // last piece of unknown length: NUL-terminated
                row_.append(piece_.data(), strnlen(piece_.data(), static_cast<std::size_t>(capacity)));
                return true;
            }
            row_.append(piece_.data(), static_cast<std::size_t>(capacity));
        }
    }

    void store() {
        ResultTable& t = table_;
        const std::size_t size = row_.size();
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw OdbcError("row " + std::to_string(t.rows_ + 1) + " holds more than 4 GiB of text", {});
        if (t.blocks_.empty() || t.blocks_.back().capacity - t.blocks_.back().used < size) {
            ResultTable::Block b;
            b.capacity = std::max(kBlockBytes, size);
            b.bytes = std::make_unique_for_overwrite<char[]>(b.capacity);
            t.blocks_.push_back(std::move(b));
            t.blockFirstRow_.push_back(t.rows_);
        }
        ResultTable::Block& block = t.blocks_.back();
        if (size > 0) std::memcpy(block.bytes.get() + block.used, row_.data(), size);

        const std::size_t columns = kinds_.size();
        const std::size_t firstCell = t.rows_ * columns;
        const std::size_t wordsNeeded = (firstCell + columns + 63) / 64;
        if (t.nullBits_.size() < wordsNeeded) t.nullBits_.resize(std::max(wordsNeeded, t.nullBits_.size() * 2), 0);
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t cell = firstCell + c;
            if ((cell >> ResultTable::kPageBits) == t.cellEndPages_.size())
                t.cellEndPages_.push_back(
                    std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << ResultTable::kPageBits));
            t.cellEndPages_[cell >> ResultTable::kPageBits][cell & ResultTable::kPageMask] =
                static_cast<std::uint32_t>(block.used + cellEnds_[c]);
            if (cellNull_[c]) t.nullBits_[(firstCell + c) / 64] |= std::uint64_t{1} << ((firstCell + c) % 64);
        }
        block.used += size;
        ++t.rows_;
    }

    Statement& statement_;
    SQLHSTMT h_;
    std::atomic<std::int64_t>* fetched_;
    const TextFormats formats_;   // one snapshot for the whole result
    std::vector<char> piece_;
    std::vector<ColumnKind> kinds_;
    std::string row_;                        // the current row's text
    std::vector<std::size_t> cellEnds_;      // where each cell ends in row_
    std::vector<char> cellNull_;
    std::vector<Diagnostic> typedFailure_;
    bool typedFailed_ = false;
    ResultTable table_;
};

ResultTable ResultTable::fetch(Statement& statement, std::atomic<std::int64_t>* fetched) {
    ResultTableBuilder builder(statement, fetched);
    ResultTable table = builder.run();
    // Only the part of the NULL flags that is in use.
    table.nullBits_.resize((table.rows_ * table.columnCount() + 63) / 64);
    table.nullBits_.shrink_to_fit();
    return table;
}

std::size_t ResultTable::blockOf(std::size_t row) const {
    const auto it = std::upper_bound(blockFirstRow_.begin(), blockFirstRow_.end(), row);
    return static_cast<std::size_t>(it - blockFirstRow_.begin()) - 1;
}

std::string_view ResultTable::text(std::size_t row, std::size_t column) const {
    const std::size_t columns = names_.size();
    if (row >= rows_ || column >= columns) throw std::out_of_range("cell outside the result table");
    const std::size_t cell = row * columns + column;
    const std::size_t b = blockOf(row);
    const std::size_t start = (column == 0 && row == blockFirstRow_[b]) ? 0 : cellEnd(cell - 1);
    return {blocks_[b].bytes.get() + start, cellEnd(cell) - start};
}

bool ResultTable::isNull(std::size_t row, std::size_t column) const {
    const std::size_t columns = names_.size();
    if (row >= rows_ || column >= columns) throw std::out_of_range("cell outside the result table");
    const std::size_t cell = row * columns + column;
    return (nullBits_[cell / 64] >> (cell % 64)) & 1u;
}

std::size_t ResultTable::memoryBytes() const {
    std::size_t bytes = cellEndPages_.size() * (sizeof(std::uint32_t) << kPageBits) +
                        nullBits_.capacity() * sizeof(std::uint64_t) + blockFirstRow_.capacity() * sizeof(std::size_t);
    for (const auto& b : blocks_) bytes += b.capacity;
    return bytes;
}

}  // namespace arvelin::db
