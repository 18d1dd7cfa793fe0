// Writes a file data source that points the SQLite ODBC driver at a database
// file. NoCreat=1 makes a missing database file an error instead of a new,
// empty database; StepAPI=1 lets the driver read a query's rows as they are
// asked for instead of copying the whole result when the query runs.
#pragma once

#include <filesystem>

namespace arvelin::tools {

// Throws std::runtime_error with the OS cause when the file cannot be written.
void writeSqliteDsn(const std::filesystem::path& dsnFile, const std::filesystem::path& databaseFile);

}  // namespace arvelin::tools
