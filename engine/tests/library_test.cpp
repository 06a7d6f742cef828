// Savelane.dll as the backup program meets it: loaded by name from the
// program folder, driven through its five exports with the program's options
// record and log writer, calling back into the program.
#include <gtest/gtest.h>

#include <fstream>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "engine/savelane.h"
#include "engine/tests/job.h"
#include "engine/tests/recorder.h"
#include "machine/faults.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/module/module.h"
#include "win/process/process.h"

namespace savelane::testing {
namespace {

struct Savelane : ::testing::Test {
    Savelane() {
        Recorder::get().reset();
        options.ModuleHandle = win::getModuleHandle();
        GetLogFilePath(&options, 0, log.Path);
        EXPECT_TRUE(library) << win::errorName(loaded.error());
    }

    void file(const std::string& path, const std::string& text) {
        for (std::size_t i = 3; i < path.size(); ++i)
            if (path[i] == '\\') (void)win::createDirectory(path.substr(0, i));
        auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(text.data(), text.size()));
    }
    std::string read(const std::string& path) {
        auto f = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
        if (!f) return "error " + std::to_string(f.error());
        std::string out(std::size_t(f->size().valueOr(0)), '\0');
        out.resize(f->read(out.data(), out.size()).valueOr(0));
        return out;
    }
    int scan(int kind = 1) {
        auto* f = library.get<CREATE_BACKUP_DIRECTORY_FN>("CREATE_BACKUP_DIRECTORY");
        return f ? f(&options, &log, &job.job, kind, 0) : -1;
    }
    int write() {
        auto* f = library.get<WRITE_BACKUP_FN>("WRITE_BACKUP");
        return f ? f(&options, &log, &job.job) : -1;
    }
    std::string logText() {
        std::ifstream in(pc.pc().host(log.Path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    InstalledMachine pc;
    win::Result<win::Library> loaded = win::Library::load("Savelane.dll");
    win::Library library = loaded ? std::move(*loaded) : win::Library();
    CYRTOptions options;
    CBackupLog log;
    TestJob job;
};

TEST_F(Savelane, LoadedByNameItBacksUpThroughItsExportsAndCallsTheProgramBack) {
    EXPECT_EQ(win::getModuleFileName(library.handle()).valueOr(""), pc.programFolder() + "Savelane.dll");
    file("C:\\Data\\a.txt", "a");
    job.item("C:\\Data\\*.*", "E:\\Bk\\");
    ASSERT_EQ(scan(), 0);
    EXPECT_TRUE(win::getFileAttributes(pc.programFolder() + "lindir.TMP")) << "the list lies in the program folder";
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(read("E:\\Bk\\Data\\a.txt"), "a");
    EXPECT_FALSE(win::getFileAttributes(pc.programFolder() + "lindir.TMP"));
    EXPECT_EQ(Recorder::get().calls,
              (std::vector<std::string>{"progress 1 0", "set 1", "path E:\\Bk\\ 1", "progress 0 0", "progress 1 0"}))
        << "the scan's look at the file, then its copy";
}

TEST_F(Savelane, ACancelLogsTheUserMessageOfTheResourceLibrary) {
    file("C:\\Data\\a.txt", "a");
    job.item("C:\\Data\\*.*", "E:\\Bk\\");
    ASSERT_EQ(scan(), 0);
    Recorder::get().cancelAtProgress = Recorder::get().progressCalls + 1;
    EXPECT_EQ(write(), int(win::ERROR_PROCESS_ABORTED));
    EXPECT_EQ(logText(), "\r\nUSER MESSAGE: The backup was cancelled by the user.\r\n\r\n");
    EXPECT_FALSE(win::getFileAttributes("E:\\Bk\\Data\\a.txt"));
}

TEST_F(Savelane, ACallerThatExportsNoCallbacksGetsACompleteRun) {
    options.ModuleHandle = library.handle();  // a module that exports none of them
    file("C:\\Data\\a.txt", "a");
    job.item("C:\\Data\\*.*", "E:\\Bk\\");
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(read("E:\\Bk\\Data\\a.txt"), "a");
    EXPECT_TRUE(Recorder::get().calls.empty());
}

TEST_F(Savelane, OwnershipIsTakenOnlyThroughTheSecurityLibraryInTheProgramFolder) {
    const auto deny = [&](const std::string& path) {
        file(path, "locked");
        machine::Fault f;
        f.kind = machine::FaultKind::DeniedUntilOwned;
        f.path = path;
        f.access = win::READ_CONTROL;
        pc.pc().machine().faults().add(f);
    };
    deny("C:\\Data\\one.txt");
    job.item("C:\\Data\\*.*", "E:\\Bk\\");
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(read("E:\\Bk\\Data\\one.txt"), "locked");

    // The same library elsewhere in the search order is never loaded.
    const std::string inFolder = pc.programFolder() + "security.dll";
    const std::string inSystem = win::getSystemDirectory() + "\\security.dll";
    ASSERT_TRUE(win::moveFile(inFolder, inSystem));
    deny("C:\\Data\\two.txt");
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(read("E:\\Bk\\Data\\two.txt"), "error 2");
    EXPECT_NE(logText().find("0005  copy   C:\\Data\\two.txt"), std::string::npos) << logText();
}

TEST_F(Savelane, PurgeListsAndBackupFolderThroughTheExports) {
    auto* purge = library.get<BUILD_PURGE_LIST_FN>("BUILD_PURGE_LIST");
    auto* folder = library.get<BACKUP_FOLDER_FN>("BACKUP_FOLDER");
    ASSERT_TRUE(purge && folder);
    file("C:\\Data\\a.txt", "a");
    file("E:\\Bk\\Data\\gone.txt", "g");
    job.item("C:\\Data\\*.*", "E:\\Bk\\");
    EXPECT_EQ(purge(&options, &log, &job.job, 1, 1), 0);
    EXPECT_EQ(Recorder::get().callsStartingWith("list "),
              std::vector<std::string>{"list C:\\Data\\gone.txt E:\\Bk\\Data\\gone.txt 1 - - 0 0 0"});
    ASSERT_TRUE(win::createDirectory("C:\\Model"));
    EXPECT_EQ(folder(&options, &log, &job.job, "C:\\Model", "E:\\Bk\\New\\Folder\\", 1, 1), 0);
    EXPECT_TRUE(win::getFileAttributes("E:\\Bk\\New\\Folder"));
}

TEST_F(Savelane, AVersionedRunReadsTheSetsOfTheProductAndListsWhatIsGone) {
    const std::string set = pc.key("\\Set 1");
    const std::string item = pc.key("\\Set 1\\Item 1");
    const std::uint32_t number = 1;
    WriteRegistryValue(win::HKEY_CURRENT_USER, set.c_str(), "SetName", win::REG_SZ, "Documents", 9);
    WriteRegistryValue(win::HKEY_CURRENT_USER, set.c_str(), "Versions", win::REG_SZ, "YES", 3);
    WriteRegistryValue(win::HKEY_CURRENT_USER, set.c_str(), "VersionNumber", win::REG_DWORD, &number, 4);
    WriteRegistryValue(win::HKEY_CURRENT_USER, item.c_str(), "PathName", win::REG_SZ, "C:\\Data\\*.*", 10);
    WriteRegistryValue(win::HKEY_CURRENT_USER, item.c_str(), "BackupPath", win::REG_SZ, "E:\\", 3);
    file("E:\\@\\%01086575C\\Data\\old.txt", "from 14:00");
    file("C:\\Data\\a.txt", "a");
    pc.pc().clock().setSystemTime(win::fileTimeFromUnix(1'078'495'200));  // 15:00 in the machine's zone
    job.item("C:\\Data\\*.*", "E:\\", ITEM_VERSIONS, 1);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(win::fieldText(JobItemAt(&job.job, 0)->VersionName), "^0108657DC") << "a version is stored";
    ASSERT_EQ(write(), 0);
    auto* versioned = library.get<CREATE_VERSIONED_PURGE_LIST_FN>("CREATE_VERSIONED_PURGE_LIST");
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned(&options, &log, &job.job), 0);
    EXPECT_EQ(read("E:\\@\\^0108657DC\\Data\\a.txt"), "a");
    EXPECT_EQ(read("E:\\@\\^0108657DC\\Deleted Files"), "C:\\Data\\old.txt\r\n");
}

TEST_F(Savelane, AFailedFileGoesOnTheSecondChanceListOfTheResourceLibrary) {
    options.ResidentTransfer = 1;
    options.ResFileTotal = 10;
    file("C:\\Data\\held.dat", "held by the system");
    machine::Fault f;
    f.kind = machine::FaultKind::ReadError;
    f.path = "C:\\Data\\held.dat";
    pc.pc().machine().faults().add(f);
    job.item("C:\\Data\\*.*", "E:\\Bk\\");
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(read("C:\\WINDOWS\\Quillet\\QLDR.LOG"), "C\\Device\\HarddiskVolume1\\Data\\held.dat\r\n");
}

}  // namespace
}  // namespace savelane::testing
