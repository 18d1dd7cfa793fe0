/*
 * Checks that writing run times over an existing, longer file leaves exactly one line, byte for
 * byte.
 */
#include "files/run_times_file.h"

#include "folder_fixture.h"

namespace arvelin::files {
namespace {

using RunTimesFileTest = testing::FolderTest;

TEST_F(RunTimesFileTest, FileIsExactlyTheOneLine) {
    const auto target = pathOf("times.txt");
    writeFile(target, std::string(200, 'o'));  // an older, longer file

    writeRunTimesFile(target, "05.03.2024 09:07:02", "05.03.2024 09:41:15");

    const std::string bytes = readFile(target);
    EXPECT_EQ(bytes, "Start: 05.03.2024 09:07:02; Stop: 05.03.2024 09:41:15\r\n");
    // Labels 7 and 6, timestamps 19 each, separator 2 and CRLF 2 make 55.
    EXPECT_EQ(bytes.size(), 55u);
}

}  // namespace
}  // namespace arvelin::files
