// Copying between open files, and reading back from the medium.
#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;

// Copies byte ranges between two open files and checks the returned counts, both file positions
// and the bytes themselves. openPair supplies a new pair for each round, the target emptied by
// CREATE_ALWAYS, so no round builds on the data of the one before. One test copies within a drive
// and across drives until the source runs out; the other sets a fault in the way of the second
// block and expects neither file to move.
struct Pair {
    File from;
    File to;
};

Pair openPair(const std::string& source, const std::string& target) {
    Pair p;
    auto from = createFile(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_TRUE(from);
    if (from) p.from = std::move(from.value());
    auto to = createFile(target, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_TRUE(to) << errorName(to.error());
    if (to) p.to = std::move(to.value());
    return p;
}

TEST(FileCopy, CopiesFromPositionToPositionAcrossVolumesAndStopsWhereTheSourceEnds) {
    TempMachine pc;
    std::string data(300'000, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats. 1000 is no
    // multiple of 256, so a copy that began at 0 instead of 1000 would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    ASSERT_TRUE(testing::writeFile("C:\\src.bin", data));
    for (const char* target : {"C:\\same volume.bin", "E:\\other volume.bin"}) {
        SCOPED_TRACE(target);
        Pair p = openPair("C:\\src.bin", target);
        ASSERT_TRUE(p.from.seek(1000));
        EXPECT_EQ(p.to.copyFrom(p.from, 200'000).valueOr(0), 200'000u);
        EXPECT_EQ(p.from.position(), 201'000u);
        EXPECT_EQ(p.to.position(), 200'000u);
        EXPECT_EQ(p.to.copyFrom(p.from, 200'000).valueOr(0), 99'000u) << "the rest of the source";
        // The fallback is 1 here, so that an error can't pass for the 0 that means the source has
        // ended.
        EXPECT_EQ(p.to.copyFrom(p.from, 200'000).valueOr(1), 0u);
        ASSERT_TRUE(p.to.flush());
        ASSERT_TRUE(p.to.dropCache());
        ASSERT_TRUE(p.to.seek(0));
        std::string back(299'000, '\0');
        EXPECT_EQ(p.to.read(back.data(), back.size()).valueOr(0), back.size());
        EXPECT_EQ(back, data.substr(1000));
        ASSERT_TRUE(p.to.close());
        EXPECT_TRUE(getFileAttributes(target).valueOr(0) & FILE_ATTRIBUTE_ARCHIVE);
    }
}

TEST(FileCopy, FaultsActAsOnReadAndWriteAndAFullDriveRefusesTheWholeBlock) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\src.bin", std::string(100'000, 's')));
    struct Case {
        machine::FaultKind kind;
        const char* path;
        std::uint64_t offset;
        DWORD error;
    } cases[] = {
        {machine::FaultKind::ReadError, "C:\\src.bin", 70'000, ERROR_READ_FAULT},
        {machine::FaultKind::WriteError, "E:\\dst.bin", 70'000, ERROR_WRITE_FAULT},
        {machine::FaultKind::DiskFull, "E:\\", 90'000, ERROR_DISK_FULL},
    };
    for (const Case& c : cases) {
        machine::Fault f;
        f.kind = c.kind;
        f.path = c.path;
        f.offset = c.offset;
        const std::uint32_t id = pc.machine().faults().add(f);
        Pair p = openPair("C:\\src.bin", "E:\\dst.bin");
        // The first block covers [0, 65536) and stays below the offsets. The second covers [65536,
        // 100000), which holds 70000; on the full drive it needs 34464 bytes where 90000 - 65536 =
        // 24464 are left.
        EXPECT_EQ(p.to.copyFrom(p.from, 65'536).valueOr(0), 65'536u);
        EXPECT_EQ(p.to.copyFrom(p.from, 65'536).error(), c.error);
        EXPECT_EQ(p.from.position(), 65'536u) << "nothing moved";
        EXPECT_EQ(p.to.size().valueOr(0), 65'536u);
        pc.machine().faults().remove(id);
    }
}

}  // namespace
}  // namespace win
