// Installing the built suite on a machine, as the outside installer leaves it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/helpers.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "testbed/suite_install.h"
#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/registry/registry.h"

namespace {

// Installs the suite on temporary machines and checks what machine::installSuite leaves behind:
// files, registry keys, and the error, paths and placed list in its result. A TempMachine is
// created first in each test, because installSuite and the win:: calls find the current machine
// without being handed it. Success is an empty error string, so the tests assert on that before
// they rely on the result's paths. The small readers turn a missing key value or file into marker
// text such as "(missing)", so that a gap shows up as a failed comparison.
std::string text(const win::RegKey& key, const char* name) {
    auto v = key.readValue(name);
    return v ? std::string(win::textOf(v->data)) : std::string("(missing)");
}

// A failed lookup is folded into INVALID_FILE_ATTRIBUTES, so it and that returned value both mean
// absent. A folder counts as existing just as a file does.
bool exists(const std::string& path) {
    return win::getFileAttributes(path).valueOr(win::INVALID_FILE_ATTRIBUTES) != win::INVALID_FILE_ATTRIBUTES;
}

TEST(InstallSuite, PlacesTheLibrariesAndLeavesTheInstallersKeys) {
    machine::testing::TempMachine pc;
    const auto r = machine::installSuite({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.programFolder, "C:\\Program Files\\Varnlee\\Quillet Maxiro\\");
    EXPECT_EQ(r.productKey, "Software\\Varnlee\\Quillet Maxiro\\1.0");
    EXPECT_TRUE(exists(r.programFolder + "resources.dll"));
    EXPECT_TRUE(exists(r.programFolder + "security.dll"));
    EXPECT_EQ(win::findFirst("C:\\Program Files\\~*").error(), win::ERROR_FILE_NOT_FOUND);  // nothing staged is left

    auto product = win::openKey(win::HKEY_CURRENT_USER, r.productKey);
    ASSERT_TRUE(product);
    // "Install" has 7 letters, so the length 8 takes in the literal's own terminator. A plain
    // "Install" would compare unequal by that one byte; DisplayName below works alike, with 14
    // letters and a length of 15.
    EXPECT_EQ(text(*product, "Status"), std::string("Install", 8));  // with its zero, as installers write
    auto uninstall = win::openKey(win::HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\" + kUninstallEntryName);
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(text(*uninstall, "DisplayName"), std::string("Quillet Maxiro", 15));

    // Again, with another first subkey and status: the suite follows the first subkey.
    ASSERT_TRUE(win::deleteKey(win::HKEY_CURRENT_USER, r.productKey));
    // With the 1.0 key deleted, 2.5 is what GetRegistryRoot finds first; left in place, 1.0 could
    // be taken instead.
    const auto again = machine::installSuite({.manifest = {}, .subkey = "2.5", .status = "Update"});
    ASSERT_EQ(again.error, "");
    win::HMODULE resources = win::loadLibrary(again.programFolder + "resources.dll").valueOr(nullptr);
    char root[win::MAX_PATH], folder[win::MAX_PATH];
    EXPECT_EQ(GetRegistryRoot(resources, root), 1);
    EXPECT_STREQ(root, "Software\\Varnlee\\Quillet Maxiro\\2.5");
    EXPECT_EQ(GetProgramFolder(resources, folder), 1);
    EXPECT_EQ(folder, again.programFolder);
    FreeResourceLibrary(resources);
}

// Reads a whole file of the temporary machine, not of the host. A size that can't be obtained
// counts as 0 and gives an empty string.
std::string machineFile(const std::string& path) {
    auto f = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!f) return "(missing)";
    std::string bytes(std::size_t(f->size().valueOr(0)), '\0');
    if (!f->read(bytes.data(), bytes.size())) return "(unreadable)";
    return bytes;
}

// Programs are pointers to the build's binaries; the help file is data, copied whole.
TEST(InstallSuite, CopiesTheHelpFileBesideThePrograms) {
    machine::testing::TempMachine pc;
    const auto r = machine::installSuite({});
    ASSERT_EQ(r.error, "");
    std::ifstream built(QUILLET_HELP_FILE, std::ios::binary);
    // istreambuf_iterator takes the raw bytes without skipping white space, and binary mode keeps
    // line ends as they are.
    const std::string help{std::istreambuf_iterator<char>(built), std::istreambuf_iterator<char>()};
    // An unopened help file would leave help empty, and an empty copy would then match it. The
    // size floor rules that out.
    ASSERT_GT(help.size(), 1000u);
    EXPECT_TRUE(machineFile(r.programFolder + "Quillet.chm") == help);
    // rfind with position 0 can match at the start alone, so a result of 0 means the file begins
    // with the marker.
    EXPECT_EQ(machineFile(r.programFolder + "resources.dll").rfind("QUILLET-POINTER", 0), 0u);
}

TEST(InstallSuite, PlacesOnlyTheComponentsTheMachineHas) {
    machine::testing::TempMachine pc("98se");
    const auto r = machine::installSuite({});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(exists(r.programFolder + "resources.dll"));
    EXPECT_FALSE(exists(r.programFolder + "security.dll"));
    EXPECT_TRUE(exists(r.programFolder + "YRT16.DLL"));
    EXPECT_TRUE(exists("C:\\WINDOWS\\system\\WNASPI32.DLL")) << "ASPI is Windows' own";
    EXPECT_FALSE(exists(r.programFolder + "WNASPI32.DLL"));
}

TEST(InstallSuite, NamesProgramsByTheirResourceStrings) {
    machine::testing::TempMachine pc;
    const auto manifest = pc.folder().parent_path() / "manifest.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // manifest before installSuite reads it. Fields are separated by tabs; "#10000" asks for the
    // name held as a string resource in the library placed by the line before, here "Bakova.exe".
    std::ofstream(manifest) << "resources.dll\t-\t" << QUILLET_RESOURCES_LIBRARY << "\n"
                            << "#10000\t-\t" << QUILLET_SECURITY_LIBRARY << "\n";
    const auto r = machine::installSuite({.manifest = manifest, .subkey = "1.0", .status = "Install"});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.placed.size(), 2u);
    EXPECT_EQ(r.placed[1], r.programFolder + "Bakova.exe");

    // Opening the stream again truncates the file, so this line replaces the earlier manifest
    // instead of adding to it.
    std::ofstream(manifest) << "#10000\t-\t" << QUILLET_SECURITY_LIBRARY << "\n";
    EXPECT_NE(machine::installSuite({.manifest = manifest, .subkey = "1.0", .status = "Install"}).error,
              "");  // no resource library to name it
    // A space where the tabs belong makes the line malformed, which must be reported as an error.
    std::ofstream(manifest) << "resources.dll " << QUILLET_RESOURCES_LIBRARY << "\n";
    EXPECT_NE(machine::installSuite({.manifest = manifest, .subkey = "1.0", .status = "Install"}).error, "");
}

}  // namespace
