/*
 * Exercises the dialog that shows target rows and exports them, through its own widgets and the
 * file it writes. The rows start in a SQLite file, are fetched over ODBC into a TargetRows, and
 * reach the window as a pointer through setData(), so a test keeps the table alive while the
 * window uses it. Showing the window then sizes the columns and enables the export button, which
 * is why the export tests call setData(), show, and only then click. A click writes
 * targetdata1.txt into the folder given to the constructor and reports through the prompts object,
 * which records the message instead of opening a box.
 */
#include "app/Unit2.h"
#include "db/result_table.h"
#include "db/session.h"
#include "db/text_formats.h"
#include "fixture.h"
#include "recording_prompts.h"
#include "tests/support/address_space.h"
#include "window_layout.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using arvelin::app::TForm2;
using arvelin::db::ResultTable;
using arvelin::workflow::TargetRows;
using arvelin::test::expectCaptionFits;
using arvelin::test::expectFixedDialog;
using arvelin::test::expectPlaced;
using arvelin::test::expectWaitLabel;
using arvelin::test::RecordingPrompts;
using arvelin::test::tabOrder;
using arvelin::test::TempDir;

namespace {

// Runs `query` on a fresh SQLite file made by `setupSql`, through ODBC, and
// keeps the rows as the main window hands them over.
TargetRows resultOf(const TempDir& dir, const std::string& setupSql, const std::string& query) {
    const auto db = dir.path / "target.sqlite";
    // The script runs as one transaction. COMMIT is appended directly, so `setupSql` has to end
    // with a semicolon.
    arvelin::test::runSql(db, "BEGIN;" + setupSql + "COMMIT;");
    const auto dsn = arvelin::test::makeDsn(dir.path, db);
    arvelin::db::Connection connection;
    connection.connect(arvelin::db::connectionString(dsn.string()));
    arvelin::db::Statement statement(connection);
    statement.prepare(query);
    statement.execute();
    ResultTable table = ResultTable::fetch(statement);
    // The rows must stand on their own from here: statement and connection are destroyed on
    // return, while the caller goes on reading the result. The statement is declared after the
    // connection and is therefore destroyed before it.
    statement.closeCursor();
    return TargetRows(std::move(table));
}

// The NULL name in the second record is there to show how a missing value comes out: empty text in
// the grid and nothing between two semicolons in the export, "1002;;2;". The text ends with a
// semicolon so that a test can append further INSERTs.
const char* const kExampleSql =
    "CREATE TABLE T (VKONTO TEXT, NAME TEXT, ID INTEGER);"
    "INSERT INTO T VALUES ('1001', 'Alpha', 1);"
    "INSERT INTO T VALUES ('1002', NULL, 2);";

// The trailing slash belongs to the folder, because the success message is expected to have the
// file name directly behind it.
QString folderOf(const std::filesystem::path& p) { return QString::fromStdString(p.string() + "/"); }

// Shows the window and lets its FormShow run, as the event loop of exec() would.
void showAndSettle(TForm2& f) {
    f.show();
    // Several rounds, because a handler queued by show() may queue further work of its own.
    // Nothing waits here, so work behind a timer with a real delay is not covered.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The text is compared exactly, including the two spaces before the full stop.
std::string exampleSuccess(const QString& folder) {
    return "Data-Download successful. Have a look to " + folder.toStdString() + "targetdata1.txt  .";
}

}  // namespace

// Checks the window without data: geometry, tab order and grid settings before it is shown, then
// the ways of closing it. The prompts object is declared first so that it outlives the window that
// refers to it.
TEST(TargetWindow, LayoutAndBehaviourOfTheWindow) {
    RecordingPrompts prompts;
    TForm2 f(prompts, "/out/");
    EXPECT_EQ(f.windowTitle(), "Show Target Data");
    expectFixedDialog(f, QSize(956, 446));
    // Each rectangle is x, y, width, height; empty braces stand for a widget without a caption to
    // compare. The Close button ends at 873 + 75 = 948, the same right edge as the grid at 8 +
    // 940.
    expectPlaced({{f.ButtonClose, {873, 416, 75, 25}, "Close"},
                  {f.DBGrid1, {8, 8, 940, 392}, {}},
                  {f.Panel1, {0, 408, 1016, 2}, {}},
                  {f.ButtonExc1, {720, 416, 75, 25}, "TXT-Transfer"}});
    // The wait label and the buttons keep their designed sizes, their captions fitted into them.
    expectWaitLabel(*f.LabelWait, {8, 424});
    expectCaptionFits(*f.ButtonExc1);
    expectCaptionFits(*f.ButtonClose);
    // isVisibleTo() asks whether the label would show if the window did. isVisible() would be
    // false for any child of a window not yet shown and so prove nothing here.
    EXPECT_FALSE(f.LabelWait->isVisibleTo(&f));
    EXPECT_EQ(tabOrder(f.ButtonClose), (std::vector<QWidget*>{f.ButtonClose, f.DBGrid1, f.ButtonExc1}));
    // The grid: read-only, Tab from cell to cell, titles can be moved.
    EXPECT_EQ(f.DBGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(f.DBGrid1->tabKeyNavigation());
    EXPECT_TRUE(f.DBGrid1->horizontalHeader()->sectionsMovable());
    EXPECT_TRUE(f.DBGrid1->showGrid());

    // Escape and reject() leave the window open; "Close" closes it.
    showAndSettle(f);
    // QDialog normally answers Escape by rejecting, which hides the dialog. The key and the direct
    // call to reject() are both tried, and the window has to survive the two of them.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&f, &escape);
    f.reject();
    EXPECT_TRUE(f.isVisible());
    f.ButtonClose->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    // The button stays off once it has closed the window; the next showing turns it on again,
    // which the test with two showings checks.
    EXPECT_FALSE(f.ButtonClose->isEnabled());
    EXPECT_TRUE(prompts.shown.empty());
}

// Whatever the desktop's font, the wait label keeps 134 x 15, the buttons
// their sizes, and their captions fit.
TEST(TargetWindow, CaptionsFitInALargeFont) {
    const QFont saved = QApplication::font();
    QFont large = saved;
    large.setPixelSize(18);
    QApplication::setFont(large);
    RecordingPrompts prompts;
    TForm2 f(prompts, "/out/");
    // Restored as soon as the window is built, since the application font is shared by the whole
    // process and later tests would otherwise run with 18 pixels.
    QApplication::setFont(saved);
    expectWaitLabel(*f.LabelWait, {8, 424});
    expectPlaced({{f.ButtonClose, {873, 416, 75, 25}, "Close"}, {f.ButtonExc1, {720, 416, 75, 25}, "TXT-Transfer"}});
    expectCaptionFits(*f.ButtonExc1);
    expectCaptionFits(*f.ButtonClose);
}

// Follows the current-row mark as well as the cell texts: it stands in the vertical header, on row
// 0 after setData(), and moves along when another cell becomes current.
TEST(TargetWindow, GridShowsTheFieldsAndMarksTheCurrentRow) {
    TempDir dir;
    const TargetRows table = resultOf(dir, kExampleSql, "SELECT * FROM T ORDER BY ID");
    RecordingPrompts prompts;
    TForm2 f(prompts, "/out/");
    f.setData(&table);
    const QAbstractItemModel* m = f.DBGrid1->model();
    ASSERT_EQ(m->rowCount(), 2);
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "VKONTO");
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "ID");
    EXPECT_EQ(m->data(m->index(0, 1)).toString(), "Alpha");
    // A NULL reads as empty text, the same as an empty string would.
    EXPECT_EQ(m->data(m->index(1, 1)).toString(), "");
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(m->headerData(0, Qt::Vertical).toString(), "\u25B6");
    // Row 1 is chosen before the window is shown, so the checks on the mark below also prove that
    // showing keeps the current row.
    f.DBGrid1->setCurrentIndex(m->index(1, 2));
    // Showing the window fits the columns to their values.
    showAndSettle(f);
    const QFontMetrics metrics(f.DBGrid1->font());
    // The width is the widest value plus 20 pixels. The title does not count: column 0 is measured
    // by "1001" and "1002", not by "VKONTO".
    EXPECT_EQ(f.DBGrid1->columnWidth(1), metrics.horizontalAdvance("Alpha") + 20);
    EXPECT_EQ(f.DBGrid1->columnWidth(0), std::max(metrics.horizontalAdvance("1001"), metrics.horizontalAdvance("1002")) + 20);
    EXPECT_EQ(m->headerData(0, Qt::Vertical).toString(), "");
    EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), "\u25B6");
}

TEST(TargetWindow, ABigTableReachesTheGridWhole) {
    // The grid takes big tables on in steps; whatever the step, it must end
    // with every row, in order, the first one current.
    TempDir dir;
    // The recursive query counts from 1 to 250001, so the row with index r holds r + 1: index 0
    // holds 1 and index 250000 holds 250001.
    const TargetRows table = resultOf(
        dir,
        "CREATE TABLE T (N INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250001) INSERT INTO T SELECT i FROM n;",
        "SELECT N FROM T ORDER BY N");
    ASSERT_EQ(table.rowCount(), 250001u);
    RecordingPrompts prompts;
    TForm2 f(prompts, "/out/");
    // The second round hands over the same table again. The new rows have to replace the old ones;
    // if they were appended, the count would be 500002.
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        f.setData(&table);
        const QAbstractItemModel* m = f.DBGrid1->model();
        ASSERT_EQ(m->rowCount(), 250001);
        // The header view keeps its own number of sections, so it can fall out of step with the
        // model when rows arrive in parts. It is checked separately for that reason.
        EXPECT_EQ(f.DBGrid1->verticalHeader()->count(), 250001);
        for (int row : {0, 99999, 100000, 200000, 250000}) EXPECT_EQ(m->data(m->index(row, 0)).toString(), QString::number(row + 1));
        EXPECT_EQ(f.DBGrid1->currentIndex(), m->index(0, 0));
        EXPECT_EQ(m->headerData(0, Qt::Vertical).toString(), "\u25B6");
        EXPECT_EQ(f.recordCount(), 250001);
    }
    // A null table empties the grid, and the header has to shrink along with the model.
    f.setData(nullptr);
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(f.DBGrid1->verticalHeader()->count(), 0);
}

TEST(TargetWindow, ExportWritesTheFileByteForByte) {
    TempDir dir;
    // The third record carries a semicolon, a line break, quotation marks and a non-ASCII letter.
    // All of them are expected in the file as they stand, with no quoting or escaping; the letter
    // becomes the two UTF-8 bytes C3 84.
    const TargetRows table = resultOf(dir,
                                       std::string(kExampleSql) +
                                           "INSERT INTO T VALUES ('10;03', 'two\r\nlines \"quoted\" Ä', 3);",
                                       "SELECT * FROM T ORDER BY ID");
    RecordingPrompts prompts;
    TForm2 f(prompts, folderOf(dir.path));
    f.setData(&table);
    std::vector<std::tuple<bool, bool, bool, int>> whileMessage;   // Close, TXT-Transfer, wait label, current row
    // Samples the window from inside the message call, the one moment at which the state during
    // the message can be seen. It has to be set before the click, because the click returns only
    // after the message is over.
    prompts.onMessage = [&](const std::string&) {
        whileMessage.emplace_back(f.ButtonClose->isEnabled(), f.ButtonExc1->isEnabled(),
                                  f.LabelWait->isVisibleTo(&f), f.DBGrid1->currentIndex().row());
    };
    showAndSettle(f);
    ASSERT_TRUE(f.ButtonExc1->isEnabled());
    f.ButtonExc1->click();

    // Every field, the last one included, is followed by a semicolon, and titles and records end
    // in CR LF.
    EXPECT_EQ(arvelin::test::readFile(dir.path / "targetdata1.txt"),
              "VKONTO;NAME;ID;\r\n"
              "1001;Alpha;1;\r\n"
              "1002;;2;\r\n"
              "10;03;two\r\nlines \"quoted\" \xC3\x84;3;\r\n");
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{exampleSuccess(folderOf(dir.path))}));
    // Nothing can be clicked while the message is open; afterwards only Close.
    // The export walked to the last record, which the grid marks as current.
    EXPECT_EQ(whileMessage, (std::vector<std::tuple<bool, bool, bool, int>>{{false, false, false, 2}}));
    const QAbstractItemModel* m = f.DBGrid1->model();
    EXPECT_EQ(m->headerData(0, Qt::Vertical).toString(), "");
    EXPECT_EQ(m->headerData(2, Qt::Vertical).toString(), "\u25B6");
    EXPECT_TRUE(f.ButtonClose->isEnabled());
    EXPECT_FALSE(f.ButtonExc1->isEnabled());
    EXPECT_FALSE(f.LabelWait->isVisibleTo(&f));
    EXPECT_EQ(f.LabelWait->text(), "Please, wait a Moment...");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 3);   // db, dsn, export
}

// Exports twice in two showings of one window, with no new setData() between them: the rows stay,
// while the right to export is renewed by showing.
TEST(TargetWindow, OneExportPerShowingAndEachExportReplacesTheFile) {
    TempDir dir;
    const TargetRows table = resultOf(dir, kExampleSql, "SELECT * FROM T ORDER BY ID");
    const auto file = dir.path / "targetdata1.txt";
    {
        // The old file has 5000 bytes and the export only 42, so writing over it without cutting
        // it off would leave a tail of "o". The block closes the stream, which brings the bytes to
        // disk before the export starts.
        std::ofstream old(file, std::ios::binary);
        old << std::string(5000, 'o');
    }
    RecordingPrompts prompts;
    TForm2 f(prompts, folderOf(dir.path));
    f.setData(&table);
    EXPECT_FALSE(f.ButtonExc1->isEnabled());   // not before the window is shown
    showAndSettle(f);
    ASSERT_TRUE(f.ButtonExc1->isEnabled());
    f.ButtonExc1->click();
    EXPECT_EQ(arvelin::test::readFile(file), "VKONTO;NAME;ID;\r\n1001;Alpha;1;\r\n1002;;2;\r\n");
    EXPECT_FALSE(f.ButtonExc1->isEnabled());
    f.ButtonExc1->click();   // disabled: no second export in this showing
    EXPECT_EQ(prompts.shown.size(), 1u);

    f.ButtonClose->click();
    ASSERT_FALSE(f.isVisible());
    // Moves the third title, ID, to the front while the window is hidden. The order has to outlast
    // the next showing, which the second export proves by starting with "ID;".
    f.DBGrid1->horizontalHeader()->moveSection(2, 0);
    showAndSettle(f);
    EXPECT_TRUE(f.ButtonClose->isEnabled());
    ASSERT_TRUE(f.ButtonExc1->isEnabled());
    f.ButtonExc1->click();
    // Titles and values follow the columns as the grid shows them.
    EXPECT_EQ(arvelin::test::readFile(file), "ID;VKONTO;NAME;\r\n1;1001;Alpha;\r\n2;1002;;\r\n");
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>(2, exampleSuccess(folderOf(dir.path)))));
}

// Runs each way of failing with a fresh window and fresh prompts, but one shared table.
TEST(TargetWindow, FailedExportSaysWhyAndKeepsTheEarlierFile) {
    TempDir dir;
    const TargetRows table = resultOf(dir, kExampleSql, "SELECT * FROM T");
    // `prepare` sets up the folder before the window is built and `verify` looks at the disk after
    // the click; `name` appears in the trace of a failed check.
    struct Case {
        std::string name;
        QString folder;
        std::function<void()> prepare;
        std::function<void()> verify;
    };
    const auto readOnly = dir.path / "ro";
    const std::vector<Case> cases = {
        {"missing folder", folderOf(dir.path / "missing"), [] {},
         [&] { EXPECT_FALSE(std::filesystem::exists(dir.path / "missing")); }},
        {"read-only earlier file", folderOf(readOnly),
         [&] {
             // Only the file is read-only; the folder stays writable, so on a POSIX system a new
             // file could still be renamed over it. The export is expected to respect the file's
             // permission and fail, leaving the old content and no second entry in the folder.
             std::filesystem::create_directory(readOnly);
             std::ofstream(readOnly / "targetdata1.txt", std::ios::binary) << "earlier";
             std::filesystem::permissions(readOnly / "targetdata1.txt", std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::group_read);
         },
         [&] {
             EXPECT_EQ(arvelin::test::readFile(readOnly / "targetdata1.txt"), "earlier");
             EXPECT_EQ(std::distance(std::filesystem::directory_iterator(readOnly), {}), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        RecordingPrompts prompts;
        TForm2 f(prompts, c.folder);
        f.setData(&table);
        showAndSettle(f);
        f.ButtonExc1->click();
        // ASSERT, not EXPECT, because the next lines index the first message and must not run when
        // there is none.
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, "Data-Download not successful.");
        EXPECT_NE(prompts.shown[0].detail.find("targetdata1.txt"), std::string::npos) << prompts.shown[0].detail;
        EXPECT_TRUE(f.ButtonClose->isEnabled());
        // A failed attempt uses up the export of this showing just as a successful one does; only
        // Close is left.
        EXPECT_FALSE(f.ButtonExc1->isEnabled());
        EXPECT_FALSE(f.LabelWait->isVisibleTo(&f));
        c.verify();
    }
}

#if defined(__linux__)
// Under `ulimit -v` the export may not get the memory for its buffers (a
// piece of 4 MiB gathered before it is written): the user is told so, the
// earlier file stays whole, and the window goes on.
TEST(TargetWindow, AnExportWithoutMemoryForItsBuffersSaysSoAndKeepsTheEarlierFile) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    TempDir dir;
    const TargetRows table = resultOf(dir, kExampleSql, "SELECT * FROM T");
    const auto out = dir.path / "out";
    std::filesystem::create_directory(out);
    arvelin::test::writeFile(out / "targetdata1.txt", "earlier");
    RecordingPrompts prompts;
    TForm2 f(prompts, folderOf(out));
    f.setData(&table);
    showAndSettle(f);
    // The limit and the click take place in a child process, so the memory of the test program
    // itself stays unrestricted. What the child sees comes back as one string, and the parent does
    // the comparing.
    const std::string report = arvelin::test::inChildProcess([&] {
        // 2 << 20 is 2 MiB, less than the 4 MiB piece the export gathers. If the limit cannot be
        // set, the returned "no limit" fails the comparison below instead of passing unnoticed.
        if (!arvelin::test::limitAddressSpace(std::size_t{2} << 20)) return std::string("no limit");
        f.ButtonExc1->click();
        std::string seen;
        for (const auto& shown : prompts.shown) seen += shown.text + "\n" + shown.detail + "\n";
        seen += f.ButtonClose->isEnabled() ? "Close enabled, " : "Close disabled, ";
        seen += f.ButtonExc1->isEnabled() ? "TXT-Transfer enabled, " : "TXT-Transfer disabled, ";
        return seen + (f.LabelWait->isVisibleTo(&f) ? "waiting" : "not waiting");
    });
    EXPECT_EQ(report, "Data-Download not successful.\nCannot write \"" + (out / "targetdata1.txt").string() +
                          "\": not enough memory\nClose enabled, TXT-Transfer disabled, not waiting");
    EXPECT_EQ(arvelin::test::readFile(out / "targetdata1.txt"), "earlier");
    // The exact set of names also shows that no half-written file stays beside the earlier one.
    EXPECT_EQ(arvelin::test::fileNames(out), std::set<std::string>{"targetdata1.txt"});
}
#endif

// Showing normally turns the export button on; with a null table it has to stay off, and the
// window must still be closable.
TEST(TargetWindow, WithoutTargetDataNothingCanBeExported) {
    RecordingPrompts prompts;
    TForm2 f(prompts, "/out/");
    f.setData(nullptr);
    showAndSettle(f);
    EXPECT_EQ(f.recordCount(), 0);
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(f.DBGrid1->model()->columnCount(), 0);
    EXPECT_TRUE(f.ButtonClose->isEnabled());
    EXPECT_FALSE(f.ButtonExc1->isEnabled());
    EXPECT_TRUE(prompts.shown.empty());
}

// Compares FitGrid() with a plain measurement of the cell texts under four fonts, then tries a
// table without records. The window is not shown here, so the widths come from the direct calls.
TEST(TargetWindow, FitGridGivesEachColumnItsWidestTextPlus20) {
    TempDir dir;
    // Enough rows that the measuring is shared out in slices. The widest
    // value of A sits in the first row only, that of B in the last rows only;
    // C is empty or NULL throughout; D to F hold keys, amounts and stamps,
    // a few with letters among the digits.
    const TargetRows table = resultOf(
        dir,
        "CREATE TABLE T (A TEXT, B TEXT, C TEXT, D TEXT, E TEXT, F TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
        "INSERT INTO T SELECT CASE WHEN i = 1 THEN 'MMMMMMMMMMMMMMMMMMMM' WHEN i % 3 = 0 THEN 'iii' "
        "WHEN i % 3 = 1 THEN 'WWWW' ELSE 'Müller' END, "
        "CASE WHEN i > 39990 THEN 'WWWWWWWWWWWWWW' ELSE 'b' || (i % 10) END, "
        "CASE WHEN i % 2 = 0 THEN '' END, "
        "CASE WHEN i % 997 = 0 THEN '00 77-AB 12' ELSE printf('%012d', (i * 7919) % 1000000000) END, "
        "printf('%d,%02d', i * 37 - 900000, i % 100), "
        "printf('%02d.%02d.%04d %02d:%02d:%02d', i % 28 + 1, i % 12 + 1, 1990 + i % 40, i % 24, i % 60, i % 59) "
        "FROM n;",
        "SELECT * FROM T");
    RecordingPrompts prompts;
    TForm2 f(prompts, "/out/");
    f.setData(&table);

    // Whatever the grid's font, the widths are those of measuring every cell.
    QFont spaced = f.DBGrid1->font();
    // Fractional letter spacing, and kerning switched on or off, change how the widths of single
    // characters add up. A width put together from parts could then differ from that of the whole
    // text.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.3);
    QFont large = f.DBGrid1->font();
    large.setPixelSize(17);
    large.setBold(true);
    QFont unkerned = large;
    unkerned.setKerning(false);
    // The list copies the fonts before the first round begins, so its first entry is the grid's
    // original font even though the loop changes the grid's font.
    for (const QFont& font : {f.DBGrid1->font(), spaced, large, unkerned}) {
        SCOPED_TRACE(font.toString().toStdString());
        f.DBGrid1->setFont(font);
        TForm2::FitGrid(f.DBGrid1);
        const QFontMetrics metrics(font);
        const QAbstractItemModel* m = f.DBGrid1->model();
        for (int c = 0; c < m->columnCount(); ++c) {
            // Measuring each distinct text once gives the same maximum as measuring 40000 cells.
            // Column B, for example, has just eleven texts: b0 to b9 and the wide one in the last
            // ten rows.
            QSet<QString> texts;
            for (int r = 0; r < m->rowCount(); ++r) texts.insert(m->data(m->index(r, c)).toString());
            int widest = 0;
            for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
            EXPECT_EQ(f.DBGrid1->columnWidth(c), widest + 20) << c;
        }
        // These three widths are known from the data alone, so they hold the loop above to account
        // as well. Column 2 has nothing but empty texts, giving 0 + 20.
        EXPECT_EQ(f.DBGrid1->columnWidth(0), metrics.horizontalAdvance("MMMMMMMMMMMMMMMMMMMM") + 20);
        EXPECT_EQ(f.DBGrid1->columnWidth(1), metrics.horizontalAdvance("WWWWWWWWWWWWWW") + 20);
        EXPECT_EQ(f.DBGrid1->columnWidth(2), 20);
    }

    // Without records every column gets 20, however long its title.
    TempDir emptyDir;
    // Needs a folder of its own: resultOf() uses the fixed name target.sqlite, and the database in
    // the first folder already has a table T.
    const TargetRows empty =
        resultOf(emptyDir, "CREATE TABLE T (A_VERY_LONG_FIELD_NAME TEXT, B INTEGER);", "SELECT * FROM T");
    f.setData(&empty);
    TForm2::FitGrid(f.DBGrid1);
    EXPECT_EQ(f.DBGrid1->columnWidth(0), 20);
    EXPECT_EQ(f.DBGrid1->columnWidth(1), 20);
}
