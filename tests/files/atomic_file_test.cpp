#include "files/atomic_file.h"

#include "folder_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace
}  // namespace arvelin::files
