// One pass of the backup engine, without the user interface.
//
//   engine-run [--machine DIR] [--d DIR] [--e DIR] [--item plain|synchro|versions] [--verify]
//              [--source PATH] [--backup PATH] [--scan-only] [--clock TIME] [--json]
//   engine-run --reset DIR
//   engine-run --drop-cache DIR
//
// Builds a job as the backup program does (one item of the kind asked for,
// verify on or off) on a machine whose D: (the user's files) and E: (the
// backup drive) map to the host folders given, loads Savelane.dll from the
// machine's program folder and calls its exports in the backup program's
// order: CREATE_BACKUP_DIRECTORY, WRITE_BACKUP and, for an item that keeps
// versions, CREATE_VERSIONED_PURGE_LIST. Before the run it saves the item's
// set in the machine's registry as the settings program does (Set 1 and its
// item, every yes/no value, Versions and VersionNumber), so the catalog finds
// the set's earlier versions on the backup drive. Prints the time of each
// call and of the whole process, the files listed, copied and failed, and the
// peak memory each call added. This program stands in for the backup
// program: it exports the callbacks the engine looks up, and the suite is
// installed in the program folder of the machine's own C:, never in a folder
// it was asked to back up (a machine whose C: maps to a host folder is
// refused).
//
// Without --machine the machine is a fresh one, removed afterwards; with it,
// the machine in DIR (made from the "xp" template when missing) is kept, so
// a series of runs builds a history of versions. --clock runs on a virtual
// clock starting at TIME (UTC, "2026-03-01T10:00:00"), so that runs a few
// hours apart make distinct versions. --reset removes from a host tree what
// runs leave on it (the file layer's attribute records), so the next run
// finds it as a first backup would. --drop-cache writes out the files of a
// host tree and drops them from the host's cache, so the next read of them
// comes from the drive (what the engine's verify does to each copy).
//
// Exit: 0 done; 1 an export failed; 2 bad arguments or setup.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/backup_log.h"
#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "engine/savelane.h"
#include "machine/machine.h"
#include "testbed/setup.h"
#include "testbed/suite_install.h"
#include "win/base/clock.h"
#include "win/base/export.h"
#include "win/base/strings.h"
#include "win/module/module.h"

namespace fs = std::filesystem;

namespace {

// The whole process, from as early as this program's code runs.
const auto gStarted = std::chrono::steady_clock::now();

// ---- the callbacks the engine calls back ----

struct Counts {
    long progressCalls = 0;
    long listed = 0;
    long started = 0;  // copies begun: UPDATE_PROGRESS (0, 0) before a file's copy
    long failed = 0;   // files that failed, in their copy or their verify: (-1, v)
    const BackupStats* stats = nullptr;
} gCounts;

}  // namespace

QUILLET_EXPORT_C int UPDATE_PROGRESS(int bytes, int verifying) {
    ++gCounts.progressCalls;
    // An empty file's last call is (0, 0) too, with its copy complete.
    if (bytes == 0 && verifying == 0 && gCounts.stats && !gCounts.stats->CurrentFileComplete) ++gCounts.started;
    if (bytes == -1) ++gCounts.failed;
    return 1;
}
QUILLET_EXPORT_C void UPDATE_BACKUP_PATH(const char*, int) {}
QUILLET_EXPORT_C void UPDATE_SET_DISPLAY(int) {}
QUILLET_EXPORT_C int ADD_LIST_ITEM(const char*, const char*, int, win::FILETIME*, double*, std::uint32_t, int, int) {
    ++gCounts.listed;
    return 1;
}

namespace {

// ---- memory ----

// A field of /proc/self/status in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// The peak resident memory a call adds to what was resident before it.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        before_ = statusKiB("VmRSS");
    }
    long addedKiB() const { return std::max(0L, statusKiB("VmHWM") - before_); }

private:
    long before_ = 0;
};

double millisSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// ---- --reset ----

int resetOne(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type != FTW_F && type != FTW_D && type != FTW_DP) return 0;
    ::lremovexattr(path, "user.quillet");
    ::lremovexattr(path, "user.quillet.sd");
    if (type == FTW_F && (st->st_mode & S_ISVTX)) ::chmod(path, st->st_mode & 07777 & ~mode_t(S_ISVTX));
    return 0;
}

// ---- --drop-cache ----

int dropOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return 0;
}

// ---- the run ----

struct Options {
    std::string machineDir;
    std::string dDir, eDir;
    std::string eFileSystem;
    std::string item = "plain";
    std::string source = "D:\\Data\\*.*";
    std::string backup;
    std::string clock;
    bool verify = false;
    bool scanOnly = false;
    bool json = false;
};

struct Report {
    double scanMs = 0, writeMs = 0, purgeMs = 0, wallMs = 0;
    long scanPeakKiB = 0, writePeakKiB = 0;
    int scanResult = 0, writeResult = 0, purgeResult = -1;
    long files = 0;
    double bytes = 0;
    long errors = 0;
    long copied = 0, failed = 0;
    std::string version;
};

std::optional<win::FILETIME> parseClock(const std::string& text) {
    std::tm t{};
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &t) && !strptime(text.c_str(), "%Y-%m-%dT%H:%M", &t))
        return std::nullopt;
    return win::fileTimeFromUnix(std::int64_t(timegm(&t)));
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "engine-run: %s\n", why.c_str());
    std::exit(2);
}

// The machine to run on: the one in `dir`, made when missing, with D: and E:
// mapped as asked.
std::shared_ptr<machine::Machine> prepareMachine(const Options& o, const fs::path& dir) {
    std::string error;
    std::shared_ptr<machine::Machine> m;
    if (fs::exists(dir / "machine.json")) {
        auto opened = machine::Machine::open(dir);
        if (!opened.machine) die(dir.string() + ": " + opened.error);
        m = opened.machine;
    } else {
        m = machine::createMachine(dir, "xp", &error);
        if (!m) die("cannot make a machine in " + dir.string() + ": " + error);
    }
    // The program folder lives on the machine's own C:, never in a host folder of the user's.
    for (const machine::Volume& v : m->profile().volumes)
        if (v.letter == 'C' && fs::path(v.path).is_absolute())
            die(dir.string() + ": its C: maps to " + v.path +
                ", where the suite would be installed: use a new machine");
    if (!o.dDir.empty() && !machine::mapVolume(*m, 'D', o.dDir, &error)) die("D: " + error);
    if (!o.eDir.empty() && !machine::mapVolume(*m, 'E', o.eDir, &error)) die("E: " + error);
    if (!o.eFileSystem.empty()) {
        machine::Profile p = m->profile();
        for (machine::Volume& v : p.volumes)
            if (v.letter == 'E') v.fileSystem = o.eFileSystem;
        if (!m->saveProfile(p, &error)) die("E: " + error);
    }
    // Re-read, so the volumes are the ones just written.
    auto reopened = machine::Machine::open(dir);
    if (!reopened.machine) die(reopened.error);
    return reopened.machine;
}

// Set 1 with the item, as the settings program saves a set list of one set:
// the old sets go first, then every value of the set, its item, its counts.
void saveSet(win::HMODULE resources, const Options& o, bool versions, bool synchro) {
    char rootText[win::MAX_PATH] = {};
    if (!GetRegistryRoot(resources, rootText, sizeof rootText)) die("no product registry root");
    const std::string root = rootText;
    const win::HKEY cu = win::HKEY_CURRENT_USER;
    char name[260];
    for (int n = 1; ReadRegistryValue(cu, SetKeyPath(root, n).c_str(), kSetNameValue, name, sizeof name); ++n)
        DeleteRegistryTree(cu, SetKeyPath(root, n).c_str(), 0);
    const auto text = [&](const std::string& key, const char* value, std::string_view t) {
        if (!WriteRegistryValue(cu, key.c_str(), value, win::REG_SZ, t.data(), win::DWORD(t.size())))
            die(std::string("cannot write ") + value);
    };
    const auto number = [&](const std::string& key, const char* value, win::DWORD v) {
        if (!WriteRegistryValue(cu, key.c_str(), value, win::REG_DWORD, &v, 4))
            die(std::string("cannot write ") + value);
    };
    const auto yesNo = [&](const std::string& key, const char* value, bool yes) {
        text(key, value, yes ? "YES" : "NO");
    };
    const std::string set = SetKeyPath(root, 1);
    text(set, kSetNameValue, "engine-run");
    yesNo(set, kEnableValue, true);
    yesNo(set, kVerifyValue, o.verify);
    yesNo(set, kUnattendedValue, true);
    yesNo(set, kShutdownValue, false);
    yesNo(set, kSynchroValue, synchro);
    if (synchro) text(set, kFullPathsValue, "NO");
    yesNo(set, kVersionsValue, versions);
    if (versions) number(set, kVersionNumberValue, 1);
    yesNo(set, kSystemBackupValue, false);
    yesNo(set, kBackgroundBackupValue, false);
    const std::string schedule = SetSubkeyPath(root, 1, kScheduleKey);
    for (const char* v : {kScheduleTypeValue, kYearValue, kMonthValue, kDayofWeekValue, kDayofMonthValue, kDayValue,
                          kHourValue, kMinuteValue})
        number(schedule, v, 0);
    const std::string last = SetSubkeyPath(root, 1, kLastBackupKey);
    for (const char* v : {kYearValue, kMonthValue, kDayValue, kHourValue, kMinuteValue, kDayofWeekValue})
        number(last, v, 0);
    win::SYSTEMTIME now{};
    LocalTimeNow(now);
    const std::string modified = SetSubkeyPath(root, 1, kModificationKey);
    number(modified, kYearValue, now.wYear);
    number(modified, kMonthValue, now.wMonth);
    number(modified, kDayValue, now.wDay);
    number(modified, kHourValue, now.wHour);
    number(modified, kMinuteValue, now.wMinute);
    const std::string item = ItemKeyPath(root, 1, 1);
    text(item, kPathNameValue, o.source);
    text(item, kBackupPathValue, o.backup);
    number(set, kItemCountValue, 1);
    number(root, kSetCountValue, 1);
}

void print(const Options& o, const Report& r) {
    const double perFile =
        r.files ? double(r.scanPeakKiB > r.writePeakKiB ? r.scanPeakKiB : r.writePeakKiB) * 1024.0 / double(r.files)
                : 0;
    if (o.json) {
        std::printf(
            "{\"scan_ms\": %.3f, \"write_ms\": %.3f, \"purge_ms\": %.3f, \"wall_ms\": %.3f, \"files\": %ld, "
            "\"bytes\": %.0f, \"copied\": %ld, \"failed\": %ld, \"errors\": %ld, \"version\": \"%s\", "
            "\"scan_peak_kib\": %ld, \"write_peak_kib\": %ld, \"peak_bytes_per_file\": %.1f, "
            "\"scan_result\": %d, \"write_result\": %d, \"purge_result\": %d, \"progress_calls\": %ld}\n",
            r.scanMs, r.writeMs, r.purgeMs, r.wallMs, r.files, r.bytes, r.copied, r.failed, r.errors, r.version.c_str(),
            r.scanPeakKiB, r.writePeakKiB, perFile, r.scanResult, r.writeResult, r.purgeResult, gCounts.progressCalls);
        return;
    }
    std::printf("CREATE_BACKUP_DIRECTORY  %10.1f ms  result %d  listed %ld files, %.0f bytes\n", r.scanMs, r.scanResult,
                r.files, r.bytes);
    if (!o.scanOnly)
        std::printf("WRITE_BACKUP             %10.1f ms  result %d  copied %ld, %ld failed\n", r.writeMs, r.writeResult,
                    r.copied, r.failed);
    if (r.purgeResult >= 0)
        std::printf("CREATE_VERSIONED_PURGE_LIST %7.1f ms  result %d  version %s\n", r.purgeMs, r.purgeResult,
                    r.version.c_str());
    std::printf("whole process            %10.1f ms\n", r.wallMs);
    std::printf("peak memory added: scan %ld KiB, copy %ld KiB (%.1f bytes a listed file)\n", r.scanPeakKiB,
                r.writePeakKiB, perFile);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"One pass of the backup engine (Savelane.dll) without the user interface"};
    Options o;
    std::string reset;
    std::string dropCache;
    app.add_option("--machine", o.machineDir, "the machine's folder (kept; made when missing)");
    app.add_option("--d", o.dDir, "host folder D: maps to (the files to back up)");
    app.add_option("--e", o.eDir, "host folder E: maps to (the backup drive)");
    app.add_option("--e-fs", o.eFileSystem, "E:'s file system (NTFS or FAT32; default the template's FAT32)");
    app.add_option("--item", o.item, "plain, synchro or versions")
        ->check(CLI::IsMember({"plain", "synchro", "versions"}));
    app.add_option("--source", o.source, "the item's source path")->capture_default_str();
    app.add_option("--backup", o.backup, "the item's backup path (default E:\\Bk\\, or E:\\ for versions)");
    app.add_flag("--verify", o.verify, "verify every copy");
    app.add_flag("--scan-only", o.scanOnly, "call CREATE_BACKUP_DIRECTORY only");
    app.add_option("--clock", o.clock, "run on a virtual clock from this UTC time (2026-03-01T10:00:00)");
    app.add_flag("--json", o.json, "print one JSON object");
    app.add_option("--reset", reset, "remove the attribute records runs left on a host tree, and exit");
    app.add_option("--drop-cache", dropCache,
                   "write out a host tree's files, drop them from the host's cache, and exit");
    CLI11_PARSE(app, argc, argv);

    if (!reset.empty()) {
        if (::nftw(reset.c_str(), resetOne, 64, FTW_PHYS) != 0) die(reset + ": cannot walk");
        return 0;
    }
    if (!dropCache.empty()) {
        // The whole file system written out at once; clean pages then drop.
        const int dirFd = ::open(dropCache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0 || ::syncfs(dirFd) != 0) die(dropCache + ": cannot write out");
        ::close(dirFd);
        if (::nftw(dropCache.c_str(), dropOne, 64, FTW_PHYS) != 0) die(dropCache + ": cannot walk");
        return 0;
    }

    // The machine, current for this process and named for any it starts.
    fs::path dir = o.machineDir;
    fs::path scratch;
    if (dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "engine-run-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) die("cannot make a temporary folder");
        scratch = pattern;
        dir = scratch / "pc";
    }
    struct RemoveScratch {
        fs::path path;
        ~RemoveScratch() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } removeScratch{scratch};
    auto pc = prepareMachine(o, dir);
    ::setenv(machine::kMachineEnv, pc->folder().c_str(), 1);
    machine::setCurrent(pc);

    std::unique_ptr<win::VirtualClock> virtualClock;
    std::unique_ptr<win::ScopedClock> useClock;
    if (!o.clock.empty()) {
        auto start = parseClock(o.clock);
        if (!start) die("--clock: not a time: " + o.clock);
        virtualClock = std::make_unique<win::VirtualClock>(*start);
        useClock = std::make_unique<win::ScopedClock>(*virtualClock);
    }

    // The suite in the program folder, this process its backup program.
    const machine::SuiteInstallResult suite = machine::installSuite({});
    if (!suite.error.empty()) die("cannot install the suite: " + suite.error);
    ::setenv("QUILLET_MODULE_PATH", (suite.programFolder + "Bakova.exe").c_str(), 1);
    auto library = win::Library::load("Savelane.dll");
    if (!library) die("cannot load Savelane.dll: " + win::errorName(library.error()));
    auto* scan = library->get<CREATE_BACKUP_DIRECTORY_FN>("CREATE_BACKUP_DIRECTORY");
    auto* write = library->get<WRITE_BACKUP_FN>("WRITE_BACKUP");
    auto* purge = library->get<CREATE_VERSIONED_PURGE_LIST_FN>("CREATE_VERSIONED_PURGE_LIST");
    if (!scan || !write || !purge) die("Savelane.dll lacks an export");

    CYRTOptions options;
    options.ModuleHandle = win::getModuleHandle();
    options.RunVerify = o.verify ? 1 : 0;
    options.OSType = 3;
    CBackupLog log;
    GetLogFilePath(&options, 0, log.Path);

    // The set, as the settings program saved it; the job, as the backup program builds it.
    const bool versions = o.item == "versions";
    const bool synchro = o.item == "synchro";
    const std::uint32_t flags = versions ? ITEM_VERSIONS : synchro ? 0x2002u : ITEM_PLAIN;
    if (o.backup.empty()) o.backup = versions ? "E:\\" : "E:\\Bk\\";
    saveSet(options.ResourceHandle, o, versions, synchro);
    auto sourceBlock = std::make_unique<char[]>(264);
    auto backupBlock = std::make_unique<char[]>(300);
    o.source.copy(sourceBlock.get(), 263);
    o.backup.copy(backupBlock.get(), 299);
    BackupItem item{};
    item.SetNumber = 1;
    item.Index = 1;
    item.SourcePath = sourceBlock.get();
    item.BackupPath = backupBlock.get();
    item.Flags = flags;
    item.VersionSet = 1;
    CBackupJob job{};
    if (!AppendJobItem(&job, &item)) die("no memory");
    job.ItemCount = 1;
    struct FreeJob {
        CBackupJob& job;
        ~FreeJob() { FreeJobVectors(&job); }
    } freeJob{job};

    Report r;
    int status = 0;
    {
        PeakMemory peak;
        const auto t0 = std::chrono::steady_clock::now();
        r.scanResult = scan(&options, &log, &job, 1, ReadUseArchiveBit(&options) ? 1 : 0);
        r.scanMs = millisSince(t0);
        r.scanPeakKiB = peak.addedKiB();
    }
    r.files = job.Stats.FilesToCopy;
    r.bytes = job.Stats.BytesToCopy;
    if (versions) r.version = win::fieldText(item.VersionName);
    if (r.scanResult != 0) status = 1;
    if (r.scanResult == 0 && !o.scanOnly) {
        gCounts.started = gCounts.failed = 0;
        gCounts.stats = &job.Stats;
        PeakMemory peak;
        const auto t0 = std::chrono::steady_clock::now();
        r.writeResult = write(&options, &log, &job);
        r.writeMs = millisSince(t0);
        r.writePeakKiB = peak.addedKiB();
        r.errors = job.Stats.ErrorCount;
        r.failed = gCounts.failed;
        r.copied = gCounts.started - gCounts.failed;
        if (r.writeResult != 0) status = 1;
        if (versions) {
            const auto t1 = std::chrono::steady_clock::now();
            r.purgeResult = purge(&options, &log, &job);
            r.purgeMs = millisSince(t1);
            if (r.purgeResult != 0) status = 1;
        }
    }
    r.wallMs = millisSince(gStarted);
    print(o, r);
    return status;
}
