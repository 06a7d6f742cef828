// The purge list: what the backup drive holds of sources that are gone,
// reported or offered, never deleted; and names read off the drive that
// could point elsewhere.
#include <cstring>
#include <fstream>

#include "engine/tests/fixture.h"

namespace savelane::testing {
namespace {

class Purge : public EngineTest {
public:
    // C:\Data lost gone.txt and its folder Old since its backup to F:\Bk.
    void orphans() {
        file("C:\\Data\\a.txt", "a");
        file("F:\\Bk\\Data\\a.txt", "a");
        file("F:\\Bk\\Data\\gone.txt", "0123456789");
        file("F:\\Bk\\Data\\Old\\x.txt", "x");
        file("F:\\Bk\\Data\\Old\\y.txt", "yy");
        file("F:\\Bk\\Data\\Old\\Deep\\z.txt", "zzz");
        file("F:\\Bk\\Data\\" + TransferTempName("F:\\Bk\\Data\\b.txt"), "left by a crash", at(kMonday),
             win::FILE_ATTRIBUTE_TEMPORARY);
        item("C:\\Data\\*.*", "F:\\Bk\\");
    }
};

TEST_F(Purge, ReportsEveryFileAndOnceEachFolderWhoseSourceIsGone) {
    orphans();
    job.Stats.FilesDeleted = 5;
    job.Stats.FoldersRemoved = 2;
    ASSERT_EQ(purge(1, 1), 0u);
    EXPECT_EQ(calls("list "), (std::vector<std::string>{
                                  "list C:\\Data\\gone.txt F:\\Bk\\Data\\gone.txt 1 - - 0 0 0",
                                  "list C:\\Data\\Old F:\\Bk\\Data\\Old\\ 1 - - 16 0 0",
                                  "list C:\\Data\\Old\\Deep F:\\Bk\\Data\\Old\\Deep\\ 1 - - 16 0 0",
                                  "list C:\\Data\\Old\\Deep\\z.txt F:\\Bk\\Data\\Old\\Deep\\z.txt 1 - - 0 0 0",
                                  "list C:\\Data\\Old\\x.txt F:\\Bk\\Data\\Old\\x.txt 1 - - 0 0 0",
                                  "list C:\\Data\\Old\\y.txt F:\\Bk\\Data\\Old\\y.txt 1 - - 0 0 0",
                              }));
    EXPECT_EQ(int(job.Stats.ErrorCount), 6);
    EXPECT_EQ(std::uint32_t(job.Stats.FilesDeleted), 0u);
    EXPECT_EQ(std::uint32_t(job.Stats.FoldersRemoved), 0u);
    EXPECT_EQ(double(job.Stats.PurgeBytes), 16.0);
    EXPECT_EQ(log(),
              "\r\n============= Data Purged ===============\r\n\r\n"
              "   1) C:\\Data\\gone.txt\r\n   2) C:\\Data\\Old\\\r\n   3) C:\\Data\\Old\\Deep\\\r\n"
              "   4) C:\\Data\\Old\\Deep\\z.txt\r\n   5) C:\\Data\\Old\\x.txt\r\n   6) C:\\Data\\Old\\y.txt\r\n");
    EXPECT_TRUE(exists("F:\\Bk\\Data\\gone.txt")) << "nothing is deleted";
}

TEST_F(Purge, AskingOffersFilesThenTheFolderAndACancelEndsTheWholeScan) {
    orphans();
    ASSERT_EQ(purge(0, 1), 0u);
    EXPECT_EQ(calls("purge "), (std::vector<std::string>{
                                   "purge C:\\Data\\gone.txt F:\\Bk\\Data\\gone.txt",
                                   "purge C:\\Data\\Old\\Deep\\z.txt F:\\Bk\\Data\\Old\\Deep\\z.txt",
                                   "purge C:\\Data\\Old\\Deep\\ F:\\Bk\\Data\\Old\\Deep\\",
                                   "purge C:\\Data\\Old\\x.txt F:\\Bk\\Data\\Old\\x.txt",
                                   "purge C:\\Data\\Old\\y.txt F:\\Bk\\Data\\Old\\y.txt",
                                   "purge C:\\Data\\Old\\ F:\\Bk\\Data\\Old\\",
                               }));
    EXPECT_TRUE(calls("list ").empty());

    Recorder::get().reset();
    Recorder::get().purgeCancelAt = 2;
    ASSERT_EQ(purge(0, 1), 0u);
    EXPECT_EQ(calls("purge ").size(), 2u) << "a cancel deep down ends it all";
    EXPECT_EQ(int(job.Stats.ErrorCount), 1);

    Recorder::get().reset();
    Recorder::get().stopListAt = 2;
    ASSERT_EQ(purge(1, 1), 0u);
    EXPECT_EQ(calls("list ").size(), 2u);
    EXPECT_EQ(int(job.Stats.ErrorCount), 1);
}

TEST_F(Purge, AFileStillUnderAnotherItemsSourceOrAVersionedItemIsNoCandidate) {
    addVolume('D', "NTFS");
    orphans();
    file("D:\\Data\\gone.txt", "still here");
    item("D:\\Data\\*.*", "F:\\Other\\");
    file("F:\\@\\%0108657DC\\Data\\stored.txt", "a version");
    item("C:\\Data\\*.*", "F:\\", ITEM_VERSIONS, 1);
    ASSERT_EQ(purge(1, 1), 0u);
    const std::vector<std::string> listed = calls("list ");
    ASSERT_EQ(listed.size(), 5u);
    for (const std::string& c : listed) {
        EXPECT_EQ(c.find("gone.txt"), std::string::npos) << c;
        EXPECT_EQ(c.find("stored.txt"), std::string::npos) << c;
    }
}

TEST_F(Purge, TheVersionsStoreAtADriveRootIsNoOrphan) {
    file("C:\\a.txt", "a");
    file("F:\\a.txt", "a");
    file("F:\\gone.txt", "g");
    file("F:\\@\\%0108657DC\\a.txt", "a version");
    item("C:\\*.*", "F:\\");
    ASSERT_EQ(purge(1, 1), 0u);
    EXPECT_EQ(calls("list "), std::vector<std::string>{"list C:\\gone.txt F:\\gone.txt 1 - - 0 0 0"});
}

TEST_F(Purge, NamesReadOffTheBackupDriveStayInTheirFolder) {
    // Names a Windows volume cannot hold, as another system could leave them.
    const std::string sneaky = "..\\..\\WINDOWS\\win.ini";
    file("C:\\Data\\a.txt", "a");
    folder("F:\\Bk\\Data");
    std::ofstream(host("F:\\Bk\\Data") / sneaky) << "x";
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(purge(1, 1), 0u);
    EXPECT_TRUE(calls("list ").empty());

    defineSets({{"Documents", true, 1, false, {{"C:\\Data\\*.*", "F:\\"}}}});
    file("F:\\@\\%0108657DC\\Data\\a.txt", "a");
    std::ofstream(host("F:\\@\\%0108657DC\\Data") / sneaky) << "x";
    std::ofstream(host("F:\\@\\%0108657DC\\Data") / "b.txt") << "b";
    JobItemAt(&job, 0)->Flags = ITEM_VERSIONS;
    JobItemAt(&job, 0)->VersionSet = 1;
    std::strcpy(JobItemAt(&job, 0)->BackupPath, "F:\\");
    std::strcpy(JobItemAt(&job, 0)->VersionName, "^0108657DC");
    newRun();
    ASSERT_EQ(versionedPurge(), 0u);
    EXPECT_EQ(read("F:\\@\\^0108657DC\\Deleted Files"), "C:\\Data\\b.txt\r\n") << "only the name it can hold";

    std::strcpy(JobItemAt(&job, 0)->VersionName, "..\\..\\x\\");  // no name this engine makes
    ASSERT_EQ(versionedPurge(), 0u);
    EXPECT_FALSE(exists("F:\\x"));
}

}  // namespace
}  // namespace savelane::testing
