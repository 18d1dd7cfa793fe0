/*
 * Drives the session layer through real ODBC connections, mostly against small SQLite files, and
 * checks what a caller can observe. Most tests follow one path: SQL fills a database in a
 * temporary folder, a data source file is written that names it, a Session is built on that file's
 * path, and its channels are checked, opened, read and closed. What was committed is then read
 * back over a separate connection, so uncommitted work shows up as missing rows. Failures are
 * judged by the return value or the OdbcError thrown, and by the text kept in lastError(). The
 * tests with a silent server or with POSIX file errors are built on POSIX systems alone.
 */
#include "db/session.h"
#include "db/value_reader.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <thread>

using arvelin::db::ChannelId;
using arvelin::db::OdbcError;
using arvelin::db::Session;
using arvelin::db::ValueReader;
using arvelin::test::makeDsn;
using arvelin::test::odbcPath;
using arvelin::test::runSql;
using arvelin::test::selectColumn;
using arvelin::test::TempDir;
using arvelin::test::writeFile;
namespace fs = std::filesystem;

namespace {

using Column = std::vector<std::optional<std::string>>;

// The first column of every row of an open channel, from the row the open
// moved to on.
Column readFirstColumn(Session& session, ChannelId n) {
    // The channel must be open already. The reader walks the channel's own statement, so the rows
    // are used up and a second read needs a new open.
    Column values;
    ValueReader reader(session.channel(n).statement());
    while (reader.next()) {
        std::string v;
        // A false append becomes nullopt, so a row without a value still counts as a row and is
        // not mistaken for one holding an empty string.
        values.push_back(reader.append(0, v) ? std::optional<std::string>(v) : std::nullopt);
    }
    return values;
}

// The first table holds two keys and the second is empty. Many tests below rest on exactly that:
// two rows read from the first, and a count of 0 in the second as proof that an insert was undone.
const char* const kBothQueries =
    "CREATE TABLE EVERFKKVKPBUT000_GROUP_VKONTO(VKONT TEXT);"
    "CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT(VKONT TEXT);"
    "INSERT INTO EVERFKKVKPBUT000_GROUP_VKONTO VALUES ('000000000001'),('000000000002');";

// The paths are compared as text, so none of these files has to exist. Blanks do not call for
// braces: in the second path it is the parentheses of "(x86)" that do.
TEST(ConnectionString, WrapsThePathInBracesOnlyWhenItHoldsSpecialCharacters) {
    EXPECT_EQ(arvelin::db::connectionString(R"(C:\Tools\Quelmara.dsn)"), R"(FILEDSN=C:\Tools\Quelmara.dsn)");
    EXPECT_EQ(arvelin::db::connectionString(R"(C:\Program Files (x86)\Tools\Quelmara.dsn)"),
              R"(FILEDSN={C:\Program Files (x86)\Tools\Quelmara.dsn})");
    // Neither a blank nor ';' leads to braces, so this path comes back as it is. That a session
    // refuses such a path is tested further down.
    EXPECT_EQ(arvelin::db::connectionString("/opt/My Tools; old/Quelmara.dsn"),
              "FILEDSN=/opt/My Tools; old/Quelmara.dsn");
    // Puts each character alone into an otherwise plain path, so that one character missing from
    // the set fails by itself. For '[' the expected text is FILEDSN={/data/a[b/Quelmara.dsn}. The
    // character is printed on failure because the loop has no trace of its own.
    for (char c : std::string("!()[]{}*,=@")) {
        const std::string path = std::string("/data/a") + c + "b/Quelmara.dsn";
        EXPECT_EQ(arvelin::db::connectionString(path), "FILEDSN={" + path + "}") << c;
    }
}

// Holds for the test program itself, which the build places in ARVELIN_TEST_BIN_DIR. Started from
// a copy elsewhere, the test would fail.
TEST(DefaultDsnPath, IsBesideTheRunningProgram) {
    const fs::path dsn = arvelin::db::defaultDsnPath();
#ifdef _WIN32
    // Spelt the Windows way (drive, backslashes), while the build names the
    // folder in the build machine's spelling: the same folder, told apart by
    // the file system.
    EXPECT_EQ(dsn.filename(), "Quelmara.dsn");
    EXPECT_TRUE(dsn.has_root_name()) << dsn;
    EXPECT_EQ(dsn.string().find('/'), std::string::npos) << dsn;
    EXPECT_TRUE(fs::equivalent(dsn.parent_path(), ARVELIN_TEST_BIN_DIR)) << dsn;
#else
    // Here the two paths are compared by their spelling, so a build folder named through a
    // symbolic link could differ although it is the same folder.
    EXPECT_EQ(dsn, fs::path(ARVELIN_TEST_BIN_DIR) / "Quelmara.dsn");
#endif
}

// Gives each test a folder and a database path of its own. The member order matters: db is built
// from dir.path, so dir has to be declared first. db is just a path until a test runs SQL on it,
// which lets tests use it for a missing file too.
struct SessionTest : ::testing::Test {
    TempDir dir;
    fs::path db = dir.path / "keys.db";

    // Returns the data source file, not the database. A second call with the same CREATE TABLE
    // statements would meet the existing tables, so a test that calls it in a loop drops them
    // first.
    fs::path database(const std::string& sql) {
        runSql(db, sql);
        return makeDsn(dir.path, db);
    }
};

// The check depends on the first key table alone: a database without the second one still passes.
// The failing cases go wrong at different depths, from the data source file over the driver and
// the database file to the first row fetched.
TEST(DBexists, TellsWhetherTheFirstKeyQueryRuns) {
    // Each case gets a fresh folder and returns the data source file to use.
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> setup;
        bool exists;
        // Left empty where the check succeeds, since no error is looked at then.
        const char* error;   // part of lastError().detail()
    };
    // Returns a setup function that keeps just the pointer to the SQL text. This works because
    // every text passed in is a literal or kBothQueries, which outlive the table of cases.
    auto withDatabase = [](const char* sql) {
        return [sql](const fs::path& folder) {
            runSql(folder / "keys.db", sql);
            return makeDsn(folder, folder / "keys.db");
        };
    };
    // The setups are stored here and run later, one per round, so no file exists before its case
    // starts.
    const std::vector<Case> cases = {
        {"both tables", withDatabase(kBothQueries), true, ""},
        {"first table only", withDatabase("CREATE TABLE EVERFKKVKPBUT000_GROUP_VKONTO(VKONT TEXT);"), true, ""},
        {"first table missing", withDatabase("CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT(VKONT TEXT);"), false,
         "no such table: EVERFKKVKPBUT000_GROUP_VKONTO"},
        // It prepares, but its first row fails: as it runs, so the check decides.
        {"first query fails on its first row",
         withDatabase("CREATE TABLE T(X TEXT); INSERT INTO T VALUES ('1');"
                      "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT abs(-9223372036854775807 - 1) AS VKONT "
                      "FROM T;"),
         false, "integer overflow"},
        {"first query fails on its first row, copied whole",
         [](const fs::path& folder) {
             // abs() of the smallest 64-bit integer overflows, as +9223372036854775808 does not
             // fit. It is written as -9223372036854775807 - 1 because SQLite would read the larger
             // literal as a floating-point number, which abs() accepts. T needs its one row: from
             // an empty table the view would yield nothing and the error would not arise.
             runSql(folder / "keys.db", "CREATE TABLE T(X TEXT); INSERT INTO T VALUES ('1');"
                                        "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS "
                                        "SELECT abs(-9223372036854775807 - 1) AS VKONT FROM T;");
             // The last argument is what sets this case apart from the one before: the error has
             // to be found in the same way when the driver fetches the whole result at once.
             return makeDsn(folder, folder / "keys.db", false);
         },
         false, "integer overflow"},
        {"missing database file", [](const fs::path& f) { return makeDsn(f, f / "gone.db"); }, false,
         "connect failed"},
        {"database file that is no database",
         [](const fs::path& f) {
             writeFile(f / "keys.db", "just some text, long enough to be taken for a database header\n");
             return makeDsn(f, f / "keys.db");
         },
         false, "not a database"},
        {"unknown driver",
         [](const fs::path& f) {
             writeFile(f / "Quelmara.dsn", "[ODBC]\nDriver=NoSuchDriver\nDatabase=x.db\n");
             return f / "Quelmara.dsn";
         },
         false, "NoSuchDriver"},
        {"missing data source file", [](const fs::path& f) { return f / "Quelmara.dsn"; }, false,
         "data source file not found or not readable"},
        {"data source is a folder",
         [](const fs::path& f) {
             // The name exists and can be found, so a mere test for existence would let it pass;
             // the check must look at the kind of file.
             fs::create_directory(f / "Quelmara.dsn");
             return f / "Quelmara.dsn";
         },
         false, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the session and so destroyed after it: the session lets go of its files
        // before the folder goes.
        TempDir dir;
        // Building a session on a path that is missing or useless does not throw. The failure
        // comes out of DBexists().
        Session session(odbcPath(c.setup(dir.path)));
        EXPECT_EQ(session.DBexists(), c.exists);
        if (c.exists) {
            EXPECT_FALSE(session.lastError().has_value()) << session.lastError()->detail();
        } else {
            // An ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(session.lastError().has_value());
            EXPECT_NE(session.lastError()->detail().find(c.error), std::string::npos) << session.lastError()->detail();
        }
        // Checked, the first query stays open for start-up to read; a
        // failed check leaves nothing open.
        EXPECT_EQ(session.channel(ChannelId::FirstKeys).isOpen(), c.exists);
        // A failed check drops the connection as well as the result, so even a query that failed
        // on its first row leaves the channel unconnected.
        EXPECT_EQ(session.channel(ChannelId::FirstKeys).connected(), c.exists);
        // Matters for the case whose data source names gone.db: SQLite creates a missing file
        // unless told not to, and the check would then pass over an empty database on the way to a
        // wrong error.
        EXPECT_FALSE(fs::exists(dir.path / "gone.db"));
    }
}

TEST_F(SessionTest, AMissingDataSourceFileIsReportedAndNotCreated) {
    // The driver manager would leave an empty file of that name behind.
    const fs::path dsn = dir.path / "Quelmara.dsn";
    Session session(dsn.string());
    EXPECT_FALSE(session.DBexists());
    // The two entry points report differently, DBexists() by its result and OpenChannel by an
    // exception, and the file must stay absent after both.
    EXPECT_THROW(session.OpenChannel(ChannelId::SecondKeys, "SELECT 1"), OdbcError);
    EXPECT_FALSE(fs::exists(dsn));
    ASSERT_TRUE(session.lastError().has_value());
    // The context has to carry the full path and the system's reason, so that a user can tell
    // which file was looked for.
    EXPECT_NE(session.lastError()->context().find(dsn.string()), std::string::npos);
    EXPECT_NE(session.lastError()->context().find("No such file or directory"), std::string::npos);
}

TEST_F(SessionTest, ADataSourceInAFolderNamedBeyondTheAnsiCodePageIsFoundAndConnects) {
    // The session takes paths in UTF-8, as the tool keeps all text. No ANSI
    // code page holds Cyrillic, CJK and the euro sign at once, so on Windows
    // this folder is found only through the wide calls.
    const std::string name = "Pr\xC3\xBC" "fung \xE2\x82\xAC \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE5\xA0\xB1\xE5\x91\x8A";
    // Going through u8string makes the path read the bytes as UTF-8 on each platform. Built from a
    // plain std::string, Windows would take them for text in the ANSI code page.
    const fs::path folder = dir.path / fs::path(std::u8string(name.begin(), name.end()));
    fs::create_directory(folder);
    runSql(folder / "keys.db", kBothQueries);
    // The returned path is not needed: the session gets the same file below, spelt in UTF-8 by
    // odbcPath.
    makeDsn(folder, folder / "keys.db");

    Session session(odbcPath(folder / "Quelmara.dsn"));
    ASSERT_TRUE(session.DBexists()) << (session.lastError() ? session.lastError()->detail() : "");
    // DBexists() left this channel open on its own query. The new open replaces that result, and
    // ORDER BY makes the row order certain for the comparison.
    session.OpenChannel(ChannelId::FirstKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO ORDER BY VKONT");
    EXPECT_EQ(readFirstColumn(session, ChannelId::FirstKeys), (Column{"000000000001", "000000000002"}));
}

TEST_F(SessionTest, AProgramInAFolderNamedBeyondTheAnsiCodePageFindsItsDataSourceAndWritesItsFiles) {
    const std::string name = "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0 "
                             "\xE7\xA8\x8B\xE5\xBA\x8F \xE2\x82\xAC";   // Программа 程序 €
    const fs::path folder = dir.path / fs::path(std::u8string(name.begin(), name.end()));
    fs::create_directory(folder);
    // Copying the program is what moves its default data source: it looks beside itself, so the
    // copy must find the file in this folder without being given a path.
    const fs::path program = folder / fs::path(ARVELIN_BESIDE_PROGRAM).filename();
    fs::copy_file(ARVELIN_BESIDE_PROGRAM, program);
    // Mixes characters of two, three and four UTF-8 bytes; the last one also needs a surrogate
    // pair in UTF-16. A conversion through a code page or one that handles single UTF-16 units
    // would damage it.
    const std::string key = "K-\xC3\xA4\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80";   // K-ä€中😀
    runSql(folder / "keys.db", std::string(kBothQueries) + "INSERT INTO EVERFKKVKPBUT000_GROUP_VKONTO VALUES ('" +
                                   key + "');");
    makeDsn(folder, folder / "keys.db");

#ifdef _WIN32
    // The command line gets a second pair of quotes around it because cmd.exe strips the outermost
    // pair; without it the quotes around the program's path would be lost and the path cut at its
    // first blank. The wide call is needed for a path no code page can hold.
    const int status = _wsystem((L"\"\"" + program.wstring() + L"\" 2>&1\"").c_str());
#else
    // Single quotes keep the shell from splitting the path at its blanks.
    const int status = std::system(("'" + program.string() + "' 2>&1").c_str());
#endif
    ASSERT_EQ(status, 0);
    // One key to a line, with the last one byte for byte as it was inserted.
    EXPECT_EQ(arvelin::test::readFile(folder / "keys.txt"), "000000000001\n000000000002\n" + key + "\n");
}

TEST_F(SessionTest, WorksFromAFolderWithBlanksBracketsAndPunctuation) {
#ifdef _WIN32
    const char* const tools = "Tools [v2], a=b @home!";  // '*' is no character of a name there
#else
    const char* const tools = "Tools [v2], a=b @home! *";
#endif
    // Two levels are new here, hence create_directories. The name puts several of the characters
    // that call for braces into one real path, so the braced form is proved by a connect and not
    // just by comparing text.
    const fs::path folder = dir.path / "Program Files (x86)" / tools;
    fs::create_directories(folder);
    runSql(folder / "keys.db", kBothQueries);
    const fs::path dsn = makeDsn(folder, folder / "keys.db");

    Session session(dsn.string());
    ASSERT_TRUE(session.DBexists()) << session.lastError()->detail();
    session.OpenChannel(ChannelId::FirstKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO ORDER BY VKONT");
    EXPECT_EQ(readFirstColumn(session, ChannelId::FirstKeys), (Column{"000000000001", "000000000002"}));
}

// The driver manager takes a data source file with a byte-order mark, or in
// UTF-16, for one without a data source, and says only "Data source name not
// found": the cause names what the file's first bytes show.
TEST_F(SessionTest, ADataSourceFileInAnEncodingTheDriverManagerCannotReadIsNamed) {
    runSql(db, kBothQueries);
    const std::string text = arvelin::test::readFile(makeDsn(dir.path, db));
    // A byte of 0x80 or more would belong to a longer UTF-8 sequence, and padding it with a zero
    // byte would give a wrong UTF-16 character.
    ASSERT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << "the test widens ASCII text to UTF-16 byte by byte";
    std::string littleEndian, bigEndian;
    // The letter D (0x44) becomes 44 00 in little-endian order and 00 44 in big-endian order. The
    // braced lists append two characters each, so the zero byte is kept; appended as a C string it
    // would end the text.
    for (char c : text) {
        littleEndian += {c, '\0'};
        bigEndian += {'\0', c};
    }
    // The middle part that all the expected notes share. What goes before it names the encoding,
    // and what follows says how to save the file.
    const std::string readable =
        "; the driver manager reads only ANSI or UTF-8 text without a byte-order mark. Save it ";
    // Both byte orders with a mark expect this one note, so the order itself is not reported. The
    // file without a mark gets a text that mentions no mark.
    const std::string utf16 = "The data source file is UTF-16 encoded (it starts with a byte-order mark)" + readable +
                              "as UTF-8 or ANSI text without the mark.";
    struct Case {
        const char* name;
        std::string bytes;
        std::string note;   // "" for a file that connects
    };
    const std::vector<Case> cases = {
        {"UTF-8 without a mark", text, ""},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + text,
         "The data source file is UTF-8 encoded with a byte-order mark at its start" + readable + "without the mark."},
        {"UTF-16 little-endian with a mark", "\xFF\xFE" + littleEndian, utf16},
        {"UTF-16 big-endian with a mark", "\xFE\xFF" + bigEndian, utf16},
        {"UTF-16 without a mark", littleEndian,
         "The data source file is UTF-16 encoded" + readable + "as UTF-8 or ANSI text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten in each round, so the cases differ in nothing but its
        // bytes.
        writeFile(dir.path / "Encoded.dsn", c.bytes);
        Session session(odbcPath(dir.path / "Encoded.dsn"));
        const bool exists = session.DBexists();
        // An empty note stands for a file that connects. The plain UTF-8 case guards against a
        // test that passes because the data source is broken anyway.
        EXPECT_EQ(exists, c.note.empty());
        if (exists) continue;
        ASSERT_TRUE(session.lastError().has_value());
        EXPECT_NE(session.lastError()->context().find(c.note), std::string::npos) << session.lastError()->detail();
    }
}

TEST_F(SessionTest, RefusesAPathTheConnectionStringCannotCarry) {
    // Cut at ';' or at '}', the path would name another file, which the
    // driver manager would create empty.
    for (const char* name : {"semi;colon", "a{b}c"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir.path / name;
        fs::create_directories(folder);
        // The database and data source are complete and usable, so the refusal can come from the
        // folder's name alone.
        runSql(folder / "keys.db", kBothQueries);
        Session session(makeDsn(folder, folder / "keys.db").string());
        EXPECT_FALSE(session.DBexists());
        ASSERT_TRUE(session.lastError().has_value());
        EXPECT_NE(session.lastError()->context().find("rename the folder"), std::string::npos);
    }
    // Two folders with keys.db and Quelmara.dsn each make four. A path cut short would leave an
    // extra empty file anywhere below this folder, which is why the walk is recursive.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path)) files += entry.is_regular_file();
    EXPECT_EQ(files, 4u);   // the two databases and their data sources, nothing more
}

TEST_F(SessionTest, OpenChannelKeepsAResultOpenAndDescribesIt) {
    Session session(database(kBothQueries).string());
    // The trailing blank, newline and tab are there to be trimmed: sql() below returns the
    // statement without them. The alias shows that the column's name comes from the result and not
    // from the table.
    session.OpenChannel(ChannelId::SecondKeys, "SELECT VKONT AS Konto FROM EVERFKKVKPBUT000_GROUP_VKONTO \n\t ");
    // The reference is used again after closeChannel, which changes the channel's state but leaves
    // the object in place.
    auto& channel = session.channel(ChannelId::SecondKeys);
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(channel.sql(), "SELECT VKONT AS Konto FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    ASSERT_EQ(channel.columns().size(), 1u);
    EXPECT_EQ(channel.columns()[0].name, "Konto");
    // Channels connect one by one: opening one leaves the others without a connection.
    EXPECT_FALSE(session.channel(ChannelId::FirstKeys).connected());

    session.closeChannel(ChannelId::SecondKeys);
    EXPECT_FALSE(channel.isOpen());
    // Closing a channel ends the result and keeps the connection, so the next open need not
    // connect again. CloseSession is what drops both.
    EXPECT_TRUE(channel.connected());
}

TEST_F(SessionTest, AFailedOpenLeavesTheChannelClosedAndTheNextOpenStartsAfresh) {
    Session session(database(kBothQueries).string());
    // One statement the database rejects and two with no text left after trimming.
    struct Case {
        const char* sql;
        const char* error;
    };
    for (const Case& c : {Case{"SELECT * FROM NO_SUCH_TABLE", "no such table"},
                          Case{" \r\n\t", "SQL statement not set"}, Case{"", "SQL statement not set"}}) {
        SCOPED_TRACE(c.sql);
        // Each round starts with a good result, so the checks after the failure prove that the old
        // result and its columns were dropped, not that there were none.
        session.OpenChannel(ChannelId::SecondKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
        ASSERT_TRUE(session.channel(ChannelId::SecondKeys).isOpen());
        try {
            session.OpenChannel(ChannelId::SecondKeys, c.sql);
            // ADD_FAILURE records the failure without throwing, so the handler below cannot
            // swallow it.
            ADD_FAILURE() << "no error";
        } catch (const OdbcError& e) {
            EXPECT_NE(e.detail().find(c.error), std::string::npos) << e.detail();
        }
        EXPECT_FALSE(session.channel(ChannelId::SecondKeys).isOpen());
        EXPECT_TRUE(session.channel(ChannelId::SecondKeys).columns().empty());
        // The exception and lastError() must tell the same cause, for callers that look at the
        // session after the throw.
        ASSERT_TRUE(session.lastError().has_value());
        EXPECT_NE(session.lastError()->detail().find(c.error), std::string::npos);
    }
    session.OpenChannel(ChannelId::SecondKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    EXPECT_EQ(readFirstColumn(session, ChannelId::SecondKeys).size(), 2u);
}

// A statement with a result leaves its channel open on the first row; one
// without a result leaves it closed but connected for the next.
TEST_F(SessionTest, AChannelStaysOpenOnItsFirstRowOnlyForAResult) {
    Session session(database(kBothQueries).string());
    // The two flags differ for an empty result: it is open but has no rows. A statement without a
    // result is neither open nor has rows, so hasRows() alone could not tell the two apart.
    struct Case {
        ChannelId channel;
        const char* sql;
        bool open, rows;
    };
    // In turn: an empty result, one with rows, and statements without a
    // result, the last one touching no row.
    for (const Case& c :
         {Case{ChannelId::FirstKeys, "SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT", true, false},
          Case{ChannelId::FirstKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO ORDER BY VKONT", true, true},
          Case{ChannelId::Target, "CREATE TABLE DIFF_VKONTO(VKONT TEXT)", false, false},
          Case{ChannelId::Target, "INSERT INTO DIFF_VKONTO VALUES ('000000000007')", false, false},
          Case{ChannelId::Target, "DELETE FROM DIFF_VKONTO WHERE VKONT = 'none'", false, false}}) {
        SCOPED_TRACE(c.sql);
        // The order of the cases counts: the INSERT and DELETE need the table created in the case
        // before them, which exists so far just inside channel 3's uncommitted transaction.
        session.OpenChannel(c.channel, c.sql);
        EXPECT_EQ(session.channel(c.channel).isOpen(), c.open);
        EXPECT_EQ(session.channel(c.channel).hasRows(), c.rows);
        EXPECT_TRUE(session.channel(c.channel).connected());
    }
    // Asking hasRows() did not use up the first row, and the work on channel 3 since then did not
    // disturb this result: both keys are still there.
    EXPECT_EQ(readFirstColumn(session, ChannelId::FirstKeys), (Column{"000000000001", "000000000002"}));
    session.closeChannel(ChannelId::FirstKeys);
    EXPECT_FALSE(session.channel(ChannelId::FirstKeys).hasRows());
}

TEST_F(SessionTest, WorkOnChannel3ThatNoTransactionCommittedIsRolledBackByCloseSession) {
    Session session(database(kBothQueries).string());
    session.OpenChannel(ChannelId::Target, "CREATE TABLE DIFF_VKONTO(VKONT TEXT)");
    // SQLite treats CREATE TABLE as part of the transaction, so the rollback has to remove the
    // table as well as its row.
    session.OpenChannel(ChannelId::Target, "INSERT INTO DIFF_VKONTO VALUES ('000000000007')");

    // Asks for the table's name instead of its rows, because a SELECT on a missing table would be
    // an error and not a 0.
    const char* const probe = "SELECT count(*) FROM sqlite_master WHERE name = 'DIFF_VKONTO'";
    EXPECT_EQ(selectColumn(db, probe), Column{"0"});

    // Undoing uncommitted work is the normal end and counts as success, hence true and no error.
    ASSERT_TRUE(session.CloseSession());
    EXPECT_FALSE(session.lastError().has_value());
    EXPECT_FALSE(session.channel(ChannelId::Target).connected());
    EXPECT_EQ(selectColumn(db, probe), Column{"0"});
    // Nothing of it holds a lock: a writer gets in at once.
    runSql(db, "BEGIN IMMEDIATE; COMMIT;");
}

TEST_F(SessionTest, WorkIsRolledBackWhenTheSessionEndsWithoutCloseSession) {
    {
        // The block ends the session's life before the count below, leaving the rollback to the
        // destructor.
        Session session(database(kBothQueries).string());
        session.OpenChannel(ChannelId::Target, "INSERT INTO EVERFKKVKPBUT000_GROUP_VKONTO VALUES ('000000000003')");
    }
    // The two keys inserted at the start, without the third.
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM EVERFKKVKPBUT000_GROUP_VKONTO"), Column{"2"});
}

TEST_F(SessionTest, CloseSessionTwiceActsAsOnce) {
    Session session(database(kBothQueries).string());
    EXPECT_TRUE(session.CloseSession());   // nothing open yet
    session.OpenChannel(ChannelId::FirstKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    session.OpenChannel(ChannelId::SecondKeys, "SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT");
    // Leaves uncommitted work on channel 3, so the first CloseSession has something to roll back
    // besides two open results.
    session.OpenChannel(ChannelId::Target, "INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT VALUES ('000000000001')");
    // Each key channel has a connection of its own, which is what lets two threads read them at
    // the same time further down.
    EXPECT_NE(session.channel(ChannelId::FirstKeys).connection().handle(),
              session.channel(ChannelId::SecondKeys).connection().handle());

    EXPECT_TRUE(session.CloseSession());
    for (ChannelId n : {ChannelId::FirstKeys, ChannelId::SecondKeys, ChannelId::Target}) {
        EXPECT_FALSE(session.channel(n).isOpen()) << static_cast<int>(n);
        EXPECT_FALSE(session.channel(n).connected()) << static_cast<int>(n);
    }
    EXPECT_TRUE(session.CloseSession());
    EXPECT_FALSE(session.lastError().has_value());
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"0"});
}

// The insert is accepted and the error arises later, inside commit(). The test follows what
// becomes of the transaction from there.
TEST_F(SessionTest, AFailingCommitIsReportedAndRolledBackAtOnce) {
    // A deferred foreign key is checked at commit: the commit itself fails.
    runSql(db, std::string(kBothQueries) +
                   "CREATE TABLE parent(id TEXT PRIMARY KEY);"
                   "CREATE TABLE child(id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    // Written by hand for the sake of FKSupport=1: SQLite does not enforce foreign keys unless
    // they are switched on, and the orphan would be committed. The temporary stream closes at the
    // end of the statement, so the file is complete before the session reads it.
    std::ofstream(dir.path / "Quelmara.dsn")
        << "[ODBC]\nDriver=SQLite3\nDatabase=" << odbcPath(db) << "\nNoCreat=1\nFKSupport=1\nTimeout=200\n";
    Session session(odbcPath(dir.path / "Quelmara.dsn"));
    {
        arvelin::db::Transaction work(session, ChannelId::Target);
        // No error is expected here: the constraint is deferred, so a child without a parent may
        // exist until the commit.
        session.OpenChannel(ChannelId::Target, "INSERT INTO child VALUES ('orphan')");
        try {
            work.commit();
            ADD_FAILURE() << "the orphan was committed";
        } catch (const OdbcError& e) {
            EXPECT_NE(e.detail().find("FOREIGN KEY"), std::string::npos) << e.detail();
        }
        // committed() stays false after a failed commit, so it tells whether the work lasted and
        // not whether commit() was called.
        EXPECT_FALSE(work.committed());
        ASSERT_TRUE(session.lastError().has_value());
        EXPECT_NE(session.lastError()->detail().find("FOREIGN KEY"), std::string::npos)
            << session.lastError()->detail();
        // Undone at once, not when the work ends: no transaction keeps its
        // locks against other programs meanwhile.
        runSql(db, "BEGIN IMMEDIATE; COMMIT;");
    }
    // The failed commit leaves nothing pending that could make the close fail.
    EXPECT_TRUE(session.CloseSession());
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM child"), Column{"0"});
}

TEST_F(SessionTest, TwoChannelsCanBeReadAtTheSameTime) {
    std::string sql = kBothQueries;
    // Counts from 1 to 20000 and pads to twelve digits, so 20000 becomes 000000020000. With equal
    // widths the text order is the numeric order, which the expected first keys depend on.
    sql += "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
           "INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT SELECT printf('%012d', x) FROM n;";
    Session session(database(sql).string());
    session.OpenChannel(ChannelId::FirstKeys, "SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT ORDER BY VKONT");
    // The opposite order gives each channel a different first key, so mixed-up results would show.
    // With the same order both threads would expect the same values.
    session.OpenChannel(ChannelId::SecondKeys, "SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT ORDER BY VKONT DESC");
    // Called from both threads at once. Each call gets its own channel and its own variables to
    // write to, so nothing needs a lock.
    auto read = [&](ChannelId n, std::size_t& count, std::string& first) {
        const Column values = readFirstColumn(session, n);
        count = values.size();
        if (!values.empty()) first = values.front().value_or("");
    };
    std::size_t count1 = 0, count2 = 0;
    std::string first1, first2;
    std::thread t1([&] { read(ChannelId::FirstKeys, count1, first1); });
    std::thread t2([&] { read(ChannelId::SecondKeys, count2, first2); });
    // The counts and first keys may be read only after both joins; before them the threads could
    // still be writing.
    t1.join();
    t2.join();
    EXPECT_EQ(count1, 20000u);
    EXPECT_EQ(count2, 20000u);
    EXPECT_EQ(first1, "000000000001");
    EXPECT_EQ(first2, "000000020000");
}

}  // namespace

// POSIX only: the silent server is made with POSIX sockets, and the causes of
// a database file that cannot be opened are POSIX ones (EISDIR, ENOTDIR, mode
// bits).
#ifndef _WIN32
namespace {

// A server that takes connections and never says a word.
struct SilentServer {
    // The address has port 0, so the system picks a free port, and getsockname() asks which one it
    // was. Clients can connect as soon as listen() has succeeded: the system completes the
    // handshake and queues them before anyone calls accept().
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on a local port");
        port = ntohs(address.sin_port);
    }
    // Up to this point accepted connections stay open, so a waiting client sees silence and not a
    // closed connection.
    ~SilentServer() {
        for (int c : accepted) ::close(c);
        ::close(fd);
    }
    // How many connections came so far, and how many of them the other end
    // has not closed.
    std::pair<int, int> connections() {
        // Takes in whatever is queued. The poll with a zero time-out comes first because accept()
        // on this blocking socket would wait for the next client once the queue is empty.
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 0) != 1) break;
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) break;
            accepted.push_back(c);
        }
        int open = 0;
        for (int c : accepted) {
            char byte;
            // Looks without waiting and without removing anything. Unread bytes, or EAGAIN for
            // none yet, count as open; 0 means the other end closed, and other errors, such as a
            // reset, count as closed too.
            const ssize_t n = ::recv(c, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ++open;
        }
        return {static_cast<int>(accepted.size()), open};
    }
    int fd = -1;
    int port = 0;
    std::vector<int> accepted;
};

}  // namespace

// A statement that only a stop statement sent from a connection of its own
// could end (a MariaDB server's), where that server takes the connection and
// never answers: the stop's connect gives up within its own time-out, and
// once the last owner of the stop switch lets go, nothing of the stop is
// left running or connected.
TEST_F(SessionTest, AStopThatMustConnectToAServerThatNeverAnswersGivesUpAndLeavesNothingBehind) {
    using arvelin::db::Connection;
    using arvelin::db::StopSwitch;
    runSql(db, "CREATE TABLE t(k TEXT);");
    SilentServer server;
    // Shared between this test and the connection that watches it. The thread that sends the stop
    // must be finished when the last share goes, which is what the timing below measures.
    auto stop = std::make_shared<StopSwitch>();
    {
        Connection connection;
        // The SQLite driver cannot cancel a wait for a lock: the statement
        // waits for another program's write lock as the data source says.
        connection.connect(arvelin::db::connectionString(makeDsn(dir.path, db, 1000).string()));
        // Hands the switch what it needs to send the stop: a connection string that leads to the
        // silent server, and the statement to send there. The SQLite connection itself has nothing
        // to do with that server.
        connection.watch(stop, false,
                         "Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + std::to_string(server.port) +
                             ";User=arvelin;Password=s3cr3t-pw",
                         "KILL QUERY 1");
        // Holds the write lock for the whole block, so the insert has to wait. Being declared
        // after the connection, it is released before the connection closes.
        arvelin::test::HeldTransaction other(db, "BEGIN IMMEDIATE;");
        std::thread waiting([&] {
            // The insert may well fail on the lock, and how it ends is not the point here. The
            // error must still be caught inside the thread, as an exception that leaves a thread
            // ends the program.
            try {
                arvelin::db::Statement insert(connection);
                insert.execDirect("INSERT INTO t VALUES ('a')");
            } catch (const OdbcError&) {
            }
        });
        // Gives the insert time to start and run into the lock, so that the stop meets a statement
        // that is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->stop();
        // Joined while the connection is alive, since the thread uses it by reference.
        waiting.join();

    }
    const auto released = std::chrono::steady_clock::now();
    stop.reset();   // the last owner: waits for the stop's thread
    // The connect's own time limit plus two seconds of slack for a busy machine. A stop that
    // waited for the server without limit would hang in reset() above.
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(StopSwitch::kStopConnectSeconds + 2));
    const auto [came, open] = server.connections();
    // Without this the test would also pass if no stop had been sent at all.
    EXPECT_GE(came, 1) << "the stop did not try to connect";
    EXPECT_EQ(open, 0) << "a connect of the stop is still waiting for the server";
}

TEST_F(SessionTest, AServerThatNeverAnswersEndsTheConnectWithItsCause) {
    struct Case {
        const char* driver;
        std::string settings;   // what the data source says besides the server
        const char* driverWords;
    };
    const std::vector<Case> cases = {
        {"PostgreSQL Unicode", "Servername=127.0.0.1\nDatabase=accounts\nUsername=arvelin\n", "timeout expired"},
        // This driver takes no login time limit from the program, only its
        // own setting, which the data source sets to an hour here.
        {"MariaDB Unicode", "Server=127.0.0.1\nDatabase=accounts\nUser=arvelin\nCONN_TIMEOUT=3600\n",
         "handshake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        // A new server for each driver, declared before the session so that it outlasts the
        // session's connect attempt.
        SilentServer server;
        const fs::path dsn = dir.path / "Quelmara.dsn";
        std::ofstream(dsn) << "[ODBC]\nDriver=" << c.driver << "\nPort=" << server.port << "\n"
                           << c.settings << "Password=s3cr3t-pw\n";
        Session session(dsn.string());
        // The first argument limits the connect and is the 1 s the message quotes.
        session.setTimeouts(1, 60);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.DBexists());
        // The bound is loose for slow machines yet far below the 3600 s in the MariaDB data
        // source, so passing it proves that the session's limit won over the driver's own setting.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        ASSERT_TRUE(session.lastError().has_value());
        const std::string detail = session.lastError()->detail();
        EXPECT_NE(detail.find("no answer within 1 s"), std::string::npos) << detail;
        EXPECT_NE(detail.find(c.driverWords), std::string::npos) << detail;
        // The data source holds a password, and the error text may end up in front of a user or in
        // a log.
        EXPECT_EQ(detail.find("s3cr3t-pw"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("database file"), std::string::npos) << "a server's database is no file";
        EXPECT_FALSE(session.channel(ChannelId::FirstKeys).connected());
    }
}

TEST_F(SessionTest, AConnectThatFailsNamesTheDatabaseFileAndWhyItCannotBeOpened) {
    struct Case {
        const char* name;
        // A function and not a path, because some cases create the database or change its mode
        // first, and that must happen in their own round.
        std::function<fs::path()> database;   // what the data source names
        // Held as a string because strerror() may reuse its buffer at the next call.
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing", [&] { return dir.path / "gone.db"; }, std::strerror(ENOENT)},
        {"a folder", [&] { return dir.path; }, std::strerror(EISDIR)},
        {"inside a file", [&] {
             runSql(db, kBothQueries);
             // Treats the database file as if it were a folder, which the system answers with
             // ENOTDIR.
             return db / "x.db";
         }, std::strerror(ENOTDIR)},
    };
    // Mode bits do not stop root, so the open would succeed and the case would fail for a run as
    // root, as is common in containers.
    if (::geteuid() != 0)   // root reads every file
        cases.push_back({"unreadable", [&] {
                             runSql(db, kBothQueries);
                             fs::permissions(db, fs::perms::none);
                             return db;
                         }, std::strerror(EACCES)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the case's setup, so it has to come before the session tries to connect.
        const fs::path file = c.database();
        const fs::path dsn = dir.path / "Quelmara.dsn";
        std::ofstream(dsn) << "[ODBC]\nDriver=SQLite3\nDatabase=" << file.string()
                           << "\nNoCreat=1\nPWD=s3cr3t-pw\n";
        Session session(dsn.string());
        EXPECT_FALSE(session.DBexists());
        ASSERT_TRUE(session.lastError().has_value());
        const std::string detail = session.lastError()->detail();
        // For the first case the text reads "database file", the path of gone.db, a colon and "No
        // such file or directory". The system's reason is needed because "connect failed" alone
        // would fit every case here.
        EXPECT_NE(detail.find("database file " + file.string() + ": " + c.reason), std::string::npos) << detail;
        EXPECT_NE(detail.find("connect failed"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("s3cr3t-pw"), std::string::npos) << detail;
        // Gives the owner access again after the unreadable case, so the file does not stay locked
        // away. The test for existence covers the first two cases, which make no database.
        if (fs::exists(db)) fs::permissions(db, fs::perms::owner_all, fs::perm_options::add);
    }
}
#endif

namespace {

// Rows the driver holds of channel n's result (the SQLite driver's cursor
// row count): all of them when it copied the result, one when it steps.
SQLULEN rowsHeld(Session& session, ChannelId n) {
    // Stays 0 if the driver does not answer. The tests expect 1 or 2, so a failed query cannot
    // pass for a result.
    SQLULEN rows = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, session.channel(n).statement().handle(), 0, SQL_DIAG_CURSOR_ROW_COUNT, &rows, 0,
                    nullptr);
    return rows;
}

TEST_F(SessionTest, KeyChannelsAreReadAsTheDriverGoesAndLeaveNoLockBehind) {
    Session session(database(kBothQueries).string());
    ASSERT_TRUE(session.DBexists());
    session.OpenChannel(ChannelId::FirstKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    session.OpenChannel(ChannelId::SecondKeys, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    // Without a transaction the driver steps through the rows; channel 3's
    // transaction makes it copy its result whole.
    EXPECT_EQ(rowsHeld(session, ChannelId::FirstKeys), 1u);
    // Channel 3 works in a transaction even for a plain SELECT, so both rows are held at once
    // while the key channels hold one.
    session.OpenChannel(ChannelId::Target, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    EXPECT_EQ(rowsHeld(session, ChannelId::Target), 2u);
    EXPECT_TRUE(session.channel(ChannelId::FirstKeys).hasRows());

    // Half-read key queries, once ended, keep nothing that blocks channel 3.
    ASSERT_TRUE(session.channel(ChannelId::SecondKeys).statement().next());
    // Both must end before the commit below: in SQLite's default journal mode a commit needs the
    // file to itself, and a statement stopped midway through its rows keeps a read lock on it.
    EXPECT_TRUE(session.endChannel(ChannelId::FirstKeys));
    EXPECT_TRUE(session.endChannel(ChannelId::SecondKeys));
    {
        arvelin::db::Transaction work(session, ChannelId::Target);
        session.OpenChannel(ChannelId::Target, "INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT VALUES ('000000000009')");
        work.commit();
    }
    EXPECT_EQ(selectColumn(db, "SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"000000000009"});
    EXPECT_TRUE(session.CloseSession()) << session.lastError()->detail();
    // The row is still there after the close: CloseSession rolls back just what was not committed.
    EXPECT_EQ(selectColumn(db, "SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"000000000009"});
}

TEST_F(SessionTest, Channel3ReadsWithoutATransactionOnlyWhenToldAndUntilItConnectsForWork) {
    Session session(database(kBothQueries).string());
    session.connect(ChannelId::Target);
    // Comes after the connect and before the open, since it changes how the existing connection
    // runs the statements that follow.
    session.readWithoutTransaction(ChannelId::Target);
    session.OpenChannel(ChannelId::Target, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    EXPECT_EQ(rowsHeld(session, ChannelId::Target), 1u);
    EXPECT_EQ(readFirstColumn(session, ChannelId::Target).size(), 2u);
    // Ends the result read without a transaction before the channel is connected for work.
    session.closeChannel(ChannelId::Target);

    // Connected for work again, its writes last only when committed.
    session.connect(ChannelId::Target);
    session.OpenChannel(ChannelId::Target, "INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT VALUES ('000000000009')");
    // The insert succeeded on its own connection, and another one still sees no row: the second
    // connect() brought the transaction back. Had autocommit stayed on, this would be 1.
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"0"});
    EXPECT_TRUE(session.CloseSession());
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"0"});
}

}  // namespace

namespace {

TEST_F(SessionTest, WorkInATransactionLastsOnlyWhenCommitted) {
    const char* insert = "INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT VALUES ('000000000009')";
    struct Case {
        const char* name;
        // Called while the Transaction is alive. It may commit, do nothing or throw, and a throw
        // passes through the Transaction's destructor.
        std::function<void(arvelin::db::Transaction&)> end;   // how the work ends
        Column rows;   // what another connection sees once the session is closed
    };
    // The three cases without a commit must end alike, whether the block is left normally or by
    // either kind of exception.
    const std::vector<Case> cases = {
        {"committed", [](arvelin::db::Transaction& work) { work.commit(); }, Column{"1"}},
        {"left without a commit", [](arvelin::db::Transaction&) {}, Column{"0"}},
        {"left by a failure that is not the database's",
         [](arvelin::db::Transaction&) { throw std::bad_alloc(); }, Column{"0"}},
        {"left by a database failure",
         [](arvelin::db::Transaction&) { throw OdbcError("the server went away", {}); }, Column{"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one database file, and database() creates both tables anew. IF EXISTS
        // lets the first round through, when there is nothing to drop.
        runSql(db, "DROP TABLE IF EXISTS EVERFKKVKPBUT000_GROUP_VKONTO; DROP TABLE IF EXISTS ERDK_VAL_VKONT_GROUP_VKONT;");
        Session session(database(kBothQueries).string());
        try {
            // Lives inside the try block, so it is destroyed, and uncommitted work undone, before
            // the handler runs and before CloseSession.
            arvelin::db::Transaction work(session, ChannelId::Target);
            session.OpenChannel(ChannelId::Target, insert);
            c.end(work);
        } catch (...) {
        }
        EXPECT_TRUE(session.CloseSession());
        EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"), c.rows);
    }
}

TEST_F(SessionTest, ReadingWithoutATransactionIsRefusedWhileWorkIsUncommitted) {
    Session session(database(kBothQueries).string());
    session.connect(ChannelId::Target);
    session.OpenChannel(ChannelId::Target, "INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT VALUES ('000000000009')");
    // Switching autocommit on would commit the insert.
    EXPECT_THROW(session.readWithoutTransaction(ChannelId::Target), OdbcError);
    // The refusal leaves the insert as it was, neither committed nor visible outside.
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"0"});
    {
        arvelin::db::Transaction work(session, ChannelId::Target);
        // Refused inside a Transaction too. Leaving this block without a commit also undoes the
        // insert made before it, since both belong to the same channel.
        EXPECT_THROW(session.readWithoutTransaction(ChannelId::Target), OdbcError);
    }
    // Rolled back, the channel holds nothing and may read without a transaction.
    session.readWithoutTransaction(ChannelId::Target);
    session.OpenChannel(ChannelId::Target, "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    // One row held instead of two shows that the switch took effect this time.
    EXPECT_EQ(rowsHeld(session, ChannelId::Target), 1u);
    EXPECT_TRUE(session.CloseSession());
    // The insert stays undone to the end: switching to reading without a transaction did not
    // commit it after all.
    EXPECT_EQ(selectColumn(db, "SELECT count(*) FROM ERDK_VAL_VKONT_GROUP_VKONT"), Column{"0"});
}

}  // namespace
