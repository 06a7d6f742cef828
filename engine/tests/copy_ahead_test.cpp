// Small files copied ahead of their turn by the engine's helper threads: the
// calling program, the log and the drives see what one thread gives.
#include <cstdlib>
#include <map>

#include "engine/tests/fixture.h"
#include "machine/faults.h"

namespace savelane::testing {
namespace {

constexpr int kFolders = 3;
constexpr int kPerFolder = 25;  // together more than the queue holds

class CopyAhead : public EngineTest {
public:
    CopyAhead() {
        env.takeOwnership = [this, take = env.takeOwnership](const char* path) { return ++taken_, take(path); };
    }
    ~CopyAhead() override { ::unsetenv("QUILLET_COPY_THREADS"); }

    void helpers(int n) { ::setenv("QUILLET_COPY_THREADS", std::to_string(n).c_str(), 1); }

    static std::string small(int n) {
        return "C:\\Data\\F" + std::to_string(n / kPerFolder) + "\\s" + std::to_string(n) + ".txt";
    }
    static std::string backupOf(const std::string& source) { return "F:\\Bk\\" + source.substr(3); }

    static std::vector<std::string> all() {
        std::vector<std::string> out = {"C:\\Data\\F0\\big.bin", "C:\\Data\\F1\\grown.txt",
                                        "C:\\Data\\F1\\unreadable.txt", "C:\\Data\\F2\\locked.txt",
                                        "C:\\Data\\F2\\empty.txt"};
        for (int n = 0; n < kFolders * kPerFolder; ++n) out.push_back(small(n));
        return out;
    }

    // The sources as new: every file with its archive bit, nothing on F:.
    void sources() {
        std::filesystem::remove_all(host("F:\\Bk"));
        std::filesystem::remove(host(kLogPath));
        for (int n = 0; n < kFolders * kPerFolder; ++n)
            file(small(n), std::string(std::size_t(n * 761 % 9000), char('a' + n % 26)), at(kMonday + n));
        file("C:\\Data\\F0\\big.bin", std::string(300'000, 'b'));     // waits for its turn
        file("C:\\Data\\F1\\grown.txt", "small when listed");         // larger than a chunk at its copy
        file("C:\\Data\\F1\\unreadable.txt", std::string(500, 'u'));  // fails ahead
        file("C:\\Data\\F2\\locked.txt", "read once owned");          // ownership at its turn
        file("C:\\Data\\F2\\empty.txt", "");
    }

    struct Outcome {
        std::vector<std::string> calls;
        std::string log;
        int errors = 0;
        double failedBytes = 0;
        int taken = 0;
        std::map<std::string, std::string> copies;   // target: data, or "error N"
        std::map<std::string, win::DWORD> archived;  // source: its archive bit now
        std::vector<std::string> work;               // what the work folder holds
        DWORD result = 0;
    };

    // `faulty`: one source fails its reads, one is denied until owned;
    // `noWorkFolder`: the copies are written beside their targets.
    Outcome run(int threads, bool verify, bool faulty, int cancelAt = 0, bool noWorkFolder = false) {
        sources();
        std::vector<std::uint32_t> faults;
        if (noWorkFolder) faults.push_back(addFault(machine::FaultKind::MkdirFails, "F:\\~qlwork"));
        if (faulty) {
            faults.push_back(addFault(machine::FaultKind::ReadError, "C:\\Data\\F1\\unreadable.txt", 100));
            faults.push_back(
                addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\F2\\locked.txt", 0, -1, win::READ_CONTROL));
        }
        env.runVerify = verify;
        Outcome out;
        taken_ = 0;
        job.Stats = BackupStats{};
        EXPECT_EQ(scan(), 0u);
        hostWrite("C:\\Data\\F1\\grown.txt", std::string(200'000, 'g'));
        helpers(threads);
        Recorder::get().reset();
        Recorder::get().cancelAtProgress = cancelAt;
        out.result = write();
        out.calls = Recorder::get().calls;
        out.log = log();
        out.errors = int(job.Stats.ErrorCount);
        out.failedBytes = double(job.Stats.FailedBytes);
        out.taken = taken_;
        for (const std::string& source : all()) {
            out.copies[backupOf(source)] = read(backupOf(source));
            out.archived[source] = attributes(source) & win::FILE_ATTRIBUTE_ARCHIVE;
        }
        out.work = names("F:\\~qlwork");
        for (const std::uint32_t id : faults) pc.machine().faults().remove(id);
        releaseHeldList();
        return out;
    }

    void expectSame(const Outcome& one, const Outcome& many) {
        EXPECT_EQ(many.result, one.result);
        EXPECT_EQ(many.calls, one.calls);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.errors, one.errors);
        EXPECT_EQ(many.failedBytes, one.failedBytes);
        EXPECT_EQ(many.taken, one.taken);
        EXPECT_EQ(many.copies, one.copies);
        EXPECT_EQ(many.archived, one.archived);
        EXPECT_EQ(many.work, one.work);
    }

    int taken_ = 0;
};

TEST_F(CopyAhead, HelpersGiveTheCallsLogCopiesAndArchiveBitsOfOneThread) {
    item("C:\\Data\\*.*", "F:\\Bk\\");
    const struct {
        const char* name;
        bool verify;
        bool noWorkFolder;
    } cases[] = {{"without verify", false, false}, {"with verify", true, false}, {"beside the targets", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = run(0, c.verify, true, 0, c.noWorkFolder);
        const Outcome many = run(3, c.verify, true, 0, c.noWorkFolder);
        // What one thread gives, to be matched.
        EXPECT_EQ(one.result, 0u);
        EXPECT_EQ(one.errors, 1);
        EXPECT_NE(one.log.find("copy   C:\\Data\\F1\\unreadable.txt"), std::string::npos) << one.log;
        EXPECT_EQ(one.copies.at(backupOf("C:\\Data\\F1\\grown.txt")), std::string(200'000, 'g'));
        EXPECT_EQ(one.copies.at(backupOf("C:\\Data\\F2\\locked.txt")), "read once owned");
        EXPECT_EQ(one.copies.at(backupOf(small(70))), read(small(70)));
        EXPECT_EQ(one.taken, 1);
        EXPECT_TRUE(one.work.empty());
        expectSame(one, many);
    }
}

TEST_F(CopyAhead, ACancelUndoesWhatTheHelpersDidForFilesWhoseTurnHadNotCome) {
    item("C:\\Data\\*.*", "F:\\Bk\\");
    // (0, 0) and the last chunk a small file: the 21st call starts the 11th.
    for (const int cancelAt : {1, 21, 22, 120}) {
        SCOPED_TRACE("cancelled at progress call " + std::to_string(cancelAt));
        const Outcome one = run(0, false, false, cancelAt);
        const Outcome many = run(3, false, false, cancelAt);
        EXPECT_EQ(one.result, win::ERROR_PROCESS_ABORTED);
        EXPECT_NE(one.copies.at(backupOf(small(74))), read(small(74))) << "never reached";
        EXPECT_NE(one.archived.at(small(74)), 0u);
        expectSame(one, many);
        EXPECT_FALSE(exists("F:\\~qlwork")) << "the work folder goes, emptied";
    }
}

}  // namespace
}  // namespace savelane::testing
