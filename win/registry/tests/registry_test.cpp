/*
 * Checks the registry calls of a simulated machine: path and name rules, stored bytes, enumeration
 * order, error codes, and saving and restoring whole trees. Each test builds its own TempMachine
 * first, because the registry calls take no machine argument and work on whichever one is current.
 * Keys are usually made through make(), then changed through the returned handle or by path, and
 * read back by another route to show that both reach the same tree. The SaveRestore tests share
 * one prepared tree and compare trees as exported registry text. Privileges outlive a single call,
 * so that fixture turns them off again after each test.
 */
#include "win/registry/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

#include "machine/faults.h"
#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/registry/regfile.h"
#include "win/token/token.h"

namespace win {
namespace {

using machine::testing::TempMachine;

constexpr std::string_view kRoot = "Software\\Maker\\Product";

// Creates or opens the key and hands over the handle. A failure is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and the caller then gets an empty
// RegKey whose calls fail with ERROR_INVALID_HANDLE.
RegKey make(std::string_view path) {
    auto k = createKey(HKEY_CURRENT_USER, path);
    EXPECT_TRUE(k) << path << ": " << errorName(k.error());
    return k ? std::move(*k) : RegKey();
}

std::vector<std::byte> bytes(std::string_view s) {
    auto b = bytesOf(s);
    return {b.begin(), b.end()};
}

TEST(Registry, SubkeyPathsFollowWindowsRules) {
    TempMachine pc;
    // The returned handle is dropped at once; the key stays in the registry, so the table below
    // can open it by path.
    make("Software\\A\\B");
    const struct {
        std::string_view path;
        DWORD error;
    } cases[] = {
        {"Software\\A\\B", ERROR_SUCCESS},
        {"Software\\A\\B\\", ERROR_SUCCESS},    // one trailing backslash is accepted
        {"software\\a\\b", ERROR_SUCCESS},      // names compare without case
        {"", ERROR_SUCCESS},                    // the predefined key itself
        {"\\Software\\A", ERROR_BAD_PATHNAME},  // an empty root + "\Settings" writes nothing
        {"\\", ERROR_BAD_PATHNAME},
        {"Software\\\\A", ERROR_BAD_PATHNAME},
        {"Software\\A\\B\\\\", ERROR_BAD_PATHNAME},
        {"Software\\Missing\\B", ERROR_FILE_NOT_FOUND},
        {"Software\\A\\B\\C", ERROR_FILE_NOT_FOUND},
        {std::string_view("Soft\0ware", 9), ERROR_INVALID_PARAMETER},
    };
    // A successful open reports ERROR_SUCCESS through error(), so good and bad paths share one
    // comparison.
    for (const auto& c : cases) {
        auto k = openKey(HKEY_CURRENT_USER, c.path);
        EXPECT_EQ(k.error(), c.error) << c.path;
    }

    // The limit holds for each name between backslashes, not for the whole path: the "Software\"
    // in front is not counted. A name of exactly kMaxKeyNameLength characters is accepted and one
    // more is refused.
    const std::string longest(kMaxKeyNameLength, 'k');
    EXPECT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\" + longest));
    EXPECT_EQ(createKey(HKEY_CURRENT_USER, "Software\\" + longest + "k").error(), ERROR_INVALID_PARAMETER);
    // Creating refuses a leading backslash just as opening does, so a path built from an empty
    // prefix cannot make a key by accident.
    EXPECT_EQ(createKey(HKEY_CURRENT_USER, "\\Settings").error(), ERROR_BAD_PATHNAME);
    EXPECT_EQ(openKey(HKEY_CURRENT_USER, "\\Settings").error(), ERROR_BAD_PATHNAME);

    EXPECT_EQ(openKey(HKEY{0x80000000u}, "").error(),
              ERROR_INVALID_HANDLE);  // no HKEY_CLASSES_ROOT
    EXPECT_EQ(openKey(HKEY{42}, "Software").error(), ERROR_INVALID_HANDLE);
}

TEST(Registry, CreateMakesEveryMissingKeyAndSaysWhetherItWasNew) {
    TempMachine pc;
    bool created = false;
    ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\X\\Y\\Z", &created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\X\\Y"));
    // The same key with other case and a trailing backslash. created is still true from the call
    // before, so this also shows that the flag is written when nothing new was made.
    ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, "software\\x\\y\\z\\", &created));
    EXPECT_FALSE(created);
    auto y = openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\X\\Y");
    ASSERT_TRUE(y);
    // The path is relative to the open handle. Z exists already and only W is new, so created
    // tells about the last key of the path, not about those before it.
    ASSERT_TRUE(y->createKey("Z\\W", &created));
    EXPECT_TRUE(created);
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheCaseOfCreation) {
    TempMachine pc;
    RegKey set = make(std::string(kRoot) + "\\Set 1\\Schedule");
    ASSERT_TRUE(set.setDword("DayofWeek", 1));
    // Overwrites the data but not the spelling: one value remains, named "DayofWeek" as first
    // written and holding 0x41 from this second write.
    ASSERT_TRUE(set.setDword("DayOfWeek", 0x41));  // the same value

    auto values = set.values();
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ(values->front().name, "DayofWeek");
    auto v = set.readValue("DAYOFWEEK");
    ASSERT_TRUE(v);
    // A DWORD is stored low byte first, so 0x41 reads back as 41 00 00 00. The length is given
    // because the literal would otherwise end at its first zero.
    EXPECT_EQ(v->data, bytes(std::string_view("\x41\0\0\0", 4)));

    make("Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1");
    EXPECT_TRUE(openKey(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Profilelist\\"));
    auto parent = openKey(HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION");
    ASSERT_TRUE(parent);
    // The key was opened above with other spellings, and a list of exactly one name shows that
    // none of them added a second key or changed the first one's case.
    EXPECT_EQ(*parent->subkeyNames(), std::vector<std::string>{"ProfileList"});

    // Folding is ASCII only: other bytes compare as they are.
    ASSERT_TRUE(set.setDword("\xC4rger", 1));
    // 0xC4 and 0xE4 are the upper and lower case of one letter in Latin-1. A comparison that
    // followed a locale could match them, and this lookup would then find the value.
    EXPECT_EQ(set.readValue("\xE4rger").error(), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, ValuesKeepTheirExactBytesAndType) {
    TempMachine pc;
    RegKey k = make(kRoot);
    // Neither the type nor the content is checked against the other: a REG_DWORD of two bytes and
    // the unknown type 0x1234 are stored as given. Data with embedded zeros needs its length
    // spelled out, such as 15 for the 14 characters of the path plus its zero.
    const struct {
        const char* name;
        DWORD type;
        std::string_view data;
    } cases[] = {
        {"Yes", REG_SZ, "YES"},                       // no terminating zero added
        {"No", REG_SZ, std::string_view("NO\0", 3)},  // one given is kept
        {"Empty", REG_SZ, ""},                        // exists, size 0
        {"Flag", REG_BINARY, std::string_view("\x01", 1)},
        {"Count", REG_DWORD, std::string_view("\x07\0\0\0", 4)},
        {"Short", REG_DWORD, std::string_view("\x07\0", 2)},
        {"Path", REG_EXPAND_SZ, std::string_view("%SystemRoot%\\x\0", 15)},
        {"Multi", REG_MULTI_SZ, std::string_view("a\0bc\0\0", 6)},
        {"Odd", 0x1234, "xyz"},
    };
    // All values are written before the first is read, so a write that disturbed an earlier value
    // would show below.
    for (const auto& c : cases) ASSERT_TRUE(k.setValue(c.name, c.type, bytesOf(c.data))) << c.name;

    for (const auto& c : cases) {
        std::array<std::byte, 32> buffer;
        // The filler 0xAA occurs in none of the data, so a byte written past the end is noticed.
        // The buffer must stay longer than the longest data, 15 bytes here, because the check
        // reads the byte just after it.
        buffer.fill(std::byte{0xAA});
        ValueInfo info;
        ASSERT_TRUE(k.queryValue(c.name, buffer, &info)) << c.name;
        EXPECT_EQ(info.type, c.type) << c.name;
        EXPECT_EQ(info.size, c.data.size()) << c.name;
        EXPECT_EQ(textOf(std::span(buffer).first(c.data.size())), c.data) << c.name;
        EXPECT_EQ(buffer[c.data.size()], std::byte{0xAA}) << c.name << ": bytes beyond are untouched";
    }
}

TEST(Registry, AReadIntoASmallerBufferFailsAndLeavesItUntouched) {
    TempMachine pc;
    RegKey k = make(kRoot);
    ASSERT_TRUE(k.setValue("Status", REG_SZ, bytesOf("Complete")));
    ASSERT_TRUE(k.setValue("Empty", REG_BINARY, {}));

    // "Complete" takes 8 bytes without a terminating zero, so 7 is one too few and 8 fits exactly.
    // An empty value fits even a buffer of size 0.
    const struct {
        const char* name;
        std::size_t buffer;
        DWORD error;
    } cases[] = {
        {"Status", 7, ERROR_MORE_DATA}, {"Status", 0, ERROR_MORE_DATA},        {"Status", 8, ERROR_SUCCESS},
        {"Empty", 0, ERROR_SUCCESS},    {"Missing", 64, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> buffer(c.buffer, std::byte{'#'});
        // Starts with values that no case stores, so the size and type checked after
        // ERROR_MORE_DATA must come from the call.
        ValueInfo info{99, 99};
        const Status s = k.queryValue(c.name, buffer, &info);
        EXPECT_EQ(s.error(), c.error) << c.name << " into " << c.buffer;
        if (c.error == ERROR_MORE_DATA) {
            EXPECT_EQ(buffer, std::vector<std::byte>(c.buffer, std::byte{'#'}));
            EXPECT_EQ(info.size, 8u);  // the stored size and type are still reported
            EXPECT_EQ(info.type, REG_SZ);
        }
    }
}

TEST(Registry, MissingItemsAndDeletionFailAsOnWindows) {
    TempMachine pc;
    RegKey k = make(std::string(kRoot) + "\\Device\\Drive 1");
    ASSERT_TRUE(k.setDword("DeviceNumber", 1));
    EXPECT_EQ(k.deleteValue("Missing").error(), ERROR_FILE_NOT_FOUND);
    // Deleting finds the name without regard to case, like reading.
    EXPECT_TRUE(k.deleteValue("devicenumber"));
    EXPECT_EQ(k.readValue("DeviceNumber").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k.readValue("").error(), ERROR_FILE_NOT_FOUND);  // no default value set

    const std::string device = std::string(kRoot) + "\\Device";
    // Deleting by path takes one key without its subtree, so a tree must go from the bottom up:
    // "Drive 1" first, then "Device" below.
    EXPECT_EQ(deleteKey(HKEY_CURRENT_USER, device).error(),
              ERROR_ACCESS_DENIED);  // it has a subkey
    // A missing last key and a missing parent give the same error, so a caller cannot tell the two
    // apart by the code.
    EXPECT_EQ(deleteKey(HKEY_CURRENT_USER, device + "\\Drive 2").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(deleteKey(HKEY_CURRENT_USER, "Nowhere\\Drive 2").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(deleteKey(HKEY_CURRENT_USER, device + "\\DRIVE 1"));
    EXPECT_TRUE(deleteKey(HKEY_CURRENT_USER, device));
    EXPECT_EQ(openKey(HKEY_CURRENT_USER, device).error(), ERROR_FILE_NOT_FOUND);

    // Predefined keys stay.
    EXPECT_EQ(deleteKey(HKEY_CURRENT_USER, "").error(), ERROR_ACCESS_DENIED);
    auto root = openKey(HKEY_LOCAL_MACHINE, "");
    ASSERT_TRUE(root);
    // An empty path names the handle's own key, so the refusal must hold through an open handle as
    // well as by path.
    EXPECT_EQ(root->deleteKey("").error(), ERROR_ACCESS_DENIED);
}

TEST(Registry, AnOpenKeyDeletedElsewhereReportsItAndAClosedOneIsInvalid) {
    TempMachine pc;
    RegKey k = make("Software\\Gone");
    // Deletes by path while k is still open. An open handle does not hold the key in place; it
    // only learns of the loss at its next use.
    ASSERT_TRUE(deleteKey(HKEY_CURRENT_USER, "Software\\Gone"));
    std::array<std::byte, 4> buffer{};
    std::array<char, 16> name{};
    EXPECT_EQ(k.setDword("x", 1).error(), ERROR_KEY_DELETED);
    EXPECT_EQ(k.queryValue("x", buffer).error(), ERROR_KEY_DELETED);
    EXPECT_EQ(k.createKey("Sub").error(), ERROR_KEY_DELETED);
    EXPECT_EQ(k.enumKey(0, name).error(), ERROR_KEY_DELETED);
    EXPECT_EQ(k.queryInfo().error(), ERROR_KEY_DELETED);
    // A key made again at the same path is another key.
    make("Software\\Gone");
    // The empty path would open the key itself. It still fails, which shows that the handle is
    // tied to the deleted key and not to its path.
    EXPECT_EQ(k.openKey("").error(), ERROR_KEY_DELETED);

    k.close();
    EXPECT_FALSE(k);
    // Once closed, the handle no longer remembers that its key was deleted: the error changes from
    // ERROR_KEY_DELETED to ERROR_INVALID_HANDLE, the same as for a RegKey that was never opened.
    EXPECT_EQ(k.setDword("x", 1).error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegKey().values().error(), ERROR_INVALID_HANDLE);
}

TEST(Registry, SubkeysEnumerateInFoldedNameOrderAndValuesInCreationOrder) {
    TempMachine pc;
    RegKey k = make(kRoot);
    for (const char* n : {"Set 2", "b", "_x", "Set 10", "A"}) ASSERT_TRUE(k.createKey(n));
    // Names sort character by character after folding to lower case, so "Set 10" comes before "Set
    // 2" because '1' is below '2'. Folding to upper case would move "_x" behind the letters.
    const std::vector<std::string> order = {"_x", "A", "b", "Set 10", "Set 2"};  // '_' folds below 'a'
    std::array<char, 260> name;
    for (DWORD i = 0; i < order.size(); ++i) {
        DWORD length = 0;
        ASSERT_TRUE(k.enumKey(i, name, &length)) << i;
        EXPECT_EQ(std::string(name.data()), order[i]);
        EXPECT_EQ(length, order[i].size());
    }
    // The end is reported by its own error, so a loop can tell the last subkey from a real
    // failure.
    EXPECT_EQ(k.enumKey(DWORD(order.size()), name).error(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(*k.subkeyNames(), order);

    // A name must fit with its NUL; otherwise the buffer is left as it was.
    std::array<char, 6> small;
    small.fill('#');
    EXPECT_EQ(k.enumKey(3, small).error(), ERROR_MORE_DATA);  // "Set 10" needs 7
    EXPECT_EQ(std::string_view(small.data(), small.size()), "######");
    EXPECT_TRUE(k.enumKey(4, small));  // "Set 2" fits
    EXPECT_STREQ(small.data(), "Set 2");

    // Deleting subkey 0 moves the next one to index 0 (how tree deletes walk).
    for (const std::string& expected : order) {
        ASSERT_TRUE(k.enumKey(0, name));
        EXPECT_EQ(std::string(name.data()), expected);
        ASSERT_TRUE(k.deleteKey(name.data()));
    }
    EXPECT_EQ(k.enumKey(0, name).error(), ERROR_NO_MORE_ITEMS);

    for (const char* n : {"Zeta", "alpha", "Mid"}) ASSERT_TRUE(k.setDword(n, 1));
    // Finds "alpha" by folded name, so neither its position nor its spelling changes. The list
    // goes from Zeta, alpha, Mid to alpha, Mid, Zeta once Zeta has been deleted and made again.
    ASSERT_TRUE(k.setDword("ALPHA", 2));  // rewriting keeps its place
    ASSERT_TRUE(k.deleteValue("zeta"));
    ASSERT_TRUE(k.setDword("Zeta", 3));  // deleted and made again: last
    const std::vector<std::string> values = {"alpha", "Mid", "Zeta"};
    for (DWORD i = 0; i < values.size(); ++i) {
        ValueInfo info;
        ASSERT_TRUE(k.enumValue(i, name, nullptr, &info));
        EXPECT_EQ(std::string(name.data()), values[i]);
        EXPECT_EQ(info.type, REG_DWORD);
        EXPECT_EQ(info.size, 4u);
    }
    EXPECT_EQ(k.enumValue(3, name).error(), ERROR_NO_MORE_ITEMS);
    std::array<char, 3> tiny;
    DWORD length = 0;
    // "alpha" needs 6 characters with its NUL and only 3 are there. The length is still reported,
    // without the NUL, so a caller can size a second try.
    EXPECT_EQ(k.enumValue(0, tiny, &length).error(), ERROR_MORE_DATA);
    EXPECT_EQ(length, 5u);
}

TEST(Registry, InfoCountsSubkeysAndValuesWithTheirLongestNames) {
    TempMachine pc;
    RegKey k = make(kRoot);
    ASSERT_TRUE(k.createKey("Device"));
    ASSERT_TRUE(k.createKey("Set 1"));
    ASSERT_TRUE(k.setValue("Status", REG_SZ, bytesOf("Complete")));
    // The default value has an empty name but counts as a value. It supplies the largest size, 10
    // bytes, while the longest name, 6 characters, comes from "Status".
    ASSERT_TRUE(k.setValue("", REG_BINARY, bytesOf("0123456789")));
    auto info = k.queryInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->subkeys, 2u);
    EXPECT_EQ(info->maxSubkeyLength, 6u);
    EXPECT_EQ(info->values, 2u);
    EXPECT_EQ(info->maxValueNameLength, 6u);
    EXPECT_EQ(info->maxValueSize, 10u);
}

TEST(Registry, ValueNamesUpToWindowsLimitAreAccepted) {
    TempMachine pc;
    RegKey k = make(kRoot);
    const std::string longest(kMaxValueNameLength, 'v');
    EXPECT_TRUE(k.setDword(longest, 1));
    EXPECT_TRUE(k.readValue(longest));
    EXPECT_EQ(k.setDword(longest + "v", 1).error(), ERROR_INVALID_PARAMETER);
    // A name over the limit is invalid even for reading; it is not reported as a value that was
    // not found.
    EXPECT_EQ(k.readValue(longest + "v").error(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k.setDword(std::string_view("a\0b", 3), 1).error(), ERROR_INVALID_PARAMETER);
}

TEST(Registry, FailuresSetTheThreadsLastError) {
    TempMachine pc;
    // Clears the code first, so the one read below must have been set by the failing open and not
    // left by an earlier call.
    setLastError(ERROR_SUCCESS);
    EXPECT_FALSE(openKey(HKEY_CURRENT_USER, "Software\\Missing"));
    EXPECT_EQ(lastError(), ERROR_FILE_NOT_FOUND);
    RegKey k = make(kRoot);
    ASSERT_TRUE(k.setValue("Status", REG_SZ, bytesOf("Complete")));
    std::array<std::byte, 2> small{};
    EXPECT_FALSE(k.queryValue("Status", small));
    EXPECT_EQ(lastError(), ERROR_MORE_DATA);
}

TEST(Registry, EachMachineHasItsOwnRegistry) {
    {
        // The inner block ends this machine before the next one is built; the second open must
        // then miss the key written here.
        TempMachine pc;
        ASSERT_TRUE(make(kRoot).setDword("Seen", 1));
    }
    TempMachine next;
    EXPECT_EQ(openKey(HKEY_CURRENT_USER, kRoot).error(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(openKey(HKEY_LOCAL_MACHINE,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));  // its own values
}

TEST(Registry, TheCurrentUserIsTheirKeyUnderUsers) {
    for (const char* tmpl : {"xp", "98"}) {
        TempMachine pc(tmpl);
        const machine::User& user = pc.machine().profile().user;
        // The key under HKEY_USERS is named by the user's SID on NT and by the plain user name on
        // 9x, which is why the test runs with both templates.
        const std::string own = pc.machine().profile().windows.isNt() ? user.sid : user.name;
        ASSERT_TRUE(make(kRoot).setValue("CurrentUserLogon", REG_SZ, bytesOf(user.name)));
        // The value was written through HKEY_CURRENT_USER and is read through HKEY_USERS, so the
        // two must be one key and not copies.
        auto same = openKey(HKEY_USERS, own + "\\" + std::string(kRoot));
        ASSERT_TRUE(same) << tmpl;
        EXPECT_EQ(textOf(same->readValue("CurrentUserLogon")->data), user.name);
        EXPECT_TRUE(openKey(HKEY_USERS, ".DEFAULT")) << tmpl;
    }
}

// ---- save and restore --------------------------------------------------------

class SaveRestore : public ::testing::Test {
protected:
    // Builds a tree with the cases a round trip could lose: a default value that begins with a
    // zero byte, a nested key, and a key with no content. The file is only named here; each test
    // decides whether it exists.
    void SetUp() override {
        RegKey k = make(kRoot);
        ASSERT_TRUE(k.setValue("Status", REG_SZ, bytesOf("Complete")));
        ASSERT_TRUE(k.setValue("", REG_BINARY, bytesOf(std::string_view("\0\x01", 2))));
        ASSERT_TRUE(make(std::string(kRoot) + "\\Set 1\\Schedule").setDword("DayofWeek", 0x41));
        ASSERT_TRUE(make(std::string(kRoot) + "\\Device"));
        file_ = pc_.folder().parent_path() / "hive";
    }
    // Without this, a privilege enabled by one test could still be held in the next, and the
    // checks for ERROR_PRIVILEGE_NOT_HELD would fail depending on test order.
    void TearDown() override { disableAllPrivileges(); }

    static std::string exported(std::string_view path) {
        auto text = exportRegistry(path);
        EXPECT_TRUE(text) << path;
        std::string t = text ? *text : std::string();
        // Compare the trees, not their names.
        const std::string from = "[" + std::string(path);
        // Turns "[HKEY_CURRENT_USER\Software\Copy\Device]" into "[\Device]", so trees under
        // different keys compare equal. The loop ends because each replacement removes one
        // occurrence of the path.
        for (std::size_t at; (at = t.find(from)) != std::string::npos;) t.replace(at, from.size(), "[");
        return t;
    }

    TempMachine pc_;
    std::filesystem::path file_;
};

TEST_F(SaveRestore, ASavedKeyRestoresElsewhereAsTheSameTree) {
    RegKey k = make(kRoot);
    EXPECT_EQ(k.save(file_).error(), ERROR_PRIVILEGE_NOT_HELD);  // NT: backup privilege needed
    EXPECT_FALSE(std::filesystem::exists(file_));
    ASSERT_TRUE(enablePrivilege(Privilege::Backup));
    ASSERT_TRUE(k.save(file_));
    EXPECT_EQ(k.save(file_).error(), ERROR_ALREADY_EXISTS);

    RegKey copy = make("Software\\Copy");
    // This value and the key on the next line are not in the saved file. They must be gone
    // afterwards, since a restore replaces the content and does not merge into it.
    ASSERT_TRUE(copy.setDword("Stale", 1));
    ASSERT_TRUE(make("Software\\Copy\\Stale Key"));
    // The backup privilege enabled above is not enough for a restore; each direction needs its
    // own.
    EXPECT_EQ(copy.restore(file_).error(), ERROR_PRIVILEGE_NOT_HELD);
    ASSERT_TRUE(enablePrivilege(Privilege::Restore));
    ASSERT_TRUE(copy.restore(file_));
    EXPECT_EQ(exported("HKEY_CURRENT_USER\\Software\\Copy"), exported("HKEY_CURRENT_USER\\" + std::string(kRoot)));
}

TEST_F(SaveRestore, ADamagedFileRestoresNothing) {
    ASSERT_TRUE(enablePrivilege(Privilege::Backup));
    ASSERT_TRUE(enablePrivilege(Privilege::Restore));
    RegKey target = make("Software\\Target");
    ASSERT_TRUE(target.setDword("Kept", 1));
    const std::string before = exported("HKEY_CURRENT_USER\\Software\\Target");

    EXPECT_EQ(target.restore(file_).error(), ERROR_FILE_NOT_FOUND);
    // The second and third texts begin with a valid header and key, and the second also has a
    // valid value. A restore that applied lines as it read them would already have changed the
    // target before reaching the bad one.
    const char* damaged[] = {
        "not registry text\r\n",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=dword:1\r\n"
        "[HKEY_CURRENT_USER\\Elsewhere]\r\n",  // outside the saved key
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=hex:zz\r\n",
    };
    for (const char* text : damaged) {
        std::filesystem::remove(file_);
        // Binary mode keeps the CRLF line ends as written. The temporary stream closes at the end
        // of this statement, so the restore sees the complete file.
        std::ofstream(file_, std::ios::binary) << text;
        EXPECT_EQ(target.restore(file_).error(), ERROR_REGISTRY_CORRUPT) << text;
        EXPECT_EQ(exported("HKEY_CURRENT_USER\\Software\\Target"), before) << text;
    }
}

TEST_F(SaveRestore, ASaveOntoAVolumeWritesTheSameFileAndRefusesWhatRegSaveKeyRefuses) {
    ASSERT_TRUE(enablePrivilege(Privilege::Backup));
    RegKey k = make(kRoot);
    ASSERT_TRUE(k.save(file_));
    std::ifstream host(file_, std::ios::binary);
    const std::string expected(std::istreambuf_iterator<char>(host), {});

    const std::string hive = "E:\\Hives\\SOFTWARE";
    // A save does not create missing folders, so the directory has to be made first.
    EXPECT_EQ(k.saveTo(hive).error(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(createDirectory("E:\\Hives"));
    ASSERT_TRUE(k.saveTo(hive));
    auto readHive = [&] {
        std::ifstream in(pc_.host(hive), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(readHive(), expected);
    EXPECT_EQ(getFileAttributes(hive).valueOr(0) & FILE_ATTRIBUTE_ARCHIVE, DWORD(FILE_ATTRIBUTE_ARCHIVE));

    // Changes the tree after the first save, so a second save that wrote anything would produce
    // different bytes and fail the comparison below.
    ASSERT_TRUE(make(std::string(kRoot) + "\\Later"));
    EXPECT_EQ(k.saveTo(hive).error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(readHive(), expected) << "an existing file is never written over";

    // HARDWARE is volatile: neither it nor a key below it saves; a name that
    // only begins like it is an ordinary key.
    ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System"));
    ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, "HARDWAREX"));
    const struct {
        const char* key;
        DWORD error;
    } cases[] = {{"HARDWARE", ERROR_ACCESS_DENIED},
                 {"hardware\\DESCRIPTION", ERROR_ACCESS_DENIED},
                 {"HARDWAREX", ERROR_SUCCESS}};
    for (const auto& c : cases) {
        // Builds a separate file name from the first letter and the length of the key, giving H8,
        // h20 and H9. A shared name could fail with ERROR_ALREADY_EXISTS and hide the result being
        // tested.
        const std::string file = std::string("E:\\Hives\\") + c.key[0] + std::to_string(std::strlen(c.key));
        EXPECT_EQ(openKey(HKEY_LOCAL_MACHINE, c.key)->saveTo(file).error(), c.error) << c.key;
        EXPECT_EQ(getFileAttributes(file).ok(), c.error == ERROR_SUCCESS) << c.key;
    }

    // A save the volume cannot hold leaves no file behind.
    pc_.addFault(machine::FaultKind::DiskFull, "E:\\", 10);
    EXPECT_EQ(k.saveTo("E:\\Hives\\FULL").error(), ERROR_DISK_FULL);
    EXPECT_EQ(getFileAttributes("E:\\Hives\\FULL").error(), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, Windows9xSavesWithoutPrivileges) {
    TempMachine pc("98");
    RegKey k = make(kRoot);
    // No privilege is enabled before this call, which an NT machine would refuse with
    // ERROR_PRIVILEGE_NOT_HELD.
    EXPECT_TRUE(k.save(pc.folder().parent_path() / "user.dat"));
}

}  // namespace
}  // namespace win
