// The run without any window: what it returns, what it leaves behind, and
// the order in which it asks its host to run and to show the counts.
#include "db/session.h"
#include "fixture.h"
#include "tests/support/address_space.h"
#include "workflow/difference_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using namespace arvelin;

namespace {

// Runs the long steps straight away and notes every call.
struct RecordingHost : workflow::Host {
    std::vector<std::string> calls;
    void runLong(const std::function<void()>& work) override {
        // Noted before the work starts, so anything the work itself reports would come after its
        // "run".
        calls.push_back("run");
        work();
    }
    void listsCounted(std::int64_t first, std::int64_t second) override {
        // Both counts share one entry, so lists of 4 and 2 keys leave "counted 4 2".
        calls.push_back("counted " + std::to_string(first) + " " + std::to_string(second));
    }
};

// Copies the keys out in list order with repeats kept, so that a test can compare them with a
// plain vector.
std::vector<std::string> texts(const compare::KeyList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list.at(i));
    return out;
}

// Two key views over tables of one TEXT column each; `secondView` is the
// second view's SELECT.
std::string keyDatabase(const std::string& firstRows, const std::string& secondRows,
                        const std::string& secondView = "SELECT VKONT FROM B ORDER BY rowid") {
    // The rows go in before the views are created. Each row argument brings its own closing
    // semicolon, while `secondView` must not, since one is added here. An empty row string leaves
    // that table empty. ORDER BY rowid makes the lists follow the order of insertion, which the
    // expected differences rely on.
    return "CREATE TABLE A (VKONTO TEXT); CREATE TABLE B (VKONT TEXT);" + firstRows + secondRows +
           "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM A ORDER BY rowid;"
           "CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS " +
           secondView + ";";
}

}  // namespace

// A full run takes two long steps, reading and comparing, with the counts reported between them. A
// run that ends early stops after the first step and reports no counts.
TEST(DifferenceRun, ReturnsWhatItFoundAndEndsWithTheSessionClosed) {
    using End = workflow::RunOutcome::End;
    // Five rows give four keys, because the NULL is not counted. ' B' finds 'B' in the second list
    // despite its leading space, and the repeated 'A' is reported each time, which leaves A, C, A.
    // 'X' is missing from the first list but is not reported: the comparison goes one way.
    const std::string someFirst = "INSERT INTO A VALUES ('A'),(' B'),('C'),(NULL),('A');";
    const std::string someSecond = "INSERT INTO B VALUES ('B'),('X');";
    struct Case {
        const char* name;
        std::string sql;
        End end;
        std::string failure;
        std::vector<std::string> differences, calls;
    };
    // An empty second list ends the run as EmptyTable with no failure text, instead of reporting
    // the whole first list as different. In the last case the view exists but calls its column K,
    // so the missing VKONT is what ends the run.
    const std::vector<Case> cases = {
        {"compared", keyDatabase(someFirst, someSecond), End::Done, "", {"A", "C", "A"},
         {"run", "counted 4 2", "run"}},
        {"second list empty", keyDatabase(someFirst, ""), End::EmptyTable, "", {}, {"run"}},
        {"second query without its column", keyDatabase(someFirst, someSecond, "SELECT VKONT AS K FROM B"),
         End::ReadFailed, "The query SELECT * FROM ERDK_VAL_VKONT_GROUP_VKONT has no column VKONT.", {}, {"run"}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::runSql(dir.path / "keys.sqlite", c.sql);
        db::Session session(test::makeDsn(dir.path, dir.path / "keys.sqlite").string());
        // Start-up's openKeyQueries is not called here, so the run has to open both queries
        // itself.
        workflow::KeyChannels channels;
        compare::KeyList first, second;
        workflow::Progress progress;
        RecordingHost host;

        const workflow::RunOutcome outcome =
            workflow::runDifference(session, channels, first, second, progress, host);

        EXPECT_EQ(outcome.end, c.end) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(texts(outcome.differences), c.differences) << c.name;
        EXPECT_EQ(host.calls, c.calls) << c.name;
        // A run that ended early keeps no list.
        EXPECT_EQ(first.empty(), c.end != End::Done) << c.name;
        EXPECT_EQ(second.empty(), c.end != End::Done) << c.name;
        // Checked for each way of ending, so that closing the channels cannot come to depend on a
        // successful run.
        for (db::ChannelId n : {db::ChannelId::FirstKeys, db::ChannelId::SecondKeys, db::ChannelId::Target})
            EXPECT_FALSE(session.channel(n).connected()) << c.name;
    }
}

// `channels` carries the start-up result into the run. The stored failure text becomes the
// outcome's detail, and the run ends before it asks the host for a long step.
TEST(DifferenceRun, TheFirstRunFindsAQueryStartUpCouldNotOpenEmptyAndSaysWhy) {
    test::TempDir dir;
    // Only the first view is created, so failure 0 stays empty and failure 1 is filled.
    test::runSql(dir.path / "keys.sqlite", "CREATE TABLE A (VKONTO TEXT); INSERT INTO A VALUES ('A');"
                                           "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM A;");
    db::Session session(test::makeDsn(dir.path, dir.path / "keys.sqlite").string());
    workflow::KeyChannels channels;
    workflow::openKeyQueries(session, channels);
    EXPECT_TRUE(channels.fromStartUp);
    EXPECT_EQ(channels.failures[0], "");
    // Looks for SQLite's own message inside the text and leaves open what surrounds it.
    EXPECT_NE(channels.failures[1].find("no such table: ERDK_VAL_VKONT_GROUP_VKONT"), std::string::npos)
        << channels.failures[1];

    compare::KeyList first, second;
    workflow::Progress progress;
    RecordingHost host;
    const workflow::RunOutcome outcome = workflow::runDifference(session, channels, first, second, progress, host);
    EXPECT_EQ(outcome.end, workflow::RunOutcome::End::EmptyTable);
    EXPECT_EQ(outcome.detail, channels.failures[1]);
    EXPECT_TRUE(host.calls.empty());   // nothing was read
    // The start-up result serves one run: the flag is cleared even though this run ended early.
    EXPECT_FALSE(channels.fromStartUp);
    // The first query had opened without trouble at start-up, yet its channel is closed too.
    EXPECT_FALSE(session.channel(db::ChannelId::FirstKeys).connected());
}

TEST(DifferenceRun, AQueryThatStartUpFoundLockedIsOpenedAgainByTheRun) {
    // Start-up meets another session's lock on the database; the run then
    // reads the queries once the lock is gone, or says that it still holds.
    for (const bool stillLocked : {false, true}) {
        SCOPED_TRACE(stillLocked ? "still locked" : "lock gone");
        test::TempDir dir;
        const auto file = dir.path / "keys.sqlite";
        test::runSql(file, keyDatabase("INSERT INTO A VALUES ('A'),('B');", "INSERT INTO B VALUES ('B');"));
        db::Session session(test::makeDsn(dir.path, file, 200).string());
        workflow::KeyChannels channels;
        // Held through a pointer so that the lock can be released in the middle of the pass. When
        // it is not, it lasts until the end of the loop body, past the run and its checks.
        auto lock = std::make_unique<test::HeldTransaction>(file, "BEGIN EXCLUSIVE;");
        workflow::openKeyQueries(session, channels);
        // A locked query is marked apart from other failures. The run tries it again, where a
        // missing view would end it as EmptyTable.
        EXPECT_TRUE(channels.locked[0]);
        EXPECT_TRUE(channels.locked[1]);
        if (!stillLocked) lock.reset();

        compare::KeyList first, second;
        workflow::Progress progress;
        RecordingHost host;
        const workflow::RunOutcome outcome = workflow::runDifference(session, channels, first, second, progress, host);
        if (stillLocked) {
            // Both queries are locked, but the failure names the first one.
            EXPECT_EQ(outcome.end, workflow::RunOutcome::End::ReadFailed);
            EXPECT_EQ(outcome.failure, "Another session holds a lock on the tables of the query SELECT * FROM "
                                       "EVERFKKVKPBUT000_GROUP_VKONTO or on their database.");
        } else {
            EXPECT_EQ(outcome.end, workflow::RunOutcome::End::Done);
            EXPECT_EQ(texts(outcome.differences), std::vector<std::string>{"A"});
        }
    }
}

TEST(DifferenceRun, ARunWhoseSessionIsStoppedWhileItReadsEndsStoppedWithNothingKept) {
    test::TempDir dir;
    test::runSql(dir.path / "keys.sqlite", keyDatabase("INSERT INTO A VALUES ('A');", "INSERT INTO B VALUES ('B');"));
    db::Session session(test::makeDsn(dir.path, dir.path / "keys.sqlite").string());
    // Stopped as the reading begins, as the window does when the user says so.
    struct StoppingHost : RecordingHost {
        // Not owned. It must be set before the run, because runOnDatabase uses it without a check.
        db::Session* session = nullptr;
        void runOnDatabase(const std::function<void()>& work) override {
            // Stopping before the work is handed on makes the moment exact without a second
            // thread: the reading starts on a session that is already stopped.
            session->stop();
            RecordingHost::runOnDatabase(work);
        }
    } host;
    host.session = &session;
    workflow::KeyChannels channels;
    compare::KeyList first, second;
    workflow::Progress progress;
    const workflow::RunOutcome outcome = workflow::runDifference(session, channels, first, second, progress, host);
    EXPECT_EQ(outcome.end, workflow::RunOutcome::End::Stopped);
    // A stop is an outcome of its own and not an error, so there is no failure text.
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(host.calls, std::vector<std::string>{"run"});   // nothing compared
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    for (db::ChannelId n : {db::ChannelId::FirstKeys, db::ChannelId::SecondKeys})
        EXPECT_FALSE(session.channel(n).connected());
}

#if defined(__linux__)

namespace {

// Runs the long steps straight away; before the step numbered `limitedStep`
// (1: reading, 2: comparing) it lets the address space grow by at most
// `headroom` bytes, as `ulimit -v` would for the whole tool.
struct LimitingHost : workflow::Host {
    int limitedStep = 0;
    std::size_t headroom = 0;
    // Counts on across runs and is never reset. A second run on the same host therefore begins at
    // step 2 or 3, past `limitedStep`, and is not limited again.
    int steps = 0;
    void runLong(const std::function<void()>& work) override {
        // The limit is set just before the chosen step, so memory taken earlier does not use up
        // the headroom. If it cannot be set, the step is not run without it.
        if (++steps == limitedStep && !test::limitAddressSpace(headroom)) throw std::runtime_error("no limit");
        work();
    }
};

}  // namespace

TEST(DifferenceRun, ListsThatDoNotFitInMemoryAreDroppedWithHowManyKeysWereReadAndTheNextRunWorks) {
    if (!test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    // 12,000 keys of 4,006 bytes (48 MB) in the first list, 3 in the second;
    // only the second list's first key is in the first.
    test::TempDir dir;
    // Six digits and 4,000 hex characters make the 4,006 bytes, and the number keeps each key
    // distinct. One of the 12,000 is matched, which leaves 11,999 differences; 'X' and 'Y' add
    // none.
    test::runSql(dir.path / "keys.sqlite",
                 keyDatabase("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                             "INSERT INTO A SELECT printf('%06d', i) || hex(zeroblob(2000)) FROM n;",
                             "INSERT INTO B VALUES ('000001' || hex(zeroblob(2000))), ('X'), ('Y');"));
    const std::string dsn = test::makeDsn(dir.path, dir.path / "keys.sqlite").string();
    struct Case {
        const char* name;
        int limitedStep;
        std::size_t headroom;
        // While reading, 24 MiB holds about 6,280 such keys at best, so the pattern takes any
        // count from 100 to 11,999. While comparing, both lists are complete and the count is
        // exactly 12,000.
        const char* firstRead;   // pattern of the number of first-list keys read
        // With no headroom in the comparing case, 40 MiB can hardly be had unless the 48 MB of
        // keys has been given back.
        std::size_t room;        // memory to be had once the lists are dropped
    };
    for (const Case& c : {Case{"while reading", 1, std::size_t{24} << 20, "[1-9][0-9]{2,3}|1[01][0-9]{3}",
                               std::size_t{12} << 20},
                          Case{"while comparing", 2, 0, "12000", std::size_t{40} << 20}}) {
        SCOPED_TRACE(c.name);
        // The limit holds for a whole process, so it is set in a child. Results come back as text,
        // because a failed expectation there would not reach this process.
        const std::string report = test::inChildProcess([&] {
            db::Session session(dsn);
            workflow::KeyChannels channels;
            compare::KeyList first, second;
            workflow::Progress progress;
            LimitingHost host;
            host.limitedStep = c.limitedStep;
            host.headroom = c.headroom;
            workflow::RunOutcome outcome = workflow::runDifference(session, channels, first, second, progress, host);
            std::string seen = outcome.end == workflow::RunOutcome::End::OutOfMemory ? "out of memory\n" : "not out of memory\n";
            seen += outcome.failure + "\n";
            seen += first.empty() && second.empty() && outcome.differences.empty() ? "dropped\n" : "kept\n";
            seen += session.channel(db::ChannelId::FirstKeys).connected() ? "connected\n" : "closed\n";
            // The volatile pointer keeps the compiler from dropping the malloc and free pair and
            // taking the result as non-null.
            void* volatile room = std::malloc(c.room);
            seen += room ? "memory back\n" : "memory not back\n";
            std::free(room);
            // With the memory there, the next run reads and compares it all.
            test::liftAddressSpaceLimit();
            // Uses the same session, channels, lists and host again, to show that running out of
            // memory leaves them fit for another run.
            outcome = workflow::runDifference(session, channels, first, second, progress, host);
            seen += outcome.end == workflow::RunOutcome::End::Done ? "then done with " : "then not done, with ";
            return seen + std::to_string(outcome.differences.size()) + " differences";
        });
        // The whole report has to match. The brackets around `firstRead` keep its alternatives
        // from splitting the rest of the pattern.
        EXPECT_TRUE(std::regex_match(
            report, std::regex("out of memory\n"
                               "The key lists do not fit in memory: memory ran out after (" +
                               std::string(c.firstRead) +
                               ") keys of the first list and 3 keys of the second list had been read\\. The lists "
                               "were dropped; the grid and the result files are as they were\\.\n"
                               "dropped\nclosed\nmemory back\nthen done with 11999 differences")))
            << report;
    }
}

#endif
