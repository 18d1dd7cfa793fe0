#include "db/odbc.h"
#include "db/session.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using arvelin::db::Connection;
using arvelin::db::OdbcError;
using arvelin::db::Statement;
using arvelin::db::TextParameterBatch;
using arvelin::test::makeDsn;
using arvelin::test::runSql;
using arvelin::test::selectColumn;
using arvelin::test::TempDir;

namespace {

struct OdbcTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path db = dir.path / "keys.db";
    Connection connection;

    void open(const std::string& setupSql) {
        runSql(db, setupSql);
        connection.connect(arvelin::db::connectionString(makeDsn(dir.path, db).string()));
    }
};

OdbcError errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OdbcError& e) {
        return e;
    }
    ADD_FAILURE() << "no OdbcError";
    return OdbcError("", {});
}

TEST_F(OdbcTest, FailuresCarrySqlStateNativeCodeAndDriverMessage) {
    open("CREATE TABLE t(k TEXT CHECK (k <> 'bad'), n INTEGER NOT NULL);");
    // In a transaction the driver runs a query whole when it is executed, so
    // a failure on a row shows there, not only when the row is fetched.
    connection.setAutocommit(false);
    struct Case {
        const char* sql;
        const char* message;
        bool dataRejection;   // the value's own fault, not the statement's
    };
    for (const Case& c : {Case{"SELECT * FROM missing_table", "no such table: missing_table", false},
                          Case{"SELEC 1", "syntax error", false},
                          Case{"SELECT json('{')", "malformed JSON", false},
                          Case{"INSERT INTO t VALUES ('bad', 1)", "CHECK constraint failed", true},
                          Case{"INSERT INTO t VALUES ('ok', NULL)", "NOT NULL constraint failed", true}}) {
        SCOPED_TRACE(c.sql);
        Statement statement(connection);
        OdbcError e = errorOf([&] { statement.execDirect(c.sql); });
        ASSERT_FALSE(e.diagnostics().empty());
        EXPECT_EQ(e.sqlState(), "HY000");
        EXPECT_NE(e.diagnostics().front().nativeError, 0);
        EXPECT_NE(e.diagnostics().front().message.find(c.message), std::string::npos) << e.detail();
        EXPECT_NE(e.context().find(c.sql), std::string::npos);
        // detail(): the context first, then "SQLSTATE (native): message".
        EXPECT_EQ(e.detail().rfind(e.context(), 0), 0u);
        EXPECT_NE(e.detail().find("\nHY000 ("), std::string::npos);
        EXPECT_STREQ(e.what(), e.detail().c_str());
        EXPECT_EQ(arvelin::db::isDataRejection(e.diagnostics()), c.dataRejection);
        EXPECT_FALSE(arvelin::db::isLock(e.diagnostics()));
        EXPECT_FALSE(arvelin::db::isTimeLimit(e.diagnostics()));
        EXPECT_FALSE(arvelin::db::isConnectionLost(e.diagnostics()));
        EXPECT_FALSE(arvelin::db::isOutOfMemory(e.diagnostics()));
    }
    // What other drivers report by SQLSTATE.
    EXPECT_TRUE(arvelin::db::isDataRejection({{"22001", 0, "value too long for type character varying(5)"}}));
    EXPECT_TRUE(arvelin::db::isDataRejection({{"23505", 0, "duplicate key value violates unique constraint"}}));
    EXPECT_FALSE(arvelin::db::isDataRejection({{"08S01", 0, "communication link failure"}}));
    EXPECT_FALSE(arvelin::db::isDataRejection({{"HY000", 19, "a native code of another driver"}}));
    EXPECT_TRUE(arvelin::db::isOutOfMemory({{"HY001", 0, "memory allocation error"}}));
    EXPECT_TRUE(arvelin::db::isOutOfMemory({{"HY000", 7, "[SQLite]out of memory (7)"}}));
    EXPECT_FALSE(arvelin::db::isOutOfMemory({{"HY000", 7, "a native code of another driver"}}));
}

// A lock, a time limit and a lost connection are told apart by SQLSTATE and
// each driver's native codes, as the drivers report them: a server may word
// its messages in another language (here MariaDB's German ones), and another
// driver's native code means nothing.
TEST(Diagnostics, LocksTimeLimitsAndLostConnectionsAreToldApartByTheirCodes) {
    enum Kind { Lock, TimeLimit, Lost, Other };
    struct Case {
        arvelin::db::Diagnostic d;
        Kind kind;
    };
    const std::string maria = "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]";
    const std::vector<Case> cases = {
        {{"HY000", 5, "[SQLite]database is locked (5)"}, Lock},
        {{"HY000", 262, "[SQLite]database table is locked (262)"}, Lock},
        {{"HY000", 10, "[SQLite]disk I/O error (10)"}, Other},
        {{"55P03", 1, "ERROR: canceling statement due to lock timeout"}, Lock},
        {{"40P01", 1, "ERROR: deadlock detected"}, Lock},
        {{"57014", 1, "ERROR: canceling statement due to statement timeout"}, TimeLimit},
        {{"HYT00", 0, "[unixODBC]Timeout expired"}, TimeLimit},
        {{"HYT01", 0, "Connection timeout expired"}, TimeLimit},
        {{"HY000", 1205, maria + "Beim Warten auf eine Sperre wurde die zulässige Wartezeit überschritten"}, Lock},
        {{"40001", 1213, maria + "Beim Versuch, eine Sperre anzufordern, ist ein Deadlock aufgetreten"}, Lock},
        {{"70100", 1969, maria + "Query execution was interrupted (max_statement_time exceeded)"}, TimeLimit},
        // KILL QUERY: a stop, which the session knows of itself.
        {{"70100", 1317, maria + "Query execution was interrupted"}, Other},
        {{"HY000", 2013, "[ma-3.1.15]Lost connection to server during query"}, Lost},
        {{"HY000", 2006, "[ma-3.1.15]Server has gone away"}, Lost},
        {{"70100", 1927, maria + "Verbindung wurde getötet"}, Lost},
        {{"08S01", 104, "Could not send Query(connection dead)"}, Lost},
        {{"08003", 0, "[unixODBC][Driver Manager]Connection not open"}, Lost},
        {{"08007", 0, "Connection failure during transaction"}, Lost},
        {{"57P01", 1, "FATAL: terminating connection due to administrator command"}, Lost},
        // The same native codes from a driver that is not MariaDB's, and
        // English words without a code, say nothing.
        {{"HY000", 1205, "[Other]Beim Warten auf eine Sperre"}, Other},
        {{"HY000", 1969, "[Other]native code of another driver"}, Other},
        {{"HY000", 2013, "[Other]native code of another driver"}, Other},
        {{"HY000", 0, "Lock wait timeout exceeded; try restarting transaction"}, Other},
        {{"23505", 1, "ERROR: duplicate key value violates unique constraint"}, Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d.sqlState + " " + std::to_string(c.d.nativeError) + " " + c.d.message);
        // Among other records, as a driver may report several.
        const std::vector<arvelin::db::Diagnostic> records = {{"01000", 0, "a warning first"}, c.d};
        EXPECT_EQ(arvelin::db::isLock(records), c.kind == Lock);
        EXPECT_EQ(arvelin::db::isTimeLimit(records), c.kind == TimeLimit);
        EXPECT_EQ(arvelin::db::isConnectionLost(records), c.kind == Lost);
    }
}

TEST_F(OdbcTest, InformationFromTheDriverIsNotAnError) {
    open("CREATE TABLE t(k TEXT);");
    Statement statement(connection);
    // The driver cannot do this and answers 01S02 "option value changed".
    SQLRETURN rc = SQLSetStmtAttr(statement.handle(), SQL_ATTR_CONCURRENCY,
                                  reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0);
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_NO_THROW(arvelin::db::check(rc, SQL_HANDLE_STMT, statement.handle(), "set concurrency"));
    EXPECT_EQ(arvelin::db::readDiagnostics(SQL_HANDLE_STMT, statement.handle()).at(0).sqlState, "01S02");
}

TEST_F(OdbcTest, PasswordsNeverReachAnErrorMessage) {
    // Through the connection string the failing connect reports...
    OdbcError connectError = errorOf([&] {
        Connection c;
        c.connect("DRIVER=SQLite3;Database=" + (dir.path / "none.db").string() + ";NoCreat=1;PWD=hunter2;UID=me");
    });
    EXPECT_EQ(connectError.detail().find("hunter2"), std::string::npos) << connectError.detail();
    EXPECT_NE(connectError.detail().find("UID=me"), std::string::npos);

    // ...and through a driver message that echoes one.
    open("CREATE TABLE t(k TEXT);"
         "CREATE TRIGGER echo BEFORE INSERT ON t BEGIN "
         "SELECT RAISE(ABORT, 'login DSN=x;pwd=hunter2;Password = Hunter2 failed'); END;");
    Statement statement(connection);
    OdbcError e = errorOf([&] { statement.execDirect("INSERT INTO t VALUES ('a')"); });
    const std::string message = e.diagnostics().at(0).message;
    EXPECT_EQ(message.find("unter2"), std::string::npos) << message;
    EXPECT_NE(message.find("login DSN=x;pwd="), std::string::npos) << message;

    struct Case {
        const char* text;
        const char* expected;
    };
    for (const Case& c : {Case{"DSN=a;PWD=secret;UID=b", "DSN=a;PWD=***;UID=b"},
                          Case{"pwd = secret", "pwd = ***"},
                          Case{"Driver=x;PASSWORD={se;cr};UID=u", "Driver=x;PASSWORD=***;UID=u"},
                          Case{"Password=", "Password=***"},
                          Case{"PWD={open;to the end", "PWD=***"},
                          Case{"PWD is asked; pAsSwOrD\t=\t{x}y;PWD=z", "PWD is asked; pAsSwOrD\t=\t***y;PWD=***"},
                          Case{"OLDPWD=a;UID=pwd", "OLDPWD=***;UID=pwd"}}) {
        EXPECT_EQ(OdbcError(c.text, {}).context(), c.expected);
    }
}

// Every row of the result, the chosen columns read whole with readText().
std::vector<std::vector<std::optional<std::string>>> readAll(Statement& statement, std::vector<int> columns,
                                                             std::size_t firstPiece) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::vector<char> buffer;
    while (statement.next()) {
        std::vector<std::optional<std::string>> row;
        for (int c : columns) {
            std::string value;
            const auto read = arvelin::db::readText(statement.handle(), static_cast<SQLUSMALLINT>(c), value, buffer,
                                                    firstPiece);
            EXPECT_NE(read, arvelin::db::TextRead::NoData);
            row.push_back(read == arvelin::db::TextRead::Value ? std::optional<std::string>(value) : std::nullopt);
        }
        rows.push_back(std::move(row));
    }
    EXPECT_FALSE(statement.next());
    return rows;
}

TEST_F(OdbcTest, ValuesAreReadWholeInPieces) {
    // NULLs, non-ASCII, values right at and past the first piece (64), and
    // long ones early and late in the result.
    std::vector<std::optional<std::string>> expected;
    std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT); INSERT INTO t VALUES ";
    for (int i = 0; i < 3000; ++i) {
        std::optional<std::string> v = std::string("K").append(std::to_string(i));
        if (i % 97 == 5) v = std::nullopt;
        if (i == 1) v = std::string(63, 'a');
        if (i == 2) v = std::string(64, 'b');
        if (i == 3) {
            v = "Grüße – 東京 ";   // multi-byte characters across the first piece's end
            while (v->size() < 80) *v += "ü";
        }
        if (i == 37) v = std::string(5000, 'x') + "END";
        if (i == 2500) v = std::string(70000, 'y') + "END";
        if (i == 2501) v = std::string(300, 'z');
        if (i == 2502) v = "";
        expected.push_back(v);
        sql += (i ? ",(" : "(") + std::to_string(i) + "," + (v ? "'" + *v + "'" : "NULL") + ")";
    }
    open(sql + ";");

    Statement statement(connection);
    statement.execDirect("SELECT id, k FROM t ORDER BY id");
    auto rows = readAll(statement, {2}, 64);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i][0], expected[i]) << "row " << i;

    // The statement stays usable: the same rows again, the first row taken
    // on opening, other columns, other pieces.
    statement.closeCursor();
    statement.execDirect("SELECT k, id FROM t WHERE id IN (36, 37, 38) ORDER BY id");
    ASSERT_TRUE(statement.moveToFirstRow());
    auto again = readAll(statement, {1, 2}, 2);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0][1], "36");
    EXPECT_EQ(again[1][0], expected[37]);
}

// Text as the driver puts it into a piece: one unit per character, a unit
// being a byte (SQL_C_CHAR) or, on Windows, two (SQL_C_WCHAR); the cases are
// ASCII, so each character is one unit either way.
namespace {

#ifdef _WIN32
constexpr std::size_t kUnit = 2;
#else
constexpr std::size_t kUnit = 1;
#endif

std::string driverUnits(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        if (kUnit == 2) out.push_back('\0');
    }
    return out;
}

}  // namespace

TEST(TextPieces, AreJoinedWhateverLengthTheDriverReports) {
    // What SQLGetData may put into a piece of 8 units (7 of text and a NUL),
    // behind which a previous value left stale units. Lengths are in bytes.
    struct Case {
        const char* name;
        SQLRETURN rc;
        SQLLEN indicator;   // in units; scaled to bytes below
        std::string piece;
        std::string appended;
        bool more;
    };
    const std::string full("abc\0defg", 8);   // 7 units with an embedded NUL, then the terminator
    const std::vector<Case> cases = {
        {"known length that fits", SQL_SUCCESS, 3, std::string("xyz\0STALE", 8), "xyz", false},
        {"known length filling the piece", SQL_SUCCESS, 7, std::string("1234567\0", 8), "1234567", false},
        {"known longer length: cut", SQL_SUCCESS_WITH_INFO, 70000, full, std::string("abc\0def", 7), true},
        {"unknown length, cut", SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL, full, std::string("abc\0def", 7), true},
        {"unknown length, last piece", SQL_SUCCESS, SQL_NO_TOTAL, std::string("ab\0STALE", 8), "ab", false},
        {"empty value", SQL_SUCCESS, 0, std::string("\0STALEXX", 8), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "before:";
        const std::string piece = driverUnits(c.piece);
        const SQLLEN indicator = c.indicator < 0 ? c.indicator : c.indicator * static_cast<SQLLEN>(kUnit);
        EXPECT_EQ(arvelin::db::appendTextPiece(out, c.rc, indicator, piece.data(), 7 * kUnit), c.more);
        EXPECT_EQ(out, "before:" + c.appended);
    }
}

#ifdef _WIN32
TEST(TextPieces, KeepASurrogatePairSplitBetweenTwoPiecesWhole) {
    // "a" and the high half of U+1F600 fill the first piece, the low half
    // starts the second one.
    const char16_t first[] = {u'a', 0xD83D, 0};
    const char16_t second[] = {0xDE00, u'b', 0};
    std::string out;
    char16_t carry = 0;
    EXPECT_TRUE(arvelin::db::appendTextPiece(out, SQL_SUCCESS_WITH_INFO, 8, reinterpret_cast<const char*>(first), 4,
                                             &carry));
    EXPECT_FALSE(arvelin::db::appendTextPiece(out, SQL_SUCCESS, 4, reinterpret_cast<const char*>(second), 4, &carry));
    EXPECT_EQ(out, "a\xF0\x9F\x98\x80" "b");
    // Without a next piece the lone half becomes U+FFFD, never dropped.
    std::string alone;
    EXPECT_FALSE(arvelin::db::appendTextPiece(alone, SQL_SUCCESS, 4, reinterpret_cast<const char*>(first), 4));
    EXPECT_EQ(alone, "a\xEF\xBF\xBD");
}
#endif

TEST_F(OdbcTest, AnEmptyResultHasNoRow) {
    open("CREATE TABLE t(k TEXT);");
    Statement statement(connection);
    statement.execDirect("SELECT k FROM t");
    EXPECT_FALSE(statement.moveToFirstRow());
    EXPECT_FALSE(statement.next());
}

TEST_F(OdbcTest, AnErrorTheServerListsForAResultThatEndedFailsItsLastFetch) {
    // A driver reading a result as it goes may end it at an error the
    // server sent in place of a row; the server's list of errors for the
    // statement, asked at the end, tells the two apart. Here that list is a
    // query of our own.
    open("CREATE TABLE t(k TEXT); INSERT INTO t VALUES ('K1'), ('K2');");
    struct Case {
        const char* errorList;
        const char* failure;   // nullptr: the result ends as the driver says
    };
    for (const Case& c : {Case{"SELECT 'Error', 1242, 'Subquery returns more than 1 row'",
                               "1242): Subquery returns more than 1 row"},
                          Case{"SELECT 'Error', 1, 'x' WHERE 0", nullptr}}) {
        SCOPED_TRACE(c.errorList);
        connection.confirmResultEndsWith(c.errorList);
        Statement statement(connection);
        statement.execDirect("SELECT k FROM t");
        ASSERT_TRUE(statement.next());
        ASSERT_TRUE(statement.next());
        if (!c.failure) {
            EXPECT_FALSE(statement.next());
            continue;
        }
        const OdbcError e = errorOf([&] { statement.next(); });
        EXPECT_NE(e.detail().find(c.failure), std::string::npos) << e.detail();
    }
}

TEST_F(OdbcTest, ColumnsAreDescribedAndFoundWhateverTheCase) {
    open("CREATE TABLE t(id INTEGER NOT NULL, k VARCHAR(20));");
    Statement statement(connection);
    statement.prepare("SELECT id AS Vkont, k AS Name FROM t");
    statement.execute();
    ASSERT_EQ(statement.columnCount(), 2);
    auto columns = statement.describeColumns();
    EXPECT_EQ(columns[0].name, "Vkont");
    EXPECT_EQ(columns[1].name, "Name");
    EXPECT_EQ(statement.findColumn("VKONT"), 1);
    EXPECT_EQ(statement.findColumn("name"), 2);
    EXPECT_EQ(statement.findColumn("Nam"), 0);

    Statement ddl(connection);
    ddl.execDirect("CREATE TABLE u(k TEXT)");
    EXPECT_EQ(ddl.columnCount(), 0);
}

TEST_F(OdbcTest, AFailedLongStatementIsNamedByItsFirst200Characters) {
    open("CREATE TABLE t(k TEXT);");
    // 7 one-byte characters, then two-byte ones: the 200th character ends at
    // byte 393, and byte 200 lies inside a character.
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "\u00e4";
    const std::string sql = "SELEC '" + umlauts + "'";
    std::string first200 = "SELEC '";
    for (int i = 0; i < 193; ++i) first200 += "\u00e4";
    Statement statement(connection);
    const OdbcError e = errorOf([&] { statement.execDirect(sql); });
    EXPECT_EQ(e.context(), "statement failed: " + first200 + "...");
}

TEST_F(OdbcTest, BatchStoresEveryKeyExactlyAndCountsRejections) {
    open("CREATE TABLE d(k TEXT CHECK (k NOT LIKE 'bad%'));");
    const std::vector<std::string> good = {"000123456789", "it's", "a,b", "c;d", "(e)", "\"q\"",
                                           "Grüße – 東京", "", std::string(300, 'L'), "x"};
    // Seven rejected keys, one of them 100,000 bytes long.
    const std::string longBad = "bad-long-" + std::string(100000, 'Z');
    const std::vector<std::string> bad = {"bad-first", longBad, "bad-3", "bad-4", "bad-5", "bad-6", "bad-7"};
    connection.setAutocommit(false);
    Statement insert(connection);
    insert.prepare("INSERT INTO d(k) VALUES (?)");
    {
        TextParameterBatch batch(insert, 4, false);
        for (std::size_t i = 0; i < good.size(); ++i) {
            if (i < bad.size()) batch.add(bad[i]);
            batch.add(good[i]);
        }
        batch.flush();
        EXPECT_EQ(batch.stored(), good.size());
        EXPECT_EQ(batch.rejected(), bad.size());
        // The first five are kept, each naming its key and its cause.
        ASSERT_EQ(batch.rejections().size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const OdbcError& r = batch.rejections()[i];
            EXPECT_NE(r.detail().find("CHECK constraint failed"), std::string::npos);
            if (i == 1) {
                // At most the first 100 characters of a long key.
                EXPECT_EQ(r.context(), "row rejected: " + longBad.substr(0, 100) + "... (100009 bytes in all)");
            } else {
                EXPECT_EQ(r.context(), "row rejected: " + bad[i]);
            }
        }
        batch.flush();   // nothing queued: nothing runs twice
        EXPECT_EQ(batch.stored(), good.size());
    }
    connection.commit();

    std::vector<std::optional<std::string>> expected(good.begin(), good.end());
    EXPECT_EQ(selectColumn(db, "SELECT k FROM d ORDER BY rowid"), expected);
}

TEST_F(OdbcTest, BatchStopsAtAFailureThatIsNotTheValuesOwn) {
    // The trigger fails at run time for one value, not with a constraint.
    open("CREATE TABLE d(k TEXT CHECK (k NOT LIKE 'bad%'));"
         "CREATE TRIGGER boom BEFORE INSERT ON d WHEN NEW.k = 'boom' BEGIN SELECT json('{'); END;");
    connection.setAutocommit(false);
    Statement insert(connection);
    insert.prepare("INSERT INTO d(k) VALUES (?)");
    TextParameterBatch batch(insert, 100, false);
    for (const char* k : {"a", "bad-1", "b", "boom", "c", "d"}) batch.add(k);
    const OdbcError e = errorOf([&] { batch.flush(); });
    EXPECT_NE(e.context().find("boom"), std::string::npos) << e.detail();
    EXPECT_NE(e.detail().find("malformed JSON"), std::string::npos) << e.detail();
    EXPECT_EQ(batch.stored(), 2u);
    EXPECT_EQ(batch.rejected(), 1u);
    connection.commit();
    EXPECT_EQ(selectColumn(db, "SELECT k FROM d ORDER BY rowid"), (std::vector<std::optional<std::string>>{"a", "b"}))
        << "nothing after the failure ran";
}

// Four values per statement. A refused value undoes its whole statement;
// its neighbours are stored again one by one, in their order, so the
// counter still runs 1..n over the stored keys.
TEST_F(OdbcTest, MultiRowStatementsLeaveOutExactlyTheRefusedValues) {
    open("CREATE TABLE d(id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT CHECK (k NOT LIKE 'bad%'));");
    const std::string wide(3000, 'w');   // wider than a multi-row slot
    const std::vector<std::string> values = {
        "a", "b", "c", "d",              // a whole statement
        "e", "bad-1", "f", "g",          // refused: stored again one by one
        "h", wide, "i", "j",             // too wide for the slots
        "k", "l", "m", "bad-2",          // refused at its end
        "n", "bad-3",                    // left over at the end
    };
    connection.setAutocommit(false);
    Statement insert(connection), multiRow(connection);
    insert.prepare("INSERT INTO d(k) VALUES (?)");
    multiRow.prepare("INSERT INTO d(k) VALUES (?),(?),(?),(?)");
    std::vector<std::optional<std::string>> expected;
    {
        TextParameterBatch batch(insert, multiRow, 4);
        for (const std::string& v : values) batch.add(v);
        batch.flush();
        EXPECT_EQ(batch.rejected(), 3u);
        ASSERT_EQ(batch.rejections().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(batch.rejections()[i].context(), "row rejected: bad-" + std::to_string(i + 1));
        EXPECT_EQ(batch.stored(), values.size() - 3);
    }
    connection.commit();
    int id = 0;
    for (const std::string& v : values)
        if (v.rfind("bad", 0) != 0) expected.push_back(std::to_string(++id) + ":" + v);
    EXPECT_EQ(selectColumn(db, "SELECT id || ':' || k FROM d ORDER BY rowid"), expected);
}

TEST_F(OdbcTest, MultiRowStatementsStopAtAFailureThatIsNotAValuesOwn) {
    open("CREATE TABLE d(k TEXT);"
         "CREATE TRIGGER boom BEFORE INSERT ON d WHEN NEW.k = 'boom' BEGIN SELECT json('{'); END;");
    connection.setAutocommit(false);
    Statement insert(connection), multiRow(connection);
    insert.prepare("INSERT INTO d(k) VALUES (?)");
    multiRow.prepare("INSERT INTO d(k) VALUES (?),(?)");
    TextParameterBatch batch(insert, multiRow, 2);
    batch.add("a");
    batch.add("b");
    const OdbcError e = errorOf([&] {
        for (const char* k : {"c", "boom", "d", "e"}) batch.add(k);
    });
    EXPECT_EQ(e.context(), "storing stopped at one of the values from c to boom");
    EXPECT_NE(e.detail().find("malformed JSON"), std::string::npos) << e.detail();
    EXPECT_EQ(batch.stored(), 2u);
    EXPECT_EQ(batch.rejected(), 0u);
    connection.commit();
    EXPECT_EQ(selectColumn(db, "SELECT k FROM d ORDER BY rowid"), (std::vector<std::optional<std::string>>{"a", "b"}));
}

TEST_F(OdbcTest, BatchRunsQueuedValuesOnlyOnFlush) {
    open("CREATE TABLE d(k TEXT);");
    connection.setAutocommit(false);
    Statement insert(connection);
    insert.prepare("INSERT INTO d(k) VALUES (?)");
    TextParameterBatch batch(insert, 1000, false);
    for (int i = 0; i < 2500; ++i) batch.add(std::to_string(i));
    EXPECT_EQ(batch.stored(), 2000u);
    batch.flush();
    EXPECT_EQ(batch.stored(), 2500u);
    EXPECT_EQ(batch.rejected(), 0u);
    EXPECT_TRUE(batch.rejections().empty());
    connection.commit();
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM d"), std::vector<std::optional<std::string>>{"2500"});
}

}  // namespace
