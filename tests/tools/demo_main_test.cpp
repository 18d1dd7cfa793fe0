// Runs the built arvelin-demo executable.
#include "tests/tools/probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>

namespace arvelin::tools::test {
namespace {

struct Result {
    // -1 when the command did not end by exiting.
    int exitCode;
    std::string output;  // stdout and stderr
};

// The arguments pass through the shell, so paths in them need quoted(). The log goes to a scratch
// folder apart from the target, so it does not mix with the files the program makes.
Result runDemo(const TempDir& scratch, const std::string& arguments) {
    const auto log = scratch.path / "output.txt";
    // The order matters: stdout goes to the file first, then stderr follows it there.
    const std::string command = "'" ARVELIN_DEMO_EXE "' " + arguments + " > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(log)};
    std::filesystem::remove(log);
    return r;
}

// The path must not contain a single quote itself, as that would end the quoting.
std::string quoted(const std::filesystem::path& p) {
    std::string s = "'";
    return s.append(p.string()).append("'");
}

TEST(DemoExecutable, MakesDatabaseAndDataSourceWhenAbsent) {
    TempDir scratch, target;
    // The folder does not exist yet and has a blank in its name, so the program has to create it
    // and keep the argument whole.
    const auto dir = target.path / "new folder";
    const Result r = runDemo(scratch, "--dir " + quoted(dir) + " --db k.sqlite --first 300 --keys-only --seed 7");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(std::filesystem::exists(dir / "k.sqlite")) << r.output;
    const std::string dsn = readFile(dir / "Quelmara.dsn");
    // The line break at the end makes sure the path ends there and is not just the start of a
    // longer one.
    EXPECT_NE(dsn.find("Database=" + std::filesystem::absolute(dir / "k.sqlite").string() + "\n"), std::string::npos)
        << dsn;

    Probe db(dir / "k.sqlite");
    EXPECT_EQ(db.texts("SELECT name FROM pragma_table_info('EVERFKKVKPBUT000')"), std::vector<std::string>{"VKONTO"});
    const std::int64_t rows = db.count("SELECT count(*) FROM EVERFKKVKPBUT000_GROUP_VKONTO");
    EXPECT_NE(r.output.find(std::to_string(rows) + " rows"), std::string::npos) << r.output;
}

TEST(DemoExecutable, NeverReplacesAnExistingDataSource) {
    TempDir scratch, target;
    const auto dsn = target.path / "Quelmara.dsn";
    const std::string mine = "[ODBC]\nDriver=Somewhere\nDatabase=/elsewhere/live.db\n";
    writeFile(dsn, mine);

    // Without --db the program picks its default name, which is checked below.
    const Result r = runDemo(scratch, "--dir " + quoted(target.path) + " --first 200");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFile(dsn), mine);
    EXPECT_TRUE(std::filesystem::exists(target.path / "arvelin-demo.sqlite"));
    EXPECT_NE(r.output.find("kept existing"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/elsewhere/live.db"), std::string::npos) << r.output;
}

TEST(DemoExecutable, ReplacesAnExistingDatabaseOnlyWithForce) {
    TempDir scratch, target;
    const auto file = target.path / "arvelin-demo.sqlite";
    // The first twenty keys in stored order serve as a fingerprint of the seed.
    const std::string firstKeys = "SELECT VKONTO FROM EVERFKKVKPBUT000 ORDER BY rowid LIMIT 20";
    ASSERT_EQ(runDemo(scratch, "--dir " + quoted(target.path) + " --first 200 --seed 1").exitCode, 0);
    const auto original = Probe(file).texts(firstKeys);

    // The other seed makes a replacement visible, since a rewritten database would hold other
    // keys. Keeping the old file counts as success, so the exit code stays 0 and the output has to
    // mention --force.
    const Result kept = runDemo(scratch, "--dir " + quoted(target.path) + " --first 200 --seed 2");
    EXPECT_EQ(kept.exitCode, 0) << kept.output;
    EXPECT_EQ(Probe(file).texts(firstKeys), original);
    EXPECT_NE(kept.output.find("--force"), std::string::npos) << kept.output;

    const Result replaced = runDemo(scratch, "--dir " + quoted(target.path) + " --first 200 --seed 2 --force");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    EXPECT_NE(Probe(file).texts(firstKeys), original);
}

TEST(DemoExecutable, FailsWithAMessageOnBadArguments) {
    TempDir scratch, target;
    const std::string dir = "--dir " + quoted(target.path);
    // message is a fragment the output has to contain, mostly the option or value at fault, so the
    // wording around it may change.
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--first 10", "--dir"},
        {dir + " --first ten", "'ten'"},
        {dir + " --first -5", "negative"},
        {dir + " --missing 2", "between 0 and 1"},
        {dir + " --colour blue", "'--colour'"},
        {dir + " --seed", "needs a value"},
        {dir + " --db sub/x.sqlite", "plain file name"},
    };
    for (const auto& c : cases) {
        const Result r = runDemo(scratch, c.arguments);
        EXPECT_NE(r.exitCode, 0) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
    // Checked once after all the runs: none of the bad command lines may have left a file in the
    // target folder.
    EXPECT_FALSE(std::filesystem::exists(target.path / "Quelmara.dsn"));
    EXPECT_FALSE(std::filesystem::exists(target.path / "arvelin-demo.sqlite"));
}

}  // namespace
}  // namespace arvelin::tools::test
