#include "db/result_table.h"

#include "db/value_reader.h"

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

}  // namespace

// Reads the rows one at a time through a ValueReader, which every driver
// supports. Bound row arrays would save the driver a little work per row,
// but a text longer than its bound buffer then has to be read again through
// SQLSetPos, and drivers without SQL_GD_BLOCK (the SQLite driver among them)
// position on the wrong row or fail there. Row by row, a text of any length
// is read in pieces on the current row, and the driver is no slower for it.
class ResultTableBuilder {
public:
    ResultTableBuilder(Statement& statement, std::atomic<std::int64_t>* fetched)
        : reader_(statement), fetched_(fetched) {}

    ResultTable run() {
        const auto& columns = reader_.columns();
        for (const auto& column : columns) table_.names_.push_back(column.name);
        cellEnds_.resize(columns.size());
        cellNull_.resize(columns.size());
        if (columns.empty()) return std::move(table_);

        while (reader_.next()) {
            row_.clear();
            for (std::size_t c = 0; c < columns.size(); ++c) {
                cellNull_[c] = !reader_.append(c, row_);
                cellEnds_[c] = row_.size();
            }
            store();
            if (fetched_) fetched_->store(static_cast<std::int64_t>(table_.rows_), std::memory_order_relaxed);
        }
        return std::move(table_);
    }

private:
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

        const std::size_t columns = cellEnds_.size();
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

    ValueReader reader_;
    std::atomic<std::int64_t>* fetched_;
    std::string row_;                        // the current row's text
    std::vector<std::size_t> cellEnds_;      // where each cell ends in row_
    std::vector<char> cellNull_;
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
