// The registry helpers, the product registry root, the program folder and
// where the resource library is loaded from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "core/tests/installed_machine.h"
#include "win/files/files.h"
#include "win/process/process.h"
#include "win/registry/registry.h"

namespace {

// Checks the registry helpers and the lookups built on them against a machine that each test
// declares for itself. The first tests write values under Software\T, then read, list or delete
// them through the helpers, with direct win calls as a cross-check. The later ones start from an
// installed machine, load the resource library and hand its handle to the root, folder or string
// lookup. The order of declarations matters there: pc must exist before the library is loaded and
// outlast it.
const win::HKEY kCU = win::HKEY_CURRENT_USER;

// Stores exactly the bytes of the view, an embedded zero included, so "YES\0" with length 4 gives
// a four-byte value. A failed assertion returns from this helper only; the calling test goes on.
void setRaw(const std::string& key, const char* name, std::string_view bytes, win::DWORD type = win::REG_SZ) {
    ASSERT_TRUE(win::createKey(kCU, key)->setValue(name, type, win::bytesOf(bytes)));
}

// The resource library the suite loads, freed with the object.
struct ResourceLibrary {
    // The load runs as the object is declared, so files and the current folder must be set up
    // before that. The handle may be null and is still passed to FreeResourceLibrary.
    win::HMODULE handle = LoadResourceLibrary();
    ~ResourceLibrary() { FreeResourceLibrary(handle); }
};

TEST(RegistryHelpers, ValuesKeepTheirExactBytesAndTooSmallBuffersFail) {
    machine::testing::TempMachine pc;
    ASSERT_EQ(WriteRegistryValue(kCU, "Software\\T\\A", "Text", win::REG_SZ, "YES", 3), 1);
    char buffer[8];
    // The filler makes untouched bytes visible: after a three-byte read the fourth must still be
    // '#'.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(ReadRegistryValue(kCU, "Software\\T\\A", "Text", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer, 4), "YES#");  // no terminating zero is added

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ReadRegistryValue(kCU, "Software\\T\\A", "Text", buffer, 2), 0);
    EXPECT_EQ(std::string(buffer, 2), "##");  // a value that does not fit leaves the buffer
    EXPECT_EQ(win::lastError(), win::ERROR_MORE_DATA);
    EXPECT_EQ(ReadRegistryValue(kCU, "Software\\T\\Missing", "Text", buffer, 8), 0);

    EXPECT_EQ(DeleteRegistryValue(kCU, "Software\\T\\A", "Text"), 1);
    EXPECT_EQ(DeleteRegistryValue(kCU, "Software\\T\\A", "Text"), 0);
}

TEST(RegistryHelpers, SubkeysEnumerateByIndexInNameOrder) {
    machine::testing::TempMachine pc;
    // Created with beta first, so a listing in order of creation would not pass.
    for (const char* k : {"Software\\T\\beta", "Software\\T\\Alpha", "Software\\T\\gamma"})
        ASSERT_EQ(WriteRegistryValue(kCU, k, "v", win::REG_DWORD, "\1\0\0\0", 4), 1);
    char name[260];
    std::string seen;
    // The helper returns 0 past the last subkey, which ends the loop. Each hit overwrites name, so
    // it is appended to seen at once.
    for (win::DWORD i = 0; EnumRegistrySubkey(kCU, name, "Software\\T", i); ++i) seen += std::string(name) + ";";
    EXPECT_EQ(seen, "Alpha;beta;gamma;");
}

TEST(RegistryHelpers, DeleteRegistryTreeRemovesEveryLevelButNeverAWholeRoot) {
    machine::testing::TempMachine pc;
    for (const char* k : {"Software\\T\\Top\\A\\A1", "Software\\T\\Top\\A\\A2", "Software\\T\\Top\\B"})
        ASSERT_EQ(WriteRegistryValue(kCU, k, "v", win::REG_SZ, "x", 1), 1);
    ASSERT_EQ(WriteRegistryValue(kCU, "Software\\T\\Keep", "v", win::REG_SZ, "x", 1), 1);
    EXPECT_EQ(DeleteRegistryTree(kCU, "Software\\T\\Top", 0), 1);
    EXPECT_FALSE(win::openKey(kCU, "Software\\T\\Top"));
    EXPECT_TRUE(win::openKey(kCU, "Software\\T\\Keep"));
    EXPECT_EQ(DeleteRegistryTree(kCU, "Software\\T\\Top", 0), 0);  // gone already

    // An empty path names HKEY_CURRENT_USER itself, which must be refused before anything is
    // deleted.
    EXPECT_EQ(DeleteRegistryTree(kCU, "", 0), 0);
    EXPECT_TRUE(win::openKey(kCU, "Software\\T\\Keep"));
}

TEST(YesNoReaders, ExactAndPrefixReadersDifferOnlyWhereTheyShould) {
    machine::testing::TempMachine pc;
    struct Case {
        const char* name;
        std::string_view stored;  // nullptr data: missing
        bool exact;               // 4 bytes equal "YES" and a zero
        bool prefix;              // 8 bytes begin with "YES"
    };
    // Yes3 stores no zero yet passes the exact reader, while the fourth byte of Blank is a space
    // and fails it. Nine begins with "YES", but its nine bytes do not fit the 8 asked for, so the
    // read fails and the prefix answer is false too.
    const Case cases[] = {
        {"Yes3", "YES", true, true},         {"Yes4", std::string_view("YES\0", 4), true, true},
        {"Lower", "yes", false, false},      {"Blank", "YES ", false, true},
        {"Longer", "YESX", false, true},     {"Five", "YESNO", false, true},  // too long for 4 bytes
        {"Nine", "YES123456", false, false},                                  // too long for 8 bytes
        {"No", "NO", false, false},          {"Empty", "", false, false},
        {"Missing", {}, false, false},
    };
    // An empty literal still has a data pointer, so Empty is written as a value of no bytes; only
    // the {} of Missing is skipped.
    for (const Case& c : cases)
        if (c.stored.data()) setRaw("Software\\T\\Flags", c.name, c.stored);
    for (const Case& c : cases) {
        EXPECT_EQ(ReadYesNoExact(kCU, "Software\\T\\Flags", c.name), c.exact) << c.name;
        EXPECT_EQ(ReadYesNoPrefix(kCU, "Software\\T\\Flags", c.name, 8), c.prefix) << c.name;
    }
    ASSERT_EQ(WriteYesNo(kCU, "Software\\T\\Flags", "Written", true), 1);
    // The size is read through win because both YES readers accept the text with or without a
    // zero. Writing false afterwards must shrink the value from 3 bytes to 2.
    EXPECT_EQ(win::openKey(kCU, "Software\\T\\Flags")->readValue("Written")->data.size(), 3u);
    ASSERT_EQ(WriteYesNo(kCU, "Software\\T\\Flags", "Written", false), 1);
    EXPECT_EQ(win::openKey(kCU, "Software\\T\\Flags")->readValue("Written")->data.size(), 2u);
}

TEST(RegistryRoot, IsTheProductKeysFirstSubkey) {
    InstalledMachine pc;
    ResourceLibrary res;
    ASSERT_TRUE(res.handle);
    // A later subkey (in name order) does not change the root.
    ASSERT_EQ(WriteRegistryValue(kCU, "Software\\Varnlee\\Quillet Maxiro\\2.0", "v", win::REG_SZ, "x", 1), 1);
    char root[win::MAX_PATH];
    // The root comes back relative to HKEY_CURRENT_USER and without a closing backslash.
    ASSERT_EQ(GetRegistryRoot(res.handle, root), 1);
    EXPECT_STREQ(root, "Software\\Varnlee\\Quillet Maxiro\\1.0");
    EXPECT_EQ(pc.productKey(), root);
}

TEST(RegistryRoot, WithoutAFirstSubkeyOrWithoutNamesThereIsNone) {
    InstalledMachine pc;
    ResourceLibrary res;
    char root[win::MAX_PATH];
    ASSERT_EQ(DeleteRegistryTree(kCU, pc.productKey().c_str(), 0), 1);
    // Old text in the buffer shows that a failed lookup clears it and does not just leave it
    // alone.
    strcpy(root, "stale");
    EXPECT_EQ(GetRegistryRoot(res.handle, root), 0);
    EXPECT_STREQ(root, "");  // the product key is there, with no subkey

    // With the installed subkey deleted, this name of 65 characters is the first one found, one
    // over the limit.
    const std::string tooLong = "Software\\Varnlee\\Quillet Maxiro\\" + std::string(65, 'v');
    ASSERT_EQ(WriteRegistryValue(kCU, tooLong.c_str(), "v", win::REG_SZ, "x", 1), 1);
    EXPECT_EQ(GetRegistryRoot(res.handle, root), 0);  // a first subkey over 64 characters

    // No resource library, and this program has no string table of its own.
    EXPECT_EQ(GetRegistryRoot(nullptr, root), 0);
    EXPECT_STREQ(root, "");
}

TEST(ProgramFolder, IsFoundWhenItExists) {
    InstalledMachine pc;
    ResourceLibrary res;
    char folder[win::MAX_PATH];
    ASSERT_EQ(GetProgramFolder(res.handle, folder), 1);
    EXPECT_STREQ(folder, "C:\\Program Files\\Varnlee\\Quillet Maxiro\\");

    // ProgramFilesDir is what the suite goes by.
    const std::string elsewhere = "D:\\Apps";
    // The size counts the terminating zero: seven characters of "D:\Apps" plus one make 8 bytes.
    ASSERT_EQ(WriteRegistryValue(win::HKEY_LOCAL_MACHINE, kWindowsCurrentVersionKey, kProgramFilesDirValue, win::REG_SZ,
                                 elsewhere.c_str(), win::DWORD(elsewhere.size() + 1)),
              1);
    strcpy(folder, "stale");
    // The product has no folder below D:\Apps, and the lookup does not fall back on the one still
    // present under C:\Program Files.
    EXPECT_EQ(GetProgramFolder(res.handle, folder), 0);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(GetProgramFolder(nullptr, folder), 0);
}

TEST(ResourceLibrary, IsLoadedFromTheProgramFolderFirst) {
    InstalledMachine pc;
    // Another copy in the Windows folder, later in the search order.
    ASSERT_TRUE(win::writeProgramPointer("C:\\WINDOWS\\resources.dll", QUILLET_RESOURCES_LIBRARY));
    ResourceLibrary res;
    ASSERT_TRUE(res.handle);
    // The module's own path tells which of the two copies was loaded; the strings alone would not.
    EXPECT_EQ(win::getModuleFileName(res.handle).valueOr(""), pc.programFolder() + "resources.dll");
    char product[64];
    EXPECT_GT(LoadResourceString(res.handle, IDS_PRODUCT_NAME, product, sizeof product), 0);
    EXPECT_STREQ(product, "Quillet Maxiro");
}

TEST(ResourceLibrary, IsNeverLoadedFromTheCurrentFolder) {
    InstalledMachine pc;
    // With the installed copy gone, the one put in C:\Work would be found if the current folder
    // were searched.
    ASSERT_TRUE(win::deleteFile(pc.programFolder() + "resources.dll"));
    ASSERT_TRUE(win::createDirectory("C:\\Work"));
    ASSERT_TRUE(win::writeProgramPointer("C:\\Work\\resources.dll", QUILLET_RESOURCES_LIBRARY));
    ASSERT_TRUE(win::setCurrentDirectory("C:\\Work"));
    ResourceLibrary res;
    EXPECT_FALSE(res.handle);
    EXPECT_EQ(ResourcesOf(res.handle).loaded(), false);
    // The current folder is state of the whole process, so it is moved off C:\Work before the
    // machine goes away.
    ASSERT_TRUE(win::setCurrentDirectory("C:\\"));
}

}  // namespace
