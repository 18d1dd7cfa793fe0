// arvelin.exe driven from outside its process, through window messages, as
// a user's assistive tool drives it: the messages of start-up, "Check",
// "Target" with its window and "TXT-Transfer", "Down" and "Quit" on every
// engine, read back through the controls; the files compared byte for byte
// with those of the console program for the same data; and the ways out of
// a wait on the database.
//
// Under Wine, as the tests run here:
// - Message boxes and task dialogs are "#32770" windows whose texts are
//   Static children and whose buttons are Button children. Wine's task
//   dialog keeps its expanded information in a Static child that is hidden
//   until the expander button is clicked. On Windows a task dialog draws its
//   texts in one DirectUIHWND child, which only UI Automation reads.
// - Wine's message boxes caption their buttons with '&' ("&Yes"); buttons
//   are matched with it left out.
// - Nothing ends a program after WM_ENDSESSION. Windows ends it soon after
//   the message returns, so the test requires that the program ended by
//   itself, with its own status, within the few seconds Windows grants.
#include "tests/batch/run_batch.h"
#include "tests/support/engines.h"
#include "tests/support/fixture.h"
#include "tests/win/window_driver.h"

#include "arvelin/version.h"
#include "base/utf16.h"

#include <windows.h>

#include <commctrl.h>
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using arvelin::test::EngineDb;
using arvelin::test::EngineKind;
using arvelin::test::Row;
using arvelin::test::TempDir;
using namespace arvelin::test::win;

namespace {

const fs::path kProgram = ARVELIN_WINDOW_PROGRAM;
const std::string kBatchProgram = ARVELIN_BATCH_PROGRAM;

// The tool's fixed output folder.
const fs::path kOut = "c:\\temp\\";
const char* const kResultFiles[] = {"startstop.txt", "diff_vkonto1.txt", "diff_vkonto.txt", "targetdata1.txt"};

// The controls, by ID.
enum Main {
    ButtonQuit = 1001, StringGrid1, ButtonCheck, ButtonDown1, Panel1, ButtonSol1, LabelStartL, LabelStart,
    LabelStopL, LabelStop, Label1, LabelVS1, LabelVS2, LabelWait, LabelProgress
};
enum Target { ButtonClose = 2001, DBGrid1, TargetPanel1, ButtonExc1, TargetLabelWait, TargetLabelProgress };

const std::string kMainTitle = "MS Access - Arvelin";
const std::string kStopQuestion = "Work on the database is still running. Do you want to stop it and quit?";

// --- The data ----------------------------------------------------------------

// Written out as UTF-8 bytes, so that no expectation passes through the code
// under test: ä, ß and €, a CJK character, an emoji (beyond U+FFFF: a
// surrogate pair in UTF-16).
const std::string kKeyUmlaut = "K-\xC3\xA4";                          // K-ä
const std::string kKeySharpEuro = "K-\xC3\x9F\xE2\x82\xAC";           // K-ß€
const std::string kKeyCjkEmoji = "K-\xE4\xB8\xAD\xF0\x9F\x98\x80";    // K-中😀
const std::string kStreet = "M\xC3\xBCllerstra\xC3\x9F" "e 5";        // Müllerstraße 5
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";  // Grüße €
const std::string kCjkEmojiName = "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";   // 中文 😀

// The second list lacks A2 and the three keys beyond ASCII; A2 has no name.
// One row a key: the target query orders by the key alone, so two rows of
// one key may come in either order, from one run to the next as well, and
// the target file is compared byte for byte with the console program's.
const std::vector<Row> kTargetTable = {{"A1", "Alpha"},           {"A2", std::nullopt},
                                       {"B1", "Gamma"},           {kKeyUmlaut, kStreet},
                                       {kKeySharpEuro, kGreeting}, {kKeyCjkEmoji, kCjkEmojiName}};
const std::vector<std::string> kSecondKeys = {"A1", "B1", "C9"};
constexpr int kFirstCount = 6;

void makeWindowData(const EngineDb& db) {
    db.run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(40), NAME VARCHAR(60))");
    db.run("CREATE TABLE ERDK_VAL (VKONT VARCHAR(40))");
    db.runEach("INSERT INTO EVERFKKVKPBUT000 (VKONTO, NAME) VALUES (?, ?)", kTargetTable);
    std::vector<Row> second;
    for (const auto& k : kSecondKeys) second.push_back({k});
    db.runEach("INSERT INTO ERDK_VAL (VKONT) VALUES (?)", second);
    db.run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM EVERFKKVKPBUT000 GROUP BY VKONTO");
    db.run("CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM ERDK_VAL GROUP BY VKONT");
}

// The keys of the first list that the second lacks, in the order the
// database gives the first list (its collation orders the keys beyond
// ASCII), read through the test's own connection.
std::vector<std::string> missingKeys(const EngineDb& db) {
    std::vector<std::string> missing;
    for (const Row& r : db.select("SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO")) {
        const std::string key = r.at(0).value();
        if (std::find(kSecondKeys.begin(), kSecondKeys.end(), key) == kSecondKeys.end()) missing.push_back(key);
    }
    return missing;
}

// The target rows as text, NULL as "": each row of EVERFKKVKPBUT000 whose
// key is missing, joined with its row of DIFF_VKONTO (ID, key), in no
// particular order.
std::multiset<std::vector<std::string>> expectedTargetRows(const std::vector<std::string>& missing) {
    std::multiset<std::vector<std::string>> rows;
    for (const Row& r : kTargetTable) {
        const auto at = std::find(missing.begin(), missing.end(), *r[0]);
        if (at == missing.end()) continue;
        rows.insert({*r[0], r[1].value_or(""), std::to_string(at - missing.begin() + 1), *r[0]});
    }
    return rows;
}

// diff_vkonto1.txt and diff_vkonto.txt: row and column count, the titles,
// the numbered keys, the empty rows up to the grid's 5000; with the UTF-8
// mark first, since the keys go beyond ASCII.
std::string expectedGridFile(const std::vector<std::string>& keys) {
    std::string file = "\xEF\xBB\xBF" + std::to_string(5000 + keys.size()) + "\r\n2\r\nNR,VKONTO\r\n";
    for (std::size_t i = 0; i < keys.size(); ++i) file += std::to_string(i + 1) + "," + keys[i] + "\r\n";
    for (int i = 0; i < 4999; ++i) file += ",\r\n";
    return file;
}

// Every digit as 9: the stamps vary, their shape does not.
std::string masked(std::string text) {
    for (char& c : text)
        if (c >= '0' && c <= '9') c = '9';
    return text;
}

// --- The program ---------------------------------------------------------------

// A copy of the program in `folder`, which holds its Quelmara.dsn.
fs::path installIn(const fs::path& folder) {
    const fs::path copy = folder / "arvelin.exe";
    fs::copy_file(kProgram, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// The output folder without the tool's files of an earlier test; the names
// it holds then.
std::set<std::string> emptiedOutputFolder() {
    fs::create_directories(kOut);
    for (const char* name : kResultFiles) fs::remove(kOut / name);
    return arvelin::test::fileNames(kOut);
}

std::string outFile(const char* name) { return arvelin::test::readFile(kOut / name); }

// A message box or question as shown: caption, texts, buttons.
struct Box {
    std::string caption;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
    std::string text() const { return texts.size() == 1 ? texts[0] : ""; }
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    out << '"' << box.caption << "\":";
    for (const auto& t : box.texts) out << " \"" << t << '"';
    out << " [";
    for (const auto& b : box.buttons) out << ' ' << b;
    return out << " ]";
}

Box read(HWND dialog) { return {windowText(dialog), staticTexts(dialog), buttonCaptions(dialog)}; }

// Waits for the next message box, reads it, presses `button` and waits for
// it to close.
Box answer(const Program& program, const std::string& button) {
    HWND dialog = program.waitForDialog();
    const Box box = read(dialog);
    pressButton(dialog, button);
    program.waitUntilGone(dialog);
    return box;
}

const std::vector<std::string> kOk = {"OK"};
const std::vector<std::string> kYesNo = {"Yes", "No"};

struct ButtonStates {
    bool quit, check, down, target;
    bool operator==(const ButtonStates&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ButtonStates& b) {
    return out << "Quit=" << (b.quit ? "on" : "off") << " Check=" << (b.check ? "on" : "off")
               << " Down=" << (b.down ? "on" : "off") << " Target=" << (b.target ? "on" : "off");
}

ButtonStates buttonStates(HWND main) {
    return {childEnabled(main, ButtonQuit), childEnabled(main, ButtonCheck), childEnabled(main, ButtonDown1),
            childEnabled(main, ButtonSol1)};
}

// The buttons once they stand as `expected`, or as they stand after a
// while: a message's OK returns before the program has set them.
ButtonStates settledButtons(const Program& program, HWND main, const ButtonStates& expected) {
    try {
        program.waitFor("the buttons", [&] { return buttonStates(main) == expected; }, Millis(5000));
    } catch (const DriveFailure&) {
        // Told by the comparison that follows.
    }
    return buttonStates(main);
}

const std::string kShowDetails = "Show Details\xE2\x80\xA6";

// Start-up as every test goes through it: both messages, then the main
// window with Quit and Check to click.
HWND startedUp(const Program& program) {
    HWND dialog = program.waitForDialog();
    Box first = read(dialog);
    if (std::find(first.buttons.begin(), first.buttons.end(), kShowDetails) != first.buttons.end()) {
        // A failure: its cause for the test's report.
        pressButton(dialog, kShowDetails);
        Sleep(500);
        first = read(dialog);
    }
    pressButton(dialog, "OK");
    program.waitUntilGone(dialog);
    EXPECT_EQ(first.caption, "Arvelin");
    EXPECT_EQ(first.text(),
              "Database Access was successful! After OK, please, wait a moment, the program will show a reaction. "
              "Have a look to c:\\temp\\ after processing...")
        << first;
    const Box second = answer(program, "OK");
    EXPECT_EQ(second.text(), "Data were initialized!") << second;
    EXPECT_EQ(second.caption, "Arvelin");
    HWND main = program.waitForWindow(kMainTitle, "TForm1");
    EXPECT_EQ(settledButtons(program, main, {true, true, false, false}), (ButtonStates{true, true, false, false}));
    return main;
}

// "Quit", Yes: the program ends with status 0.
void quit(const Program& program, HWND main) {
    click(main, ButtonQuit);
    const Box question = answer(program, "Yes");
    EXPECT_EQ(question.caption, "Quit:");
    EXPECT_EQ(question.text(), "Do you want to quit?") << question;
    EXPECT_EQ(question.buttons, kYesNo);
    EXPECT_EQ(program.waitForExit(), 0u);
}

LONG styleOf(HWND window) { return GetWindowLongW(window, GWL_STYLE); }

// Every control lies inside its window's client area: none is cut off. (The
// line Panel1 is left out: it runs across the whole window and beyond.)
void expectControlsInside(HWND window, std::initializer_list<int> ids) {
    const SIZE client = clientSize(window);
    for (int id : ids) {
        const RECT r = childRect(window, id);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.cx && r.bottom <= client.cy)
            << "control " << id << " at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
            << " in a client area of " << client.cx << " x " << client.cy;
    }
}

// A list view in report mode that asks for the cells it shows, with or
// without its column titles.
void expectOwnerDataList(HWND grid, bool titlesShown) {
    EXPECT_EQ(className(grid), "SysListView32");
    const LONG style = styleOf(grid);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(style & LVS_OWNERDATA);
    EXPECT_EQ((style & LVS_NOCOLUMNHEADER) == 0, titlesShown);
}

// The width of `text` in pixels in the font every control of the windows
// uses, measured here as the system measures it.
int textWidth(const std::string& text) {
    static const HFONT font = [] {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }();
    HDC dc = GetDC(nullptr);
    const HGDIOBJ before = SelectObject(dc, font);
    const std::wstring wide = arvelin::base::wideFromUtf8(text);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, before);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

// The first message of the driver manager and driver when they are asked to
// connect through the data source file, asked here without the code under
// test.
std::string connectionFailure(const std::string& dsnFile) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string text = "FILEDSN=" + dsnFile;
    std::wstring wide = arvelin::base::wideFromUtf8(text);
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT);
    const auto diagnostic = [&] {
        SQLWCHAR state[6] = {};
        SQLWCHAR said[2048] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, said, 2048, &length);
        return std::pair(arvelin::base::utf8FromWide(reinterpret_cast<const wchar_t*>(state)),
                         arvelin::base::utf8FromWide(reinterpret_cast<const wchar_t*>(said)));
    };
    // Under Wine the calls go on to the host's unixODBC, which reads a file
    // data source only through the narrow call: the wide one says "data
    // source name not found" (IM002) for a file that is there.
    if (rc == SQL_ERROR && diagnostic().first == "IM002") {
        std::string narrow = text;
        rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(narrow.data()), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    }
    std::string message;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        SQLDisconnect(dbc);
    else
        message = diagnostic().second;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return message;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// --- Start-up --------------------------------------------------------------------

// The version a program file carries, as Windows shows it in the file's
// properties: the fixed part ("major.minor.patch.build") and the product's
// text.
struct FileVersion {
    std::string fixed;
    std::string product;
};

FileVersion fileVersion(const fs::path& program) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, info.data())) return {};
    FileVersion version;
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        version.fixed = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                        "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionLS));
    }
    if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length) && length > 0)
        version.product = arvelin::base::utf8FromWide(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
    return version;
}

TEST(WindowProgramFiles, CarryTheProjectsVersion) {
    // "0.1" is 0.1.0.0 in the fixed part.
    std::string fixed = ARVELIN_VERSION;
    for (auto dots = std::count(fixed.begin(), fixed.end(), '.'); dots < 3; ++dots) fixed += ".0";
    for (const fs::path& program : {kProgram, fs::path(kBatchProgram)}) {
        const FileVersion version = fileVersion(program);
        EXPECT_EQ(version.product, ARVELIN_VERSION) << program;
        EXPECT_EQ(version.fixed, fixed) << program;
    }
}

TEST(WindowStartUp, TellsBothMessagesInOrderThenOffersQuitAndCheck) {
    EngineDb db(EngineKind::SQLite);
    makeWindowData(db);
    emptiedOutputFolder();
    const Program program(installIn(db.folder()), db.folder());
    HWND main = startedUp(program);

    EXPECT_EQ(className(main), "TForm1");
    for (int id = ButtonQuit; id <= LabelProgress; ++id) EXPECT_NO_THROW(child(main, id));
    const SIZE client = clientSize(main);
    EXPECT_EQ(client.cx, 289);
    EXPECT_EQ(client.cy, 406);
    const std::map<int, std::string> captions = {
        {ButtonQuit, "Quit"},        {ButtonCheck, "Check"},     {ButtonDown1, "Down"},
        {ButtonSol1, "Target"},      {LabelStartL, "Start:"},    {LabelStopL, "Stop:"},
        {Label1, "Diff EVER_FKKVPK_BUT000  to  ERDK"},          {LabelWait, "Please, wait a Moment..."}};
    for (const auto& [id, caption] : captions) {
        std::string shown = childText(main, id);
        shown.erase(std::remove(shown.begin(), shown.end(), '&'), shown.end());
        EXPECT_EQ(shown, caption) << "control " << id;
    }
    EXPECT_FALSE(childVisible(main, LabelWait));
    expectControlsInside(main, {ButtonQuit, StringGrid1, ButtonCheck, ButtonDown1, ButtonSol1, LabelStartL,
                                LabelStart, LabelStopL, LabelStop, Label1, LabelVS1, LabelVS2});
    // Nothing was written yet.
    for (const char* name : kResultFiles) EXPECT_FALSE(fs::exists(kOut / name)) << name;
    quit(program, main);
}

// A data source whose database cannot be opened: one message, with the
// driver's cause behind its expander, and the program ends.
TEST(WindowStartUp, AnUnusableDatabaseIsToldWithItsCauseAndTheProgramEnds) {
    TempDir dir;
    const fs::path missing = dir.path / "no-such-folder" / "keys.sqlite";
    arvelin::test::writeFile(dir.path / "Quelmara.dsn",
                             "[ODBC]\nDriver=SQLite3\nDatabase=" + arvelin::test::odbcPath(missing) + "\nNoCreat=1\n");
    const std::string cause = connectionFailure(arvelin::test::odbcPath(dir.path / "Quelmara.dsn"));
    ASSERT_FALSE(cause.empty()) << "the driver opened the database";
    emptiedOutputFolder();
    const Program program(installIn(dir.path), dir.path);

    HWND dialog = program.waitForDialog();
    const Box shown = read(dialog);
    ASSERT_TRUE(anyContains(shown.texts, "Database Access was not successful!")) << shown;
    EXPECT_FALSE(anyContains(shown.texts, cause)) << "the cause is shown before it is asked for: " << shown;
    EXPECT_EQ(std::count(shown.buttons.begin(), shown.buttons.end(), "OK"), 1) << shown;
    pressButton(dialog, kShowDetails);
    program.waitFor("the cause " + cause, [&] { return anyContains(staticTexts(dialog), cause); });
    pressButton(dialog, "OK");
    program.waitUntilGone(dialog);
    program.waitForExit();
    for (const char* name : kResultFiles) EXPECT_FALSE(fs::exists(kOut / name)) << name;
}

// --- On every engine ---------------------------------------------------------------

struct WindowTest : ::testing::TestWithParam<EngineKind> {
    std::unique_ptr<EngineDb> db;
    TempDir reference;   // the console program's files for the same data

    void SetUp() override {
        if (const std::string why = arvelin::test::skipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
        db = std::make_unique<EngineDb>(GetParam());
        makeWindowData(*db);
    }
    // Call with ASSERT_NO_FATAL_FAILURE.
    void runBatch(const std::vector<std::string>& options) const {
        std::vector<std::string> args = {"--dsn", db->dsn().string(), "--out", reference.path.string()};
        args.insert(args.end(), options.begin(), options.end());
        const arvelin::test::BatchRun run = arvelin::test::runProgram(kBatchProgram, args, reference.path);
        ASSERT_EQ(run.status, 1) << run.err;
    }
    std::string referenceFile(const char* name) const { return arvelin::test::readFile(reference.path / name); }

    // The window program started up on the data and "Check" done, after the
    // console program's run with `options` wrote the reference files.
    struct Checked {
        std::unique_ptr<Program> program;
        HWND main = nullptr;
        std::vector<std::string> missing;
    };
    // Call with ASSERT_NO_FATAL_FAILURE.
    void checkedAfterBatch(const std::vector<std::string>& options, Checked& out) const {
        ASSERT_NO_FATAL_FAILURE(runBatch(options));
        out.missing = missingKeys(*db);
        emptiedOutputFolder();
        out.program = std::make_unique<Program>(installIn(db->folder()), db->folder());
        out.main = startedUp(*out.program);
        ASSERT_NO_FATAL_FAILURE(check(*out.program, out.main, out.missing));
    }

    // "Check" and its message; the main window as it shows the run. Call
    // with ASSERT_NO_FATAL_FAILURE.
    void check(const Program& program, HWND main, const std::vector<std::string>& missing) const {
        click(main, ButtonCheck);
        const Box done = answer(program, "OK");
        EXPECT_EQ(done.caption, "Arvelin");
        EXPECT_EQ(done.text(), "Data successfully analized!") << done;
        EXPECT_EQ(done.buttons, kOk);
        // Both lists hold more than one key: all four buttons.
        EXPECT_EQ(settledButtons(program, main, {true, true, true, true}), (ButtonStates{true, true, true, true}));
        EXPECT_EQ(childText(main, LabelVS1), "V1:" + std::to_string(kFirstCount));
        EXPECT_EQ(childText(main, LabelVS2), "V2:" + std::to_string(kSecondKeys.size()));
        EXPECT_EQ(masked(childText(main, LabelStart)), "99.99.9999 99:99:99");
        EXPECT_EQ(masked(childText(main, LabelStop)), "99.99.9999 99:99:99");
        EXPECT_FALSE(childVisible(main, LabelWait));

        HWND grid = child(main, StringGrid1);
        expectOwnerDataList(grid, /*titlesShown=*/false);
        const RemoteListView list(program, grid);
        const int rows = static_cast<int>(missing.size());
        EXPECT_EQ(list.itemCount(), 5000 + rows);
        ASSERT_EQ(list.columnCount(), 2);
        EXPECT_EQ(list.row(0), (std::vector<std::string>{"NR", "VKONTO"}));
        for (int n = 1; n <= rows; ++n)
            EXPECT_EQ(list.row(n), (std::vector<std::string>{std::to_string(n), missing[n - 1]})) << "row " << n;
        // The empty rows, the first and the last.
        for (int n : {rows + 1, 5000 + rows - 1}) EXPECT_EQ(list.row(n), (std::vector<std::string>{"", ""})) << "row " << n;

        // The run's files, as the console program writes them.
        EXPECT_TRUE(outFile("diff_vkonto1.txt") == expectedGridFile(missing)) << outFile("diff_vkonto1.txt").substr(0, 120);
        EXPECT_TRUE(outFile("diff_vkonto1.txt") == referenceFile("diff_vkonto1.txt"));
        EXPECT_EQ(masked(outFile("startstop.txt")), masked(referenceFile("startstop.txt")));
        EXPECT_EQ(outFile("startstop.txt").rfind("Start: " + childText(main, LabelStart) + "; Stop: ", 0), 0u)
            << outFile("startstop.txt");
    }
};

TEST_P(WindowTest, CheckTargetTxtTransferAndQuitShowAndWriteWhatTheConsoleProgramWrites) {
    Checked checked;
    ASSERT_NO_FATAL_FAILURE(checkedAfterBatch({"--target", "--export", "--quiet"}, checked));
    const Program& program = *checked.program;
    HWND main = checked.main;
    const std::vector<std::string>& missing = checked.missing;
    ASSERT_EQ(missing.size(), 4u);

    click(main, ButtonSol1);
    const Box question = answer(program, "Yes");
    EXPECT_EQ(question.caption, "Show Target:");
    EXPECT_EQ(question.text(), "Do you want to show Target Data?") << question;
    EXPECT_EQ(question.buttons, kYesNo);
    HWND target = program.waitForWindow("Show Target Data", "TForm2");
    // Modal over the main window.
    EXPECT_FALSE(IsWindowEnabled(main));
    const SIZE client = clientSize(target);
    EXPECT_EQ(client.cx, 956);
    EXPECT_EQ(client.cy, 446);
    for (int id = ButtonClose; id <= TargetLabelProgress; ++id) EXPECT_NO_THROW(child(target, id));
    expectControlsInside(target, {ButtonClose, DBGrid1, ButtonExc1});
    EXPECT_EQ(childText(target, ButtonClose), "Close");
    EXPECT_EQ(childText(target, ButtonExc1), "TXT-Transfer");

    HWND grid = child(target, DBGrid1);
    expectOwnerDataList(grid, /*titlesShown=*/true);
    const RemoteListView list(program, grid);
    // EVERFKKVKPBUT000's columns, then DIFF_VKONTO's; PostgreSQL keeps
    // unquoted names in lower case.
    std::vector<std::string> titles = {"", "VKONTO", "NAME", "ID", "VKONTO"};
    if (GetParam() == EngineKind::PostgreSQL) titles = {"", "vkonto", "name", "id", "vkonto"};
    ASSERT_EQ(list.columnCount(), static_cast<int>(titles.size()));
    for (int c = 0; c < list.columnCount(); ++c) EXPECT_EQ(list.columnTitle(c), titles[c]) << "column " << c;
    const auto expected = expectedTargetRows(missing);
    ASSERT_EQ(list.itemCount(), static_cast<int>(expected.size()));
    std::multiset<std::vector<std::string>> rows;
    for (int i = 0; i < list.itemCount(); ++i) {
        std::vector<std::string> row = list.row(i);
        row.erase(row.begin());   // the indicator column
        rows.insert(row);
    }
    EXPECT_EQ(rows, expected);
    // Each data column as wide as its widest value, plus 20.
    for (int c = 1; c < list.columnCount(); ++c) {
        int widest = 0;
        for (const auto& row : expected) widest = std::max(widest, textWidth(row[c - 1]));
        EXPECT_EQ(list.columnWidth(c), widest + 20) << "column " << c << " (" << titles[c] << ")";
    }

    click(target, ButtonExc1);
    const Box exported = answer(program, "OK");
    EXPECT_EQ(exported.caption, "Arvelin");
    EXPECT_EQ(exported.text(), "Data-Download successful. Have a look to c:\\temp\\targetdata1.txt  .") << exported;
    const std::string written = outFile("targetdata1.txt");
    EXPECT_EQ(written.rfind("\xEF\xBB\xBF", 0), 0u) << written.substr(0, 40);
    EXPECT_EQ(written, referenceFile("targetdata1.txt"));

    program.waitFor("Close to be enabled", [&] { return childEnabled(target, ButtonClose); });
    click(target, ButtonClose);
    program.waitUntilGone(target);
    program.waitFor("the main window to be enabled again", [&] { return IsWindowEnabled(main) != FALSE; });
    EXPECT_EQ(settledButtons(program, main, {true, true, false, true}), (ButtonStates{true, true, false, true}));
    quit(program, main);
    EXPECT_FALSE(fs::exists(kOut / "diff_vkonto.txt"));
}

TEST_P(WindowTest, DownWritesTheGridAsTheConsoleProgramDoesAndEnds) {
    Checked checked;
    ASSERT_NO_FATAL_FAILURE(checkedAfterBatch({"--down", "--quiet"}, checked));
    const Program& program = *checked.program;
    HWND main = checked.main;
    const std::vector<std::string>& missing = checked.missing;

    click(main, ButtonDown1);
    const Box done = answer(program, "OK");
    EXPECT_EQ(done.caption, "Arvelin");
    EXPECT_EQ(done.text(), "Data-Download successful. Have a look to c:\\temp\\  .") << done;
    EXPECT_EQ(program.waitForExit(), 0u);
    EXPECT_TRUE(outFile("diff_vkonto.txt") == expectedGridFile(missing)) << outFile("diff_vkonto.txt").substr(0, 120);
    EXPECT_TRUE(outFile("diff_vkonto.txt") == referenceFile("diff_vkonto.txt"));
    EXPECT_FALSE(fs::exists(kOut / "targetdata1.txt"));
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowTest,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MariaDB),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                             return arvelin::test::engineName(info.param);
                         });

// --- The way out of a wait on the database --------------------------------------

// "Target" waits for another program's write lock on the SQLite file, whose
// driver cannot cancel that wait: "Quit" asks and Yes ends the program, and
// so does the end of the session, with status 3 and within the time Windows
// grants. Either way DIFF_VKONTO keeps its earlier content and no temporary
// file is left beside the tool's files.
TEST(WindowWayOut, AWaitingTargetEndsByQuitOrByTheSessionsEndAndLeavesTheTableAsItWas) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        bool sessionEnds;   // rather than "Quit"
    } cases[] = {{"Quit, Yes", false}, {"session ends", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineDb db(EngineKind::SQLite);
        makeWindowData(db);
        db.run("CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO VARCHAR(20))");
        db.run("INSERT INTO DIFF_VKONTO (ID, VKONTO) VALUES (1, 'OLD')");
        // The wait lasts far longer than the test takes to end it.
        constexpr int kLockWaitMs = 15000;
        db.writeDsn("Quelmara.dsn", {{"Timeout", std::to_string(kLockWaitMs)}});
        const std::set<std::string> before = emptiedOutputFolder();
        const Program program(installIn(db.folder()), db.folder());
        HWND main = startedUp(program);
        click(main, ButtonCheck);
        EXPECT_EQ(answer(program, "OK").text(), "Data successfully analized!");
        settledButtons(program, main, {true, true, true, true});

        arvelin::test::HeldTransaction lock(db.folder() / "keys.sqlite", "BEGIN IMMEDIATE;");
        click(main, ButtonSol1);
        EXPECT_EQ(answer(program, "Yes").caption, "Show Target:");
        // Waiting on the database: Quit alone can be clicked.
        program.waitFor("Target to wait with Quit enabled",
                        [&] { return buttonStates(main) == ButtonStates{true, false, false, false}; });
        if (c.sessionEnds) {
            EXPECT_EQ(queryEndSession(main), TRUE);
            const auto ending = Clock::now();
            endSession(main, true);
            EXPECT_EQ(program.waitForExit(Millis(kLockWaitMs + 30000)), 3u);
            // Well before the driver gives up its wait: the program does not
            // wait for it longer than Windows would let it live.
            EXPECT_LT(Clock::now() - ending, std::chrono::seconds(5));
        } else {
            click(main, ButtonQuit);
            const Box question = answer(program, "Yes");
            EXPECT_EQ(question.caption, "Quit:");
            EXPECT_EQ(question.text(), kStopQuestion) << question;
            EXPECT_EQ(question.buttons, kYesNo);
            // At the latest once the driver has given up its wait.
            program.waitForExit(Millis(kLockWaitMs + 30000));
        }
        // The tool's own result files are all it leaves; a temporary file
        // would be named after one of them.
        for (const auto& name : arvelin::test::fileNames(kOut)) {
            if (before.count(name)) continue;
            EXPECT_TRUE(std::find(std::begin(kResultFiles), std::end(kResultFiles), name) != std::end(kResultFiles))
                << name;
        }
        lock.release();
        EXPECT_EQ(db.select("SELECT ID, VKONTO FROM DIFF_VKONTO"), (std::vector<Row>{{"1", "OLD"}}));
    }
}

}  // namespace
