/*
 * Answers what text a grid cell holds: titles in row 0, below them the keys in column 1 and
 * otherwise the row number, and nothing outside the grid.
 */
#include "workflow/result_grid.h"

#include <charconv>

namespace arvelin::workflow {

std::string_view ResultGrid::cell(std::size_t row, std::size_t column, std::string& scratch) const {
    if (column >= kColumns) return {};
    if (row == 0) return titles_[column];
    if (row > keys_.size()) return {};
    if (column == 1) return keys_.at(row - 1);
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, row);
    // The returned view points into scratch, so it ends when the caller next changes scratch.
    scratch.assign(buf, res.ptr);
    return scratch;
}

}  // namespace arvelin::workflow
