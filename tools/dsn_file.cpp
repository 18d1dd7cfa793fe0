/*
 * Writes a small ODBC data source of fixed settings around one absolute database path, replacing
 * any earlier content.
 */
#include "tools/dsn_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace arvelin::tools {

void writeSqliteDsn(const std::filesystem::path& dsnFile, const std::filesystem::path& databaseFile) {
    std::ofstream out(dsnFile, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + dsnFile.string() + ": " + std::strerror(errno));
    out << "[ODBC]\n"
        << "Driver=SQLite3\n"
        << "Database=" << std::filesystem::absolute(databaseFile).string() << "\n"
        << "NoCreat=1\n"
        << "Timeout=10000\n"
        << "StepAPI=1\n";
    // Closing flushes buffered text, so a write that fails only here, as on a full disk, still
    // reaches the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + dsnFile.string() + ": " + std::strerror(errno));
}

}  // namespace arvelin::tools
