// The log writer's sections, byte for byte against golden files, on a fixed
// clock in the xp machine's zone (W. Europe).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/tests/golden.h"
#include "core/tests/installed_machine.h"
#include "core/tests/test_job.h"
#include "win/files/files.h"
#include "win/registry/registry.h"

namespace {

namespace fs = std::filesystem;

std::string readLog(const char* path) {
    auto file = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file) return "<no log>";
    std::string text(1 << 16, '\0');
    text.resize(file->read(text.data(), text.size()).valueOr(0));
    return text;
}

// Compares with core/tests/golden/<name>; QUILLET_UPDATE_GOLDEN=1 rewrites it
// (review the change before committing it).
void expectGolden(const std::string& text, const std::string& name) {
    expectGoldenFile(text, fs::path(QUILLET_CORE_GOLDEN) / name);
}

class LogTest : public ::testing::Test {
protected:
    LogTest() {
        GetLogFilePath(&options, 0, log.Path);
        setLocalNow(2004, 2, 9, 15, 5);  // Monday, February 9, 2004 - 3:05PM
    }
    void setLocalNow(int year, int month, int day, int hour, int minute) {
        std::int64_t t = 0;
        ASSERT_TRUE(ComposeLocalTime(year, month, day, hour, minute, 17, t));
        pc.pc().clock().setSystemTime(win::fileTimeFromUnix(t));
    }
    std::string text() { return readLog(log.Path); }

    InstalledMachine pc;
    CYRTOptions options;  // the resource library: product and maker names
    CBackupLog log;
};

TEST_F(LogTest, ARunsSectionsMatchTheGoldenFile) {
    ASSERT_EQ(text(), "<no log>");  // the first section creates it
    TestJob job;
    job.add("C:\\Documents and Settings\\alice\\My Documents\\*.*", "E:\\My Backup\\Documents\\");
    job.add("D:\\Photos\\*.jpg", "E:\\My Backup\\Photos\\");
    job.Stats.FilesToCopy = 1234;
    job.Stats.Folders = 12;
    job.Stats.BytesToCopy = 1572864;
    job.Stats.PreScanFiles = 98765;
    job.Stats.PreScanFolders = 321;
    job.Stats.PreScanBytes = 3221225472.0;
    log.WriteRunHeader(&job);
    log.WriteTotals(&job);
    log.WriteUserMessage("The backup drive was locked again.");
    log.WriteTransferHeader();
    expectGolden(text(), "run.log");
}

TEST_F(LogTest, AJobWithoutItemsAppendsAnEmptyPathList) {
    {
        auto f = win::createFile(log.Path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write("earlier run\r\n", 13));
    }
    TestJob job;
    job.Stats.BytesToCopy = 1;  // "1 byte"
    job.Stats.PreScanBytes = 1024;
    log.WriteRunHeader(&job);
    log.WriteTotals(&job);
    expectGolden(text(), "empty_job.log");
}

// The right column starts at 42 counting the line's leading CR LF; a longer
// left value gets 42 blanks.
TEST_F(LogTest, TotalsColumnsAlignAt42) {
    struct Case {
        double bytes;
        const char* left;
        std::size_t blanks;
    };
    const Case cases[] = {
        {1073741824.0, "1.00 GB (1,073,741,824 bytes)", 1},
        {10000000000.0, "9.31 GB (10,000,000,000 bytes)", 0},
        {10737418240.0, "10.00 GB (10,737,418,240 bytes)", 42},
    };
    for (const Case& c : cases) {
        (void)win::deleteFile(log.Path);
        TestJob job;
        job.Stats.BytesToCopy = c.bytes;
        job.Stats.PreScanBytes = 0;
        log.WriteTotals(&job);
        const std::string expected =
            "\r\nSize      " + std::string(c.left) + std::string(c.blanks, ' ') + "0 Bytes (0 bytes)\r\n";
        EXPECT_TRUE(text().ends_with(expected)) << c.left << "\n" << text();
    }
}

TEST_F(LogTest, TheLongestDateFitsTheHeader) {
    setLocalNow(2026, 9, 30, 12, 59);
    TestJob job;
    job.add("C:\\*.*", "E:\\");
    log.WriteRunHeader(&job);
    const std::string all = text();
    const std::string head = all.substr(0, all.find("   1) "));
    EXPECT_LE(head.size(), 259u);
    EXPECT_NE(head.find("Launch Time  : Wednesday, September 30, 2026 - 12:59PM\r\n\r\n====="), std::string::npos)
        << head;
}

TEST_F(LogTest, ASectionThatCannotOpenTheLogIsDropped) {
    log.WriteUserMessage("first");
    {
        auto held = win::createFile(log.Path, win::GENERIC_READ, 0, win::OPEN_EXISTING);
        ASSERT_TRUE(held);
        log.WriteUserMessage("while held");
        log.WriteTransferHeader();
    }
    log.WriteUserMessage("after");
    EXPECT_EQ(text(), "\r\nUSER MESSAGE: first\r\n\r\n\r\nUSER MESSAGE: after\r\n\r\n");
    CBackupLog unset;  // no path: nothing is written anywhere
    unset.WriteUserMessage("nowhere");
}

TEST_F(LogTest, DetailedOnlyForAnExactYes) {
    const std::string mendwise = pc.key("\\Mendwise");
    struct Case {
        std::string stored;  // "-": missing
        int detailed;
    };
    const Case cases[] = {
        {"YES", 1}, {std::string("YES\0", 4), 1}, {"yes", 0}, {"YESX", 0}, {"NO", 0}, {"-", 0},
    };
    for (const Case& c : cases) {
        auto key = win::createKey(win::HKEY_CURRENT_USER, mendwise);
        (void)key->deleteValue("DetailedLog");
        if (c.stored != "-") {
            ASSERT_TRUE(key->setValue("DetailedLog", win::REG_SZ, win::bytesOf(c.stored)));
        }
        EXPECT_EQ(CBackupLog().Detailed, c.detailed) << c.stored;
    }
}

}  // namespace
