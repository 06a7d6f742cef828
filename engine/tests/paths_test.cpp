// How items map source paths to targets, what the exclusions leave out, and
// the names the engine makes.
#include "engine/src/item_paths.h"
#include "engine/src/versions.h"
#include "engine/tests/fixture.h"

namespace savelane::testing {
namespace {

class Paths : public EngineTest {};

TEST_F(Paths, EachKindOfItemResolvesItsTargets) {
    struct Case {
        const char* source;
        const char* backup;
        std::uint32_t flags;
        int kind;
        const char* path;
        bool single;
        int result;
        const char* target;
    } cases[] = {
        // Plain: a template; the copy appends the path below the drive root.
        {"C:\\Data\\*.*", "E:\\Bk\\", ITEM_PLAIN, 1, "C:\\Data\\Sub\\a.txt", false, 1, "E:\\Bk\\"},
        // Staged: where a plain item with that backup path stores the original.
        {"C:\\WINDOWS\\Quillet\\D\\x\\a.txt", "E:\\Bk\\", ITEM_STAGED | ITEM_MAPPED, 1,
         "C:\\WINDOWS\\Quillet\\D\\x\\a.txt", true, 1, "E:\\Bk\\x\\a.txt"},
        {"C:\\WINDOWS\\Quillet\\D\\x\\*.*", "E:\\Bk\\", ITEM_STAGED | ITEM_MAPPED, 1,
         "C:\\WINDOWS\\Quillet\\D\\x\\y\\a.txt", false, 1, "E:\\Bk\\x\\y\\a.txt"},
        {"C:\\Elsewhere\\a.txt", "E:\\Bk\\", ITEM_STAGED | ITEM_MAPPED, 1, "C:\\Elsewhere\\a.txt", true, -1, ""},
        // Synchronised: source to backup below the source folder's parent, and back.
        {"C:\\Data\\*.*", "E:\\Sync\\", ITEM_SYNCHRO | ITEM_MAPPED, 0, "C:\\Data\\Sub\\a.txt", false, 1,
         "E:\\Sync\\Data\\Sub\\a.txt"},
        {"C:\\Data\\*.*", "E:\\Sync\\", ITEM_SYNCHRO | ITEM_MAPPED, 2, "E:\\Sync\\Data\\Sub\\a.txt", false, 1,
         "C:\\Data\\Sub\\a.txt"},
        {"C:\\A\\B\\*.*", "E:\\S\\", ITEM_SYNCHRO, 0, "C:\\A\\B\\a.txt", false, 1, "E:\\S\\B\\a.txt"},
        {"C:\\A\\B\\*.*", "E:\\S\\", ITEM_SYNCHRO, 2, "E:\\S\\B\\a.txt", false, 1, "C:\\A\\B\\a.txt"},
        // Restore of a mapped item: the backup path found inside the source path.
        {"C:\\Data\\Bk\\*.*", "E:\\Bk\\", ITEM_MAPPED, -1, "E:\\Bk\\a.txt", false, 1, "C:\\Data\\Bk\\a.txt"},
        {"C:\\Data\\*.*", "E:\\Elsewhere\\", ITEM_MAPPED, -1, "E:\\Elsewhere\\a.txt", false, -1, ""},
        {"C:\\Data\\*.*", "E:\\", ITEM_MAPPED, -1, "E:\\a.txt", false, 1, "C:\\Data\\a.txt"},
        // Neither plain nor mapped: the source itself.
        {"C:\\Data\\a.txt", "E:\\Bk\\", 0, -1, "E:\\Bk\\a.txt", true, 1, "C:\\Data\\a.txt"},
        {"C:\\Data\\*.*", "E:\\Bk\\", 0, -1, "E:\\Bk\\Sub\\a.txt", false, 1, "C:\\Data\\Sub\\a.txt"},
    };
    for (const Case& c : cases) {
        BackupItem& it = item(c.source, c.backup, c.flags);
        const std::string path = c.path;
        const ResolvedTarget t = ResolveTarget(it, path, AfterLastBackslash(path), c.single, c.kind);
        EXPECT_EQ(t.result, c.result) << c.source << " " << c.path;
        if (t.result == 1) {
            EXPECT_EQ(t.target, c.target) << c.source << " " << c.path;
        }
    }
}

TEST_F(Paths, AStagedPathNamesTheFolderItWasStagedFrom) {
    EXPECT_EQ(StagedToOriginal("C:\\WINDOWS\\Quillet\\E\\data\\a.txt").value_or("?"), "E:\\data\\");
    EXPECT_EQ(StagedToOriginal("C:\\WINDOWS\\Quillet\\D\\a.txt").value_or("?"), "D:\\");
    EXPECT_FALSE(StagedToOriginal("C:\\WINDOWS\\Quillet\\"));
    EXPECT_FALSE(StagedToOriginal("C:\\Data\\a.txt"));
}

TEST_F(Paths, ExclusionsAreFullPathPrefixesWithoutCase) {
    exclude("C:\\Data\\Cache\\*");
    exclude("c:\\data\\pagefile.sys");
    exclude("C:\\Logs\\*.tmp");  // only its text before the star counts
    item("C:\\*.*", "E:\\");
    struct Case {
        const char* path;
        bool folder;
        int osType;
        bool included;
    } cases[] = {
        {"C:\\Data\\Cache\\x.bin", false, 3, false},
        {"C:\\DATA\\CACHE\\Sub\\*.*", true, 3, false},
        {"C:\\Data\\pagefile.sys", false, 3, false},
        {"C:\\Data\\pagefile.sys\\*.*", true, 3, true},  // patterns without a star name files only
        {"C:\\Logs\\a.txt", false, 3, false},            // "C:\Logs\" from "C:\Logs\*.tmp"
        {"C:\\Other\\a.txt", false, 3, true},
        {"C:\\System Volume Information\\*.*", true, 3, false},
        {"C:\\System Volume Information\\*.*", true, 2, true},
        {"C:\\_restore\\A\\*.*", true, 3, false},
        {"C:\\Program Files\\Varnlee\\Quillet Maxiro\\LINDIR.tmp", false, 2, false},
    };
    for (const Case& c : cases) {
        env.osType = c.osType;
        CEngineRun run(nullptr, nullptr, &job, env);
        const bool included = c.folder ? IsFolderIncluded(run, c.path) : IsFileIncluded(run, c.path);
        EXPECT_EQ(included, c.included) << c.path;
    }
}

TEST(VersionNames, TheWorkedExample) {
    win::SYSTEMTIME t;  // Friday 5 March 2004, 14:00
    t.wYear = 2004;
    t.wMonth = 3;
    t.wDay = 5;
    t.wDayOfWeek = 5;
    t.wHour = 14;
    EXPECT_EQ(VersionValue(1, t), 17'327'477u);
    EXPECT_EQ(MakeVersionName(1, t, 'C'), "%01086575C");  // no stored version yet: a base version
    win::SYSTEMTIME before = t, y2k = t;
    before.wYear = 1999;
    y2k.wYear = 2000;
    EXPECT_EQ(VersionValue(1, before), VersionValue(1, y2k));
}

TEST(TransferTemps, NamesAreShortFixedPerTargetAndRecognisedOnlyWithTheirMark) {
    const std::string name = TransferTempName("E:\\Bk\\Data\\Report.doc");
    EXPECT_EQ(name.size(), 15u);
    EXPECT_EQ(name, TransferTempName("e:\\BK\\data\\REPORT.DOC")) << "one temporary name per target, in any case";
    EXPECT_NE(name, TransferTempName("E:\\Other\\Report.doc")) << "one work folder holds those of every folder";
    EXPECT_EQ(TransferTempPath("E:\\Bk\\Data\\Report.doc"), "E:\\~qlwork\\" + name);
    EXPECT_NE(name, TransferTempName("E:\\Bk\\Data\\Report.doc", 1));
    EXPECT_TRUE(IsTransferTemp(name, win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(IsTransferTemp(name, win::FILE_ATTRIBUTE_ARCHIVE)) << "a user's file of that name";
    EXPECT_FALSE(IsTransferTemp("~qlXYZ01234.tmp", win::FILE_ATTRIBUTE_TEMPORARY));
}

}  // namespace
}  // namespace savelane::testing
