// The free-space check against the machine's E: volume with a set capacity.
#include <gtest/gtest.h>

#include <string>

#include "core/backup_log.h"
#include "core/free_space.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "core/tests/test_job.h"
#include "win/files/files.h"

namespace {

constexpr double kMB = 1024.0 * 1024;
constexpr double kGB = 1024.0 * kMB;

class FreeSpaceTest : public ::testing::Test {
  protected:
    FreeSpaceTest() {
        machine::Profile p = pc.pc().machine().profile();
        for (machine::Volume& v : p.volumes)
            if (v.letter == 'E') v.capacity = std::uint64_t(kGB);  // empty: 1.0 GB free
        EXPECT_TRUE(pc.pc().machine().saveProfile(p));
    }
    std::string logText() {
        char path[win::MAX_PATH];
        GetLogFilePath(&options, 0, path);
        auto file =
            win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
        if (!file) return "";
        std::string text(4096, '\0');
        text.resize(file->read(text.data(), text.size()).valueOr(0));
        return text;
    }

    InstalledMachine pc;
    CYRTOptions options;
    CBackupLog log;
};

TEST_F(FreeSpaceTest, EnoughRoomOrNothingCountedGoesOn) {
    struct Case {
        const char* what;
        const char* source;
        const char* backup;
        double bytes;
        int byDestination;
    };
    const Case cases[] = {
        {"fits", "C:\\Data\\*.*", "E:\\Backup\\", 1000 * kMB, 1},
        {"exactly the free space", "C:\\Data\\*.*", "E:\\Backup\\", kGB, 1},
        {"lower-case letters count for no drive", "C:\\Data\\*.*", "e:\\Backup\\", 5 * kGB, 1},
        {"by source, C: has room", "C:\\Data\\*.*", "E:\\Backup\\", 5 * kGB, 0},
        {"nothing to copy", "C:\\Data\\*.*", "Q:\\Backup\\", 0, 1},
    };
    for (const Case& c : cases) {
        TestJob job;
        job.add(c.source, c.backup, c.bytes);
        EXPECT_EQ(CheckFreeSpace(&options, &log, &job, c.byDestination), 1) << c.what;
    }
    EXPECT_EQ(logText(), "");  // nothing reported
}

TEST_F(FreeSpaceTest, TheFirstShortDriveIsLoggedWithNeededAndFreeSpace) {
    TestJob job;
    job.add("C:\\Data\\*.*", "E:\\Backup\\Data\\", 600 * kMB);
    job.add("C:\\Mail\\*.*", "E:\\Backup\\Mail\\", 600 * kMB);
    job.add("C:\\More\\*.*", "Q:\\Backup\\", 600 * kMB);  // Q: is never reached
    CheckFreeSpace(&options, &log, &job, 1);
    EXPECT_EQ(logText(),
              "\r\nUSER MESSAGE: There is not enough free space on drive E: \n\n"
              "    Space needed:\t1.2 GB\n"
              "    Space free:\t1.0 GB\n\n"
              "Do you want to start the backup anyway?\r\n\r\n");
}

TEST_F(FreeSpaceTest, AnUnreadableDriveStops) {
    TestJob job;
    job.add("C:\\Data\\*.*", "Q:\\Backup\\", kMB);
    EXPECT_EQ(CheckFreeSpace(&options, &log, &job, 1), 0);
    EXPECT_EQ(logText(),
              "\r\nUSER MESSAGE: The free space of drive Q: could not be read. The backup cannot "
              "go on without it.\r\n\r\n");
}

}  // namespace
