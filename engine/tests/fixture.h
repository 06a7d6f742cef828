#pragma once
// A machine, a job and a run environment for the engine's in-process tests.
//
// The test program exports the callbacks (recorder.cpp) and is its own
// calling program: the run finds them as it finds the backup program's.
// C: is NTFS-like; E: the FAT32-like backup drive of the template; F: an
// NTFS-like backup drive added here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "engine/catalog.h"
#include "engine/savelane.h"
#include "engine/src/engine_run.h"
#include "engine/src/purge_and_second_chance.h"
#include "engine/src/scan.h"
#include "engine/src/transfer.h"
#include "engine/src/transfer_list.h"
#include "engine/src/transfer_temps.h"
#include "engine/tests/job.h"
#include "engine/tests/recorder.h"
#include "machine/faults.h"
#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/security.h"
#include "win/token/token.h"

namespace savelane::testing {

inline constexpr char kProgramFolder[] = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\";
inline constexpr char kProgramPath[] = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\Bakova.exe";
inline constexpr char kLogPath[] = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\Bakova.log";
inline constexpr char kRegistryRoot[] = "Software\\Varnlee\\Quillet Maxiro\\1.0";

// A backup set as the settings program saves it, for the catalog to read.
struct SetDefinition {
    std::string name;
    bool versions = false;
    std::uint32_t versionNumber = 0;  // written with versions only
    bool synchro = false;
    std::vector<std::pair<std::string, std::string>> items;  // PathName, BackupPath
};

inline win::FILETIME at(std::int64_t unixSeconds, std::uint32_t ns = 0) {
    return win::fileTimeFromUnix(unixSeconds, ns);
}
inline constexpr std::int64_t kMonday = 1'078'000'000;  // 2004-02-29, a fixed "then"

class EngineTest : public ::testing::Test {
public:
    EngineTest() {
        // This test program plays the backup program, from the program folder.
        ::setenv("QUILLET_MODULE_PATH", kProgramPath, 1);
        Recorder::get().reset();
        EXPECT_TRUE(win::createDirectory("C:\\Program Files\\Varnlee"));
        EXPECT_TRUE(win::createDirectory(kProgramFolder));
        addVolume('F', "NTFS");
        env.programFolder = kProgramFolder;
        env.logPath = kLogPath;
        env.callerModule = win::getModuleHandle();
        env.writeCancelMessage = [this] { ++cancelMessages; };
        env.catalog = {kRegistryRoot, "Versions of set "};
        env.takeOwnership = [](const char* path) {
            (void)win::enablePrivilege(win::Privilege::TakeOwnership);
            const bool taken = win::takeOwnership(path).ok();
            (void)win::enablePrivilege(win::Privilege::TakeOwnership, false);
            return taken ? 1 : 0;
        };
    }
    ~EngineTest() override {
        releaseHeldList();
        ::unsetenv("QUILLET_MODULE_PATH");
    }

    void addVolume(char letter, const std::string& fileSystem) {
        machine::Profile p = pc.machine().profile();
        machine::Volume v;
        v.letter = letter;
        v.path = std::string("volumes/") + letter;
        v.label = "BACKUP";
        v.serial = 0x2468ACE0u + std::uint32_t(letter);
        v.fileSystem = fileSystem;
        v.ntDevice = "\\Device\\HarddiskVolume" + std::to_string(int(p.volumes.size()) + 1);
        p.volumes.push_back(v);
        std::filesystem::create_directories(pc.folder() / v.path);
        ASSERT_TRUE(pc.machine().saveProfile(p));
    }

    BackupItem& item(const std::string& source, const std::string& backup, std::uint32_t flags = ITEM_PLAIN,
                     std::uint32_t versionSet = 0) {
        return jobs_.item(source, backup, flags, versionSet);
    }
    void exclude(const std::string& pattern) { jobs_.exclude(pattern); }

    DWORD scan(int kind = 1, int useArchiveBit = 0, std::size_t flushAt = kListFlushAt) {
        CEngineRun run(nullptr, nullptr, &job, env);
        return BuildTransferList(run, kind, useArchiveBit, flushAt);
    }
    DWORD write() {
        CEngineRun run(nullptr, nullptr, &job, env);
        return WriteBackupBody(run);
    }
    DWORD backup(int kind = 1) {
        if (DWORD e = scan(kind)) return e;
        return write();
    }
    // WRITE_BACKUP in a child process killed at its nth progress call, as a
    // crash ends it; true when it was. The list held by the scan goes.
    bool writeKilledAt(int progressCall) {
        const pid_t child = ::fork();
        if (child == 0) {
            Recorder::get().reset();
            Recorder::get().onProgress = [progressCall](int n, int, int) {
                if (n == progressCall) ::raise(SIGKILL);
            };
            (void)write();
            ::_exit(0);
        }
        int status = 0;
        const bool killed = ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
        releaseHeldList();
        return killed;
    }
    DWORD purge(int listMode, int fullPaths) {
        CEngineRun run(nullptr, nullptr, &job, env);
        return BuildPurgeListBody(run, listMode, fullPaths);
    }
    DWORD versionedPurge() {
        CEngineRun run(nullptr, nullptr, &job, env);
        return VersionedPurgeBody(run);
    }
    // A new run in this process: the catalog is read from the drives again.
    void newRun() { ResetCatalog(); }

    // Set 1, 2, ... of the registry, replacing what was there.
    void defineSets(const std::vector<SetDefinition>& sets) {
        const auto text = [](const std::string& key, const char* value, const std::string& t) {
            WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), value, win::REG_SZ, t.data(), win::DWORD(t.size()));
        };
        const auto yesNo = [&](const std::string& key, const char* value, bool yes) {
            text(key, value, yes ? "YES" : "NO");
        };
        for (int n = 1; n <= int(sets.size()); ++n) {
            const SetDefinition& d = sets[std::size_t(n) - 1];
            const std::string key = SetKeyPath(kRegistryRoot, n);
            text(key, kSetNameValue, d.name);
            yesNo(key, kVersionsValue, d.versions);
            yesNo(key, kSynchroValue, d.synchro);
            if (d.synchro) text(key, kFullPathsValue, "NO");
            if (d.versions)
                WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kVersionNumberValue, win::REG_DWORD,
                                   &d.versionNumber, 4);
            for (int m = 1; m <= int(d.items.size()); ++m) {
                const std::string itemKey = ItemKeyPath(kRegistryRoot, n, m);
                text(itemKey, kPathNameValue, d.items[std::size_t(m) - 1].first);
                text(itemKey, kBackupPathValue, d.items[std::size_t(m) - 1].second);
            }
        }
    }

    std::string listPath() const { return env.programFolder + "lindir.TMP"; }
    // The list as it lies on the drive (read past its share mode, as a person would).
    std::string listBytes() { return hostRead(listPath()); }

    std::filesystem::path host(const std::string& windowsPath) { return pc.host(windowsPath); }
    std::string hostRead(const std::string& windowsPath) {
        std::ifstream in(host(windowsPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void hostWrite(const std::string& windowsPath, const std::string& text) {
        std::ofstream out(host(windowsPath), std::ios::binary | std::ios::trunc);
        out << text;
    }

    // A file through the layer, with a fixed last-write time and attributes.
    void file(const std::string& path, const std::string& text, win::FILETIME lastWrite = at(kMonday),
              win::DWORD attributes = 0) {
        makeFolders(path);
        {
            auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
            ASSERT_TRUE(f) << path << " " << win::errorName(f.error());
            ASSERT_TRUE(f->write(text.data(), text.size()));
            const win::FILETIME created = at(kMonday - 86'400);
            ASSERT_TRUE(f->setTimes(&created, &lastWrite, &lastWrite));
        }
        if (attributes) {
            ASSERT_TRUE(win::setFileAttributes(path, attributes));
        }
    }
    void folder(const std::string& path) { makeFolders(path + "\\"); }
    void makeFolders(const std::string& path) {
        for (std::size_t i = 3; i < path.size(); ++i)
            if (path[i] == '\\') (void)win::createDirectory(path.substr(0, i));
    }
    std::string read(const std::string& path) {
        auto f = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
        if (!f) return "error " + std::to_string(f.error());
        std::string out(std::size_t(f->size().valueOr(0)), '\0');
        auto n = f->read(out.data(), out.size());
        out.resize(n ? *n : 0);
        return out;
    }
    bool exists(const std::string& path) { return win::getFileAttributes(path).ok(); }
    win::DWORD attributes(const std::string& path) {
        return win::getFileAttributes(path).valueOr(win::INVALID_FILE_ATTRIBUTES);
    }
    win::FileTimes times(const std::string& path) { return win::getFileAttributesEx(path)->times; }
    std::string log() { return hostRead(kLogPath); }
    // Names in a folder, as a listing gives them.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> out;
        auto find = win::findFirst(folder + "\\*.*");
        if (!find) return out;
        do {
            if (find->data().name != "." && find->data().name != "..") out.push_back(find->data().name);
        } while (find->next());
        return out;
    }

    std::vector<std::string> calls(const std::string& prefix) { return Recorder::get().callsStartingWith(prefix); }

    // A fault of the machine's plan (TempMachine::addFault), persistent unless `remaining` says.
    std::uint32_t addFault(machine::FaultKind kind, const std::string& path, std::uint64_t offset = 0,
                           std::int32_t remaining = -1, std::uint32_t access = 0) {
        return pc.addFault(kind, path, offset, remaining, access);
    }

    machine::testing::TempMachine pc;
    RunEnv env;
    TestJob jobs_;
    CBackupJob& job = jobs_.job;
    int cancelMessages = 0;
};

// A rendering of a transfer list, one record a line, for messages and
// golden files:  B E:\Bk\ | p0 C:\Data | v 20 3 10 a.txt | e
std::string describeList(std::string_view bytes);

}  // namespace savelane::testing
