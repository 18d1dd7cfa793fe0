// All rows of an open result, turned into display text once (value_reader.h)
// and held compactly: the rows one after the other in large byte blocks,
// each cell a length of a byte or two and then its text (or a short
// reference to the same text in a row above), with no offset kept per cell
// and only one per few dozen rows. A million rows of ten columns take their
// text and about a byte a cell, less where cells repeat the ones above them
// (result_table.cpp has the layout).
#pragma once

#include "db/odbc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::db {

class ResultTable {
public:
    ResultTable() = default;   // no columns, no rows
    // The table moved from is left without columns and rows.
    ResultTable(ResultTable&& other) noexcept;
    ResultTable& operator=(ResultTable&& other) noexcept;
    ResultTable(const ResultTable&) = delete;
    ResultTable& operator=(const ResultTable&) = delete;

    // Reads every remaining row of the statement's open result (the row an
    // open moved to first), converting each value once into its display
    // text with a ValueReader (value_reader.h) under the formats in force
    // when the call starts. `fetched`, when given, counts the rows read so far (another thread may
    // show it). Throws OdbcError; the statement's cursor stays open.
    static ResultTable fetch(Statement& statement, std::atomic<std::int64_t>* fetched = nullptr);

    std::size_t rowCount() const { return rows_; }
    std::size_t columnCount() const { return names_.size(); }
    // As the driver reports it; two columns may carry the same name.
    const std::string& columnName(std::size_t column) const { return names_.at(column); }
    const std::vector<std::string>& columnNames() const { return names_; }

    // Display text of a cell ("" for NULL); valid as long as the table lives.
    // Any cell is found in about a microsecond; reading cells in order, row
    // by row or down a column, costs far less per cell. Any number of
    // threads may read the table at once.
    std::string_view text(std::size_t row, std::size_t column) const;
    bool isNull(std::size_t row, std::size_t column) const;

    // Bytes held for the rows: their blocks and the index into them.
    std::size_t memoryBytes() const;

private:
    friend class ResultTableBuilder;

    struct FreeBytes {
        void operator()(char* bytes) const noexcept { std::free(bytes); }
    };
    struct Block {
        std::unique_ptr<char, FreeBytes> bytes;   // from malloc, so that it can shrink in place
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    // Where a row starts. A row never spans two blocks, and no block is
    // larger than 4 GiB.
    struct RowStart {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
    };

    // The first byte of the cell's encoding (see result_table.cpp).
    const char* cellAt(std::size_t row, std::size_t column) const;

    std::vector<std::string> names_;
    std::size_t rows_ = 0;
    // Tells this table's rows from every other's in each thread's memory of
    // where it read last; never 0 for a table with rows, never reused.
    std::uint64_t id_ = 0;
    unsigned rowStepBits_ = 0;
    std::vector<Block> blocks_;
    std::vector<RowStart> rowStarts_;   // start of rows 0, 2^rowStepBits_, 2 * 2^rowStepBits_, ...
};

}  // namespace arvelin::db
