#include "db/result_table.h"

#include "db/session.h"
#include "db/text_formats.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace arvelin::db;
using arvelin::test::TempDir;

namespace {

// A SQLite file reached through the ODBC driver, as the tool reaches a database.
class ResultTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = processFormats();
        processFormats() = germanStyleFormats();
    }
    void TearDown() override { processFormats() = saved_; }

    // A new database file each time, holding what `sql` makes.
    void setUpDatabase(const std::string& sql) {
        db_ = dir_.path / ("target" + std::to_string(++databases_) + ".sqlite");
        arvelin::test::runSql(db_, "BEGIN;" + sql + "COMMIT;");
        dsn_ = arvelin::test::makeDsn(dir_.path, db_);
    }

    ResultTable fetch(const std::string& query, std::atomic<std::int64_t>* fetched = nullptr) {
        Connection connection;
        connection.connect(connectionString(dsn_.string()));
        Statement statement(connection);
        statement.prepare(query);
        statement.execute();
        ResultTable table = ResultTable::fetch(statement, fetched);
        statement.closeCursor();
        return table;
    }

    static std::vector<std::optional<std::string>> row(const ResultTable& t, std::size_t r) {
        std::vector<std::optional<std::string>> cells;
        for (std::size_t c = 0; c < t.columnCount(); ++c)
            cells.push_back(t.isNull(r, c) ? std::nullopt : std::optional<std::string>(t.text(r, c)));
        return cells;
    }

    TempDir dir_;
    int databases_ = 0;
    std::filesystem::path db_, dsn_;
    TextFormats saved_;
};

using Row = std::vector<std::optional<std::string>>;
const std::nullopt_t null = std::nullopt;

// A text of `size` bytes whose every byte tells where it stands: the
// alphabet below from position `phase` on, over and over. A cell cut, moved
// or run into its neighbour by a byte shows.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";   // 37 letters
std::string patterned(std::size_t phase, std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = kAlphabet[(phase + i) % kAlphabet.size()];
    return text;
}

// The same text made by SQLite: '00' repeated, each replaced by the
// alphabet, and the part wanted cut out.
std::string patternedSql(std::size_t phase, std::size_t size) {
    return "substr(replace(hex(zeroblob(" + std::to_string(size / kAlphabet.size() + 2) + ")), '00', '" +
           std::string(kAlphabet) + "'), " + std::to_string(phase + 1) + ", " + std::to_string(size) + ")";
}

}  // namespace

// Each case: a table T made by `sql`, read with SELECT * in insertion order.
TEST_F(ResultTableTest, ShowsEachValueAsItsText) {
    struct Case {
        const char* what;
        std::string sql;
        std::vector<std::string> columns;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"each kind of value",
         "CREATE TABLE T (VKONTO TEXT, NAME TEXT, OPBEL INTEGER, BETRAG NUMERIC(13,2), FAEDN DATE, ERDAT TIMESTAMP,"
         " UHRZEIT TIME, MENGE REAL);"
         "INSERT INTO T VALUES ('005730374415', 'Müller', 9223372036854775807, 1234.5, '2024-03-05',"
         " '2024-03-05 14:30:00', '14:30:15', -0.25);"
         "INSERT INTO T VALUES ('005730374416', 'Łukasz Wróbel', -7, 3.0, '1999-12-31', '2024-03-05 00:00:00',"
         " '00:00:00', 0.1);"
         "INSERT INTO T VALUES (NULL, '', NULL, NULL, NULL, NULL, NULL, NULL);",
         {"VKONTO", "NAME", "OPBEL", "BETRAG", "FAEDN", "ERDAT", "UHRZEIT", "MENGE"},
         {{"005730374415", "Müller", "9223372036854775807", "1234,5", "05.03.2024", "05.03.2024 14:30:00", "14:30:15",
           "-0,25"},
          {"005730374416", "Łukasz Wróbel", "-7", "3", "31.12.1999", "05.03.2024", "00:00:00", "0,1"},
          // An empty text is a value, not NULL; a NULL's text is empty.
          {null, "", null, null, null, null, null, null}}},
        // SQLite lets any column hold any value, and its driver reports a
        // value it cannot convert to the column's type as NULL. Such a value
        // must still show, on the first row as on later ones (whose values
        // the reader may take from bound columns).
        {"values the driver cannot convert",
         "CREATE TABLE T (FAEDN DATE, ERDAT TIMESTAMP, OPBEL INTEGER, BETRAG REAL, UHR TIME);"
         "INSERT INTO T VALUES ('unknown', 'later', 'x12', 'n/a', 'soon');"
         "INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL);"
         "INSERT INTO T VALUES ('2024-03-05', '2024-03-05 14:30:00', 7, 1.5, '14:30:15');"
         "INSERT INTO T VALUES ('unknown', 'later', 'x12', 'n/a', 'soon');"
         "INSERT INTO T VALUES ('', '', '', '', '');"
         "INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL);",
         {"FAEDN", "ERDAT", "OPBEL", "BETRAG", "UHR"},
         {{"unknown", "later", "x12", "n/a", "soon"},
          {null, null, null, null, null},
          {"05.03.2024", "05.03.2024 14:30:00", "7", "1,5", "14:30:15"},
          {"unknown", "later", "x12", "n/a", "soon"},
          {"", "", "", "", ""},
          {null, null, null, null, null}}},
        // The SQLite driver describes columns declared DECIMAL, CURRENCY,
        // MONEY and the like as character data; their values are numbers all
        // the same.
        {"numbers of columns the driver calls text",
         "CREATE TABLE T (D DECIMAL, D2 DECIMAL(12,2), C CURRENCY, M MONEY, N NUMERIC(12,2), L \"decimal (30, 10)\","
         " U \"MONEY UNSIGNED\", B \"UNSIGNED BIG INT\", V VARCHAR(10), X DECIMALX, S TEXT);"
         "INSERT INTO T VALUES (3637.95, 3637.95, 3637.95, 3637.95, 2907.70, 2907.70, 3.0, 5, '1.5', '1.5', '2.5');"
         "INSERT INTO T VALUES (-0.5, 3, 12, 1e300, 3.0, 'n/a', NULL, 12345678901234567, '', 7, '-0.0');",
         {"D", "D2", "C", "M", "N", "L", "U", "B", "V", "X", "S"},
         {{"3637,95", "3637,95", "3637,95", "3637,95", "2907,7", "2907,7", "3", "5", "1.5", "1.5", "2.5"},
          {"-0,5", "3", "12", "1e+300", "3", "n/a", null, "12345678901234567", "", "7", "-0.0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setUpDatabase(c.sql);
        const ResultTable t = fetch("SELECT * FROM T ORDER BY rowid");
        EXPECT_EQ(t.columnNames(), c.columns);
        ASSERT_EQ(t.rowCount(), c.rows.size());
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(row(t, r), c.rows[r]) << "row " << r;
            for (std::size_t column = 0; column < t.columnCount(); ++column) {
                if (t.isNull(r, column)) {
                    EXPECT_EQ(t.text(r, column), "") << "row " << r << ", column " << column;
                }
            }
        }
    }
}

TEST_F(ResultTableTest, KeepsDuplicateColumnNamesOfAJoin) {
    setUpDatabase(
        "CREATE TABLE EVERFKKVKPBUT000 (VKONTO TEXT, NAME TEXT);"
        "CREATE TABLE DIFF_VKONTO (VKONTO TEXT);"
        "INSERT INTO EVERFKKVKPBUT000 VALUES ('A1', 'Alpha');"
        "INSERT INTO DIFF_VKONTO VALUES ('A1');"
        "INSERT INTO DIFF_VKONTO VALUES ('B2');");
    const ResultTable t = fetch(
        "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO "
        "ORDER BY DIFF_VKONTO.VKONTO");
    EXPECT_EQ(t.columnNames(), (std::vector<std::string>{"VKONTO", "NAME", "VKONTO"}));
    ASSERT_EQ(t.rowCount(), 2u);
    EXPECT_EQ(row(t, 0), (Row{"A1", "Alpha", "A1"}));
    EXPECT_EQ(row(t, 1), (Row{null, null, "B2"}));
}

// Texts far longer than any first buffer, with two-byte characters falling
// on every piece boundary, come back byte for byte; the rows around them too.
TEST_F(ResultTableTest, LongTextsAreNeverCut) {
    std::string longText;
    while (longText.size() < 300'000) longText += "ä;x\r\n";
    setUpDatabase("CREATE TABLE T (ID INTEGER, REMARK TEXT);"
                  "INSERT INTO T VALUES (1, 'short');"
                  "INSERT INTO T VALUES (2, '" + longText + "');"
                  "INSERT INTO T VALUES (3, '" + longText.substr(0, 255) + "');"
                  "INSERT INTO T VALUES (4, '" + longText.substr(0, 256) + "');"
                  "INSERT INTO T VALUES (5, 'after');");
    const ResultTable t = fetch("SELECT ID, REMARK FROM T ORDER BY ID");
    ASSERT_EQ(t.rowCount(), 5u);
    EXPECT_EQ(t.text(0, 1), "short");
    EXPECT_EQ(t.text(1, 1), longText);
    EXPECT_EQ(t.text(2, 1), longText.substr(0, 255));
    EXPECT_EQ(t.text(3, 1), longText.substr(0, 256));
    EXPECT_EQ(t.text(4, 1), "after");
    EXPECT_EQ(t.text(4, 0), "5");
}

// Enough rows to fill several storage blocks; every cell must still be its own.
TEST_F(ResultTableTest, ManyRowsKeepEveryCellAndCountProgress) {
    setUpDatabase(
        "CREATE TABLE T (ID INTEGER, PAD TEXT, NOTE TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
        "INSERT INTO T SELECT i, printf('%.*c', 60 + i % 50, 'p'), CASE WHEN i % 7 = 0 THEN NULL ELSE 'n' || i END "
        "FROM n;");
    std::atomic<std::int64_t> fetched{0};
    const ResultTable t = fetch("SELECT * FROM T ORDER BY ID", &fetched);
    ASSERT_EQ(t.rowCount(), 60000u);
    EXPECT_EQ(fetched.load(), 60000);
    EXPECT_GT(t.memoryBytes(), std::size_t{5} << 20);   // more than one block
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        const std::size_t i = r + 1;
        ASSERT_EQ(t.text(r, 0), std::to_string(i)) << r;
        ASSERT_EQ(t.text(r, 1), std::string(60 + i % 50, 'p')) << r;
        ASSERT_EQ(t.isNull(r, 2), i % 7 == 0) << r;
        ASSERT_EQ(t.text(r, 2), i % 7 == 0 ? std::string() : "n" + std::to_string(i)) << r;
    }
}

TEST_F(ResultTableTest, EmptyResultKeepsItsColumns) {
    setUpDatabase("CREATE TABLE T (VKONTO TEXT, ID INTEGER);");
    const ResultTable t = fetch("SELECT * FROM T");
    EXPECT_EQ(t.columnNames(), (std::vector<std::string>{"VKONTO", "ID"}));
    EXPECT_EQ(t.rowCount(), 0u);
    EXPECT_THROW(t.text(0, 0), std::out_of_range);
}

// A table without columns: what a statement without a result leaves.
TEST_F(ResultTableTest, NoColumnsNoRows) {
    setUpDatabase("CREATE TABLE T (VKONTO TEXT);");
    const ResultTable t = fetch("INSERT INTO T VALUES ('A1')");
    EXPECT_EQ(t.columnCount(), 0u);
    EXPECT_EQ(t.rowCount(), 0u);
    EXPECT_THROW(t.text(0, 0), std::out_of_range);
    EXPECT_THROW(t.isNull(0, 0), std::out_of_range);
    const ResultTable none;
    EXPECT_EQ(none.rowCount(), 0u);
    EXPECT_EQ(none.columnCount(), 0u);
    EXPECT_EQ(none.memoryBytes(), 0u);
}

// A cell's length is held in one to four bytes before its text, and a cell
// that repeats the one above may be held as a reference to it; texts on
// either side of each length's limits, NULL and the empty text beside each
// other, a text repeated in the row below, a row larger than a block (4 MB)
// and a cell larger than one, each between neighbours that show a cut or a
// shift.
TEST_F(ResultTableTest, CellsOfEveryLengthComeBackWhole) {
    // A cell as inserted (SQL) and as it is to come back.
    struct Cell {
        std::string sql;
        std::optional<std::string> value;
    };
    auto text = [](const std::string& value) { return Cell{"'" + value + "'", value}; };
    auto made = [](std::size_t phase, std::size_t size) { return Cell{patternedSql(phase, size), patterned(phase, size)}; };
    const Cell nullCell{"NULL", null};

    const std::vector<std::size_t> sizes = {0,       1,       63,      64,      126,    127,
                                            128,     8191,    8192,    16383,   16384,  65535,
                                            65536,   1048575, 1048576, 2097151, 2097152, std::size_t{5} << 20};
    std::vector<std::vector<Cell>> rows;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Cell value = made(i, sizes[i]);
        rows.push_back({text("b" + std::to_string(i)), value, text("a" + std::to_string(i))});
        // The same text again right below, beside NULL and the empty text.
        rows.push_back({nullCell, value, text("")});
        rows.push_back({text(""), nullCell, nullCell});
    }
    // A row of three cells of 2 MB each, then one of two cells of 5 MB.
    const std::size_t mb = std::size_t{1} << 20;
    rows.push_back({made(1, 2 * mb), made(2, 2 * mb), made(3, 2 * mb)});
    rows.push_back({text("y"), made(4, 5 * mb), made(5, 5 * mb)});
    rows.push_back({text("last"), text(""), nullCell});

    std::string sql = "CREATE TABLE T (ID INTEGER, BEFORE TEXT, V TEXT, AFTER TEXT);";
    for (std::size_t r = 0; r < rows.size(); ++r)
        sql += "INSERT INTO T VALUES (" + std::to_string(r) + ", " + rows[r][0].sql + ", " + rows[r][1].sql + ", " +
               rows[r][2].sql + ");";
    setUpDatabase(sql);

    const ResultTable t = fetch("SELECT BEFORE, V, AFTER FROM T ORDER BY ID");
    ASSERT_EQ(t.rowCount(), rows.size());
    auto check = [&](std::size_t r, std::size_t column) {
        const std::optional<std::string>& want = rows[r][column].value;
        EXPECT_EQ(t.isNull(r, column), !want.has_value()) << "row " << r << ", column " << column;
        const std::string_view got = t.text(r, column);
        // Not the texts themselves: they run to megabytes.
        EXPECT_TRUE(got == want.value_or(""))
            << "row " << r << ", column " << column << ": " << got.size() << " bytes, not " << want.value_or("").size();
    };
    for (std::size_t r = 0; r < t.rowCount(); ++r)
        for (std::size_t column = 0; column < t.columnCount(); ++column) check(r, column);
    // Backwards, as a grid scrolled up asks.
    for (std::size_t r = t.rowCount(); r-- > 0;)
        for (std::size_t column = t.columnCount(); column-- > 0;) check(r, column);
}

// Rows enough for several blocks and many steps of the row index, read in
// order, down each column, backwards, in a random order, in two threads at
// once: every way gives each cell its own text. The first column repeats in
// runs, so that cells held as references to the ones above are among them.
TEST_F(ResultTableTest, AnyOrderOfReadingGivesTheSameCells) {
    struct Case {
        const char* what;
        std::size_t rows, columns;
    };
    const std::vector<Case> cases = {{"three columns", 80000, 3}, {"a hundred columns", 2500, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Column 0 the run's number, 1 a text of 40 to 139 bytes, then NULL,
        // "" or a number in turn.
        auto want = [&](std::size_t r, std::size_t column) -> std::optional<std::string> {
            const std::size_t i = r + 1;
            if (column == 0) return "run " + std::to_string(i / 5);
            if (column == 1) return patterned(i % kAlphabet.size(), 40 + i % 100);
            switch ((i + column) % 3) {
            case 0: return null;
            case 1: return "";
            default: return std::to_string(i * 1000 + column);
            }
        };
        std::string select = "CAST('run ' || (i / 5) AS TEXT), substr(replace(hex(zeroblob(8)), '00', '" +
                             std::string(kAlphabet) + "'), i % 37 + 1, 40 + i % 100)";
        for (std::size_t column = 2; column < c.columns; ++column) {
            const std::string n = std::to_string(column);
            select += ", CASE (i + " + n + ") % 3 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE CAST(i * 1000 + " + n +
                      " AS TEXT) END";
        }
        std::string columns = "C0 TEXT";
        for (std::size_t column = 1; column < c.columns; ++column) columns += ", C" + std::to_string(column) + " TEXT";
        setUpDatabase("CREATE TABLE T (ID INTEGER, " + columns + ");"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(c.rows) + ") INSERT INTO T SELECT i, " + select + " FROM n;");
        std::string names = "C0";
        for (std::size_t column = 1; column < c.columns; ++column) names += ", C" + std::to_string(column);
        const ResultTable t = fetch("SELECT " + names + " FROM T ORDER BY ID");
        ASSERT_EQ(t.rowCount(), c.rows);
        ASSERT_EQ(t.columnCount(), c.columns);

        // Counts the cells that differ from what was inserted.
        auto wrongCells = [&](const std::vector<std::pair<std::size_t, std::size_t>>& order) {
            std::size_t wrong = 0;
            for (const auto& [r, column] : order) {
                const std::optional<std::string> w = want(r, column);
                if (t.isNull(r, column) != !w.has_value() || t.text(r, column) != w.value_or("")) ++wrong;
            }
            return wrong;
        };
        std::vector<std::pair<std::size_t, std::size_t>> inOrder, downColumns, backwards, random;
        for (std::size_t r = 0; r < c.rows; ++r)
            for (std::size_t column = 0; column < c.columns; ++column) inOrder.emplace_back(r, column);
        for (std::size_t column = 0; column < c.columns; ++column)
            for (std::size_t r = 0; r < c.rows; ++r) downColumns.emplace_back(r, column);
        backwards.assign(inOrder.rbegin(), inOrder.rend());
        random = inOrder;
        std::shuffle(random.begin(), random.end(), std::mt19937(7));
        random.resize(20000);
        // Each row's columns right to left, as an export with its columns
        // moved about asks for them.
        std::vector<std::pair<std::size_t, std::size_t>> rowsRightToLeft;
        for (std::size_t r = 0; r < c.rows; ++r)
            for (std::size_t column = c.columns; column-- > 0;) rowsRightToLeft.emplace_back(r, column);

        EXPECT_EQ(wrongCells(inOrder), 0u);
        EXPECT_EQ(wrongCells(downColumns), 0u);
        EXPECT_EQ(wrongCells(backwards), 0u);
        EXPECT_EQ(wrongCells(random), 0u);
        EXPECT_EQ(wrongCells(rowsRightToLeft), 0u);
        std::size_t wrongInThread = 0;
        std::thread other([&] { wrongInThread = wrongCells(downColumns) + wrongCells(random); });
        const std::size_t wrongHere = wrongCells(backwards) + wrongCells(random);
        other.join();
        EXPECT_EQ(wrongHere, 0u);
        EXPECT_EQ(wrongInThread, 0u);
    }
}

// A new table where an old one stood (the old one read last) gives its own
// cells; a table moved keeps them, and the one moved from is left empty.
TEST_F(ResultTableTest, ReplacedAndMovedTablesGiveTheirOwnCells) {
    setUpDatabase("CREATE TABLE A (V TEXT); CREATE TABLE B (V TEXT, W TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                  "INSERT INTO A SELECT 'a' || i FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                  "INSERT INTO B SELECT 'b' || i, 'w' || i FROM n;");
    std::optional<ResultTable> t(fetch("SELECT V FROM A ORDER BY rowid"));
    EXPECT_EQ(t->text(200, 0), "a201");
    t.reset();
    t.emplace(fetch("SELECT V, W FROM B ORDER BY rowid"));
    EXPECT_EQ(t->text(200, 0), "b201");
    EXPECT_EQ(t->text(201, 1), "w202");

    ResultTable moved(std::move(*t));
    EXPECT_EQ(moved.text(201, 0), "b202");
    EXPECT_EQ(moved.text(0, 1), "w1");
    EXPECT_EQ(t->rowCount(), 0u);
    EXPECT_EQ(t->columnCount(), 0u);
    moved = fetch("SELECT V FROM A ORDER BY rowid");
    EXPECT_EQ(moved.columnCount(), 1u);
    EXPECT_EQ(moved.text(299, 0), "a300");
}

// What the rows take: each cell's text and a byte or two more, a little for
// the row index, and nothing for a block's unused end. The texts' bytes are
// counted here from the values inserted. With nothing repeated from the row
// above, at most 1.1 times the text; with a key's columns repeated on the
// rows below it, as a sorted result has them, less than the text.
TEST_F(ResultTableTest, RowsTakeLittleMoreThanTheirText) {
    constexpr std::size_t kRows = 200'000;
    constexpr std::size_t kColumns = 8;
    // Column c holds the row's number, zero-padded to 6 + 2c digits (6 to
    // 20 bytes); column 0 is NULL in every fifth row. With `repeats`, the
    // first four columns hold the number of the row's group of four.
    struct Case {
        const char* what;
        bool repeats;
    };
    for (const Case& c : {Case{"no cell as the one above", false}, Case{"keys repeated below", true}}) {
        SCOPED_TRACE(c.what);
        std::string select;
        std::size_t textBytes = 0;
        for (std::size_t column = 0; column < kColumns; ++column) {
            const std::string digits = std::to_string(6 + 2 * column);
            const std::string number = c.repeats && column < 4 ? "(i / 4)" : "i";
            std::string value = "printf('%0" + digits + "d', " + number + ")";
            if (column == 0) value = "CASE WHEN i % 5 = 0 THEN NULL ELSE " + value + " END";
            select += (column > 0 ? ", " : "") + value;
            textBytes += (6 + 2 * column) * (column == 0 ? kRows - kRows / 5 : kRows);
        }
        setUpDatabase("CREATE TABLE T (C0 TEXT, C1 TEXT, C2 TEXT, C3 TEXT, C4 TEXT, C5 TEXT, C6 TEXT, C7 TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kRows) + ") INSERT INTO T SELECT " + select + " FROM n;");
        const ResultTable t = fetch("SELECT * FROM T ORDER BY rowid");
        ASSERT_EQ(t.rowCount(), kRows);
        std::size_t read = 0;
        for (std::size_t r = 0; r < kRows; ++r)
            for (std::size_t column = 0; column < kColumns; ++column) read += t.text(r, column).size();
        ASSERT_EQ(read, textBytes);   // the table holds what was inserted

        // Beyond the bytes of the rows: the list of blocks (24 bytes each,
        // a few for these rows) and what a vector keeps in hand.
        constexpr std::size_t kFixed = 64 * 1024;
        const std::size_t held = t.memoryBytes();
        if (c.repeats) {
            EXPECT_LT(held, textBytes) << held << " bytes for " << textBytes << " bytes of text";
        } else {
            EXPECT_GE(held, textBytes);
            EXPECT_LE(held, textBytes + textBytes / 10 + kFixed) << held << " bytes for " << textBytes
                                                                  << " bytes of text";
        }
    }
}
