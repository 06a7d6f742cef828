// The built resource library holds what the suite relies on: the strings
// with fixed roles, the file names of its own programs and files, and the
// shared dialogs with the controls their code addresses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "resources/tests/library_on_machine.h"
#include "win/base/strings.h"
#include "win/res/resources.h"

namespace {

using namespace win;
using ::testing::EndsWith;

// One loaded library serves the tests of this fixture: the static pointer is filled once before
// the first test and deleted after the last. Resources res_ is made anew for each test from the
// same module handle.
class Library : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library_ = new resources::testing::LibraryOnMachine(QUILLET_RESOURCES_LIBRARY);
        // A failed load inside LibraryOnMachine is only noted there and leaves the handle null, so
        // it is checked again here before a test builds on it.
        ASSERT_NE(library_->handle(), nullptr);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use res_
    // without checking that it is loaded.
    void SetUp() override {
        res_ = Resources::fromModule(library_->handle());
        ASSERT_TRUE(res_.loaded());
    }
    // Strings pass through a buffer of 260 bytes, so a longer one cannot come back whole.
    std::string text(unsigned id) const {
        char buffer[260];
        res_.loadString(id, buffer, sizeof buffer);
        return buffer;
    }

    static inline resources::testing::LibraryOnMachine* library_ = nullptr;
    Resources res_;
};

// These texts are compared letter for letter, so changing one of them in the library means
// changing it here too.
TEST_F(Library, FixedRoleStringsNameTheProductMakerAndOwnFiles) {
    const std::pair<unsigned, const char*> fixed[] = {
        {11001, "Varnlee"},      {1005, "Quillet Maxiro"}, {10000, "Bakova.exe"},   {10002, "Settavo.exe"},
        {10004, "launcher.exe"}, {10006, "Clearout.exe"},  {10013, "Mendwise.exe"}, {10016, "QLDR.LOG"},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every id that is wrong.
    for (const auto& [id, expected] : fixed) EXPECT_EQ(text(id), expected) << "string " << id;
    EXPECT_TRUE(startsWithNoCase(text(11000), text(11001))) << "the maker's full name begins with its name";
}

// Only the shape of these names is checked, not their wording: the right extension, something
// before it, no forbidden character and no name used twice.
TEST_F(Library, FileNameStringsArePlausibleWindowsFileNames) {
    const std::pair<unsigned, const char*> names[] = {
        {10001, ".log"}, {10003, ".exe"}, {10005, ".exe"}, {10007, ".exe"}, {10008, ".exe"}, {10009, ".exe"},
        {10010, ".chm"}, {10011, ".lnk"}, {10015, ".ini"}, {10017, ".lnk"}, {10018, ".lnk"}, {10019, ".lnk"},
    };
    std::vector<std::string> all;
    for (const auto& [id, extension] : names) {
        std::string name = text(id);
        // EndsWith heeds case, so a name ending in ".LOG" would fail for 10001.
        EXPECT_THAT(name, EndsWith(extension)) << "string " << id;
        // A bare extension is not a name: ".log" has 4 characters and fails, "a.log" has 5 and
        // passes.
        EXPECT_GT(name.size(), std::string(extension).size()) << "string " << id;
        // Windows allows none of these characters in a file name. The two slashes and the colon
        // also rule out a path.
        EXPECT_EQ(name.find_first_of("\\/:*?\"<>|"), std::string::npos) << "string " << id;
        // Windows compares file names without regard to case, so names that differ only in case
        // must count as the same.
        all.push_back(toLower(name));
    }
    // adjacent_find sees only neighbours, so equal names have to be sorted next to each other
    // first.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two roles share a file name";
}

TEST_F(Library, SharedDialogsCarryTheControlsTheirCodeAddresses) {
    struct Expect {
        int dialog;
        std::vector<int> controls;
    };
    const Expect table[] = {
        {1505, {1624, IDOK, IDCANCEL, 4}},
        {1506, {1629, 1631, 1632, IDOK, IDCANCEL}},
        {1508, {1640, 1652}},
    };
    for (const auto& e : table) {
        auto d = res_.dialog(e.dialog);
        // The lines below dereference the dialog, so a missing one ends the test here and the
        // later rows go untried.
        ASSERT_TRUE(d) << "dialog " << e.dialog;
        EXPECT_TRUE(d->style & WS_POPUP) << "dialog " << e.dialog;
        for (int id : e.controls) EXPECT_NE(d->control(id), nullptr) << "dialog " << e.dialog << " control " << id;
    }
    auto countdown = res_.dialog(1505);
    for (int id : {IDOK, IDCANCEL, 4}) EXPECT_FALSE(countdown->control(id)->visible()) << "shown only when asked";
    auto password = res_.dialog(1506);
    // Both fields must be edits that mask what is typed; ES_PASSWORD means that only for an edit,
    // hence the check of the kind.
    for (int id : {1629, 1631}) {
        EXPECT_EQ(password->control(id)->kind, ControlKind::Edit);
        EXPECT_TRUE(password->control(id)->style & ES_PASSWORD);
    }
    EXPECT_FALSE(res_.dialog(1508)->control(1652)->visible()) << "the counter shows once there is a count";
}

TEST_F(Library, TheBackupProgramsDialogsCarryTheControlsItsCodeAddresses) {
    const std::vector<int> copy{1608, 1610, 1611, 1612, 1613, 1614, 1615, 1616, 1617, 1618,    1619,
                                1627, 1634, 1636, 1654, 1656, 1657, 1658, 1668, 1669, IDCANCEL};
    // The second dialog needs all 21 controls of the first and three of its own, 24 in all, so an
    // id added to the copy list is demanded of both.
    std::vector<int> verify = copy;
    verify.insert(verify.end(), {1620, 1643, 1655});
    struct Expect {
        int dialog;
        std::vector<int> controls;
    };
    const Expect table[] = {
        {1501, copy},
        {1502, verify},
        {1503, {1614, 1618, 1627, 1636, IDCANCEL}},
        {1504, {1621, 1623, 1625, 1626, 1628, 1671, IDOK}},
        {1510, {1641}},
        {1512, {1641, IDOK}},
        {1513, {2684, 2717, 2718, 2721, 2722, 2725, 2726, IDOK, IDCANCEL, 4}},
        {8520, {1614, 1615, 1616, 1618, 1619, 1627, IDCANCEL}},
    };
    for (const auto& e : table) {
        auto d = res_.dialog(e.dialog);
        ASSERT_TRUE(d) << "dialog " << e.dialog;
        for (int id : e.controls) EXPECT_NE(d->control(id), nullptr) << "dialog " << e.dialog << " control " << id;
    }
    for (int dialog : {1501, 1502})
        for (int id : {1668, 1669}) EXPECT_FALSE(res_.dialog(dialog)->control(id)->visible()) << "the compact view's";
    EXPECT_FALSE(res_.dialog(1513)->control(2684)->visible()) << "for a USB drive only";
    // For these strings it is enough that they exist; their wording may change freely.
    for (unsigned id :
         {1000u, 1001u, 1002u, 1004u, 1006u, 1007u, 1008u, 1016u, 1017u, 1018u, 1047u, 1052u, 1053u, 1069u,
          1070u, 1071u, 1074u, 1075u, 1078u, 1079u, 1080u, 1081u, 1082u, 1083u, 1085u, 9008u, 9300u})
        EXPECT_FALSE(text(id).empty()) << "string " << id;
    // The seconds take the place of "^1", so a reworded text must keep that mark.
    for (unsigned id : {1017u, 1047u}) EXPECT_NE(text(id).find("^1"), std::string::npos) << "the countdown's seconds";
}

TEST_F(Library, StringsOfTheCoreDialogsAndChecksExist) {
    for (unsigned id : {1009u, 1010u, 1011u, 1012u, 1013u, 1014u, 1023u, 1024u, 1025u, 1040u, 1055u,
                        1056u, 1057u, 1058u, 1059u, 1060u, 2005u, 2053u, 3005u, 3017u, 7040u, 30010u})
        EXPECT_FALSE(text(id).empty()) << "string " << id;
    // Two copies of one text would pass the loop above, so the pair is also compared with each
    // other.
    EXPECT_NE(text(1024), text(1025));
}

TEST_F(Library, SplashBitmapAndListIconsLoad) {
    auto splash = res_.bitmap(1670);
    ASSERT_TRUE(splash);
    EXPECT_GT(splash->width, 0);
    for (int id : {1602, 2682, 2683, 3612, 8644, 8645, 8646, 8647}) {
        auto icon = res_.icon(id);
        ASSERT_TRUE(icon) << "icon " << id;
        // Larger images alone do not satisfy this: one entry has to match all three numbers.
        EXPECT_NE(std::find(icon->sizes.begin(), icon->sizes.end(), ImageSize{16, 16, 32}), icon->sizes.end())
            << "icon " << id << " has a small image for the small-icon list";
    }
}

// This test program carries the edition names as its own string table, as
// the uninstaller and the setup helper do; its own module finds them.
TEST(OwnStringTable, ProgramFindsItsEditionNamesThroughItsOwnModule) {
    // Called without a name, getModuleHandle gives the module of the running program, not that of
    // a loaded library.
    Resources own = Resources::fromModule(getModuleHandle());
    ASSERT_TRUE(own.loaded());
    EXPECT_EQ(own.string(100).valueOr(""), "Varnlee");
    EXPECT_EQ(own.string(101).valueOr(""), "Halvora Backup");
    EXPECT_EQ(own.string(105).valueOr(""), "Quillet Maxiro");
    // In the library, 1005 is the same product name that the program keeps under 105. Finding
    // nothing here shows that the lookup stays within the program's own module.
    EXPECT_FALSE(own.string(1005)) << "the library's strings are not the program's";
}

}  // namespace
