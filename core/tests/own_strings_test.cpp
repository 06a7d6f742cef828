// A program that carries the maker and edition names itself (strings 100 to
// 105) finds the registry root and program folder without the resource library.
#include <gtest/gtest.h>

#include "core/helpers.h"
#include "core/tests/installed_machine.h"
#include "win/files/files.h"

namespace {

const win::HKEY kCU = win::HKEY_CURRENT_USER;

TEST(OwnStrings, TheEditionsAreTriedInOrder) {
    InstalledMachine pc;
    char root[win::MAX_PATH], folder[win::MAX_PATH];
    ASSERT_EQ(GetRegistryRoot(nullptr, root), 1);  // the fifth edition's name
    EXPECT_STREQ(root, "Software\\Varnlee\\Quillet Maxiro\\1.0");
    ASSERT_EQ(GetProgramFolder(nullptr, folder), 1);
    EXPECT_STREQ(folder, "C:\\Program Files\\Varnlee\\Quillet Maxiro\\");

    // An earlier edition installed too: its key and folder come first.
    ASSERT_EQ(WriteRegistryValue(kCU, "Software\\Varnlee\\Kestrine Backup\\3.0", "Status", win::REG_SZ, "x", 1), 1);
    ASSERT_TRUE(win::createDirectory("C:\\Program Files\\Varnlee\\Kestrine Backup"));
    ASSERT_EQ(GetRegistryRoot(nullptr, root), 1);
    EXPECT_STREQ(root, "Software\\Varnlee\\Kestrine Backup\\3.0");
    ASSERT_EQ(GetProgramFolder(nullptr, folder), 1);
    EXPECT_STREQ(folder, "C:\\Program Files\\Varnlee\\Kestrine Backup\\");

    // The first edition's key without a subkey ends the search.
    ASSERT_TRUE(win::createKey(kCU, "Software\\Varnlee\\Halvora Backup"));
    EXPECT_EQ(GetRegistryRoot(nullptr, root), 0);
    EXPECT_STREQ(root, "");
}

}  // namespace
