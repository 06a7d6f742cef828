// The engine's own entries in the backup log.
#include <fstream>

#include "engine/src/log_entries.h"
#include "engine/tests/fixture.h"
#include "machine/faults.h"

namespace savelane::testing {
namespace {

std::string golden(const std::string& name, const std::string& text) {
    const std::string path = std::string(QUILLET_ENGINE_GOLDEN_DIR) + "/" + name;
    if (std::getenv("QUILLET_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Log : public EngineTest {};

TEST_F(Log, FailuresAreNumberedUnderOneHeadingInTheirForm) {
    CEngineRun run(nullptr, nullptr, &job, env);
    WriteFileEntry(run, 1, "C:\\Data\\open.doc", win::ERROR_SHARING_VIOLATION, false);
    WriteFileEntry(run, 2, "C:\\Data\\bad.doc", win::ERROR_INVALID_DATA, true);
    WriteFileEntry(run, 3, "C:\\WINDOWS\\SYSTEM32\\config\\SAM", win::ERROR_SHARING_VIOLATION, false);
    WriteFileEntry(run, 3, "C:\\Documents and Settings\\alice\\NtUser.dat", win::ERROR_SHARING_VIOLATION, false);
    WriteFileEntry(run, 1000, "C:\\Data\\late.doc", win::ERROR_ACCESS_DENIED, false);
    EXPECT_EQ(log(),
              "\r\n== #  Error Type   Path =============================\r\n\r\n"
              "   1) 0032  copy   C:\\Data\\open.doc\r\n"
              "   2) 0013  verify C:\\Data\\bad.doc\r\n"
              "1000) 0005  copy   C:\\Data\\late.doc\r\n");
}

TEST_F(Log, PurgeCandidatesGetTheirOwnHeadingOnce) {
    CEngineRun run(nullptr, nullptr, &job, env);
    for (int n = 1; n <= 3; ++n) WritePurgedEntry(run, n, "F:\\Bk\\Data\\old" + std::to_string(n) + ".txt");
    EXPECT_EQ(log(),
              "\r\n============= Data Purged ===============\r\n\r\n"
              "   1) F:\\Bk\\Data\\old1.txt\r\n"
              "   2) F:\\Bk\\Data\\old2.txt\r\n"
              "   3) F:\\Bk\\Data\\old3.txt\r\n");
}

TEST_F(Log, ADetailedRunLogsEveryCopyAndVerifyBetweenItsFailures) {
    env.logDetailed = true;
    env.runVerify = true;
    file("C:\\Data\\a.txt", "a");
    file("C:\\Data\\b.txt", "b");
    file("C:\\Data\\c.txt", "c");
    addFault(machine::FaultKind::ReadError, "C:\\Data\\b.txt");
    file("C:\\WINDOWS\\system32\\config\\system", "hive");
    addFault(machine::FaultKind::ReadError, "C:\\WINDOWS\\system32\\config\\system");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    item("C:\\WINDOWS\\system32\\config\\system", "F:\\Hives\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(int(job.Stats.ErrorCount), 2) << "the hive counts, unlogged";
    EXPECT_EQ(int(job.Stats.FilesLogged), 4);
    const std::string text = log();
    EXPECT_EQ(text, golden("detailed.log", text));
}

}  // namespace
}  // namespace savelane::testing
