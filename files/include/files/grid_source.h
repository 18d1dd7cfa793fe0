// What the grid text writer needs of a grid: its size and its cell texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace arvelin::files {

class GridSource {
public:
    virtual ~GridSource() = default;
    virtual std::size_t rowCount() const = 0;
    virtual std::size_t columnCount() const = 0;
    // Text of a cell; may point into `scratch` for texts made on the fly.
    virtual std::string_view cell(std::size_t row, std::size_t column, std::string& scratch) const = 0;
};

}  // namespace arvelin::files
