// The grid text file: row count, column count, then one comma-joined row
// line per grid row, each line ended by CR LF.
#pragma once

#include "files/grid_source.h"

#include <string>
#include <string_view>
#include <vector>

namespace arvelin::files {

// Appends one field: quoted (inner quotes doubled) when the text holds a byte
// 0-32, a double quote or a comma; else unchanged.
void appendField(std::string& out, std::string_view cell);

// Row line of the given cells without its line end. A row of exactly one
// empty cell gives "".
std::string rowLine(const std::vector<std::string_view>& cells);

// Streams the grid to `path` through an atomic replacement. Throws FileError.
void SaveStringGridToFile(const GridSource& grid, const std::string& path);

}  // namespace arvelin::files
