// The bootable copy's refresh on the xp machine whose backup drive E: holds a
// copy of the system: the MountedDevices exchange and its undoing, the hive
// files written into the copy, and the refresh at the end of whole runs.
#include "backup/bootable_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <span>
#include <string>

#include "backup/resource_ids.h"
#include "backup/tests/support.h"
#include "core/device_lib_link.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "machine/faults.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/registry/registry.h"
#include "win/token/token.h"

namespace {

constexpr char kMounted[] = "SYSTEM\\MountedDevices";
constexpr char kConfig[] = "E:\\WINDOWS\\system32\\config\\";
// The text of the copy's hive files before a refresh. It has no section line, so hive() returns it
// whole, and comparing with it shows that a file was left alone.
constexpr char kOldHive[] = "(saved at the first setup)\r\n";
// The user whose hive is expected in alice's ntuser.dat on the copy.
constexpr char kUserSid[] = "S-1-5-21-1004336348-1177238915-682003330-1003";

std::string dosDevice(char c) { return std::string("\\DosDevices\\") + c + ":"; }

class BootableCopyTest : public BackupProgramTest {
protected:
    BootableCopyTest() : BackupProgramTest("xp-bootable") {}

    // Device records of the system disk and of the backup drive with these letters.
    void records(const char* source, const char* installed) {
        // Makes the system disk's record first, then the backup drive's, and points the options at
        // each. SwapMountedDevices is given no letters by the tests; they reach it through these
        // records.
        for (const bool isSource : {true, false}) {
            DeviceRecord* r = NewDeviceRecord(nullptr);
            std::strncpy(r->DriveLetters, isSource ? source : installed, sizeof r->DriveLetters - 1);
            ASSERT_TRUE(AppendDeviceRecord(options(), r));
            if (isSource) options()->SourceDeviceRecord = r;
            else options()->InstalledDeviceRecord = r;
        }
    }
    void mount(const std::string& name, const std::string& data) {
        ASSERT_TRUE(
            win::createKey(win::HKEY_LOCAL_MACHINE, kMounted)->setValue(name, win::REG_BINARY, win::bytesOf(data)));
    }
    // The values of MountedDevices, name=data.
    std::map<std::string, std::string> mounted(const std::string& path = kMounted) {
        // A map sorts by name, so two snapshots compare equal whatever order the registry lists
        // the values in. A missing key gives an empty map.
        std::map<std::string, std::string> out;
        auto key = win::openKey(win::HKEY_LOCAL_MACHINE, path);
        if (!key) return out;
        for (const win::RegValue& v : key->values().valueOr({})) out[v.name] = std::string(win::textOf(v.data));
        return out;
    }
    // A hive file as the saved key's section, or its text when it is no save.
    std::string hive(const std::string& path) {
        const std::string text = read(path);
        // The section starts after the line break, hence open + 2, and the length takes in the
        // closing bracket. With the line break at 10 and the bracket closing at 20, the text runs
        // from 12 to 20, 9 characters.
        const std::size_t open = text.find("\r\n[");
        return open == std::string::npos ? text : text.substr(open + 2, text.find(']', open) - open - 1);
    }
};

// The exchange as the table spells it out: the system disk's values are parked under the digits 0,
// 1, 2, the backup drive's values take over the system disk's names, and the backup drive's own
// names vanish. As many letters are exchanged as the shorter list has: with "CD" against "EFG", G
// keeps its value and no name 2 appears.
TEST_F(BootableCopyTest, TheMountedDevicesExchangeIsUndoneExactlyAndChangesNothingWhenAValueIsWrong) {
    const struct {
        const char* what;
        const char* source;
        const char* installed;
        std::map<std::string, std::string> setUp;    // further values
        std::map<std::string, std::string> swapped;  // after the swap; "" = no value
        // The start of the expected message; null means that the swap must succeed.
        const char* why = nullptr;                   // the swap is refused
    } cases[] = {
        {"two letters each",
         "CD",
         "EF",
         {},
         {{"\\DosDevices\\0:", "CCCCCCCCCCCC"},
          {"\\DosDevices\\1:", "DDDDDDDDDDDD"},
          {"\\DosDevices\\C:", "EEEEEEEEEEEE"},
          {"\\DosDevices\\D:", "FFFFFFFFFFFF"},
          {"\\DosDevices\\E:", ""},
          {"\\DosDevices\\F:", ""},
          {"\\DosDevices\\G:", "GGGGGGGGGGGG"}}},
        {"two on the system disk, three on the backup drive: two exchanged",
         "CD",
         "EFG",
         {},
         {{"\\DosDevices\\0:", "CCCCCCCCCCCC"},
          {"\\DosDevices\\1:", "DDDDDDDDDDDD"},
          {"\\DosDevices\\2:", ""},
          {"\\DosDevices\\C:", "EEEEEEEEEEEE"},
          {"\\DosDevices\\D:", "FFFFFFFFFFFF"},
          {"\\DosDevices\\G:", "GGGGGGGGGGGG"}}},
        {"three letters each",
         "CDG",
         "EFH",
         {},
         {{"\\DosDevices\\0:", "CCCCCCCCCCCC"},
          {"\\DosDevices\\1:", "DDDDDDDDDDDD"},
          {"\\DosDevices\\2:", "GGGGGGGGGGGG"},
          {"\\DosDevices\\C:", "EEEEEEEEEEEE"},
          {"\\DosDevices\\D:", "FFFFFFFFFFFF"},
          {"\\DosDevices\\G:", "HHHHHHHHHHHH"},
          {"\\DosDevices\\H:", ""}}},
        {"a backup drive letter without a value", "CD", "EX", {}, {}, "\\DosDevices\\X: is missing"},
        {"a system disk letter without a value", "CX", "EF", {}, {}, "\\DosDevices\\X: is missing"},
        {"a value of another length",
         "CD",
         "EF",
         {{"\\DosDevices\\F:", "FFFFFFFFFFFFFFFF"}},
         {},
         "\\DosDevices\\F: is not 12 bytes"},
        {"a parking name left taken",
         "CD",
         "EF",
         {{"\\DosDevices\\1:", "111111111111"}},
         {},
         "\\DosDevices\\1: already holds a value"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty key, so neither the machine's values nor those of the
        // case before can leak in.
        SCOPED_TRACE(c.what);
        (void)win::deleteKey(win::HKEY_LOCAL_MACHINE, kMounted);  // the machine's own values
        // Each value is its own letter twelve times over, so after the swap the data tells which
        // drive it came from. X is left out on purpose: the cases with a missing value name it.
        for (const char letter : std::string("CDEFGH")) mount(dosDevice(letter), std::string(12, letter));
        mount("\\??\\Volume{4f3a2b1c-0000-11d0-0000-806d6172696f}", "VVVVVVVVVVVV");
        // Applied after the regular values so that a case can replace one, such as the 16-byte F,
        // or add one, such as the occupied name 1.
        for (const auto& [name, data] : c.setUp) mount(name, data);
        // Cleared so that a case cannot pass on the records of the one before.
        options()->SourceDeviceRecord = options()->InstalledDeviceRecord = nullptr;
        records(c.source, c.installed);
        const auto before = mounted();

        std::string why;
        const int swapped = SwapMountedDevices(&why);
        if (c.why) {
            EXPECT_EQ(swapped, 0);
            EXPECT_TRUE(why.starts_with(c.why)) << why;
            // The whole key is compared, not just the offending name: a swap that moved C before
            // noticing a bad F would fail here.
            EXPECT_EQ(mounted(), before) << "nothing changed";
            continue;
        }
        ASSERT_EQ(swapped, 1) << why;
        const auto now = mounted();
        for (const auto& [name, data] : c.swapped) {
            const auto at = now.find(name);
            // A name absent from the key counts as "", which is how the table says that a value
            // must be gone.
            EXPECT_EQ(at == now.end() ? "" : at->second, data) << name;
        }
        // Volume names are no drive letters, and the exchange must pass them by.
        EXPECT_EQ(now.at("\\??\\Volume{4f3a2b1c-0000-11d0-0000-806d6172696f}"), "VVVVVVVVVVVV");
        ASSERT_EQ(SwapMountedDevicesBack(&why), 1) << why;
        // The same names and data; the values written again come last, as on Windows.
        EXPECT_EQ(mounted(), before);
    }
}

TEST_F(BootableCopyTest, EachHiveReplacesItsFileInTheCopyAndOneThatCannotBeSavedKeepsTheOld) {
    // A second user whose profile lies on another drive: not in the copy.
    const std::string bob = "S-1-5-21-1004336348-1177238915-682003330-1004";
    // The length 16 counts the 15 characters of the path and its closing zero, which a string
    // built from the bare literal would lose.
    ASSERT_TRUE(
        win::createKey(win::HKEY_LOCAL_MACHINE, kProfileListKey + bob)
            ->setValue("ProfileImagePath", win::REG_EXPAND_SZ, win::bytesOf(std::string("D:\\Profiles\\bob\0", 16))));
    // Bob's hive is loaded like alice's, so the drive of his profile is what must keep him out of
    // the copy.
    ASSERT_TRUE(win::createKey(win::HKEY_USERS, bob));
    // A stale temporary file in the way of SAM's save. SAM must still be refreshed and the
    // leftover gone, as the full folder listing below has no .tmp name.
    file(std::string(kConfig) + "SAM.tmp", "left by a save that never finished");
    // Makes the write of SYSTEM's temporary file fail. The old SYSTEM must survive, which holds
    // only if a hive replaces its file after a complete save.
    pc.pc().addFault(machine::FaultKind::WriteError, std::string(kConfig) + "SYSTEM.tmp", 0);

    // One failed hive makes the result 0, though the others are still saved, as the listing shows.
    EXPECT_EQ(SaveHivesToBootCopy('E'), 0);
    EXPECT_FALSE(win::privilegeEnabled(win::Privilege::Backup)) << "disabled again";
    Lines config;
    // The listing takes in each file of the folder, so an extra or leftover file fails the
    // comparison just as a missing one does.
    for (const std::string& line : tree(kConfig)) {
        const std::string name = line.substr(0, line.find('='));
        config.push_back(name + "=" + hive(kConfig + name));
    }
    EXPECT_EQ(config, (Lines{"DEFAULT=[HKEY_USERS\\.DEFAULT]", "SAM=[HKEY_LOCAL_MACHINE\\SAM]",
                             "SECURITY=[HKEY_LOCAL_MACHINE\\SECURITY]", "SOFTWARE=[HKEY_LOCAL_MACHINE\\SOFTWARE]",
                             std::string("SYSTEM=") + kOldHive}))
        << "HARDWARE is volatile; SYSTEM's save failed";
    EXPECT_EQ(hive("E:\\Documents and Settings\\alice\\ntuser.dat"), std::string("[HKEY_USERS\\") + kUserSid + "]");
    // Bob's profile folder must not be created on the copy either.
    EXPECT_EQ(win::getFileAttributes("E:\\Profiles").error(), win::ERROR_FILE_NOT_FOUND);
    const std::string log = logText();
    EXPECT_NE(log.find("keeps its old E:\\WINDOWS\\system32\\config\\SYSTEM:"), std::string::npos) << log;
    EXPECT_EQ(log.find("HARDWARE"), std::string::npos) << log;
}

// ---- the refresh at the end of whole runs ----

const Lines kRunDialogs{"1510", "1508", "1508", "1513", "1503", "1501", "1504"};
// The extra 1508 before the last dialog is the wait message of the refresh; a run without a
// refresh lacks it.
const Lines kRefreshDialogs{"1510", "1508", "1508", "1513", "1503", "1501", "1508", "1504"};

// The defaults describe a foreground system backup that refreshes the copy. A case names just what
// differs, so a refused refresh must also set refreshed to false and give its own dialogs.
struct RefreshCase {
    const char* what;
    std::uint8_t bootability = 1;
    const char* copyDrive = "E";  // QLWinDrive; null: no value
    bool systemBackup = true;
    bool background = false;
    // Expected.
    bool refreshed = true;
    Lines dialogs = kRefreshDialogs;
    // Text the log must contain; null makes no such demand.
    const char* logged = nullptr;
};

// GoogleTest finds this by its name and prints the case's description instead of the raw bytes of
// the struct.
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.what; }

class RefreshRuns : public BootableCopyTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshRuns, RefreshTheCopyOnlyWhenTheGuardAllowsAndLeaveMountedDevicesAsItWas) {
    const RefreshCase& c = GetParam();
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, root())
                    ->setValue(kBootabilityValue, win::REG_BINARY, std::as_bytes(std::span(&c.bootability, 1))));
    // A null drive leaves the value out altogether, which is not the same case as an empty text.
    if (c.copyDrive) setText(root(), kQLWinDriveValue, c.copyDrive);
    SetValues set;
    set.systemBackup = c.systemBackup;
    set.background = c.background;
    if (c.background) set.scheduled = "YES";
    set.items = {{"C:\\Documents and Settings\\alice\\My Documents\\*.*", "E:\\My Backup\\"}};
    writeSet(1, set);
    writeSetCount(1);
    // The drives as the settings program leaves them: detected, the USB drive
    // marked as the backup drive, the system disk found as the source.
    ASSERT_TRUE(win::catchUpHardware());
    {
        CYRTOptions* o = options();
        o->LoadDevices();
        CDeviceLibLink link(o);
        (void)link.Detect(1);
        ASSERT_NE(+o->SelectedDeviceRecord, nullptr);
        o->SelectedDeviceRecord->InstalledDevice = 1;
        // Must come before runBakova, which has to find the drives marked above.
        delete o;  // saves the records
    }
    ui.on(IDD_SUMMARY, [](win::testing::DialogView& d) { d.click(win::IDOK); });
    ui.on(IDD_RESULTS, [](win::testing::DialogView& d) { d.click(win::IDOK); });
    const auto before = mounted();
    // The checks on the saved hive look this value up with at(), so its absence is caught here
    // with a clear failure.
    ASSERT_EQ(before.count("\\DosDevices\\E:"), 1u);

    // The run returns 1 in each case: a refresh that is refused does not fail the backup.
    EXPECT_EQ(runBakova(), 1);
    Lines shown;
    for (const auto& d : ui.dialogs())
        if (d.shown) shown.push_back(std::to_string(d.templateId));
    EXPECT_EQ(shown, c.dialogs);
    // Holds for refreshed runs too, where the letters were exchanged for a while and must be back
    // in place by the end.
    EXPECT_EQ(mounted(), before);
    // SOFTWARE and alice's ntuser.dat stand for the machine's hives and the users' hives.
    EXPECT_EQ(hive(std::string(kConfig) + "SOFTWARE"), c.refreshed ? "[HKEY_LOCAL_MACHINE\\SOFTWARE]" : kOldHive);
    EXPECT_EQ(hive("E:\\Documents and Settings\\alice\\ntuser.dat"),
              c.refreshed ? std::string("[HKEY_USERS\\") + kUserSid + "]" : kOldHive);
    if (c.refreshed) {
        // The copy's SYSTEM mounts the backup drive's partition as C:, the system disk's parked.
        ASSERT_TRUE(win::enablePrivilege(win::Privilege::Restore));
        // The saved file is loaded under a key of its own, so the values inside it can be read
        // without touching the live SYSTEM. Restoring a key needs the Restore privilege, which is
        // dropped right after.
        ASSERT_TRUE(
            win::createKey(win::HKEY_LOCAL_MACHINE, "Copy")->restore(pc.pc().host(std::string(kConfig) + "SYSTEM")));
        win::disableAllPrivileges();
        // The file holds SYSTEM's content without the name SYSTEM, so MountedDevices lies directly
        // below Copy.
        const auto saved = mounted("Copy\\MountedDevices");
        // These values prove that SYSTEM was saved while the exchange was in force: what is E: on
        // the live machine is C: in the copy, the live C: is parked under 0, and E: is gone.
        EXPECT_EQ(saved.at("\\DosDevices\\C:"), before.at("\\DosDevices\\E:"));
        EXPECT_EQ(saved.at("\\DosDevices\\0:"), before.at("\\DosDevices\\C:"));
        EXPECT_EQ(saved.count("\\DosDevices\\E:"), 0u);
    }
    const std::string log = logText();
    if (c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    if (c.refreshed) {
        // A refresh that works leaves no line about the bootable copy in the log.
        EXPECT_EQ(log.find("bootable copy"), std::string::npos) << log;
    }
}

// The first two cases refresh the copy. Each of the others breaks one condition and expects the
// old hives to stay; the last two also expect a log line with the reason, while the three before
// them ask for none.
INSTANTIATE_TEST_SUITE_P(
    Run, RefreshRuns,
    ::testing::Values(
        RefreshCase{.what = "a system backup with a bootable copy"},
        RefreshCase{.what = "a background system backup: no wait message", .background = true, .dialogs = {}},
        RefreshCase{.what = "not a system backup", .systemBackup = false, .refreshed = false, .dialogs = kRunDialogs},
        RefreshCase{.what = "Bootability other than 1", .bootability = 2, .refreshed = false, .dialogs = kRunDialogs},
        RefreshCase{.what = "no copy drive", .copyDrive = nullptr, .refreshed = false, .dialogs = kRunDialogs},
        RefreshCase{.what = "the copy drive is the system's own",
                    .copyDrive = "C",
                    .refreshed = false,
                    .dialogs = kRunDialogs,
                    .logged = "its drive C: is the one Windows runs from"},
        RefreshCase{.what = "a copy drive that does not answer",
                    .copyDrive = "Q",
                    .refreshed = false,
                    .dialogs = kRunDialogs,
                    .logged = "drive Q:\\ did not answer"}),
    [](const auto& param) { return CaseName(param.param.what); });

}  // namespace
