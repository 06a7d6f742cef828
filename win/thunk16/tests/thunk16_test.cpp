// 16-bit libraries, the flat thunk and 16-bit blocks on Windows 9x; none of
// it on the NT family.
#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/process/process.h"
#include "win/thunk16/thunk16.h"

namespace {

constexpr char kLibrary[] = "C:\\WINDOWS\\SUM16.DLL";

TEST(Thunk16, ALibraryIsLoadedByPathItsEntryCalledWithTheArgumentsAsPushedAndFreed) {
    machine::testing::TempMachine pc("98se");
    ASSERT_TRUE(win::writeProgramPointer(kLibrary, QUILLET_TESTLIB16));
    const win::Thunk16Counts before = win::thunk16Counts();
    // 2 is the error number for a missing file; real instances start at 32, so the two cannot be
    // confused.
    EXPECT_EQ(win::loadLibrary16("C:\\WINDOWS\\NONE16.DLL"), 2);
    const win::HINSTANCE16 lib = win::loadLibrary16(kLibrary);
    ASSERT_GE(lib, 32);
    EXPECT_EQ(win::getProcAddress16(lib, "Missing"), 0u);
    const win::FARPROC16 sum = win::getProcAddress16(lib, "Sum16");
    ASSERT_NE(sum, 0u);
    EXPECT_EQ(sum >> 16, lib) << "a 16:16 address in the library's own segment";

    win::Args16 args;
    // Pushed low byte first as 34 12 00 00 01 00, the six bytes Sum16 expects; 0x1234 + 0x10000
    // gives 0x11234.
    args.word(0x1234).dword(0x00010000);
    EXPECT_EQ(win::qtThunk(sum, args), 0x00011234u);
    win::Args16 wrong;
    // Two dwords make 8 bytes, and Sum16 returns 0 for a size other than 6.
    wrong.dword(1).dword(2);
    EXPECT_EQ(win::qtThunk(sum, wrong), 0u) << "the routine takes its own 6 bytes, no more";
    // Offset 4 would be the second entry, but only Sum16 was resolved; the failed lookup of
    // "Missing" took no place.
    EXPECT_EQ(win::qtThunk(sum + 4, args), 0u);

    win::freeLibrary16(lib);
    EXPECT_EQ(win::qtThunk(sum, args), 0u) << "gone with its library";
    const win::Thunk16Counts after = win::thunk16Counts();
    // Compared as differences because the counts belong to the process and run on from one machine
    // to the next.
    EXPECT_EQ(after.loads - before.loads, 1u);
    EXPECT_EQ(after.frees - before.frees, 1u);
}

TEST(Thunk16, ABlockHasA1616AddressAndItsFlatBytesUpTo64KiB) {
    machine::testing::TempMachine pc("98se");
    std::uint16_t handle = 0;
    const win::SEGPTR block = win::wowGlobalAllocLock16(0x2040, 512, &handle);
    // Block counts below are exact, not differences, so this test needs every earlier block in the
    // process to have been freed.
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block & 0xFFFF, 0u);
    EXPECT_NE(handle, 0);
    auto* flat = static_cast<std::uint8_t*>(win::wowGetVDMPointerFix(block, 512, true));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat[0] | flat[511], 0) << "zero-filled";
    EXPECT_EQ(win::wowGetVDMPointerFix(block + 10, 502, true), flat + 10);
    // 10 + 503 is 513, one byte more than the block has; 502 just fits.
    EXPECT_EQ(win::wowGetVDMPointerFix(block + 10, 503, true), nullptr) << "past the block";
    EXPECT_EQ(win::wowGetVDMPointerFix(block, 512, false), nullptr);
    EXPECT_EQ(win::thunk16Counts().blocks, 1u);
    EXPECT_TRUE(win::wowGlobalUnlockFree16(block));
    // The first call removed the block, so the same address no longer names one.
    EXPECT_FALSE(win::wowGlobalUnlockFree16(block));
    EXPECT_EQ(win::wowGetVDMPointerFix(block, 1, true), nullptr);
    EXPECT_EQ(win::thunk16Counts().blocks, 0u);

    // The limit itself is allowed: 0x10000 bytes are offsets 0 to 0xFFFF. One byte more is
    // refused, as is 255 * 512 = 130560.
    const win::SEGPTR full = win::wowGlobalAllocLock16(0x2040, 0x10000, &handle);
    EXPECT_NE(full, 0u) << "one selector's 64 KiB";
    EXPECT_TRUE(win::wowGlobalUnlockFree16(full));
    EXPECT_EQ(win::wowGlobalAllocLock16(0x2040, 0x10001, &handle), 0u);
    EXPECT_EQ(win::wowGlobalAllocLock16(0x2040, 255 * 512, &handle), 0u);
}

TEST(Thunk16, OnTheNtFamilyEveryCallFails) {
    machine::testing::TempMachine pc("xp");
    ASSERT_TRUE(win::writeProgramPointer("C:\\WINDOWS\\SUM16.DLL", QUILLET_TESTLIB16));
    const win::Thunk16Counts before = win::thunk16Counts();
    EXPECT_LT(win::loadLibrary16(kLibrary), 32);
    // The family is checked before the library is opened, so the refused load is not counted.
    EXPECT_EQ(win::thunk16Counts().loads, before.loads);
    std::uint16_t handle = 0;
    EXPECT_EQ(win::wowGlobalAllocLock16(0x2040, 512, &handle), 0u);
    EXPECT_EQ(win::lastError(), win::ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
