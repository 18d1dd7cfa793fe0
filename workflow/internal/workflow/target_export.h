// The target data text file: a title line with every chosen field name
// followed by ";", then one line per row with every chosen value followed by
// ";" (NULL as nothing), each line ended by CR LF. Values are written as the
// table holds them, without quoting: a ";" or a line break inside a value
// goes out unchanged. UTF-8, on Windows with the UTF-8 mark first when any
// name or value goes beyond ASCII (files/text_encoding.h).
#pragma once

#include "db/result_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arvelin::workflow {

// Streams the file to `path` through files::AtomicFile: an earlier file of
// that name stays untouched unless the whole new one was written. `columns`
// lists the table's columns in the order to write (the grid's visible order).
// A null table writes the empty title line only. `rowsWritten`, when given,
// counts the rows written so far. Throws files::FileError.
void writeTargetData(const db::ResultTable* table, const std::vector<std::size_t>& columns,
                     const std::string& path, std::atomic<std::int64_t>* rowsWritten = nullptr);

}  // namespace arvelin::workflow
