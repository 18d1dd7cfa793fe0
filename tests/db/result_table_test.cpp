#include "db/result_table.h"

#include "db/session.h"
#include "db/text_formats.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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
