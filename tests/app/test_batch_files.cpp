// The console program and the windows write the same files for the same
// data, on every engine: start-up, "Check", "Target" -> Yes, "TXT-Transfer"
// and "Down" in the windows against arvelin-batch --down --target --export.
#include "app/Unit1.h"
#include "db/session.h"
#include "recording_prompts.h"
#include "tests/batch/batch_data.h"
#include "tests/batch/run_batch.h"
#include "tests/support/engines.h"

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;
using arvelin::test::EngineKind;

namespace {

// The target data file with the lines of each run of rows that start with
// the same key (up to the first ";") sorted; the title line stays first.
std::string withRowsOfAKeySorted(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    const auto key = [](const std::string& line) { return line.substr(0, line.find(';')); };
    for (std::size_t first = 1; first < lines.size();) {
        std::size_t last = first + 1;
        while (last < lines.size() && key(lines[last]) == key(lines[first])) ++last;
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(last));
        first = last;
    }
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

// Every stamp "dd.mm.yyyy hh:nn:ss" written as <stamp>.
std::string withoutStamps(const std::string& text) {
    constexpr std::string_view shape = "99.99.9999 99:99:99";
    const auto isStampAt = [&](std::size_t at) {
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = text[at + i];
            if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return false;
        }
        return true;
    };
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (at + shape.size() <= text.size() && isStampAt(at)) {
            out += "<stamp>";
            at += shape.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

struct BatchFiles : ::testing::TestWithParam<EngineKind> {};

TEST_P(BatchFiles, AreTheWindowsFilesByteForByte) {
    if (const std::string why = arvelin::test::skipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
    arvelin::test::EngineDb db(GetParam());
    arvelin::test::makeBatchData(db);
    arvelin::test::TempDir work;
    const fs::path windowsOut = work.path / "windows", batchOut = work.path / "batch";
    fs::create_directories(windowsOut);
    fs::create_directories(batchOut);

    {
        arvelin::test::RecordingPrompts prompts;
        arvelin::app::TForm1 form(prompts, QString::fromStdString(windowsOut.string() + "/"), db.dsn().string());
        form.FormShow();
        form.ButtonCheckClick();
        // "Target" -> Yes opens the target data window; it is exported and closed.
        prompts.answers = {true};
        bool exported = false;
        QTimer drive;
        QObject::connect(&drive, &QTimer::timeout, [&] {
            auto* target = form.findChild<QDialog*>("Form2");
            if (!target || !target->isVisible() || exported) return;
            exported = true;
            target->findChild<QPushButton*>("ButtonExc1")->click();
            target->findChild<QPushButton*>("ButtonClose")->click();
        });
        drive.start(20);
        form.ButtonSol1Click();
        drive.stop();
        ASSERT_TRUE(exported);
        form.ButtonCheckClick();
        form.ButtonDown1Click();
        ASSERT_TRUE(form.endRequested());
    }
    const arvelin::test::BatchRun r = arvelin::test::runProgram(
        ARVELIN_BATCH_PROGRAM, {"--dsn", db.dsn().string(), "--out", batchOut.string(), "--down", "--target", "--export"},
        work.path);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* name : {"startstop.txt", "diff_vkonto1.txt", "diff_vkonto.txt", "targetdata1.txt"}) {
        SCOPED_TRACE(name);
        const std::string windows = arvelin::test::readFile(windowsOut / name);
        EXPECT_FALSE(windows.empty());
        std::string batch = withoutStamps(arvelin::test::readFile(batchOut / name));
        std::string window = withoutStamps(windows);
        // The target query orders by key alone: rows of one key may come in
        // either order from one query to the next (MariaDB's do).
        if (std::string(name) == "targetdata1.txt") {
            batch = withRowsOfAKeySorted(batch);
            window = withRowsOfAKeySorted(window);
        }
        EXPECT_EQ(batch, window);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BatchFiles,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MariaDB),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                             return arvelin::test::engineName(info.param);
                         });

}  // namespace
