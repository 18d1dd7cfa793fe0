#include "files/grid_text_file.h"

#include "files/atomic_file.h"
#include "files/run_times_file.h"
#include "folder_fixture.h"
#include "tests/support/address_space.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

namespace arvelin::files {
namespace {

using namespace std::literals;

// A grid held as plain strings; rows not listed are empty.
class TableGrid : public GridSource {
public:
    TableGrid(std::size_t rows, std::size_t columns) : rows_(rows), columns_(columns) {}
    void setRow(std::size_t row, std::vector<std::string> cells) { cells_[row] = std::move(cells); }
    std::size_t rowCount() const override { return rows_; }
    std::size_t columnCount() const override { return columns_; }
    std::string_view cell(std::size_t row, std::size_t column, std::string&) const override {
        const auto it = cells_.find(row);
        return it == cells_.end() ? std::string_view{} : std::string_view{it->second.at(column)};
    }

private:
    std::size_t rows_, columns_;
    std::map<std::size_t, std::vector<std::string>> cells_;
};

// Row n holds n and a 12-digit key, both made on the fly in `scratch`.
class NumberedGrid : public GridSource {
public:
    explicit NumberedGrid(std::size_t rows) : rows_(rows) {}
    std::size_t rowCount() const override { return rows_; }
    std::size_t columnCount() const override { return 2; }
    std::string_view cell(std::size_t row, std::size_t column, std::string& scratch) const override {
        char text[32];
        const int n = column == 0 ? std::snprintf(text, sizeof text, "%zu", row)
                                  : std::snprintf(text, sizeof text, "%012zu", row * 7919);
        scratch.assign(text, static_cast<std::size_t>(n));
        return scratch;
    }

private:
    std::size_t rows_;
};

using GridFileTest = testing::FolderTest;

TEST_F(GridFileTest, FieldsAreQuotedOnlyWhenNeeded) {
    // Each row alone in a grid of one row, written by the writer: the file is
    // "1", the number of cells, then the row line, each line ended by CR LF.
    struct Case {
        std::vector<std::string_view> cells;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"NR", "VKONTO"}, "NR,VKONTO"},
        {{"3", "AB"}, "3,AB"},
        {{"3", "A B"}, "3,\"A B\""},
        {{"3", "A\"B"}, "3,\"A\"\"B\""},
        {{"3", "A,B"}, "3,\"A,B\""},
        {{"", ""}, ","},
        {{"", "AB"}, ",AB"},
        {{""}, "\"\""},
        {{"", "", ""}, ",,"},
        {{}, ""},
        {{"AB"}, "AB"},
        {{"3", "A\tB"}, "3,\"A\tB\""},
        {{"3", "A\r\nB"}, "3,\"A\r\nB\""},
        {{"3", "A\0B"sv}, "3,\"A\0B\""s},
        {{"3", "\"\""}, "3,\"\"\"\"\"\""},
        {{"3", " "}, "3,\" \""},
        {{"3", "\xC3\x84rger"}, "3,\xC3\x84rger"},  // Ä in UTF-8 stays bare
        {{"3", "A\x7F" "B\xFF"}, "3,A\x7F" "B\xFF"},
        {{"3", "!~"}, "3,!~"},                        // bytes 33 and 126 are plain
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto cell : c.cells) shown.append("[").append(cell).append("]");
        TableGrid grid(1, c.cells.size());
        grid.setRow(0, std::vector<std::string>(c.cells.begin(), c.cells.end()));
        const auto target = pathOf("row.txt");
        SaveStringGridToFile(grid, target);
#ifdef _WIN32
        // Windows' files of text beyond ASCII start with the UTF-8 mark.
        const bool beyondAscii = std::any_of(c.expected.begin(), c.expected.end(),
                                             [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
        const std::string start = beyondAscii ? "\xEF\xBB\xBF" : "";
#else
        const std::string start;
#endif
        EXPECT_EQ(readFile(target), start + "1\r\n" + std::to_string(c.cells.size()) + "\r\n" + c.expected + "\r\n")
            << "cells " << shown;
    }
}


TEST_F(GridFileTest, TextBeyondAsciiIsUtf8MarkedOnWindowsAndAsciiStaysAsItWas) {
#ifdef _WIN32
    const std::string mark = "\xEF\xBB\xBF";   // Excel and Notepad there read UTF-8 only after it
#else
    const std::string mark;
#endif
    struct Case {
        const char* name;
        std::string key;
        std::string start;   // what the file holds before "3\r\n"
    };
    const std::vector<Case> cases = {
        {"ASCII only", "K-100", ""},
        {"umlauts", "M\xC3\xBCller", mark},
        {"euro sign, CJK, emoji", "\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80", mark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableGrid grid(3, 2);
        grid.setRow(0, {"NR", "VKONTO"});
        grid.setRow(2, {"2", c.key});   // the last row: known only when all rows were looked at
        const auto target = pathOf("result.txt");
        SaveStringGridToFile(grid, target);
        EXPECT_EQ(readFile(target), c.start + "3\r\n2\r\nNR,VKONTO\r\n,\r\n2," + c.key + "\r\n");
    }
}

std::string resultFileBefore() {
    std::string expected = "5000\r\n2\r\nNR,VKONTO\r\n";
    for (int i = 0; i < 4999; ++i) expected += ",\r\n";
    return expected;
}

TEST_F(GridFileTest, EmptyResultGridBeforeAnyRun) {
    TableGrid grid(5000, 2);
    grid.setRow(0, {"NR", "VKONTO"});
    const auto target = pathOf("result.txt");

    SaveStringGridToFile(grid, target);

    const std::string bytes = readFile(target);
    EXPECT_EQ(bytes, resultFileBefore());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 5002);
}

TEST_F(GridFileTest, ResultGridAfterThreeDifferences) {
    TableGrid grid(5003, 2);
    grid.setRow(0, {"NR", "VKONTO"});
    grid.setRow(1, {"1", "11"});
    grid.setRow(2, {"2", "12"});
    grid.setRow(3, {"3", "13"});
    const auto target = pathOf("result.txt");
    writeFile(target, resultFileBefore());  // the file of the run before

    SaveStringGridToFile(grid, target);

    std::string expected = "5003\r\n2\r\nNR,VKONTO\r\n1,11\r\n2,12\r\n3,13\r\n";
    for (int i = 0; i < 4999; ++i) expected += ",\r\n";
    EXPECT_EQ(readFile(target), expected);
    EXPECT_EQ(names(), std::set<std::string>{"result.txt"});
}

#ifdef _WIN32
TEST(WindowsOutputFolder, TakesTheGridUnderTheToolsOwnSpelling) {
    // The tool writes to "c:\\temp\\" + a file name, spelt just so: drive
    // letter in lower case, backslashes. The folder is made here when
    // missing (the tool itself never makes it) and left as it was found.
    namespace fs = std::filesystem;
    const fs::path folder = "c:\\temp\\";
    const bool made = fs::create_directory(folder);
    const std::string name = "arvelin-test-" + std::to_string(std::random_device{}()) + ".txt";
    const std::string target = "c:\\temp\\" + name;
    TableGrid grid(3, 2);
    grid.setRow(0, {"NR", "VKONTO"});
    grid.setRow(1, {"1", "11"});

    SaveStringGridToFile(grid, target);

    EXPECT_EQ(readFile(target), "3\r\n2\r\nNR,VKONTO\r\n1,11\r\n,\r\n");
    for (const auto& entry : fs::directory_iterator(folder))  // no temporary file left beside it
        EXPECT_FALSE(entry.path().filename().string().starts_with(name + ".")) << entry.path();
    fs::remove(target);
    if (made) fs::remove(folder);
}
#endif

TEST_F(GridFileTest, SmallShapes) {
    struct Case {
        const char* name;
        std::size_t rows, columns;
        std::map<std::size_t, std::vector<std::string>> cells;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one column", 3, 1, {{1, {"x"}}, {2, {"a b"}}}, "3\r\n1\r\n\"\"\r\nx\r\n\"a b\"\r\n"},
        {"no columns", 2, 0, {}, "2\r\n0\r\n\r\n\r\n"},
        {"no rows", 0, 2, {}, "0\r\n2\r\n"},
        {"three columns", 1, 3, {{0, {"", "q\"", ""}}}, "1\r\n3\r\n,\"q\"\"\",\r\n"},
    };
    for (const auto& c : cases) {
        TableGrid grid(c.rows, c.columns);
        for (const auto& [row, cells] : c.cells) grid.setRow(row, cells);
        const auto target = pathOf("grid.txt");
        SaveStringGridToFile(grid, target);
        EXPECT_EQ(readFile(target), c.expected) << c.name;
    }
}

TEST_F(GridFileTest, LargeGridMatchesItsRowLines) {
    // Several MiB, so the text goes out in many chunks; any chunk lost, doubled
    // or cut short shows up as a difference. Digits need no quotes.
    const NumberedGrid grid(300000);
    std::string expected = "300000\r\n2\r\n";
    for (std::size_t r = 0; r < grid.rowCount(); ++r) {
        char line[64];
        expected.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%zu,%012zu\r\n", r, r * 7919)));
    }
    const auto target = pathOf("big.txt");

    SaveStringGridToFile(grid, target);

    const std::string bytes = readFile(target);
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
}

// POSIX only: the fault is made with a file size limit, which Windows does not
// have. There the atomic file's own tests make a replacement fail instead.
#ifndef _WIN32
TEST_F(GridFileTest, WriteFailingPartWayLeavesTheOldFileWhole) {
    const auto target = pathOf("result.txt");
    const std::string old = resultFileBefore();
    writeFile(target, old);

    // The file size limit makes write() fail with EFBIG once the temporary file
    // reaches 256 KiB; it is set in a child so this process keeps its limits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        try {
            SaveStringGridToFile(NumberedGrid(300000), target);
        } catch (const FileError& e) {
            ::_exit(std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos ? 0 : 11);
        } catch (...) {
            ::_exit(12);
        }
        ::_exit(13);  // the write was not reported as failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 cause missing, 12 wrong exception, 13 no failure";

    EXPECT_TRUE(readFile(target) == old);
    EXPECT_EQ(names(), std::set<std::string>{"result.txt"});
}

#endif

#if defined(__linux__)
// Under `ulimit -v` a writer may not get the memory for its buffers: the
// failure names the file and says why, like any failed write, and the earlier
// file stays whole with nothing left beside it.
TEST_F(GridFileTest, AWriteWithoutMemoryForItsBuffersFailsWithItsCauseAndKeepsTheOldFile) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    const std::pair<const char*, std::function<void(const std::string&)>> writes[] = {
        {"grid file", [](const std::string& p) { SaveStringGridToFile(NumberedGrid(300000), p); }},
        {"run times file", [](const std::string& p) { writeRunTimesFile(p, "a", "b"); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        const auto target = pathOf("result.txt");
        writeFile(target, "old\r\n");
        const std::string thrown = arvelin::test::inChildProcess([&, &write = write] {
            if (!arvelin::test::limitAddressSpace(0)) return std::string("no limit");
            try {
                write(target);
            } catch (const FileError& e) {
                return std::string(e.what());
            }
            return std::string("written");
        });
        EXPECT_EQ(thrown, "Cannot write \"" + target + "\": not enough memory");
        EXPECT_EQ(readFile(target), "old\r\n");
        EXPECT_EQ(names(), std::set<std::string>{"result.txt"});
    }
}
#endif

}  // namespace
}  // namespace arvelin::files
