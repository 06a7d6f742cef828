// The machine's fault plan, as the file layer carries it out.
#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"
#include "win/files/volumes.h"

namespace win {
namespace {

using machine::Fault;
using machine::FaultKind;
using machine::testing::TempMachine;

// Plans faults on a temporary machine and checks that file calls fail where the plan says, with
// the planned error, and work again afterwards. A fault is matched by path, and for reads and
// writes by the byte range of the call; its count limits how often it fires. The fired count at
// the end shows that calls which merely passed by used up nothing. A failed read or write must
// leave position and size alone, so that a retry starts from the same place.
TEST(FileFaults, AReadErrorHitsTheReadThatCoversItsOffset) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\data.bin", std::string(200'000, 'x')));
    const auto id = pc.addFault(FaultKind::ReadError, "C:\\DATA.BIN", 65'536 + 10, 1);
    auto f = createFile("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    std::string buf(65'536, '\0');
    EXPECT_EQ(f->read(buf.data(), buf.size()).valueOr(0), 65'536u);  // [0, 64 KiB) misses it
    // This read covers [65536, 131072), which holds the fault's offset 65546. The position stays
    // put, so the retry below asks for the same range, and by then the count of 1 is used up.
    EXPECT_EQ(f->read(buf.data(), buf.size()).error(), ERROR_READ_FAULT);
    EXPECT_EQ(f->position(), 65'536u);
    EXPECT_EQ(pc.fired(id), 1u);
    EXPECT_EQ(f->read(buf.data(), buf.size()).valueOr(0), 65'536u);  // transient: the retry reads
}

TEST(FileFaults, AWriteErrorHitsTheWriteThatCoversItsOffset) {
    TempMachine pc;
    Fault f;
    f.kind = FaultKind::WriteError;
    f.path = "E:\\out.bin";
    f.offset = 100;
    // Replaces the code a write fault gives otherwise, ERROR_WRITE_FAULT.
    f.error = ERROR_CRC;
    const auto id = pc.machine().faults().add(f);
    auto out = createFile("E:\\out.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    const std::string block(64, 'y');
    EXPECT_TRUE(out->write(block.data(), block.size()));
    // The first write covered [0, 64); this one covers [64, 128) and so meets offset 100.
    EXPECT_EQ(out->write(block.data(), block.size()).error(), ERROR_CRC);
    EXPECT_EQ(out->size().valueOr(0), 64u);
    EXPECT_EQ(pc.fired(id), 1u);
}

TEST(FileFaults, ADiskFullVolumeTakesItsAllowanceThenRefusesWholeWrites) {
    TempMachine pc;
    const auto id = pc.addFault(FaultKind::DiskFull, "E:\\", 1000);
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\")->totalFreeBytes, 1000u);
    auto out = createFile("E:\\big.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    const std::string block(600, 'z');
    EXPECT_TRUE(out->write(block.data(), block.size()));
    // 600 of the 1000 bytes are taken, so 400 are left and a write of 600 is refused whole, not
    // cut to what fits. The next write asks for exactly 400 and brings the free space to 0.
    EXPECT_EQ(out->write(block.data(), block.size()).error(), ERROR_DISK_FULL);
    EXPECT_EQ(lastError(), ERROR_DISK_FULL);
    EXPECT_EQ(out->size().valueOr(0), 600u);  // nothing of the refused write
    EXPECT_TRUE(out->write(block.data(), 400));
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\")->totalFreeBytes, 0u);
    ASSERT_TRUE(out->seek(0));
    EXPECT_TRUE(out->write(block.data(), block.size()));  // overwriting takes no room
    EXPECT_EQ(pc.fired(id), 1u);
    EXPECT_TRUE(testing::writeFile("C:\\other volume.txt", block));
}

TEST(FileFaults, DirectoryCreationFailsItsCountThenWorks) {
    TempMachine pc;
    const auto id = pc.addFault(FaultKind::MkdirFails, "E:\\@", 0, 2);
    EXPECT_EQ(createDirectory("E:\\@").error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createDirectory("E:\\@").error(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(createDirectory("E:\\@"));
    // The third call really made the folder, or this one would not find it there.
    EXPECT_EQ(createDirectory("E:\\@").error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(pc.fired(id), 2u);
}

TEST(FileFaults, AListingIsDenied) {
    TempMachine pc;
    const auto id = pc.addFault(FaultKind::ListDenied, "C:\\WINDOWS", 0, 1);
    EXPECT_EQ(findFirst("C:\\WINDOWS\\*.*").error(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(findFirst("C:\\WINDOWS\\*.*"));
    EXPECT_EQ(pc.fired(id), 1u);
}

TEST(FileFaults, AFileHeldOpenByAnotherProgramStopsConflictingOpens) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\hive.dat", "x"));
    Fault f;
    f.kind = FaultKind::HeldOpen;
    f.path = "C:\\hive.dat";
    f.access = GENERIC_READ | GENERIC_WRITE;
    f.shareMode = FILE_SHARE_READ;
    // Only refused calls use up the count: the first open below gets through and takes nothing
    // from it.
    f.remaining = 3;
    const auto id = pc.machine().faults().add(f);
    // Sharing is checked both ways. The holder reads and writes, so an opener must share both; the
    // holder shares reading alone, so an opener may ask for no more than that.
    EXPECT_TRUE(createFile("C:\\hive.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_EQ(createFile("C:\\hive.dat", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).error(),
              ERROR_SHARING_VIOLATION);
    EXPECT_EQ(createFile("C:\\hive.dat", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING).error(),
              ERROR_SHARING_VIOLATION);
    // Deletion conflicts as well, since the holder does not share it. This is the third and last
    // firing.
    EXPECT_EQ(deleteFile("C:\\hive.dat").error(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(createFile("C:\\hive.dat", 0, 0, OPEN_EXISTING));  // attributes only
    EXPECT_EQ(pc.fired(id), 3u);
    EXPECT_TRUE(createFile("C:\\hive.dat", GENERIC_WRITE, 0, OPEN_EXISTING));  // the holder has let go
}

}  // namespace
}  // namespace win
