// Small helpers for the tools tests: a private temporary folder and read-only
// queries straight on a SQLite file, independent of the code under test.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace arvelin::tools::test {

struct Folder {
    Folder() {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;) {
            path = std::filesystem::temp_directory_path() /
                   ("arvelin-tools-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
                    std::to_string(counter++));
            if (std::filesystem::create_directory(path)) return;
        }
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(path)) v.push_back(e.path().filename().string());
        return v;
    }
    std::filesystem::path path;
};

using Row = std::vector<std::optional<std::string>>;

class Probe {
public:
    explicit Probe(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + file.string() + ": " + why);
        }
    }
    ~Probe() { sqlite3_close(db_); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    std::vector<Row> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        std::vector<Row> out;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return out;
    }
    std::int64_t count(const std::string& sql) {
        const auto r = rows(sql);
        if (r.size() != 1 || r[0].size() != 1 || !r[0][0]) throw std::runtime_error(sql + ": not one number");
        return std::stoll(*r[0][0]);
    }
    std::vector<std::string> texts(const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& r : rows(sql)) out.push_back(r.at(0).value_or("<NULL>"));
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// SQL that removes characters 1 to 32 at both ends, as the tool
// does (the generated data holds no NUL characters).
inline std::string trimmedSql(const std::string& column) {
    std::string sql = "trim(";
    sql.append(column).append(", char(1");
    for (int c = 2; c <= 32; ++c) sql.append(",").append(std::to_string(c));
    return sql.append("))");
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace arvelin::tools::test
