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
#include "win/ui/testing/driver.h"

namespace {

constexpr double kMB = 1024.0 * 1024;
constexpr double kGB = 1024.0 * kMB;

// The members are built before the constructor body runs, pc first, because options loads
// resources.dll from the program folder that pc installs. The body then sets the size of E:, so
// every test starts with 1.0 GB free there.
class FreeSpaceTest : public ::testing::Test {
protected:
    FreeSpaceTest() {
        // p is a local copy, so the new capacity counts only once saveProfile hands it back.
        machine::Profile p = pc.pc().machine().profile();
        for (machine::Volume& v : p.volumes)
            if (v.letter == 'E') v.capacity = std::uint64_t(kGB);  // empty: 1.0 GB free
        EXPECT_TRUE(pc.pc().machine().saveProfile(p));
    }
    std::string logText() {
        char path[win::MAX_PATH];
        GetLogFilePath(&options, 0, path);
        auto file = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
        // A log that was never created reads as empty text, which is how a test sees that nothing
        // was reported.
        if (!file) return "";
        std::string text(4096, '\0');
        // The text is cut to the bytes read, at most 4096, and a failed read also gives an empty
        // text.
        text.resize(file->read(text.data(), text.size()).valueOr(0));
        return text;
    }

    InstalledMachine pc;
    CYRTOptions options;
    CBackupLog log;
    win::testing::UiDriver ui;
};

TEST_F(FreeSpaceTest, EnoughRoomOrNothingCountedGoesOn) {
    struct Case {
        const char* what;
        const char* source;
        const char* backup;
        double bytes;
        int byDestination;
    };
    // Each case must pass silently. A need equal to the free space still fits, so only a larger
    // one is short. 5 GB would not fit on E:, so the e: case passes only because that drive is not
    // counted, and the by-source case only because C: is measured instead. Zero bytes for Q: never
    // lead to the drive being read.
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
    EXPECT_TRUE(ui.messageBoxes().empty());
}

TEST_F(FreeSpaceTest, TheFirstShortDriveIsLoggedAndAskedAbout) {
    // Needs on the same drive are added up: 600 MB + 600 MB = 1200 MB, which is 1200 / 1024 = 1.17
    // GB and is shown as 1.2 GB.
    const std::string message =
        "There is not enough free space on drive E: \n\n"
        "    Space needed:\t1.2 GB\n"
        "    Space free:\t1.0 GB\n\n"
        "Do you want to start the backup anyway?";
    TestJob job;
    job.add("C:\\Data\\*.*", "E:\\Backup\\Data\\", 600 * kMB);
    job.add("C:\\Mail\\*.*", "E:\\Backup\\Mail\\", 600 * kMB);
    job.add("C:\\More\\*.*", "Q:\\Backup\\", 600 * kMB);  // Q: is never reached
    // The answers are used up in order: Yes lets the first call return 1, No makes the second
    // return 0.
    ui.answerMessageBoxes({win::IDYES, win::IDNO});
    EXPECT_EQ(CheckFreeSpace(&options, &log, &job, 1), 1);
    EXPECT_EQ(CheckFreeSpace(&options, &log, &job, 1), 0);
    ASSERT_EQ(ui.messageBoxes().size(), 2u);  // one question each time: only the first short drive
    EXPECT_EQ(ui.messageBoxes()[0].text, message);
    EXPECT_EQ(ui.messageBoxes()[0].caption, "Quillet Maxiro Backup");
    EXPECT_EQ(ui.messageBoxes()[0].type & win::MB_TYPEMASK, win::MB_YESNO);
    EXPECT_FALSE(ui.messageBoxes()[0].owner);
    const std::string entry = "\r\nUSER MESSAGE: " + message + "\r\n\r\n";
    // The entry is written on both calls, whatever the answer was.
    EXPECT_EQ(logText(), entry + entry);
}

TEST_F(FreeSpaceTest, AnUnreadableDriveStops) {
    TestJob job;
    job.add("C:\\Data\\*.*", "Q:\\Backup\\", kMB);
    // Here the box only informs. OK is its one answer, and the backup does not go on after it.
    ui.answerMessageBoxes({win::IDOK});
    EXPECT_EQ(CheckFreeSpace(&options, &log, &job, 1), 0);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].type & win::MB_TYPEMASK, win::MB_OK);
    EXPECT_EQ(logText(),
              "\r\nUSER MESSAGE: The free space of drive Q: could not be read. The backup cannot "
              "go on without it.\r\n\r\n");
}

TEST_F(FreeSpaceTest, ABackgroundRunLogsTheShortDriveAndStopsWithoutABox) {
    TestJob job;
    job.add("C:\\Data\\*.*", "E:\\Backup\\", 2 * kGB);
    // With nobody there to ask, a short drive counts as a No: 2 GB against 1 GB free returns 0.
    options.RunBackground = 1;
    EXPECT_EQ(CheckFreeSpace(&options, &log, &job, 1), 0);
    TestJob unreadable;
    unreadable.add("C:\\Data\\*.*", "Q:\\Backup\\", kMB);
    EXPECT_EQ(CheckFreeSpace(&options, &log, &unreadable, 1), 0);
    EXPECT_TRUE(ui.messageBoxes().empty());
    // Both calls add to the same log, so each message is searched for instead of comparing the
    // whole text.
    EXPECT_NE(logText().find("There is not enough free space on drive E:"), std::string::npos);
    EXPECT_NE(logText().find("The free space of drive Q: could not be read."), std::string::npos);
}

}  // namespace
