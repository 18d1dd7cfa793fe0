// The grid text file: row count, column count, then one comma-joined row
// line per grid row, each line ended by CR LF. A field is quoted (inner
// quotes doubled) when its text holds a byte 0-32, a double quote or a
// comma, else written unchanged. A row of exactly one empty cell is written
// "", since an empty line would read back as a row with no cells.
#pragma once

#include "files/grid_source.h"

#include <string>

namespace arvelin::files {

// Streams the grid to `path` through an atomic replacement. Throws FileError.
void SaveStringGridToFile(const GridSource& grid, const std::string& path);

}  // namespace arvelin::files
