// The console program end to end, as a job scheduler runs it: on every
// engine its printed counts, its files, DIFF_VKONTO and its exit statuses;
// failures with their cause on standard error and never the password.
#ifdef _WIN32
// For the pseudo console (Windows 10 1809 on), a console of a test's own.
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006
#endif
#include "batch_data.h"
#include "run_batch.h"
#include "tests/support/engines.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <thread>
#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using arvelin::test::BatchRun;
using arvelin::test::EngineDb;
using arvelin::test::EngineKind;
using arvelin::test::Row;

namespace {

const std::string kProgram = ARVELIN_BATCH_PROGRAM;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// diff_vkonto1.txt as the grid text file has it: row and column count, the
// titles, the numbered keys, then the empty rows up to the grid's 5000.
std::string expectedGridFile(const std::vector<std::string>& keys) {
    std::string file = std::to_string(5000 + keys.size()) + "\r\n2\r\nNR,VKONTO\r\n";
    for (std::size_t i = 0; i < keys.size(); ++i) file += std::to_string(i + 1) + "," + keys[i] + "\r\n";
    for (int i = 0; i < 4999; ++i) file += ",\r\n";
    return file;
}

// The batch's data on SQLite with DIFF_VKONTO holding one earlier row, and
// an output folder: what a "Target" that is ended midway must leave as it is.
struct EarlierTable {
    EarlierTable() {
        makeBatchData(db);
        db.run("CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO VARCHAR(20))");
        db.run("INSERT INTO DIFF_VKONTO (ID, VKONTO) VALUES (1, 'OLD')");
        fs::create_directories(out);
    }
    arvelin::test::TempDir work;
    EngineDb db{EngineKind::SQLite};
    fs::path out = work.path / "out";
};

struct BatchTest : ::testing::TestWithParam<EngineKind> {
    std::unique_ptr<EngineDb> db;
    arvelin::test::TempDir work;
    fs::path out = work.path / "out";

    void SetUp() override {
        if (const std::string why = arvelin::test::skipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
        db = std::make_unique<EngineDb>(GetParam());
        fs::create_directories(out);
    }
    BatchRun run(std::vector<std::string> args, const fs::path& dsn = {}) const {
        args.insert(args.begin(), {"--dsn", (dsn.empty() ? db->dsn() : dsn).string(), "--out", out.string()});
        return arvelin::test::runProgram(kProgram, args, work.path);
    }
    std::string file(const char* name) const { return arvelin::test::readFile(out / name); }
};

TEST_P(BatchTest, DoesWhatTheButtonsDoAndSaysSoInItsExitStatus) {
    makeBatchData(*db);
    db->run("CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO VARCHAR(20))");
    db->run("INSERT INTO DIFF_VKONTO (ID, VKONTO) VALUES (1, 'OLD')");

    // Without options: the counts, the run files, nothing stored.
    BatchRun r = run({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "V1:4\nV2:3\nMissing:2\n");
    EXPECT_EQ(r.err, "");   // no terminal: no progress line
    EXPECT_TRUE(file("diff_vkonto1.txt") == expectedGridFile(arvelin::test::kMissingKeys))
        << file("diff_vkonto1.txt").substr(0, 80);
    // Its shape, every digit written as 9: the stamps themselves vary.
    std::string shape = file("startstop.txt");
    for (char& c : shape)
        if (c >= '0' && c <= '9') c = '9';
    EXPECT_EQ(shape, "Start: 99.99.9999 99:99:99; Stop: 99.99.9999 99:99:99\r\n");
    EXPECT_FALSE(fs::exists(out / "diff_vkonto.txt"));
    EXPECT_EQ(db->select("SELECT ID, VKONTO FROM DIFF_VKONTO"), (std::vector<Row>{{"1", "OLD"}}));

    // Everything: Down's file, the keys stored, the target rows exported.
    r = run({"--down", "--target", "--export", "--quiet"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "V1:4\nV2:3\nMissing:2\nTarget:3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file("diff_vkonto.txt") == expectedGridFile(arvelin::test::kMissingKeys))
        << file("diff_vkonto.txt").substr(0, 80);
    EXPECT_EQ(db->select("SELECT ID, VKONTO FROM DIFF_VKONTO ORDER BY ID"),
              (std::vector<Row>{{"1", "A2"}, {"2", "A3"}}));
    const std::string target = file("targetdata1.txt");
    EXPECT_EQ(std::count(target.begin(), target.end(), '\n'), 1 + arvelin::test::kTargetRows) << target;
    EXPECT_EQ(lower(target.substr(0, target.find("\r\n"))).rfind("vkonto;name;", 0), 0u) << target;
    for (const char* row : {"A2;Beta;", "A2;Beta 2;", "A3;;"})
        EXPECT_NE(target.find(std::string("\r\n") + row), std::string::npos) << row << " in\n" << target;

    // Nothing missing: exit status 0, and --export leaves the earlier file.
    db->run("INSERT INTO ERDK_VAL (VKONT) VALUES ('A2')");
    db->run("INSERT INTO ERDK_VAL (VKONT) VALUES ('A3')");
    r = run({"--target", "--export", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "V1:4\nV2:5\nMissing:0\nTarget:0\n");
    EXPECT_TRUE(file("diff_vkonto1.txt") == expectedGridFile({})) << file("diff_vkonto1.txt").substr(0, 80);
    EXPECT_EQ(file("targetdata1.txt"), target);
    for (const auto& name : arvelin::test::fileNames(out)) EXPECT_EQ(name.find("arvelin-tmp"), std::string::npos) << name;
}

TEST_P(BatchTest, AFailureExitsWithTwoAndItsCauseWithoutThePassword) {
    makeBatchData(*db, /*secondView=*/false);
    arvelin::test::writeFile(out / "diff_vkonto1.txt", "earlier");
    struct Case {
        const char* what;
        fs::path dsn;
        std::vector<std::string> said;   // on stderr, lower case
    };
    std::vector<Case> cases = {
        {"missing view", db->dsn(), {"one data table is empty!", "erdk_val_vkont_group_vkont"}},
        {"no data source", work.path / "absent.dsn", {"database access was not successful!", "absent.dsn"}},
    };
    if (GetParam() != EngineKind::SQLite)
        cases.push_back({"wrong password",
                         db->writeDsn("wrong.dsn", {{"Password", "Wr0ngSecret-" + db->password()}}),
                         {"database access was not successful!"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BatchRun r = run({"--target"}, c.dsn);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        for (const std::string& s : c.said) EXPECT_NE(lower(r.err).find(s), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Wr0ngSecret"), std::string::npos) << r.err;
        if (!db->password().empty()) {
            EXPECT_EQ(r.err.find(db->password()), std::string::npos) << r.err;
        }
        EXPECT_EQ(file("diff_vkonto1.txt"), "earlier");
    }
}

TEST_P(BatchTest, StartUpComputesTheFirstViewOnceForTheCheckAndTheKeys) {
    // A PostgreSQL view can count the rows it computes: each one takes a
    // number from a sequence, before the sort that makes the whole view
    // computed before its first row.
    if (GetParam() != EngineKind::PostgreSQL) GTEST_SKIP() << "only a PostgreSQL view counts the rows it computes";
    constexpr int kKeys = 1000;
    db->run("CREATE SEQUENCE FIRST_VIEW_ROWS");
    db->run("CREATE TABLE FIRST_KEYS AS SELECT 'K' || g AS VKONTO FROM generate_series(1, " + std::to_string(kKeys) +
            ") g");
    db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM "
            "(SELECT VKONTO, nextval('FIRST_VIEW_ROWS') AS N FROM FIRST_KEYS) T ORDER BY VKONTO");
    db->run("CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT (VKONT VARCHAR(20))");
    db->run("INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT (VKONT) VALUES ('K1'), ('K2')");

    const BatchRun r = run({"--quiet"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "V1:" + std::to_string(kKeys) + "\nV2:2\nMissing:" + std::to_string(kKeys - 2) + "\n");
    EXPECT_EQ(db->select("SELECT last_value FROM FIRST_VIEW_ROWS"), (std::vector<Row>{{std::to_string(kKeys)}}));
}

TEST_P(BatchTest, AFailedCheckEndsAtOnceWhileTheSecondQueryWaitsForALock) {
    // The second query is opened beside the check; when the check fails, a
    // second query that waits for another session's lock (for up to a
    // minute) is stopped, not waited for.
    if (GetParam() == EngineKind::SQLite) GTEST_SKIP() << "SQLite locks the whole file: the check would wait too";
    makeBatchData(*db);
    db->run("DROP VIEW EVERFKKVKPBUT000_GROUP_VKONTO");
    const arvelin::test::TableLock lock(*db, "ERDK_VAL");
    const auto started = std::chrono::steady_clock::now();
    const BatchRun r = run({"--quiet"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(lower(r.err).find("database access was not successful!"), std::string::npos) << r.err;
    EXPECT_NE(lower(r.err).find("everfkkvkpbut000_group_vkonto"), std::string::npos) << r.err;
    EXPECT_LT(took, std::chrono::seconds(30)) << "the program waited for the second query's lock";
}

INSTANTIATE_TEST_SUITE_P(Engines, BatchTest,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MariaDB),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                             return arvelin::test::engineName(info.param);
                         });

// "Target" stays disabled after a run in which a list holds a single key,
// and the console program keeps to that: nothing is stored, stderr says why,
// the exit status still tells that keys are missing.
TEST_P(BatchTest, TargetIsRefusedAsInTheWindowWhenAListHoldsOneKey) {
    db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(20), NAME VARCHAR(40))");
    db->run("CREATE TABLE ERDK_VAL (VKONT VARCHAR(20))");
    db->runEach("INSERT INTO EVERFKKVKPBUT000 (VKONTO, NAME) VALUES (?, ?)", {{"A1", "Alpha"}, {"A2", "Beta"}});
    db->runEach("INSERT INTO ERDK_VAL (VKONT) VALUES (?)", {{"A1"}});
    db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM EVERFKKVKPBUT000");
    db->run("CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM ERDK_VAL");
    db->run("CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO VARCHAR(20))");
    db->run("INSERT INTO DIFF_VKONTO (ID, VKONTO) VALUES (1, 'OLD')");
    const BatchRun r = run({"--target", "--export"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "V1:2\nV2:1\nMissing:1\n");
    EXPECT_EQ(r.err,
              "arvelin-batch: \"Target\" needs at least two keys in each list, and the second list holds V2:1. "
              "Nothing was stored: DIFF_VKONTO was left as it was.\n");
    EXPECT_EQ(db->select("SELECT ID, VKONTO FROM DIFF_VKONTO"), (std::vector<Row>{{"1", "OLD"}}));
    EXPECT_FALSE(fs::exists(out / "targetdata1.txt"));
}

TEST(BatchOptions, UsageVersionAndWrongOptions) {
    arvelin::test::TempDir work;
    enum class Usage { OnStdout, OnStderr, Nowhere };
    struct Case {
        std::vector<std::string> args;
        int status;
        Usage usage;
        const char* said;      // on stderr
        std::string out = "";  // all of stdout, when the usage is not there
    };
    const Case cases[] = {
        {{"--help"}, 0, Usage::OnStdout, ""},
        // The version of the project's CMakeLists.txt, handed to this test by the build.
        {{"--version"}, 0, Usage::Nowhere, "", "arvelin-batch " ARVELIN_PROJECT_VERSION "\n"},
        {{"--export", "--version"}, 0, Usage::Nowhere, "", "arvelin-batch " ARVELIN_PROJECT_VERSION "\n"},
        {{"--version", "--version"}, 2, Usage::OnStderr, "--version is given more than once"},
        {{"--frobnicate"}, 2, Usage::OnStderr, "unknown option --frobnicate"},
        {{"--export"}, 2, Usage::OnStderr, "--export needs --target"},
        {{"--dsn"}, 2, Usage::OnStderr, "--dsn needs a value"},
        {{"--dsn", "a.dsn", "--dsn", "b.dsn"}, 2, Usage::OnStderr, "--dsn is given more than once"},
        {{"--target", "--quiet", "--target"}, 2, Usage::OnStderr, "--target is given more than once"},
    };
    const std::string usageLine =
        "usage: arvelin-batch [--dsn FILE] [--out DIR] [--down] [--target] [--export] [--quiet]\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const BatchRun r = arvelin::test::runProgram(kProgram, c.args, work.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.find(usageLine) != std::string::npos, c.usage == Usage::OnStdout) << r.out;
        EXPECT_EQ(r.err.find(usageLine) != std::string::npos, c.usage == Usage::OnStderr) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.usage == Usage::Nowhere) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
    }
}

// An output folder that cannot take the files is named before any list is
// read: the data source named here does not even exist.
TEST(BatchOptions, AnUnusableOutputFolderIsRefusedFirst) {
    arvelin::test::TempDir work;
    const fs::path file = work.path / "a-file";
    arvelin::test::writeFile(file, "x");
    const struct {
        fs::path out;
        const char* said;
    } cases[] = {{work.path / "missing", "it does not exist"}, {file, "it is not a folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const BatchRun r = arvelin::test::runProgram(
            kProgram, {"--dsn", (work.path / "none.dsn").string(), "--out", c.out.string()}, work.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("The output folder " + c.out.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Database"), std::string::npos) << r.err;
    }
}

#ifdef _WIN32
// Without --out the files go where the tool's users look for them.
TEST(BatchOutputFolder, IsCTempOnWindows) {
    arvelin::test::TempDir work;
    EngineDb db(EngineKind::SQLite);
    makeBatchData(db);
    fs::create_directories("c:\\temp");
    fs::remove("c:\\temp\\diff_vkonto1.txt");
    const BatchRun r = arvelin::test::runProgram(kProgram, {"--dsn", db.dsn().string()}, work.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(arvelin::test::readFile("c:\\temp\\diff_vkonto1.txt") == expectedGridFile(arvelin::test::kMissingKeys));
}

// The arguments are taken from the wide command line: a folder named beyond
// the ANSI code page (no code page holds Cyrillic, CJK and the euro sign at
// once) arrives as that name, for the data source as for the files.
TEST(BatchArguments, FoldersNamedBeyondTheAnsiCodePageArriveAsThoseNames) {
    arvelin::test::TempDir work;
    EngineDb db(EngineKind::SQLite);
    makeBatchData(db);
    const std::string name = "Pr\xC3\xBC" "fung \xE2\x82\xAC "                        // Prüfung €
                             "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE5\xA0\xB1\xE5\x91\x8A";   // Отчёт 報告
    const fs::path folder = work.path / fs::path(std::u8string(name.begin(), name.end()));
    fs::create_directories(folder);
    fs::copy_file(db.dsn(), folder / "Quelmara.dsn");
    // In UTF-8, as the tool takes paths, spelt as a user on Windows types
    // them (under Wine too: "Z:\tmp\...").
    const auto windowsSpelling = [](const fs::path& path) {
        const std::u8string text = fs::absolute(path).u8string();
        return std::string(text.begin(), text.end());
    };
    const BatchRun r = arvelin::test::runProgram(
        kProgram, {"--dsn", windowsSpelling(folder / "Quelmara.dsn"), "--out", windowsSpelling(folder)}, work.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "V1:4\nV2:3\nMissing:2\n");
    EXPECT_TRUE(arvelin::test::readFile(folder / "diff_vkonto1.txt") == expectedGridFile(arvelin::test::kMissingKeys));
}

// The data source in the spelling a user on Windows gives, or the one beside
// the program, whatever drive it lies on. Under Wine the ODBC calls go on to
// the host's driver manager, which cannot open "Z:\tmp\..." or a path on
// the prefix's C: as written: the tool hands it the host's path of the file.
// The database's own path inside the file is the host's, as the host's
// driver opens it.
TEST(BatchDataSource, IsFoundInTheWindowsSpellingOnAnyDriveAndBesideTheProgram) {
    arvelin::test::TempDir work;
    EngineDb db(EngineKind::SQLite);
    makeBatchData(db);
    const fs::path out = work.path / "out";
    fs::create_directories(out);
    // A folder on the drive of the working folder (Z: under Wine) and one in
    // the Windows temporary folder (under Wine on C:, in the prefix).
    const fs::path onWorkDrive = fs::absolute(work.path / "data source");
    const fs::path onTempDrive = fs::temp_directory_path() / ("arvelin-dsn-" + std::to_string(GetCurrentProcessId()));
    struct RemoveAfterwards {
        fs::path folder;
        ~RemoveAfterwards() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removeTemp{onTempDrive};
    const fs::path besideProgram = work.path / "Arvelin Batch";
    const fs::path copiedProgram = besideProgram / fs::path(kProgram).filename();
    for (const fs::path& folder : {onWorkDrive, onTempDrive, besideProgram}) {
        fs::create_directories(folder);
        fs::copy_file(db.dsn(), folder / "Quelmara.dsn");
    }
    fs::copy_file(kProgram, copiedProgram);
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_EQ(onTempDrive.root_name(), "C:") << "the case was to lie on the prefix's C:";
    }
    struct Case {
        const char* what;
        fs::path program;
        std::vector<std::string> dsn;   // the options that name it
    };
    const Case cases[] = {
        {"--dsn on the working folder's drive", kProgram, {"--dsn", (onWorkDrive / "Quelmara.dsn").string()}},
        {"--dsn in the Windows temporary folder", kProgram, {"--dsn", (onTempDrive / "Quelmara.dsn").string()}},
        {"no --dsn: the one beside the program", copiedProgram, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.dsn.empty()) {
            const fs::path given = c.dsn.back();
            EXPECT_TRUE(given.has_root_name()) << given;
            EXPECT_EQ(given.string().find('/'), std::string::npos) << given;
        }
        fs::remove(out / "diff_vkonto1.txt");
        std::vector<std::string> args = c.dsn;
        args.insert(args.end(), {"--out", out.string()});
        const BatchRun r = arvelin::test::runProgram(c.program.string(), args, work.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "V1:4\nV2:3\nMissing:2\n");
        EXPECT_TRUE(arvelin::test::readFile(out / "diff_vkonto1.txt") ==
                    expectedGridFile(arvelin::test::kMissingKeys));
    }
}

// A console of the test's own, which the programs it starts from now on
// share, so the test can read the console's output code page once they have
// ended (under ctest the test has no console). A process of its own holds the
// new console until the test is attached to it. The code page is 850 to
// begin with, as in a German command prompt.
class OwnConsole {
public:
    OwnConsole() {
        // Should the holding process end before the test could attach to
        // its console, as Wine's command prompt did in a new console now and
        // then: a new console and process, after a pause that grows with
        // each attempt.
        for (int attempt = 0; attempt < 6 && !attached_; ++attempt) {
            if (attempt > 0) {
                close();
                Sleep(500 * static_cast<DWORD>(attempt));
            }
            open();
        }
        if (attached_) SetConsoleOutputCP(850);
    }
    ~OwnConsole() { close(); }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;

    bool attached() const { return attached_; }

private:
    void open() {
        CreatePipe(&inRead_, &inWrite_, nullptr, 0);
        CreatePipe(&outRead_, &outWrite_, nullptr, 0);
        if (FAILED(CreatePseudoConsole({80, 25}, inRead_, outWrite_, 0, &console_))) return;
        // What the console draws must be read, or it waits.
        drain_ = std::thread([this] {
            char bytes[4096];
            DWORD n = 0;
            while (ReadFile(outRead_, bytes, sizeof bytes, &n, nullptr) && n > 0) {
            }
        });
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
        InitializeProcThreadAttributeList(list, 1, 0, &size);
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_, sizeof console_, nullptr,
                                  nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = list;
        // The console's first process is this test program again, running
        // only the test below that sleeps: unlike a command prompt it reads
        // no input, which under Wine a new console sometimes ends at once.
        wchar_t self[MAX_PATH];
        if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return;
        std::wstring line = L"\"" + std::wstring(self) +
                            L"\" --gtest_also_run_disabled_tests --gtest_filter=BatchConsole.DISABLED_HoldsTheTestsConsole";
        PROCESS_INFORMATION holder{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                            nullptr, &startup.StartupInfo, &holder))
            return;
        FreeConsole();
        // The first console of a run can take long to come up (Wine starts
        // its console host then, on a busy machine too): wait up to a minute,
        // as long as the holding process lives.
        for (const ULONGLONG end = GetTickCount64() + 60000; !attached_ && GetTickCount64() < end;) {
            attached_ = AttachConsole(holder.dwProcessId) != 0;
            if (!attached_ && WaitForSingleObject(holder.hProcess, 50) == WAIT_OBJECT_0) break;
        }
        TerminateProcess(holder.hProcess, 0);
        CloseHandle(holder.hThread);
        CloseHandle(holder.hProcess);
    }
    void close() {
        if (attached_) FreeConsole();
        attached_ = false;
        if (console_) ClosePseudoConsole(console_);
        console_ = nullptr;
        for (HANDLE* h : {&inRead_, &inWrite_, &outWrite_}) {
            if (*h) CloseHandle(*h);
            *h = nullptr;
        }
        if (drain_.joinable()) drain_.join();
        if (outRead_) CloseHandle(outRead_);
        outRead_ = nullptr;
        attributes_.clear();
    }

    HANDLE inRead_ = nullptr, inWrite_ = nullptr, outRead_ = nullptr, outWrite_ = nullptr;
    HPCON console_ = nullptr;
    std::vector<char> attributes_;
    std::thread drain_;
    bool attached_ = false;
};

// Run on its own by OwnConsole as the first process of its console, which
// it holds until the test is attached.
TEST(BatchConsole, DISABLED_HoldsTheTestsConsole) { Sleep(120000); }

// The program sets the console to UTF-8 for its messages; the console
// outlives it (the command prompt goes on in it), so the code page it had is
// back when the program returns.
TEST(BatchConsole, TheConsolesCodePageIsBackWhenTheProgramReturns) {
    arvelin::test::TempDir work;
    EngineDb db(EngineKind::SQLite);
    makeBatchData(db);
    const OwnConsole console;
    ASSERT_TRUE(console.attached());
    ASSERT_EQ(GetConsoleOutputCP(), 850u);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : {Case{{"--help"}, 0}, Case{{"--dsn", db.dsn().string(), "--out", work.path.string()}, 1}}) {
        SCOPED_TRACE(c.args.front());
        const BatchRun r = arvelin::test::runProgram(kProgram, c.args, work.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(GetConsoleOutputCP(), 850u);
    }
}

// Closing the console window while "Target" waits for another program's
// write lock on the SQLite file. The system runs the console's handler on a
// thread it starts in the process (here started as the system starts it, at
// CtrlRoutine) and ends the process as soon as the handler returns: the
// handler must not return before the program has stopped and rolled back its
// work. It ends with exit status 3, DIFF_VKONTO keeps its earlier content and
// no temporary file is left.
TEST(BatchSignals, ClosingTheConsoleDuringTargetEndsWithThreeOnceTheWorkIsRolledBack) {
    using Clock = std::chrono::steady_clock;
    const EarlierTable earlier;
    const arvelin::test::TempDir& work = earlier.work;
    const EngineDb& db = earlier.db;
    const fs::path& out = earlier.out;
    // The driver cannot cancel its wait: the wait ends by itself after 2 s,
    // well within the 4 s the handler grants.
    const fs::path dsn = db.writeDsn("waits.dsn", {{"Timeout", "2000"}});
    arvelin::test::HeldTransaction lock(db.folder() / "keys.sqlite", "BEGIN IMMEDIATE;");
    // The console that closes.
    const OwnConsole console;
    ASSERT_TRUE(console.attached());

    const fs::path outFile = work.path / "stdout.txt";
    const fs::path errFile = work.path / "stderr.txt";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const auto create = [&](const fs::path& file) {
        return CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE outHandle = create(outFile);
    HANDLE errHandle = create(errFile);
    ASSERT_NE(outHandle, INVALID_HANDLE_VALUE);
    ASSERT_NE(errHandle, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outHandle;
    startup.hStdError = errHandle;
    std::wstring line = L"\"" + fs::path(kProgram).wstring() + L"\" --dsn \"" + dsn.wstring() + L"\" --out \"" +
                        out.wstring() + L"\" --target";
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(outHandle);
    CloseHandle(errHandle);
    ASSERT_TRUE(started);
    // The counts are out: the run files follow, then "Target" waits.
    for (const auto end = Clock::now() + std::chrono::seconds(60);
         arvelin::test::readFile(outFile).find("Missing:") == std::string::npos && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto ctrlRoutine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    ASSERT_NE(ctrlRoutine, nullptr);
    const auto closed = Clock::now();
    HANDLE handler = CreateRemoteThread(child.hProcess, nullptr, 0, ctrlRoutine,
                                        reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(CTRL_CLOSE_EVENT)), 0, nullptr);
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(WaitForSingleObject(handler, 20000), WAIT_OBJECT_0);
    // Had the handler returned, the system would have ended the program
    // there and then, its work unfinished.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 500), WAIT_OBJECT_0) << "the handler returned while the program ran";
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
    // The program ended itself once its work had stopped, before the
    // handler's own limit.
    EXPECT_LT(Clock::now() - closed, std::chrono::milliseconds(3500));
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    EXPECT_EQ(status, 3u) << arvelin::test::readFile(errFile);
    // Ended this way, too, the program set the console's code page back.
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
    CloseHandle(handler);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::string printed;
    for (char c : arvelin::test::readFile(outFile))
        if (c != '\r') printed += c;
    EXPECT_EQ(printed, "V1:4\nV2:3\nMissing:2\n");
    for (const auto& name : arvelin::test::fileNames(out)) EXPECT_EQ(name.find("arvelin-tmp"), std::string::npos) << name;
    lock.release();
    EXPECT_EQ(db.select("SELECT ID, VKONTO FROM DIFF_VKONTO"), (std::vector<Row>{{"1", "OLD"}}));
}
#else
// SIGTERM while "Target" waits for another program's write lock on the
// SQLite file (the driver cannot cancel that wait): the process ends by the
// signal, DIFF_VKONTO keeps its earlier content and no temporary file is left.
TEST(BatchSignals, SigtermDuringTargetEndsByTheSignalAndKeepsTheEarlierTable) {
    using Clock = std::chrono::steady_clock;
    const EarlierTable earlier;
    const arvelin::test::TempDir& work = earlier.work;
    const EngineDb& db = earlier.db;
    const fs::path& out = earlier.out;
    const fs::path dsn = db.writeDsn("waits.dsn", {{"Timeout", "60000"}});
    // Readers go on; a writer waits.
    arvelin::test::HeldTransaction lock(db.folder() / "keys.sqlite", "BEGIN IMMEDIATE;");

    const fs::path outFile = work.path / "stdout.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen(outFile.c_str(), "w", stdout)) ::_exit(126);
        ::execl(kProgram.c_str(), kProgram.c_str(), "--dsn", dsn.c_str(), "--out", out.c_str(), "--target",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The counts are out: the run files follow, then "Target" waits.
    for (const auto end = Clock::now() + std::chrono::seconds(60);
         arvelin::test::readFile(outFile).find("Missing:") == std::string::npos && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(30));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(arvelin::test::readFile(outFile), "V1:4\nV2:3\nMissing:2\n");
    for (const auto& name : arvelin::test::fileNames(out)) EXPECT_EQ(name.find("arvelin-tmp"), std::string::npos) << name;
    lock.release();
    EXPECT_EQ(db.select("SELECT ID, VKONTO FROM DIFF_VKONTO"), (std::vector<Row>{{"1", "OLD"}}));
}
#endif

}  // namespace
