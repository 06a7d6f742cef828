// The binder against a stand-in device library placed in the program folder
// as "Unitor.dll".
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/device_lib_link.h"
#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "win/files/files.h"
#include "win/process/process.h"

namespace {

class LinkTest : public ::testing::Test {
protected:
    ~LinkTest() override { delete GetOptions(); }

    void place(const char* library) {
        ASSERT_TRUE(win::writeProgramPointer(pc.programFolder() + "Unitor.dll", library));
    }
    // What the stand-in saw: calls, fullScan, OneButton, list size, old and new letter.
    static std::array<int, 6> seen(const CDeviceLibLink& link) {
        std::array<int, 6> s{};
        if (auto* f = win::getProc<void(int*)>(link.Library, "UNITOR_STUB_SEEN")) f(s.data());
        return s;
    }
    // Two records in the process's list, the second one selected.
    CYRTOptions* withTwoDrives() {
        CYRTOptions* o = GetOptions();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(AppendDeviceRecord(o, NewDeviceRecord(nullptr)));
            o->DeviceCount = o->DeviceCount + 1;
        }
        o->SelectedDeviceRecord = DeviceRecordAt(o, 1);
        o->OneButton = 1;
        return o;
    }

    InstalledMachine pc;
};

TEST_F(LinkTest, DetectClearsOneButtonAndWithResetEmptiesTheListFirst) {
    place(QUILLET_UNITOR_STUB);
    CYRTOptions* o = withTwoDrives();
    CDeviceLibLink link(o);
    ASSERT_TRUE(link.Library);
    ASSERT_TRUE(link.IsYrtPresent && link.GetYrtDriveLetters && link.ChangeYrtDriveLetter);
    EXPECT_TRUE(link.Options == o);

    // The stand-in answers 100 plus the size of the list it was given.
    EXPECT_EQ(link.Detect(0), 102);
    auto s = seen(link);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 0);  // OneButton cleared before the call
    EXPECT_EQ(s[3], 2);

    o->OneButton = 1;
    EXPECT_EQ(link.Detect(1), 100);
    s = seen(link);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[3], 0);  // the records detection did not find again are gone
    EXPECT_EQ(DeviceRecordCount(o), 0);
    EXPECT_TRUE(DeviceRecordAt(o, 0) == nullptr && !o->SelectedDeviceRecord);
}

TEST_F(LinkTest, DriveLettersOnlyForASelectedDrive) {
    place(QUILLET_UNITOR_STUB);
    CYRTOptions* o = withTwoDrives();
    CDeviceLibLink link(o);
    char letters[260] = {};
    std::memset(letters, 'x', 8);
    o->SelectedDeviceRecord = nullptr;
    const int before = seen(link)[0];
    EXPECT_EQ(link.GetDriveLetters(letters), 0);
    EXPECT_EQ(seen(link)[0], before);  // nothing called
    EXPECT_EQ(letters[0], 'x');        // the buffer untouched

    o->SelectedDeviceRecord = DeviceRecordAt(o, 0);
    EXPECT_EQ(link.GetDriveLetters(letters), 1);
    EXPECT_STREQ(letters, "EF");
    EXPECT_EQ(link.ChangeDriveLetter('E', 'G'), 1);
    EXPECT_EQ(seen(link)[4], 'E');
    EXPECT_EQ(seen(link)[5], 'G');
}

TEST_F(LinkTest, AMissingLibraryOrExportCallsNothing) {
    CYRTOptions* o = withTwoDrives();
    {
        // The suite as installed has the device library: take it away.
        ASSERT_TRUE(win::deleteFile(pc.programFolder() + "Unitor.dll"));
        CDeviceLibLink none(o);
        EXPECT_FALSE(none.Library);
        EXPECT_EQ(none.Detect(1), 0);
        EXPECT_EQ(DeviceRecordCount(o), 2);  // the list is kept
        EXPECT_EQ(std::int32_t{o->OneButton}, 1);
        char letters[32] = "x";
        EXPECT_EQ(none.GetDriveLetters(letters), 0);
        EXPECT_EQ(none.ChangeDriveLetter('E', 'F'), 0);
        EXPECT_STREQ(letters, "x");
    }
    place(QUILLET_UNITOR_STUB_PARTIAL);
    CDeviceLibLink partial(o);
    ASSERT_TRUE(partial.Library);
    EXPECT_EQ(partial.IsYrtPresent, nullptr);
    EXPECT_EQ(partial.Detect(1), 0);
    EXPECT_EQ(DeviceRecordCount(o), 2);
    EXPECT_EQ(seen(partial)[0], 0);
    char letters[32] = {};
    EXPECT_EQ(partial.GetDriveLetters(letters), 1);  // the export that is there works
    EXPECT_STREQ(letters, "EF");
}

}  // namespace
