// A file counts as copied only once its copy stands at its target: the call
// with CurrentFileComplete set and the detailed log's lines come after the
// copy took its place; a failure at any later step is a failure only,
// logged once, with helpers copying ahead or not and with a verify or not.
#include <gmock/gmock.h>

#include <cstdlib>

#include "engine/tests/fixture.h"
#include "machine/faults.h"
#include "win/devices/devices.h"

namespace savelane::testing {
namespace {

class Placement : public EngineTest {
public:
    ~Placement() override { ::unsetenv("QUILLET_COPY_THREADS"); }
};

// How the file C:\Data\Sub\b.txt is kept from its place on `drive`.
struct Case {
    const char* what;
    char drive;
    std::vector<win::DWORD> errors;  // what the failure may be logged with
    std::function<void(Placement&)> arrange;  // before the copy
    bool detachAtFirstCount = false;          // the drive leaves once a.txt counted
};

TEST_F(Placement, AFileThatFailsAfterItsDataWasCopiedIsAFailureOnlyAndLoggedOnce) {
    const auto holdOpen = [](Placement& t, const std::string& path) {
        machine::Fault held;
        held.kind = machine::FaultKind::HeldOpen;
        held.path = path;
        held.access = win::GENERIC_READ;
        held.shareMode = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;  // neither replaced nor removed
        t.pc.machine().faults().add(held);
    };
    const Case cases[] = {
        {"rename refused: the previous copy held open", 'F', {win::ERROR_SHARING_VIOLATION},
         [&](Placement& t) {
             t.file("F:\\Bk\\Data\\Sub\\b.txt", "previous", at(kMonday - 60));
             holdOpen(t, "F:\\Bk\\Data\\Sub\\b.txt");
         }},
        {"a folder in the file's place, held", 'F', {win::ERROR_ACCESS_DENIED},
         [&](Placement& t) {
             t.file("F:\\Bk\\Data\\Sub\\b.txt\\inside.txt", "held");
             holdOpen(t, "F:\\Bk\\Data\\Sub\\b.txt\\inside.txt");
         }},
        {"a file in its folder's place, held", 'F', {win::ERROR_PATH_NOT_FOUND},
         [&](Placement& t) {
             t.file("F:\\Bk\\Data\\Sub", "a file");
             holdOpen(t, "F:\\Bk\\Data\\Sub");
         }},
        {"its folder not made", 'F', {win::ERROR_PATH_NOT_FOUND},
         [&](Placement& t) { t.addFault(machine::FaultKind::MkdirFails, "F:\\Bk\\Data\\Sub"); }},
        {"the drive gone", 'E', {win::ERROR_DEVICE_NOT_CONNECTED, win::ERROR_PATH_NOT_FOUND}, [](Placement&) {}, true},
        {"the drive full", 'F', {win::ERROR_DISK_FULL},
         [&](Placement& t) { t.addFault(machine::FaultKind::DiskFull, "F:\\", 100); }},
    };
    env.logDetailed = true;
    for (const Case& c : cases)
        for (const bool ahead : {false, true})
            for (const bool verify : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (ahead ? ", copied ahead" : ", one thread") +
                             (verify ? ", verified" : ""));
                pc.machine().faults().clear();
                for (const char* root : {"F:\\Bk", "E:\\Bk"}) std::filesystem::remove_all(host(root));
                std::filesystem::remove(host(kLogPath));
                ::setenv("QUILLET_COPY_THREADS", ahead ? "1" : "0", 1);
                env.runVerify = verify;
                file("C:\\Data\\a.txt", "aaaa", at(kMonday));
                file("C:\\Data\\Sub\\b.txt", std::string(5000, 'b'), at(kMonday));
                const std::string backup = std::string(1, c.drive) + ":\\Bk\\";
                TestJob one;
                one.item("C:\\Data\\*.*", backup);
                {
                    CEngineRun run(nullptr, nullptr, &one.job, env);
                    ASSERT_EQ(BuildTransferList(run, 1, 0), 0u);
                }
                c.arrange(*this);
                const BackupStats& stats = one.job.Stats;

                // The file a call counts (the dialog's FilesDone) and whether its copy stood then.
                std::vector<std::string> counted;
                Recorder::get().reset();
                Recorder::get().onProgress = [&](int, int, int verifying) {
                    if (!stats.CurrentFileComplete || verifying) return;
                    const std::string source = stats.CurrentFile;
                    const std::string target = backup + source.substr(3);
                    counted.push_back(source + (read(target) == read(source) ? " stands" : " NOT THERE"));
                    if (c.detachAtFirstCount && counted.size() == 1) {
                        pc.machine().hardware().detach("backup");
                        ASSERT_TRUE(win::catchUpHardware());
                    }
                };
                {
                    CEngineRun run(nullptr, nullptr, &one.job, env);
                    ASSERT_EQ(WriteBackupBody(run), 0u);
                }

                EXPECT_EQ(counted, std::vector<std::string>{"C:\\Data\\a.txt stands"});
                EXPECT_EQ(int(stats.ErrorCount), 1);
                EXPECT_EQ(calls("progress -1").size(), 1u);
                // A failure is numbered by the failures alone: the first brings the heading again.
                const std::string heading = "\r\n== #  Error Type   Path =============================\r\n\r\n";
                std::string copied = heading + "   1) C:\\Data\\a.txt  to  " + backup + "Data\\a.txt\r\n";
                if (verify) copied += "   2) 0000  verify C:\\Data\\a.txt  with  " + backup + "Data\\a.txt\r\n";
                std::vector<std::string> expected;
                for (const win::DWORD error : c.errors) {
                    char entry[64];
                    std::snprintf(entry, sizeof entry, "%04u  copy   ", unsigned(error));
                    expected.push_back(copied + heading + "   1) " + entry + "C:\\Data\\Sub\\b.txt\r\n");
                }
                EXPECT_THAT(expected, ::testing::Contains(log()));
                pc.machine().faults().clear();
                if (!pc.machine().hardware().disk("backup")->attached) {
                    pc.machine().hardware().attach("backup");
                    ASSERT_TRUE(win::catchUpHardware());
                }
                EXPECT_FALSE(read(backup + "Data\\Sub\\b.txt") == read("C:\\Data\\Sub\\b.txt")) << "not copied";
                EXPECT_TRUE(names(std::string(1, c.drive) + ":\\~qlwork").empty()) << "no copy left behind";
            }
}

}  // namespace
}  // namespace savelane::testing
