// The engine link against engines that are missing or fail on demand: what
// the user sees (or, in a background run, what the log says) and what each
// call answers the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backup/engine_link.h"
#include "backup/progress_dlg.h"
#include "backup/tests/support.h"
#include "core/backup_log.h"
#include "core/helpers.h"
#include "win/files/files.h"
#include "win/process/process.h"

namespace {

// Puts a chosen library in place of Savelane.dll, makes a CEngineLink and checks how it reports an
// engine that is missing, incomplete or failing. The library has to be in place before the link is
// made, because Missing is read straight after construction. The QUILLET_FAKE_ENGINE variable then
// tells the fake which export fails and how. Calls follow the run's order, PreScan before
// ScanSources or CopyFiles, and outcomes are read from return values, recorded message boxes and
// dialogs, and the log.
class EngineLinkTest : public BackupProgramTest {
protected:
    EngineLinkTest() {
        GetLogFilePath(options(), 0, log.Path, sizeof log.Path);
        writeSet(1, {.items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}}});
        writeSet(2, {.name = "Photos", .versions = true, .items = {{"C:\\Photos\\*.*", "E:\\"}}});
    }
    // The variable belongs to the whole process, so a plan left set would carry over into the next
    // test.
    ~EngineLinkTest() override { ::unsetenv("QUILLET_FAKE_ENGINE"); }
    void useEngine(const char* built) {
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(win::writeProgramPointer(pc.programFolder() + "Savelane.dll", built));
    }

    CBackupLog log;
    CBackupJob job{};
};

TEST_F(EngineLinkTest, AMissingLibraryOrExportIsNamed) {
    ASSERT_TRUE(win::deleteFile(pc.programFolder() + "Savelane.dll"));
    {
        CEngineLink link(&job);
        EXPECT_EQ(link.Missing, "The backup engine Savelane.dll could not be loaded (ERROR_MOD_NOT_FOUND).");
    }
    useEngine(QUILLET_FAKE_ENGINE_PARTIAL);
    {
        CEngineLink link(&job);
        EXPECT_EQ(link.Missing, "The backup engine Savelane.dll has no export WRITE_BACKUP.");
    }
    useEngine(QUILLET_FAKE_ENGINE);
    // Stays in scope to the end of the test, so that CurrentEngineLink() can be compared with it.
    CEngineLink link(&job);
    EXPECT_EQ(link.Missing, "");
    EXPECT_EQ(CurrentEngineLink(), &link);
}

TEST_F(EngineLinkTest, EachFailedCallShowsItsMessageAndTheRunHearsOfIt) {
    useEngine(QUILLET_FAKE_ENGINE);
    struct Case {
        const char* plan;
        bool background;
        int scanned, copied;  // -1: not called
        const char* text;     // the box's, or the log's in a background run; "" none
    };
    // A failed scan answers 0, so no copy follows (-1). Result 1067 fails the call without any
    // text. With versions=3 the copy still answers 1: the message is shown, but the files were
    // copied.
    const Case cases[] = {
        {"scan=5", false, 0, -1, "The backup could not look through your files."},
        {"scan=1067", false, 0, -1, ""},
        {"scan=throw", false, 0, -1, "TRYFAILURE"},
        {"write=5", false, 1, 0, "The backup could not copy your files."},
        {"write=1067", false, 1, 0, ""},
        {"write=throw", false, 1, 0, "TRYFAILURE2"},
        {"versions=3", false, 1, 1, "The backup could not list the files that were deleted"},
        {"scan=5", true, 0, -1, "The backup could not look through your files."},
        {"write=throw", true, 1, 0, "TRYFAILURE2"},
        {"versions=3", true, 1, 1, "The backup could not list the files that were deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plan) + (c.background ? " in the background" : ""));
        ::setenv("QUILLET_FAKE_ENGINE", c.plan, 1);
        options()->RunBackground = c.background;
        (void)win::deleteFile(log.Path);
        // Recorded boxes add up over the cases, so each case compares with the count before it.
        const std::size_t boxes = ui.messageBoxes().size();
        const std::string text = c.text;
        if (!c.background && !text.empty()) ui.answerMessageBoxes({win::IDOK});
        // A new job per case, since a successful fake scan writes its counts into job->Stats.
        CBackupJob fresh{};
        CEngineLink link(&fresh);
        ASSERT_EQ(link.PreScan(), 1);
        EXPECT_EQ(link.ScanSources(&log, 0), c.scanned);
        if (c.copied >= 0) {
            EXPECT_EQ(link.CopyFiles(&log, 0, "Copying"), c.copied);
        }
        EXPECT_EQ(CurrentProgressDialog(), nullptr) << "the call's dialog is gone";
        EXPECT_EQ(link.ProgressDialog, nullptr);
        EXPECT_TRUE(win::openDialogs().empty());
        if (c.background || text.empty()) {
            EXPECT_EQ(ui.messageBoxes().size(), boxes);
            if (!text.empty()) {
                EXPECT_NE(logText().find("USER MESSAGE: " + text), std::string::npos) << logText();
            }
        } else {
            ASSERT_EQ(ui.messageBoxes().size(), boxes + 1);
            // rfind with position 0 matches at the start only, so the text may go on after the
            // part given in the table.
            EXPECT_EQ(ui.messageBoxes().back().text.rfind(text, 0), 0u) << ui.messageBoxes().back().text;
            EXPECT_EQ(ui.messageBoxes().back().type & win::MB_ICONMASK, unsigned(win::MB_ICONERROR));
        }
    }
}

TEST_F(EngineLinkTest, ACopyOfNothingOpensNoProgressButStillListsTheDeletedFilesOfVersions) {
    useEngine(QUILLET_FAKE_ENGINE);
    ::setenv("QUILLET_FAKE_ENGINE", "versions=3", 1);
    CEngineLink link(&job);
    // ScanSources is left out on purpose of the case: the job's counts stay zero and CopyFiles
    // finds nothing to copy.
    ASSERT_EQ(link.PreScan(), 1);
    ui.answerMessageBoxes({win::IDOK});
    EXPECT_EQ(link.CopyFiles(&log, 0, "Copying"), 1) << "nothing listed, nothing failed";
    Lines shown;
    for (const auto& d : ui.dialogs()) shown.push_back(std::to_string(d.templateId));
    EXPECT_EQ(shown, (Lines{"1508", "1508"})) << "the pre-scan's wait message and the purge's";
    ASSERT_EQ(ui.messageBoxes().size(), 1u) << "the versioned purge list was asked for";
}

}  // namespace
