// The bootable copy's refresh on the xp machine whose backup drive E: holds a
// copy of the system: the MountedDevices exchange and its undoing, the hive
// files written into the copy, and the refresh at the end of whole runs.
#include "backup/bootable_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "backup/resource_ids.h"
#include "backup/tests/support.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "machine/faults.h"
#include "win/files/files.h"
#include "win/registry/registry.h"
#include "win/token/token.h"

namespace {

constexpr char kMounted[] = "SYSTEM\\MountedDevices";
constexpr char kConfig[] = "E:\\WINDOWS\\system32\\config\\";
constexpr char kOldHive[] = "(saved at the first setup)\r\n";
constexpr char kUserSid[] = "S-1-5-21-1004336348-1177238915-682003330-1003";

std::string dosDevice(char c) { return std::string("\\DosDevices\\") + c + ":"; }

class BootableCopyTest : public BackupProgramTest {
protected:
    BootableCopyTest() : BackupProgramTest("xp-bootable") {}

    // Device records of the system disk and of the backup drive with these letters.
    void records(const char* source, const char* installed) {
        for (const bool isSource : {true, false}) {
            DeviceRecord* r = NewDeviceRecord(nullptr);
            std::strncpy(r->DriveLetters, isSource ? source : installed, sizeof r->DriveLetters);
            ASSERT_TRUE(AppendDeviceRecord(options(), r));
            (isSource ? options()->SourceDeviceRecord : options()->InstalledDeviceRecord) = r;
        }
    }
    void mount(const std::string& name, const std::string& data) {
        ASSERT_TRUE(win::createKey(win::HKEY_LOCAL_MACHINE, kMounted)->setValue(name, win::REG_BINARY, win::bytesOf(data)));
    }
    // The values of MountedDevices, name=data.
    std::map<std::string, std::string> mounted() {
        std::map<std::string, std::string> out;
        for (const win::RegValue& v : win::openKey(win::HKEY_LOCAL_MACHINE, kMounted)->values().valueOr({}))
            out[v.name] = std::string(win::textOf(v.data));
        return out;
    }
    // A hive file as the saved key's section, or its text when it is no save.
    std::string hive(const std::string& path) {
        const std::string text = read(path);
        const std::size_t open = text.find("\r\n[");
        return open == std::string::npos ? text : text.substr(open + 2, text.find(']', open) - open - 1);
    }
};

TEST_F(BootableCopyTest, TheMountedDevicesExchangeIsUndoneExactlyAndChangesNothingWhenAValueIsWrong) {
    const struct {
        const char* what;
        const char* source;
        const char* installed;
        std::map<std::string, std::string> setUp;     // further values
        std::map<std::string, std::string> swapped;   // after the swap; "" = no value
        const char* why = nullptr;                    // the swap is refused
    } cases[] = {
        {"two letters each", "CD", "EF", {},
         {{"\\DosDevices\\0:", "CCCCCCCCCCCC"}, {"\\DosDevices\\1:", "DDDDDDDDDDDD"},
          {"\\DosDevices\\C:", "EEEEEEEEEEEE"}, {"\\DosDevices\\D:", "FFFFFFFFFFFF"},
          {"\\DosDevices\\E:", ""}, {"\\DosDevices\\F:", ""}, {"\\DosDevices\\G:", "GGGGGGGGGGGG"}}},
        {"two on the system disk, three on the backup drive: two exchanged", "CD", "EFG", {},
         {{"\\DosDevices\\0:", "CCCCCCCCCCCC"}, {"\\DosDevices\\1:", "DDDDDDDDDDDD"},
          {"\\DosDevices\\2:", ""}, {"\\DosDevices\\C:", "EEEEEEEEEEEE"}, {"\\DosDevices\\D:", "FFFFFFFFFFFF"},
          {"\\DosDevices\\G:", "GGGGGGGGGGGG"}}},
        {"three letters each", "CDG", "EFH", {},
         {{"\\DosDevices\\0:", "CCCCCCCCCCCC"}, {"\\DosDevices\\1:", "DDDDDDDDDDDD"},
          {"\\DosDevices\\2:", "GGGGGGGGGGGG"}, {"\\DosDevices\\C:", "EEEEEEEEEEEE"},
          {"\\DosDevices\\D:", "FFFFFFFFFFFF"}, {"\\DosDevices\\G:", "HHHHHHHHHHHH"}, {"\\DosDevices\\H:", ""}}},
        {"a backup drive letter without a value", "CD", "EX", {}, {}, "\\DosDevices\\X: is missing"},
        {"a system disk letter without a value", "CX", "EF", {}, {}, "\\DosDevices\\X: is missing"},
        {"a value of another length", "CD", "EF", {{"\\DosDevices\\F:", "FFFFFFFFFFFFFFFF"}}, {},
         "\\DosDevices\\F: is not 12 bytes"},
        {"a parking name left taken", "CD", "EF", {{"\\DosDevices\\1:", "111111111111"}}, {},
         "\\DosDevices\\1: already holds a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)win::deleteKey(win::HKEY_LOCAL_MACHINE, kMounted);  // the machine's own values
        for (const char letter : std::string("CDEFGH")) mount(dosDevice(letter), std::string(12, letter));
        mount("\\??\\Volume{4f3a2b1c-0000-11d0-0000-806d6172696f}", "VVVVVVVVVVVV");
        for (const auto& [name, data] : c.setUp) mount(name, data);
        options()->SourceDeviceRecord = options()->InstalledDeviceRecord = nullptr;
        records(c.source, c.installed);
        const auto before = mounted();

        std::string why;
        const int swapped = SwapMountedDevices(&why);
        if (c.why) {
            EXPECT_EQ(swapped, 0);
            EXPECT_TRUE(why.starts_with(c.why)) << why;
            EXPECT_EQ(mounted(), before) << "nothing changed";
            continue;
        }
        ASSERT_EQ(swapped, 1) << why;
        const auto now = mounted();
        for (const auto& [name, data] : c.swapped) {
            const auto at = now.find(name);
            EXPECT_EQ(at == now.end() ? "" : at->second, data) << name;
        }
        EXPECT_EQ(now.at("\\??\\Volume{4f3a2b1c-0000-11d0-0000-806d6172696f}"), "VVVVVVVVVVVV");
        ASSERT_EQ(SwapMountedDevicesBack(&why), 1) << why;
        // The same names and data; the values written again come last, as on Windows.
        EXPECT_EQ(mounted(), before);
    }
}

TEST_F(BootableCopyTest, EachHiveReplacesItsFileInTheCopyAndOneThatCannotBeSavedKeepsTheOld) {
    // A second user whose profile lies on another drive: not in the copy.
    const std::string bob = "S-1-5-21-1004336348-1177238915-682003330-1004";
    ASSERT_TRUE(win::createKey(win::HKEY_LOCAL_MACHINE, kProfileListKey + bob)
                    ->setValue("ProfileImagePath", win::REG_EXPAND_SZ, win::bytesOf(std::string("D:\\Profiles\\bob\0", 16))));
    ASSERT_TRUE(win::createKey(win::HKEY_USERS, bob));
    file(std::string(kConfig) + "SAM.tmp", "left by a save that never finished");
    pc.pc().addFault(machine::FaultKind::WriteError, std::string(kConfig) + "SYSTEM.tmp", 0);

    EXPECT_EQ(SaveHivesToBootCopy('E'), 0);
    EXPECT_FALSE(win::privilegeEnabled(win::Privilege::Backup)) << "disabled again";
    Lines config;
    for (const std::string& line : tree(kConfig)) {
        const std::string name = line.substr(0, line.find('='));
        config.push_back(name + "=" + hive(kConfig + name));
    }
    EXPECT_EQ(config, (Lines{"DEFAULT=[HKEY_USERS\\.DEFAULT]", "SAM=[HKEY_LOCAL_MACHINE\\SAM]",
                             "SECURITY=[HKEY_LOCAL_MACHINE\\SECURITY]", "SOFTWARE=[HKEY_LOCAL_MACHINE\\SOFTWARE]",
                             std::string("SYSTEM=") + kOldHive}))
        << "HARDWARE is volatile; SYSTEM's save failed";
    EXPECT_EQ(hive("E:\\Documents and Settings\\alice\\ntuser.dat"), std::string("[HKEY_USERS\\") + kUserSid + "]");
    EXPECT_EQ(win::getFileAttributes("E:\\Profiles").error(), win::ERROR_FILE_NOT_FOUND);
    const std::string log = logText();
    EXPECT_NE(log.find("keeps its old E:\\WINDOWS\\system32\\config\\SYSTEM:"), std::string::npos) << log;
    EXPECT_EQ(log.find("HARDWARE"), std::string::npos) << log;
}

}  // namespace
