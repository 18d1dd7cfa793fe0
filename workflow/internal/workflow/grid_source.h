// The result grid as the grid text writer takes it: the grid itself keeps no
// tie to files/, so the windows can hold it without seeing that library.
// Only for code that links files/ itself (workflow/, tests, benchmarks).
#pragma once

#include "files/grid_source.h"
#include "workflow/result_grid.h"

namespace arvelin::workflow {

class ResultGridSource : public files::GridSource {
public:
    explicit ResultGridSource(const ResultGrid& grid) : grid_(grid) {}
    std::size_t rowCount() const override { return grid_.rowCount(); }
    std::size_t columnCount() const override { return grid_.columnCount(); }
    std::string_view cell(std::size_t row, std::size_t column, std::string& scratch) const override {
        return grid_.cell(row, column, scratch);
    }

private:
    const ResultGrid& grid_;
};

}  // namespace arvelin::workflow
