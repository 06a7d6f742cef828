#include "win/base/host_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace win {
namespace {

namespace fs = std::filesystem;

TEST(HostFile, OnlyARegularFileIsReadAndAnythingElseIsRefusedAtOnce) {
    const fs::path dir =
        fs::temp_directory_path() / ("quillet-host-file-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plain.txt", std::ios::binary) << std::string("a\0b", 3);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    std::string text = "left over";
    EXPECT_EQ(readRegularFile(dir / "plain.txt", text), 0);
    EXPECT_EQ(text, std::string("a\0b", 3));
    // A FIFO without a writer would block an ordinary open for ever.
    EXPECT_EQ(readRegularFile(dir / "fifo", text), ENODEV);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(readRegularFile(dir, text), EISDIR);
    EXPECT_EQ(readRegularFile(dir / "missing", text), ENOENT);
    EXPECT_EQ(hostFileError(EISDIR), "is a folder");
    EXPECT_EQ(hostFileError(ENODEV), "is not a regular file");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace win
