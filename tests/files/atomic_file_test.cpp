#include "files/atomic_file.h"

#include "folder_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace arvelin::files {
namespace {

namespace fs = std::filesystem;
using AtomicFileTest = testing::FolderTest;

TEST_F(AtomicFileTest, LongerExistingFileEndsUpHoldingExactlyTheNewContent) {
    const auto target = pathOf("out.txt");
    writeRaw(target, std::string(10000, 'x'));

    writeWholeFile(target, "new\r\n");

    EXPECT_EQ(readAll(target), "new\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});  // no temporary file left
}

TEST_F(AtomicFileTest, PiecesOfEverySizeArriveInOrder) {
    // Small pieces fill the buffer, big ones bypass it; mixing both across the
    // buffer's size must neither drop nor reorder bytes.
    const auto target = pathOf("pieces.bin");
    std::string expected;
    {
        AtomicFile file(target);
        unsigned seed = 1;
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t size = (i % 50 == 0) ? (std::size_t{3} << 19) : (seed >> 16) % 9000;
            std::string piece(size, '\0');
            for (std::size_t k = 0; k < size; ++k) piece[k] = static_cast<char>('a' + (i + k) % 26);
            file.write(piece);
            expected += piece;
        }
        file.commit();
    }
    EXPECT_EQ(readAll(target), expected);
}

TEST_F(AtomicFileTest, MissingFolderFailsWithTheCauseAndCreatesNothing) {
    const auto target = pathOf("missing/out.txt");
    try {
        writeWholeFile(target, "data\r\n");
        FAIL() << "no FileError";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, ReadOnlyTargetIsNotReplaced) {
    // Checks the mode bits, so it holds even when the tests run as root.
    const auto target = pathOf("locked.txt");
    writeRaw(target, "keep me\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);

    EXPECT_THROW(writeWholeFile(target, "new\r\n"), FileError);

    EXPECT_EQ(readAll(target), "keep me\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(names(), std::set<std::string>{"locked.txt"});
}

TEST_F(AtomicFileTest, SymbolicLinkIsReplacedNotFollowed) {
    fs::create_directory(folder_ / "elsewhere");
    const auto destination = pathOf("elsewhere/precious.txt");
    writeRaw(destination, "precious\r\n");
    const auto link = pathOf("result.txt");
    fs::create_symlink(destination, link);

    writeWholeFile(link, "new\r\n");

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(readAll(link), "new\r\n");
    EXPECT_EQ(readAll(destination), "precious\r\n");
    EXPECT_EQ(names(), (std::set<std::string>{"elsewhere", "result.txt"}));
}

TEST_F(AtomicFileTest, ReplacedFileKeepsItsPermissions) {
    const auto target = pathOf("shared.txt");
    writeRaw(target, "old\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    writeWholeFile(target, "new\r\n");

    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, UncommittedWriteLeavesTheOldFileAndNoTrace) {
    const auto target = pathOf("out.txt");
    writeRaw(target, "old\r\n");
    {
        AtomicFile file(target);
        file.write(std::string(3 << 20, 'n'));  // large enough to reach the disk
    }
    EXPECT_EQ(readAll(target), "old\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, AWriteBeyondTheFileSizeLimitFailsWithItsCauseInsteadOfEndingTheProcess) {
    // The limit is set in a child, as `ulimit -f` would for the whole tool.
    // Without the signal ignored the kernel ends the writer (the fault this
    // guards against); with it ignored the write reports EFBIG.
    const auto target = pathOf("out.txt");
    writeRaw(target, "old\r\n");
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "signal ignored" : "signal not ignored");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (ignored) failWritesPastTheFileSizeLimit();
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 64 * 1024;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
            try {
                writeWholeFile(target, std::string(3 << 20, 'n'));
            } catch (const FileError& e) {
                ::_exit(std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos ? 0 : 11);
            }
            ::_exit(12);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (ignored) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(names(), std::set<std::string>{"out.txt"}) << "the temporary file is removed";
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
            // The killed writer could not clean up; the next run does.
            EXPECT_EQ(names().size(), 2u);
            EXPECT_EQ(removeStaleTemporaryFiles(folder_.string(), {"out.txt"}).size(), 1u);
            EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
        }
        EXPECT_EQ(readAll(target), "old\r\n");
    }
}

TEST_F(AtomicFileTest, TemporaryFilesAreMarkedAndStaleOnesAreRemovedByTheNextRun) {
    // What a write in progress leaves beside its target carries the mark.
    {
        AtomicFile file(pathOf("diff_vkonto1.txt"));
        file.write(std::string(3 << 20, 'n'));
        std::set<std::string> temporary = names();
        ASSERT_EQ(temporary.size(), 1u);
        long pid = 0;
        EXPECT_TRUE(isTemporaryFileOf(*temporary.begin(), "diff_vkonto1.txt", &pid)) << *temporary.begin();
        EXPECT_EQ(pid, static_cast<long>(::getpid()));
    }
    ASSERT_TRUE(names().empty());

    // A process number that no longer runs: a child that has ended.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());

    const std::set<std::string> kept = {
        "diff_vkonto1.txt",
        "diff_vkonto1.txt.arvelin-tmp." + alive + ".Ab3dE9",   // its writer still runs
        "diff_vkonto1.txt.Ab3dE9",                             // not marked as ours
        "notes.txt.arvelin-tmp." + dead + ".Ab3dE9",           // not one of our files
        "diff_vkonto1.txt.arvelin-tmp." + dead + ".Ab3dE9x",   // not the pattern
        "diff_vkonto1.txt.arvelin-tmp.x" + dead + ".Ab3dE9",
    };
    for (const auto& name : kept) writeRaw(pathOf(name), "x");
    fs::create_directory(folder_ / ("startstop.txt.arvelin-tmp." + dead + ".folder"));
    fs::create_directory(folder_ / "sub");
    writeRaw(pathOf("sub/startstop.txt.arvelin-tmp." + dead + ".Ab3dE9"), "x");
    const std::string stale1 = "diff_vkonto1.txt.arvelin-tmp." + dead + ".Ab3dE9";
    const std::string stale2 = "targetdata1.txt.arvelin-tmp." + dead + ".zz99ZZ";
    writeRaw(pathOf(stale1), "x");
    writeRaw(pathOf(stale2), "x");

    std::vector<std::string> removed =
        removeStaleTemporaryFiles(folder_.string(), {"startstop.txt", "diff_vkonto1.txt", "targetdata1.txt"});
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{pathOf(stale1), pathOf(stale2)}));
    std::set<std::string> expected = kept;
    expected.insert({"startstop.txt.arvelin-tmp." + dead + ".folder", "sub"});
    EXPECT_EQ(names(), expected);
    EXPECT_TRUE(fs::exists(pathOf("sub/startstop.txt.arvelin-tmp." + dead + ".Ab3dE9")));
}

}  // namespace
}  // namespace arvelin::files
