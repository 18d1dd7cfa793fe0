#include "db/result_table.h"

#include "db/value_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace arvelin::db {

// How a row is held: its cells one after the other, each a number v in
// LEB128 (seven bits a byte, low bits first, the top bit set on every byte
// but the last) followed, for a text, by the text's bytes:
//
//   v = 0            NULL
//   v = 2n + 1       a text of n bytes, which follow
//   v = 2d (d > 0)   the same text as the one written out d bytes further
//                    back in the block (d counts from this cell's first
//                    byte to that cell's first byte)
//
// A text of up to 63 bytes takes one byte more than itself, one of up to
// 8,191 bytes two more. The third form serves a cell whose text is that of
// the column's cell in a row above: a result sorted by its key repeats the
// key's columns from row to row, and a back reference of two bytes holds
// such a cell whole. A cell is always written out in one piece, so its text
// is one string_view.
//
// Rows are not split across blocks; a row larger than a block gets a block
// of its own size. Only the start of every 2^k-th row is kept (k from 0 to
// 6, fewer rows per step the more columns, so that about 512 cells at most
// lie between a kept start and any cell): a cell is found by stepping over
// the cells before it from there, a byte or two read per cell.
//
// Each thread remembers the cell it found last. The grid paints neighbours,
// the export reads row after row and the column widths are measured down
// each column, so the next cell asked for is nearly always at most a row
// ahead of the last one, and stepping from there costs a few cells.

namespace {

// Rows go into blocks of this size. Large enough that the blocks are few,
// small enough that growing by one costs nothing noticeable.
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

// At most about this many cells between a kept row start and any cell.
constexpr std::size_t kCellsPerStep = 512;
constexpr unsigned kMaxRowStepBits = 6;

std::atomic<std::uint64_t> lastTableId{0};

std::size_t varintSize(std::uint64_t v) {
    std::size_t n = 1;
    for (; v >= 0x80; v >>= 7) ++n;
    return n;
}

char* writeVarint(char* out, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) *out++ = static_cast<char>((v & 0x7f) | 0x80);
    *out++ = static_cast<char>(v);
    return out;
}

std::uint64_t readVarint(const char*& p) {
    std::uint64_t b = static_cast<unsigned char>(*p++);
    if (b < 0x80) return b;
    std::uint64_t v = b & 0x7f;
    for (unsigned shift = 7;; shift += 7) {
        b = static_cast<unsigned char>(*p++);
        v |= (b & 0x7f) << shift;
        if (b < 0x80) return v;
    }
}

const char* skipCells(const char* p, std::size_t cells) {
    for (; cells > 0; --cells) {
        const std::uint64_t v = readVarint(p);
        if (v & 1) p += v >> 1;
    }
    return p;
}

// Where this thread found a cell last.
struct Cursor {
    std::uint64_t table = 0;   // the table's id_; 0: none
    std::size_t row = 0;
    std::size_t column = 0;
    std::uint32_t block = 0;
    const char* rowStart = nullptr;
    const char* cell = nullptr;
};

thread_local Cursor cursor;

}  // namespace

ResultTable::ResultTable(ResultTable&& other) noexcept
    : names_(std::exchange(other.names_, {})),
      rows_(std::exchange(other.rows_, 0)),
      id_(std::exchange(other.id_, 0)),
      rowStepBits_(std::exchange(other.rowStepBits_, 0)),
      blocks_(std::exchange(other.blocks_, {})),
      rowStarts_(std::exchange(other.rowStarts_, {})) {}

ResultTable& ResultTable::operator=(ResultTable&& other) noexcept {
    if (this != &other) {
        names_ = std::exchange(other.names_, {});
        rows_ = std::exchange(other.rows_, 0);
        id_ = std::exchange(other.id_, 0);
        rowStepBits_ = std::exchange(other.rowStepBits_, 0);
        blocks_ = std::exchange(other.blocks_, {});
        rowStarts_ = std::exchange(other.rowStarts_, {});
    }
    return *this;
}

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
        lastWritten_.resize(columns.size(), kNone);
        if (columns.empty()) return std::move(table_);
        table_.id_ = ++lastTableId;
        while (table_.rowStepBits_ < kMaxRowStepBits && (columns.size() << (table_.rowStepBits_ + 1)) <= kCellsPerStep)
            ++table_.rowStepBits_;

        while (reader_.next()) {
            row_.clear();
            for (std::size_t c = 0; c < columns.size(); ++c) {
                cellNull_[c] = !reader_.append(c, row_);
                cellEnds_[c] = row_.size();
            }
            store();
            if (fetched_) fetched_->store(static_cast<std::int64_t>(table_.rows_), std::memory_order_relaxed);
        }
        if (!table_.blocks_.empty()) shrink(table_.blocks_.back());
        table_.blocks_.shrink_to_fit();
        table_.rowStarts_.shrink_to_fit();
        return std::move(table_);
    }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    // Gives back the unused end of a block that takes no more rows. Shrinking
    // keeps the bytes where they are with the usual allocators; were they
    // moved, nothing points into them yet.
    static void shrink(ResultTable::Block& block) {
        if (block.used == block.capacity || block.used == 0) return;
        if (char* smaller = static_cast<char*>(std::realloc(block.bytes.get(), block.used))) {
            static_cast<void>(block.bytes.release());
            block.bytes.reset(smaller);
            block.capacity = block.used;
        }
    }

    void store() {
        ResultTable& t = table_;
        const std::size_t columns = cellEnds_.size();

        // The most the row can take: every cell written out.
        std::size_t most = 0;
        for (std::size_t c = 0, start = 0; c < columns; start = cellEnds_[c], ++c) {
            const std::size_t size = cellEnds_[c] - start;
            most += cellNull_[c] ? 1 : varintSize(2 * std::uint64_t{size} + 1) + size;
        }
        if (most > std::numeric_limits<std::uint32_t>::max())
            throw OdbcError("row " + std::to_string(t.rows_ + 1) + " holds more than 4 GiB of text", {});
        if (t.blocks_.empty() || t.blocks_.back().capacity - t.blocks_.back().used < most) {
            if (!t.blocks_.empty()) shrink(t.blocks_.back());
            ResultTable::Block b;
            b.capacity = std::max(kBlockBytes, most);
            b.bytes.reset(static_cast<char*>(std::malloc(b.capacity)));
            if (!b.bytes) throw std::bad_alloc();
            t.blocks_.push_back(std::move(b));
            // Back references stay within a block.
            std::fill(lastWritten_.begin(), lastWritten_.end(), kNone);
        }
        ResultTable::Block& block = t.blocks_.back();
        if ((t.rows_ & ((std::size_t{1} << t.rowStepBits_) - 1)) == 0)
            t.rowStarts_.push_back({static_cast<std::uint32_t>(t.blocks_.size() - 1),
                                    static_cast<std::uint32_t>(block.used)});

        char* const base = block.bytes.get();
        char* out = base + block.used;
        for (std::size_t c = 0, start = 0; c < columns; start = cellEnds_[c], ++c) {
            if (cellNull_[c]) {
                *out++ = 0;
                continue;
            }
            const std::size_t size = cellEnds_[c] - start;
            const std::size_t written = varintSize(2 * std::uint64_t{size} + 1) + size;
            if (size > 0 && lastWritten_[c] != kNone) {
                // The text this column last wrote out, if it is the same.
                const char* earlier = base + lastWritten_[c];
                const char* earlierText = earlier;
                const std::uint64_t v = readVarint(earlierText);
                const std::uint64_t back = static_cast<std::uint64_t>(out - earlier);
                if ((v >> 1) == size && varintSize(2 * back) < written &&
                    std::memcmp(earlierText, row_.data() + start, size) == 0) {
                    out = writeVarint(out, 2 * back);
                    continue;
                }
            }
            lastWritten_[c] = static_cast<std::size_t>(out - base);
            out = writeVarint(out, 2 * std::uint64_t{size} + 1);
            if (size > 0) std::memcpy(out, row_.data() + start, size);
            out += size;
        }
        block.used = static_cast<std::size_t>(out - base);
        ++t.rows_;
    }

    ValueReader reader_;
    std::atomic<std::int64_t>* fetched_;
    std::string row_;                        // the current row's text
    std::vector<std::size_t> cellEnds_;      // where each cell ends in row_
    std::vector<char> cellNull_;
    std::vector<std::size_t> lastWritten_;   // per column: where in the last block its text was last written out
    ResultTable table_;
};

ResultTable ResultTable::fetch(Statement& statement, std::atomic<std::int64_t>* fetched) {
    ResultTableBuilder builder(statement, fetched);
    return builder.run();
}

const char* ResultTable::cellAt(std::size_t row, std::size_t column) const {
    const std::size_t columns = names_.size();
    if (row >= rows_ || column >= columns) throw std::out_of_range("cell outside the result table");

    Cursor& last = cursor;
    const std::size_t stepStart = row >> rowStepBits_ << rowStepBits_;
    std::size_t at = 0;   // the column p stands at, in row `from`
    std::size_t from;
    std::uint32_t block;
    const char* rowStart;
    const char* p;
    if (last.table == id_ && last.row <= row && last.row >= stepStart) {
        // From the cell found last, when that is no further back.
        from = last.row;
        block = last.block;
        rowStart = last.rowStart;
        p = last.cell;
        at = last.column;
        if (from == row && column < at) {
            p = rowStart;
            at = 0;
        }
    } else {
        const RowStart start = rowStarts_[row >> rowStepBits_];
        from = stepStart;
        block = start.block;
        rowStart = p = blocks_[block].bytes.get() + start.offset;
    }
    for (; from < row; ++from) {
        p = skipCells(p, columns - at);
        at = 0;
        if (p == blocks_[block].bytes.get() + blocks_[block].used) p = blocks_[++block].bytes.get();
        rowStart = p;
    }
    p = skipCells(p, column - at);
    last = {id_, row, column, block, rowStart, p};
    return p;
}

std::string_view ResultTable::text(std::size_t row, std::size_t column) const {
    const char* p = cellAt(row, column);
    const char* const cell = p;
    const std::uint64_t v = readVarint(p);
    if (v == 0) return {p, 0};
    if (v & 1) return {p, static_cast<std::size_t>(v >> 1)};
    p = cell - (v >> 1);
    const std::uint64_t written = readVarint(p);
    return {p, static_cast<std::size_t>(written >> 1)};
}

bool ResultTable::isNull(std::size_t row, std::size_t column) const {
    // Only NULL begins with a zero byte: a longer number has the top bit
    // set in its first byte.
    return *cellAt(row, column) == 0;
}

std::size_t ResultTable::memoryBytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(Block) + rowStarts_.capacity() * sizeof(RowStart);
    for (const auto& b : blocks_) bytes += b.capacity;
    return bytes;
}

}  // namespace arvelin::db
