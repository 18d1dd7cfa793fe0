// Read-only queries straight on a SQLite file for the tools tests,
// independent of the code under test.
#pragma once

#include "tests/support/fixture.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace arvelin::tools::test {

using arvelin::test::fileNames;
using arvelin::test::readFile;
using arvelin::test::Row;
using arvelin::test::TempDir;
using arvelin::test::writeFile;

class Probe {
public:
    explicit Probe(std::filesystem::path file) : file_(std::move(file)) {}

    std::vector<Row> rows(const std::string& sql) const { return arvelin::test::selectRows(file_, sql); }
    std::int64_t count(const std::string& sql) const {
        const auto r = rows(sql);
        if (r.size() != 1 || r[0].size() != 1 || !r[0][0]) throw std::runtime_error(sql + ": not one number");
        return std::stoll(*r[0][0]);
    }
    std::vector<std::string> texts(const std::string& sql) const {
        std::vector<std::string> out;
        for (const auto& r : rows(sql)) out.push_back(r.at(0).value_or("<NULL>"));
        return out;
    }

private:
    std::filesystem::path file_;
};

// SQL that removes characters 1 to 32 at both ends, as the tool
// does (the generated data holds no NUL characters).
inline std::string trimmedSql(const std::string& column) {
    std::string sql = "trim(";
    sql.append(column).append(", char(1");
    for (int c = 2; c <= 32; ++c) sql.append(",").append(std::to_string(c));
    return sql.append("))");
}

}  // namespace arvelin::tools::test
