// What a run counts as copied, through the real backup program: a file whose
// copy cannot take its place is a failure only, logged once; a set whose
// source folder is missing is named and the backup never called up to date.
#include <chrono>
#include <filesystem>
#include <sstream>

#include "machine/faults.h"
#include "tests/system/system_fixture.h"

namespace quillet::system {
namespace {

class CopiedTest : public SystemTest {
protected:
    CopiedTest() : SystemTest("xp", 0, "2026-03-02 08:59:30") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
    }

    // Written and dated an hour on: newer than any copy of it.
    void edit(const std::string& name, std::string_view content) {
        const std::string path = std::string(kDocuments) + "\\" + name;
        const std::filesystem::path host = pc.host(path);
        std::filesystem::create_directories(host.parent_path());
        writeFile(path, content);
        std::filesystem::last_write_time(host, std::filesystem::last_write_time(host) + std::chrono::hours(1));
    }

    // What the person saw of the results: the dialog's texts in the transcript.
    Lines results() {
        Lines lines;
        bool open = false;
        std::string line;
        std::istringstream in(transcript());
        while (std::getline(in, line)) {
            if (line.starts_with("[ui] dialog ")) open = line.starts_with("[ui] dialog 1504 ");
            else if (open && line.starts_with("[ui]   ")) lines.push_back(line.substr(7));
            else open = false;
        }
        return lines;
    }

    static std::string treeText(const Tree& t) {
        std::string out;
        for (const auto& [path, content] : t) out += path + ": " + content + "\n";
        return out;
    }
};

TEST_F(CopiedTest, AFileThatCannotTakeItsPlaceIsAFailureOnlyAndTheResultsSaySo) {
    runBackupProgram();
    ASSERT_EQ(tree(kDocumentsCopy), tree(kDocuments));

    // The letter's previous copy is held open by another program (no rename
    // over it); the new Letters folder cannot be made on the drive.
    edit("letter.txt", "Dear Bob,\r\nthe drive is full of letters.\r\nAlice\r\n");
    edit("Letters\\to Carol.txt", "Dear Carol,\r\n");
    machine::Fault held;
    held.kind = machine::FaultKind::HeldOpen;
    held.path = std::string(kDocumentsCopy) + "\\letter.txt";
    held.access = 0x80000000u;  // GENERIC_READ
    held.shareMode = 0x3;       // read and write, not delete
    pc.machine().faults().add(held);
    pc.addFault(machine::FaultKind::MkdirFails, std::string(kDocumentsCopy) + "\\Letters");
    edit("Photos\\beach.txt", "The beach.\r\n");
    runBackupProgram();

    expectGolden("copied.log", withoutTimesOfDay(log()) + "\n" + treeText(tree(kDocumentsCopy)));
    const Lines seen = results();
    ASSERT_FALSE(seen.empty()) << transcript();
    expectGolden("copied_results.txt", [&] {
        std::string out;
        for (const std::string& l : seen) out += l + "\n";
        return out;
    }());
}

TEST_F(CopiedTest, ASetWhoseSourceFolderIsGoneIsNamedAndNeverCalledUpToDate) {
    addSet(2, "Moved documents", "C:\\Moved\\*.*", "E:\\My Backup\\", false);
    runBackupProgram();
    ASSERT_EQ(tree(kDocumentsCopy), tree(kDocuments)) << "the set beside it is backed up";
    runBackupProgram();
    expectGolden("missing_source.log", withoutTimesOfDay(log()));
    const Lines seen = shown();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(),
              "box: There are no new or changed files to back up, but 1 files or folders could not be backed up, so "
              "your backup is not up to date. The backup log names them.")
        << transcript();
    EXPECT_EQ(transcript().find("your backup is up to date"), std::string::npos);
}

}  // namespace
}  // namespace quillet::system
