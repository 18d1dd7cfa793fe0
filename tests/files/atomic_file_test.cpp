#include "files/atomic_file.h"

#include "folder_fixture.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

namespace arvelin::files {
namespace {

namespace fs = std::filesystem;
using AtomicFileTest = testing::FolderTest;

// The cause the system gives for a missing folder.
std::string missingFolderCause() {
#ifdef _WIN32
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_PATH_NOT_FOUND, 0, text,
                   sizeof text, nullptr);
    std::string cause = text;
    while (!cause.empty() && static_cast<unsigned char>(cause.back()) <= 32) cause.pop_back();
    return cause;
#else
    return std::strerror(ENOENT);
#endif
}

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

TEST_F(AtomicFileTest, LongerExistingFileEndsUpHoldingExactlyTheNewContent) {
    const auto target = pathOf("out.txt");
    writeFile(target, std::string(10000, 'x'));

    writeWholeFile(target, "new\r\n");

    EXPECT_EQ(readFile(target), "new\r\n");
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
    EXPECT_EQ(readFile(target), expected);
}

TEST_F(AtomicFileTest, MissingFolderFailsWithTheCauseAndCreatesNothing) {
    const auto target = pathOf("missing/out.txt");
    try {
        writeWholeFile(target, "data\r\n");
        FAIL() << "no FileError";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(missingFolderCause()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, ReadOnlyTargetIsNotReplaced) {
    // Checks the file's own mark (the mode bits; on Windows the read-only
    // attribute), so it holds even when the tests run as root.
    const auto target = pathOf("locked.txt");
    writeFile(target, "keep me\r\n");
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(target, readOnly);

    EXPECT_THROW(writeWholeFile(target, "new\r\n"), FileError);

    EXPECT_EQ(readFile(target), "keep me\r\n");
    const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    EXPECT_EQ(fs::status(target).permissions() & writable, fs::perms::none);
    EXPECT_EQ(names(), std::set<std::string>{"locked.txt"});
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);  // Windows removes no read-only file
}

TEST_F(AtomicFileTest, SymbolicLinkIsReplacedNotFollowed) {
    fs::create_directory(folder_ / "elsewhere");
    const auto destination = pathOf("elsewhere/precious.txt");
    writeFile(destination, "precious\r\n");
    const auto link = pathOf("result.txt");
#ifdef _WIN32
    // The C++ library makes no links there. Making one takes a privilege or
    // developer mode on Windows; Wine 8 cannot.
    const auto isLink = [](const std::string& path) {
        const DWORD attributes = GetFileAttributesW(fs::path(path).wstring().c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    if (!CreateSymbolicLinkW(fs::path(link).wstring().c_str(), fs::path(destination).wstring().c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !isLink(link))
        GTEST_SKIP() << "cannot make a link here";
#else
    fs::create_symlink(destination, link);
    const auto isLink = [](const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); };
#endif

    writeWholeFile(link, "new\r\n");

    EXPECT_FALSE(isLink(link));
    EXPECT_EQ(readFile(link), "new\r\n");
    EXPECT_EQ(readFile(destination), "precious\r\n");
    EXPECT_EQ(names(), (std::set<std::string>{"elsewhere", "result.txt"}));
}

#ifdef _WIN32
TEST_F(AtomicFileTest, ReplacedFileKeepsItsAttributes) {
    const auto target = pathOf("shared.txt");
    writeFile(target, "old\r\n");
    const std::wstring wide = fs::path(target).wstring();
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));

    writeWholeFile(target, "new\r\n");

    EXPECT_EQ(readFile(target), "new\r\n");
    EXPECT_NE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(AtomicFileTest, TargetHeldOpenByAnotherProgramStaysAndNoTraceIsLeft) {
    // Another program reading the file without letting others replace it.
    const auto target = pathOf("busy.txt");
    writeFile(target, "old\r\n");
    const HANDLE held = CreateFileW(fs::path(target).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_THROW(writeWholeFile(target, "new\r\n"), FileError);

    CloseHandle(held);
    EXPECT_EQ(readFile(target), "old\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"busy.txt"});
}

TEST_F(AtomicFileTest, ANameThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    // Converted, its bytes would become U+FFFD and the file would get another name.
    for (const char* name : {"byte\xFF.txt", "cut\xE2\x82.txt", "surrogate\xED\xA0\x80.txt"}) {
        SCOPED_TRACE(name);
        try {
            writeWholeFile(utf8(folder_) + "\\" + name, "data\r\n");
            ADD_FAILURE() << "no FileError";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("the name is not valid UTF-8"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(names().empty());
}
#else
TEST_F(AtomicFileTest, ReplacedFileKeepsItsPermissions) {
    const auto target = pathOf("shared.txt");
    writeFile(target, "old\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    writeWholeFile(target, "new\r\n");

    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

TEST_F(AtomicFileTest, NameBeyondAsciiArrivesAsThatName) {
    // The tool holds names as UTF-8; on Windows they must reach the file
    // system as the same characters in UTF-16, not as ANSI code page bytes.
    const fs::path name(u8"Größe €, 日本 ü.txt");
    const fs::path target = folder_ / name;

    writeWholeFile(utf8(target), "new\r\n");

    EXPECT_EQ(readFile(target), "new\r\n");
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.front().u8string() == name.u8string());
#ifdef _WIN32
    EXPECT_EQ(found.front().wstring(), L"Gr\u00f6\u00dfe \u20ac, \u65e5\u672c \u00fc.txt");
#endif
}

TEST_F(AtomicFileTest, UncommittedWriteLeavesTheOldFileAndNoTrace) {
    const auto target = pathOf("out.txt");
    writeFile(target, "old\r\n");
    {
        AtomicFile file(target);
        file.write(std::string(3 << 20, 'n'));  // large enough to reach the disk
    }
    EXPECT_EQ(readFile(target), "old\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
}

// POSIX only: a process on Windows has no file size limit.
#ifndef _WIN32
TEST_F(AtomicFileTest, AWriteBeyondTheFileSizeLimitFailsWithItsCauseInsteadOfEndingTheProcess) {
    // The limit is set in a child, as `ulimit -f` would for the whole tool.
    // Without the signal ignored the kernel ends the writer (the fault this
    // guards against); with it ignored the write reports EFBIG.
    const auto target = pathOf("out.txt");
    writeFile(target, "old\r\n");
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
        EXPECT_EQ(readFile(target), "old\r\n");
    }
}

TEST_F(AtomicFileTest, StoppedWritingFailsTheWriteUnderWayAndEveryLaterOneAndLeavesNoTrace) {
    // In a child: the stop holds for the rest of the process.
    const auto target = pathOf("out.txt");
    const auto later = pathOf("later.txt");
    writeFile(target, "old\r\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        const auto fails = [&](const std::function<void()>& step) {
            try {
                step();
            } catch (const FileError& e) {
                if (std::string(e.what()).find("the tool is ending") != std::string::npos) ++failures;
            }
        };
        {
            AtomicFile file(target);
            file.write(std::string(3 << 20, 'n'));   // part of it on the disk
            AtomicFile other(pathOf("other.txt"));
            other.write("o");
            stopWriting();
            fails([&] { file.commit(); });
            fails([&] { other.write("more"); });
        }
        fails([&] { writeWholeFile(later, "x"); });
        ::_exit(failures == 3 && writingStopped() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(target), "old\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
}

#endif

long ownProcessNumber() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// The number of a process that no longer runs.
long endedProcessNumber() {
#ifdef _WIN32
    // Process numbers are multiples of 4; one that no process has is taken.
    for (DWORD pid = 999999996; pid > 4; pid -= 4) {
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!process) return static_cast<long>(pid);
        CloseHandle(process);
    }
    return 0;
#else
    // A child that has ended.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    if (ended < 0 || ::waitpid(ended, nullptr, 0) != ended) return 0;
    return static_cast<long>(ended);
#endif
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
        EXPECT_EQ(pid, ownProcessNumber());
    }
    ASSERT_TRUE(names().empty());

    const long ended = endedProcessNumber();
    ASSERT_NE(ended, 0);
    const std::string dead = std::to_string(ended), alive = std::to_string(ownProcessNumber());

    const std::set<std::string> kept = {
        "diff_vkonto1.txt",
        "diff_vkonto1.txt.arvelin-tmp." + alive + ".Ab3dE9",   // its writer still runs
        "diff_vkonto1.txt.Ab3dE9",                             // not marked as ours
        "notes.txt.arvelin-tmp." + dead + ".Ab3dE9",           // not one of our files
        "diff_vkonto1.txt.arvelin-tmp." + dead + ".Ab3dE9x",   // not the pattern
        "diff_vkonto1.txt.arvelin-tmp.x" + dead + ".Ab3dE9",
    };
    for (const auto& name : kept) writeFile(pathOf(name), "x");
    fs::create_directory(folder_ / ("startstop.txt.arvelin-tmp." + dead + ".folder"));
    fs::create_directory(folder_ / "sub");
    writeFile(pathOf("sub/startstop.txt.arvelin-tmp." + dead + ".Ab3dE9"), "x");
    const std::string stale1 = "diff_vkonto1.txt.arvelin-tmp." + dead + ".Ab3dE9";
    const std::string stale2 = "targetdata1.txt.arvelin-tmp." + dead + ".zz99ZZ";
    writeFile(pathOf(stale1), "x");
    writeFile(pathOf(stale2), "x");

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
