#include "win/base/host_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace win {
namespace {

namespace fs = std::filesystem;

TEST(HostFile, OnlyARegularFileIsReadAndAnythingElseIsRefusedAtOnce) {
    const fs::path dir = fs::temp_directory_path() / ("quillet-host-file-" + std::to_string(::getpid()));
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

class ReplaceFile : public ::testing::Test {
protected:
    ReplaceFile() {
        std::string pattern = (fs::temp_directory_path() / "quillet-replace-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~ReplaceFile() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

TEST_F(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
    const fs::path file = dir / "state.json";
    ASSERT_TRUE(replaceFile(file, "a first, longer content\n"));
    ASSERT_TRUE(replaceFile(file, "second\n"));
    EXPECT_EQ(read(file), "second\n");
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});

    // A name already as long as the host allows still gets its temporary.
    const std::string longest(255, 'n');
    ASSERT_TRUE(replaceFile(dir / longest, "x"));
    EXPECT_EQ(read(dir / longest), "x");
}

TEST_F(ReplaceFile, AFailureLeavesTheFileAsItWasAndNoTemporary) {
    fs::create_directories(dir / "record" / "inside");
    const struct {
        fs::path file;
        DWORD error;
    } cases[] = {
        {dir / "missing" / "state.json", ERROR_PATH_NOT_FOUND},
        {dir / "record", ERROR_WRITE_FAULT},  // a folder stands where the file goes
    };
    for (const auto& c : cases) {
        const Status s = replaceFile(c.file, "new");
        EXPECT_EQ(s.error(), c.error) << c.file;
    }
    EXPECT_TRUE(fs::is_directory(dir / "record" / "inside"));
    EXPECT_EQ(names(), std::vector<std::string>{"record"});
}

TEST_F(ReplaceFile, ReadersInOtherProcessesSeeTheOldContentOrTheNewNeverAPart) {
    const fs::path file = dir / "record";
    const std::string contents[] = {std::string(100'000, 'a'), std::string(3, 'b')};
    ASSERT_TRUE(replaceFile(file, contents[0]));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 300; ++i)
            if (!replaceFile(file, contents[i % 2])) ::_exit(1);
        ::_exit(0);
    }
    int torn = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string seen = read(file);
        if (seen != contents[0] && seen != contents[1]) ++torn;
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"record"});
}

}  // namespace
}  // namespace win
