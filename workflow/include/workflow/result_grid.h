// The result grid's content: two columns, 5000 rows when new, row 0 holding
// the column titles, rows 1..D the differences of the last run (number and
// key). Numbers are made on the fly and keys held compactly, so millions of
// differences cost a few bytes each.
#pragma once

#include "compare/key_list.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <string>
#include <utility>

namespace arvelin::workflow {

class ResultGrid {
public:
    static constexpr std::size_t kDesignedRows = 5000;
    static constexpr std::size_t kColumns = 2;

    std::size_t rowCount() const { return kDesignedRows + keys_.size(); }
    std::size_t columnCount() const { return kColumns; }
    // Text of a cell; may point into `scratch` for the numbers made on the fly.
    std::string_view cell(std::size_t row, std::size_t column, std::string& scratch) const;

    void setTitle(std::size_t column, std::string text) { titles_.at(column) = std::move(text); }
    // Back to the state of a new grid: 5000 rows, only the titles kept.
    void resetRows() { keys_.clear(); }
    void appendDifference(std::string_view key) { keys_.append(key); }
    // The differences of a run in place of the earlier ones, taken over as
    // they are: no copy, no memory of its own needed.
    void takeDifferences(compare::KeyList&& keys) { keys_ = std::move(keys); }
    std::size_t differenceCount() const { return keys_.size(); }
    // Key of difference row `row` (1-based).
    std::string_view key(std::size_t row) const { return keys_.at(row - 1); }

private:
    std::array<std::string, kColumns> titles_;
    compare::KeyList keys_;
};

}  // namespace arvelin::workflow
