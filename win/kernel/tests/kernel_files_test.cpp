// The kernel's file calls, pool and strings on a machine's volumes.
#include <gtest/gtest.h>

#include <string>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/kernel/kernel.h"

namespace win {
namespace {

using machine::testing::TempMachine;

// Checks the kernel-mode file calls, the pool and the counted strings against known contents and
// exact status codes. The file tests share a fixture that puts a five-byte file on E:, which the
// tests also reach as HarddiskVolume2, and then open it through kernel names. Faults are injected
// on the machine, while results are checked both through the kernel calls and through the
// Win32-style file functions. Call counts and pool blocks outlive a single test, so tests reset
// the counts or compare with a starting value.
std::u16string wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct KernelFiles : ::testing::Test {
    TempMachine pc;

    // The call records are cleared first so that a test's counts start from its own calls.
    void SetUp() override {
        resetKernelCalls();
        ASSERT_TRUE(createDirectory("E:\\data"));
        // Share mode 0 would make a later open of the file fail, so this handle must be gone
        // before the test body runs; f ends with SetUp.
        auto f = createFile("E:\\data\\a.txt", GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write("hello", 5));
    }

    // Opens with the defaults of a plain shared read. SYNCHRONIZE belongs in the access mask
    // because the synchronous option below requires it.
    NTSTATUS open(std::string_view name, HANDLE* h, ACCESS_MASK access = FILE_READ_DATA | SYNCHRONIZE,
                  ULONG share = FILE_SHARE_READ, ULONG disposition = FILE_OPEN) {
        // The UNICODE_STRING points into this buffer without copying it, so the buffer must live
        // until ZwCreateFile returns.
        std::u16string text = wide(name);
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, text.c_str());
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK iosb;
        return ZwCreateFile(h, access, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                            FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }

    // Reads from the handle's current position, which a synchronous open keeps, because no byte
    // offset is passed. The chunk of 3 makes "hello" arrive as "hel" and "lo"; the third call then
    // ends the loop with STATUS_END_OF_FILE.
    static std::string readAll(HANDLE h) {
        char buffer[64];
        IO_STATUS_BLOCK iosb;
        std::string out;
        while (NT_SUCCESS(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buffer, 3, nullptr, nullptr)))
            out.append(buffer, iosb.Information);
        EXPECT_EQ(iosb.Status, STATUS_END_OF_FILE);
        return out;
    }
};

// A missing file on a good path gives NAME_NOT_FOUND, while a missing folder or volume gives
// PATH_NOT_FOUND. Volume 22 guards against matching just the leading "HarddiskVolume2", and the
// last row shows that a bare drive path is not a kernel name.
TEST_F(KernelFiles, NamesResolveThroughTheMachinesVolumes) {
    struct Case {
        const char* name;
        NTSTATUS status;
    } cases[] = {
        {"\\Device\\HarddiskVolume2\\data\\a.txt", STATUS_SUCCESS},
        {"\\device\\harddiskvolume2\\DATA\\A.TXT", STATUS_SUCCESS},
        {"\\??\\E:\\data\\a.txt", STATUS_SUCCESS},
        {"\\Device\\HarddiskVolume1\\data\\a.txt", STATUS_OBJECT_PATH_NOT_FOUND},
        {"\\Device\\HarddiskVolume2\\data\\b.txt", STATUS_OBJECT_NAME_NOT_FOUND},
        {"\\Device\\HarddiskVolume7\\data\\a.txt", STATUS_OBJECT_PATH_NOT_FOUND},
        {"\\Device\\HarddiskVolume22\\data\\a.txt", STATUS_OBJECT_PATH_NOT_FOUND},
        {"\\SystemRoot\\system32", STATUS_ACCESS_DENIED},  // a folder is no file
        {"C:\\data\\a.txt", STATUS_OBJECT_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        HANDLE h = nullptr;
        EXPECT_EQ(open(c.name, &h), c.status) << c.name;
        // h starts as null for each case, so the contents are checked just where the open gave a
        // handle.
        if (h) {
            EXPECT_EQ(readAll(h), "hello") << c.name;
            EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(kernelHandlesOpen(), 0u);
    // Failed opens count as well, and the fixture's own createFile does not.
    EXPECT_EQ(kernelCallCount(KernelCall::Create), std::size(cases));
    EXPECT_EQ(kernelCalls().opened.front(), cases[0].name);
}

TEST_F(KernelFiles, OpensPassDenialButKeepShareModesAndFaults) {
    // The denial fault does not stop the kernel open that follows.
    pc.addFault(machine::FaultKind::DeniedUntilOwned, "E:\\data\\a.txt");
    HANDLE h = nullptr;
    ASSERT_EQ(open("\\Device\\HarddiskVolume2\\data\\a.txt", &h), STATUS_SUCCESS);
    HANDLE second = nullptr;
    // The first handle shares reading but not writing, so asking for write access collides with
    // it.
    EXPECT_EQ(open("\\Device\\HarddiskVolume2\\data\\a.txt", &second, FILE_WRITE_DATA | SYNCHRONIZE),
              STATUS_SHARING_VIOLATION);
    const auto fault = pc.addFault(machine::FaultKind::ReadError, "E:\\data\\a.txt", 2);
    char buffer[8];
    IO_STATUS_BLOCK iosb;
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buffer, 8, nullptr, nullptr), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(pc.fired(fault), 1u);
    FILE_STANDARD_INFORMATION info;
    // The failed read leaves the handle usable: its size can still be queried, and is the 5 bytes
    // of "hello".
    EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &info, sizeof info, FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile.QuadPart, 5);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    // The first close ended the handle, so the same value is now refused.
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
}

TEST_F(KernelFiles, SupersedeReplacesAFileAndDeleteRemovesIt) {
    HANDLE h = nullptr;
    // The file does not exist yet, so here the supersede creates it.
    ASSERT_EQ(open("\\SystemRoot\\staged.txt", &h, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, 0, FILE_SUPERSEDE),
              STATUS_SUCCESS);
    char data[] = "new";
    IO_STATUS_BLOCK iosb;
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, data, 3, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 3u);
    ASSERT_EQ(ZwClose(h), STATUS_SUCCESS);
    // The second supersede uses another case yet hits the same file. Nothing is written this time,
    // so the size of 0 checked below proves the old 3 bytes were dropped.
    ASSERT_EQ(open("\\SystemRoot\\STAGED.TXT", &h, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, 0, FILE_SUPERSEDE),
              STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(getFileAttributesEx("C:\\WINDOWS\\staged.txt")->size, 0u);

    std::u16string name = u"\\SystemRoot\\staged.txt";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, name.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // Deletion goes by name through the object attributes; no handle is open at this point.
    EXPECT_EQ(ZwDeleteFile(&oa), STATUS_SUCCESS);
    EXPECT_FALSE(getFileAttributes("C:\\WINDOWS\\staged.txt"));
    EXPECT_EQ(ZwDeleteFile(&oa), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(KernelPool, BlocksAreCountedWithTheirTagsAndInjectedFailuresHonoured) {
    resetKernelCalls();
    // Other code may already hold blocks, so the test compares with this count and not with zero.
    const std::size_t before = poolBlocksInUse();
    void* a = ExAllocatePoolWithTag(NonPagedPool, 5128, 0x206B6444);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(poolBlocksInUse(), before + 1);
    EXPECT_EQ(poolTagsInUse(), std::vector<ULONG>{0x206B6444});
    // With these arguments the next allocation, b, still succeeds, the one after it returns null,
    // and the zero-byte one succeeds again.
    failKernelCalls(KernelCall::AllocatePool, 1, STATUS_INSUFFICIENT_RESOURCES, 1);
    void* b = ExAllocatePoolWithTag(PagedPool, 16, 1);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 16, 1), nullptr);
    void* empty = ExAllocatePoolWithTag(PagedPool, 0, 1);
    EXPECT_NE(empty, nullptr);
    // a, b, the refused call and the empty block make four: a failure is counted too.
    EXPECT_EQ(kernelCallCount(KernelCall::AllocatePool), 4u);
    // The zero-byte block is a real block and must be freed like the others for the count to
    // return to its start.
    for (void* block : {a, b, empty}) ExFreePool(block);
    EXPECT_EQ(poolBlocksInUse(), before);
}

TEST(KernelStrings, ConversionAndAppendStayInsideTheirBuffers) {
    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    // Lengths in a UNICODE_STRING are in bytes: the maximum is 8 here, room for four characters.
    UNICODE_STRING u{0, sizeof buffer, buffer};
    char text[] = "ab\xE9";
    ANSI_STRING a{3, 3, text};
    // The last argument, 0, means the caller's buffer is used and none is allocated. Three
    // characters take 6 bytes, and the terminator fits in the remaining 2.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, 0), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(u.Buffer, u.Length / 2), u"ab\u00E9");
    ANSI_STRING longer{5, 5, const_cast<char*>("abcde")};
    // Five characters need 10 bytes before any terminator, more than the 8 available. The string
    // keeps its old length of 6.
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &longer, 0), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(u.Length, 6);

    UNICODE_STRING tail;
    RtlInitUnicodeString(&tail, u"c");
    // 6 + 2 = 8 fills the buffer exactly: an append needs no room for a terminator. The next one
    // would need 10 bytes and is refused with the length unchanged.
    EXPECT_EQ(RtlAppendUnicodeStringToString(&u, &tail), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(u.Buffer, u.Length / 2), u"ab\u00E9c");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&u, &tail), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(u.Length, 8);
}

}  // namespace
}  // namespace win
