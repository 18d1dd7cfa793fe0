// All rows of an open result, turned into display text once (value_reader.h)
// and held compactly: the texts of whole rows packed into large byte blocks,
// one 32-bit end offset per cell and one NULL bit per cell; no object per
// cell. A million rows of ten columns take little more than their text.
#pragma once

#include "db/odbc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arvelin::db {

class ResultTable {
public:
    ResultTable() = default;   // no columns, no rows
    ResultTable(ResultTable&&) noexcept = default;
    ResultTable& operator=(ResultTable&&) noexcept = default;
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
    std::string_view text(std::size_t row, std::size_t column) const;
    bool isNull(std::size_t row, std::size_t column) const;

    // Bytes held for the texts, offsets and NULL flags.
    std::size_t memoryBytes() const;

private:
    friend class ResultTableBuilder;

    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    std::size_t blockOf(std::size_t row) const;
    std::uint32_t cellEnd(std::size_t cell) const { return cellEndPages_[cell >> kPageBits][cell & kPageMask]; }

    // Cell ends live in fixed pages, so the table never copies them while it
    // grows (a vector of millions of offsets would be moved again and again).
    static constexpr unsigned kPageBits = 16;
    static constexpr std::size_t kPageMask = (std::size_t{1} << kPageBits) - 1;

    std::vector<std::string> names_;
    std::size_t rows_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::size_t> blockFirstRow_;   // first row stored in each block
    std::vector<std::unique_ptr<std::uint32_t[]>> cellEndPages_;   // end of each cell's text within its row's block
    std::vector<std::uint64_t> nullBits_;
};

}  // namespace arvelin::db
