// The security library through both ways of finding it, acting on the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/resource_library.h"
#include "core/security_library.h"
#include "core/tests/installed_machine.h"
#include "machine/machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/process/process.h"

namespace {

// Runs the security library's operations on a test machine and checks what they did as well as
// what they returned. Each call takes a binding, found either through the program folder, with the
// resource library's handle, or by name, and the tests move between the two. Effects are then read
// back from the registry, from file calls or from a profile opened afresh.
const win::HKEY kLM = win::HKEY_LOCAL_MACHINE;

struct Suite {
    InstalledMachine pc;
    // Members are built in the order they are declared, so the machine is installed before this
    // load runs. The destructor frees the library while pc still exists.
    win::HMODULE resources = LoadResourceLibrary();
    explicit Suite(std::string_view templateName = "xp") : pc(templateName) {}
    ~Suite() { FreeResourceLibrary(resources); }
    // Makes a new binding at each call, so a test can replace the file in the program folder and
    // look again.
    SecurityBinding inFolder() const { return SecurityInProgramFolder(resources); }
    // The profile as the library left it (this process keeps the one it read at start).
    machine::Profile profileNow() { return machine::Machine::open(pc.pc().folder()).machine->profile(); }
};

TEST(SecurityLibrary, ChangesAndRemovesDriveLetters) {
    Suite s;
    ASSERT_TRUE(win::catchUpHardware());
    // Kept for later: the same bytes must turn up under the new letter.
    auto e = win::openKey(kLM, "SYSTEM\\MountedDevices")->readValue("\\DosDevices\\E:");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data.size(), 12u);
    EXPECT_EQ(SecurityChangeLetter(s.inFolder(), 'E', 'F'), 1);
    // A snapshot, which does not follow later changes; the checks after the removal call
    // profileNow again.
    machine::Profile p = s.profileNow();
    EXPECT_FALSE(p.volume('E'));
    ASSERT_TRUE(p.volume('F'));
    EXPECT_EQ(p.volume('F')->label, "QUILLET");
    auto mounted = win::openKey(kLM, "SYSTEM\\MountedDevices");
    EXPECT_FALSE(mounted->readValue("\\DosDevices\\E:"));
    EXPECT_EQ(mounted->readValue("\\DosDevices\\F:")->data, e->data);
    // Every process sees the volume at its new letter at once.
    EXPECT_FALSE(win::getFileAttributes("E:\\"));
    EXPECT_TRUE(win::getFileAttributes("F:\\"));

    // A lower-case letter is accepted too: 'f' removes F:.
    EXPECT_EQ(SecurityRemoveLetter(SecurityByName(), 'f'), 1);
    EXPECT_FALSE(s.profileNow().volume('F'));
    EXPECT_FALSE(mounted->readValue("\\DosDevices\\F:"));
    EXPECT_FALSE(win::getFileAttributes("F:\\"));

    // Windows keeps the letter it runs from.
    EXPECT_EQ(SecurityRemoveLetter(s.inFolder(), 'C'), 0);
    // The result is left open here; what counts is that C: is still there afterwards.
    SecurityChangeLetter(s.inFolder(), 'C', 'D');
    EXPECT_TRUE(s.profileNow().volume('C'));
}

TEST(SecurityLibrary, TakesOwnershipThroughTheFileLayer) {
    Suite s;
    auto f = win::createFile("C:\\locked.doc", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    ASSERT_TRUE(f);
    // The file was opened with share mode 0, so it must be closed first. Otherwise the next open
    // could be refused for sharing and not for the fault.
    ASSERT_TRUE(f->close());
    machine::Fault denied;
    // Opening this path fails until its ownership is taken, as the two opens before and after
    // SecurityTakeOwnership show.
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
    // p is a copy, so the change counts only once saveProfile has written it. The next answer then
    // turns from 1 to 0 within the same process.
    p.user.admin = false;
    ASSERT_TRUE(s.pc.pc().machine().saveProfile(p));
    EXPECT_EQ(SecurityIsUserAdmin(SecurityByName()), 0);
}

TEST(SecurityLibrary, ListsThePresentDisksInterfacesInArrivalOrder) {
    Suite s;
    const char* const expected[] = {
        "\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
        "00a0c91efb8b}",
        "\\\\?\\usbstor#disk&ven_st320082&prod_2a&rev_3.aa#6&32afa6df&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"};
    char path[260] = "";
    for (int i = 0; i < 2; ++i) {
        // The index counts from zero. The loop stops at a failed call, because path would then
        // still hold the entry before.
        ASSERT_EQ(SecurityGetDeviceGuid(s.inFolder(), &GUID_DEVINTERFACE_DISK, i, path), 1) << i;
        EXPECT_STREQ(path, expected[i]);
    }
    // Marks the buffer to show that a refused call writes nothing, be it for an index past the
    // end, a negative one or a class without interfaces.
    std::strcpy(path, "untouched");
    EXPECT_EQ(SecurityGetDeviceGuid(s.inFolder(), &GUID_DEVINTERFACE_DISK, 2, path), 0);
    EXPECT_EQ(SecurityGetDeviceGuid(s.inFolder(), &GUID_DEVINTERFACE_DISK, -1, path), 0);
    // Differs from the class in the paths above only in its first field, 53F5630D against
    // 53f56307.
    const GUID volumes = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    EXPECT_EQ(SecurityGetDeviceGuid(s.inFolder(), &volumes, 0, path), 0);
    EXPECT_STREQ(path, "untouched");

    // The USB drive pulled: one interface left.
    ASSERT_EQ(s.pc.pc().machine().hardware().detach("backup"), machine::EventResult::Done);
    // Indexes belong to the list and not to a drive: 1 named the USB disk before and is now past
    // the end.
    EXPECT_EQ(SecurityGetDeviceGuid(SecurityByName(), &GUID_DEVINTERFACE_DISK, 1, path), 0);
}

TEST(SecurityLibrary, OnlyChecksKeysItIsToldOf) {
    Suite s;
    // The answer is 1 for a key that exists and 0 for one that does not.
    EXPECT_EQ(SecurityChangeDeviceName(SecurityByName(), win::HKEY_CURRENT_USER, s.pc.productKey().c_str()), 1);
    EXPECT_EQ(SecurityChangeDeviceName(SecurityByName(), win::HKEY_CURRENT_USER, "Software\\Nothing"), 0);

    // The registry tree delete tells it of each key, then deletes them all.
    ASSERT_EQ(WriteRegistryValue(win::HKEY_CURRENT_USER, "Software\\T\\A\\B", "v", win::REG_SZ, "x", 1), 1);
    EXPECT_EQ(DeleteRegistryTree(win::HKEY_CURRENT_USER, "Software\\T", 1), 1);
    EXPECT_FALSE(win::openKey(win::HKEY_CURRENT_USER, "Software\\T"));
}

TEST(SecurityLibrary, WithoutTheLibraryOrItsOperationsEveryCallIsZero) {
    Suite s("98");  // Windows 9x: no security.dll installed
    EXPECT_EQ(SecurityIsUserAdmin(s.inFolder()), 0);
    EXPECT_EQ(SecurityIsUserAdmin(SecurityByName()), 0);
    EXPECT_EQ(SecurityChangeLetter(SecurityByName(), 'E', 'F'), 0);
    // Zero must also mean that nothing was changed, so the volume is still at E:.
    EXPECT_TRUE(s.profileNow().volume('E'));

    // A library of that name that lacks the operations.
    ASSERT_TRUE(win::writeProgramPointer(s.pc.programFolder() + "security.dll", QUILLET_RESOURCES_LIBRARY));
    // The file is there but has none of the operations, so each wrapper has to notice the lack and
    // return 0 under either binding.
    EXPECT_EQ(SecurityIsUserAdmin(s.inFolder()), 0);
    EXPECT_EQ(SecurityChangeLetter(SecurityByName(), 'E', 'F'), 0);
    EXPECT_EQ(SecurityTakeOwnership(SecurityByName(), "C:\\AUTOEXEC.BAT"), 0);
    EXPECT_EQ(SecurityChangeDeviceName(SecurityByName(), win::HKEY_CURRENT_USER, "Software"), 0);
    char path[260];
    EXPECT_EQ(SecurityGetDeviceGuid(SecurityByName(), &GUID_DEVINTERFACE_DISK, 0, path), 0);
    EXPECT_EQ(SecurityRemoveLetter(SecurityByName(), 'E'), 0);
}

}  // namespace
