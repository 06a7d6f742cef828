// The security library through both ways of finding it, acting on the machine.
#include <gtest/gtest.h>

#include <string>

#include "core/helpers.h"
#include "core/resource_library.h"
#include "core/security_library.h"
#include "core/tests/installed_machine.h"
#include "machine/machine.h"
#include "win/files/files.h"
#include "win/process/process.h"

namespace {

const win::HKEY kLM = win::HKEY_LOCAL_MACHINE;

struct Suite {
    InstalledMachine pc;
    win::HMODULE resources = LoadResourceLibrary();
    explicit Suite(std::string_view templateName = "xp") : pc(templateName) {}
    ~Suite() { FreeResourceLibrary(resources); }
    SecurityBinding inFolder() const { return SecurityInProgramFolder(resources); }
    // The profile as the library left it (this process keeps the one it read at start).
    machine::Profile profileNow() {
        return machine::Machine::open(pc.pc().folder()).machine->profile();
    }
};

TEST(SecurityLibrary, ChangesAndRemovesDriveLetters) {
    Suite s;
    ASSERT_TRUE(win::createKey(kLM, "SYSTEM\\MountedDevices")
                    ->setValue("\\DosDevices\\E:", win::REG_BINARY, win::bytesOf("sig")));
    EXPECT_EQ(SecurityChangeLetter(s.inFolder(), 'E', 'F'), 1);
    machine::Profile p = s.profileNow();
    EXPECT_FALSE(p.volume('E'));
    ASSERT_TRUE(p.volume('F'));
    EXPECT_EQ(p.volume('F')->label, "QUILLET");
    auto mounted = win::openKey(kLM, "SYSTEM\\MountedDevices");
    EXPECT_FALSE(mounted->readValue("\\DosDevices\\E:"));
    EXPECT_EQ(win::textOf(mounted->readValue("\\DosDevices\\F:")->data), "sig");

    EXPECT_EQ(SecurityRemoveLetter(SecurityByName(), 'f'), 1);
    EXPECT_FALSE(s.profileNow().volume('F'));
    EXPECT_FALSE(mounted->readValue("\\DosDevices\\F:"));

    // Windows keeps the letter it runs from.
    EXPECT_EQ(SecurityRemoveLetter(s.inFolder(), 'C'), 0);
    SecurityChangeLetter(s.inFolder(), 'C', 'D');
    EXPECT_TRUE(s.profileNow().volume('C'));
}

TEST(SecurityLibrary, TakesOwnershipThroughTheFileLayer) {
    Suite s;
    auto f = win::createFile("C:\\locked.doc", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->close());
    machine::Fault denied;
    denied.kind = machine::FaultKind::DeniedUntilOwned;
    denied.path = "C:\\locked.doc";
    s.pc.pc().machine().faults().add(denied);
    EXPECT_EQ(win::createFile("C:\\locked.doc", win::GENERIC_READ, 0, win::OPEN_EXISTING).error(),
              win::ERROR_ACCESS_DENIED);

    EXPECT_EQ(SecurityTakeOwnership(SecurityByName(), "C:\\locked.doc"), 1);
    EXPECT_TRUE(win::createFile("C:\\locked.doc", win::GENERIC_READ, 0, win::OPEN_EXISTING));
    EXPECT_EQ(SecurityTakeOwnership(SecurityByName(), "C:\\missing.doc"), 0);
}

TEST(SecurityLibrary, AnswersTheAdministratorTestFromTheProfile) {
    Suite s;
    EXPECT_EQ(SecurityIsUserAdmin(s.inFolder()), 1);
    machine::Profile p = s.pc.pc().machine().profile();
    p.user.admin = false;
    ASSERT_TRUE(s.pc.pc().machine().saveProfile(p));
    EXPECT_EQ(SecurityIsUserAdmin(SecurityByName()), 0);
}

TEST(SecurityLibrary, KnowsNoDiskInterfacesAndOnlyChecksKeysItIsToldOf) {
    Suite s;
    char path[260] = "";
    EXPECT_EQ(SecurityGetDeviceGuid(s.inFolder(), &GUID_DEVINTERFACE_DISK, 0, path), 0);
    EXPECT_EQ(SecurityChangeDeviceName(SecurityByName(), win::HKEY_CURRENT_USER,
                                       s.pc.productKey().c_str()),
              1);
    EXPECT_EQ(
        SecurityChangeDeviceName(SecurityByName(), win::HKEY_CURRENT_USER, "Software\\Nothing"), 0);

    // The registry tree delete tells it of each key, then deletes them all.
    ASSERT_EQ(
        WriteRegistryValue(win::HKEY_CURRENT_USER, "Software\\T\\A\\B", "v", win::REG_SZ, "x", 1),
        1);
    EXPECT_EQ(DeleteRegistryTree(win::HKEY_CURRENT_USER, "Software\\T", 1), 1);
    EXPECT_FALSE(win::openKey(win::HKEY_CURRENT_USER, "Software\\T"));
}

TEST(SecurityLibrary, WithoutTheLibraryOrItsOperationsEveryCallIsZero) {
    Suite s("98");  // Windows 9x: no security.dll installed
    EXPECT_EQ(SecurityIsUserAdmin(s.inFolder()), 0);
    EXPECT_EQ(SecurityIsUserAdmin(SecurityByName()), 0);
    EXPECT_EQ(SecurityChangeLetter(SecurityByName(), 'E', 'F'), 0);
    EXPECT_TRUE(s.profileNow().volume('E'));

    // A library of that name that lacks the operations.
    ASSERT_TRUE(
        win::writeProgramPointer(s.pc.programFolder() + "security.dll", QUILLET_RESOURCES_LIBRARY));
    EXPECT_EQ(SecurityIsUserAdmin(s.inFolder()), 0);
    EXPECT_EQ(SecurityChangeLetter(SecurityByName(), 'E', 'F'), 0);
    EXPECT_EQ(SecurityTakeOwnership(SecurityByName(), "C:\\AUTOEXEC.BAT"), 0);
    EXPECT_EQ(SecurityChangeDeviceName(SecurityByName(), win::HKEY_CURRENT_USER, "Software"), 0);
    char path[260];
    EXPECT_EQ(SecurityGetDeviceGuid(SecurityByName(), &GUID_DEVINTERFACE_DISK, 0, path), 0);
    EXPECT_EQ(SecurityRemoveLetter(SecurityByName(), 'E'), 0);
}

}  // namespace
