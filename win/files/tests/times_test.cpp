// The three times, and what a FAT-like volume keeps of them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;

FILETIME at(std::int64_t unixSeconds, std::uint32_t ns = 0) { return fileTimeFromUnix(unixSeconds, ns); }

// The inner block closes the handle before the times are read back by path, so the result is what
// the volume kept. OPEN_ALWAYS lets a test call this repeatedly on one path.
FileTimes setAndRead(const std::string& path, FILETIME creation, FILETIME access, FILETIME write) {
    {
        auto f = createFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
        EXPECT_TRUE(f);
        EXPECT_TRUE(f->setTimes(&creation, &access, &write));
    }
    return getFileAttributesEx(path)->times;
}

TEST(FileTimes, NtfsKeepsAHundredNanoseconds) {
    TempMachine pc;
    // All fractions are multiples of 100 ns, the unit of FILETIME, so nothing may be lost. Three
    // distinct values make a mix-up between the fields visible.
    const FILETIME c = at(1'000'000'000, 100), a = at(1'100'000'000, 999'999'900), w = at(1'200'000'001, 300);
    const FileTimes t = setAndRead("C:\\t.txt", c, a, w);
    EXPECT_EQ(t.creation, c);
    EXPECT_EQ(t.lastAccess, a);
    EXPECT_EQ(t.lastWrite, w);
}

TEST(FileTimes, FatRoundsLastWriteUpToAnEvenSecond) {
    TempMachine pc;  // E: is FAT32
    // An even second stays as it is, and anything beyond it moves to the next even one:
    // 1'000'000'000 s plus 100 ns becomes 1'000'000'002, and 1'000'000'002.5 becomes
    // 1'000'000'004.
    struct Case {
        FILETIME set;
        FILETIME kept;
    } cases[] = {
        {at(1'000'000'000), at(1'000'000'000)},
        {at(1'000'000'000, 100), at(1'000'000'002)},
        {at(1'000'000'001), at(1'000'000'002)},
        {at(1'000'000'001, 999'999'900), at(1'000'000'002)},
        {at(1'000'000'002, 500'000'000), at(1'000'000'004)},
    };
    for (const Case& c : cases) {
        const FileTimes t = setAndRead("E:\\t.txt", c.set, c.set, c.set);
        EXPECT_EQ(t.lastWrite, c.kept) << toU64(c.set);
        // A directory search has to report the same rounded time as a query by path.
        auto find = findFirst("E:\\t.txt");
        EXPECT_EQ(find->data().lastWriteTime, c.kept);
    }
}

TEST(FileTimes, FatKeepsCreationToTenMillisecondsAndAccessAsALocalDate) {
    TempMachine pc;  // W. Europe Standard Time: 2004-03-05 23:30 UTC is the 6th locally
    const FILETIME when = at(1'078'529'400, 123'456'700);
    const FileTimes t = setAndRead("E:\\t.txt", when, when, when);
    // Cut down, not rounded up like the last write: 123.4567 ms becomes 120 ms.
    EXPECT_EQ(t.creation, at(1'078'529'400, 120'000'000));
    EXPECT_EQ(t.lastAccess, at(1'078'527'600));  // 2004-03-06 00:00 local = 23:00 UTC
}

TEST(FileTimes, ZeroOrNullLeavesATimeAsItIs) {
    TempMachine pc;
    const FILETIME c = at(1'000'000'000), w = at(1'200'000'000);
    // Last access and last write both start as `w`, so afterwards only the last write may differ
    // from it.
    setAndRead("C:\\t.txt", c, w, w);
    auto f = createFile("C:\\t.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(f);
    const FILETIME zero{};
    const FILETIME later = at(1'300'000'000);
    // Covers both ways to skip a field in one call: a zero value for creation and a null pointer
    // for last access.
    ASSERT_TRUE(f->setTimes(&zero, nullptr, &later));
    EXPECT_EQ(f->times()->creation, c);
    EXPECT_EQ(f->times()->lastAccess, w);
    EXPECT_EQ(f->times()->lastWrite, later);
    // Must share writing, since `f` is still open with write access; otherwise the open would fail
    // before the access check is reached.
    auto reader = createFile("C:\\t.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->setTimes(nullptr, nullptr, &later).error(), ERROR_ACCESS_DENIED);
}

TEST(FileTimes, ACreationTimeOutlivesTheProcessThatSetIt) {
    TempMachine pc;
    const FILETIME c = at(946'684'800);  // 2000-01-01
    // The parent never sets the time itself, so the value it reads must come from what the machine
    // stores and not from this process's memory.
    const pid_t child = ::fork();
    if (child == 0) {
        setAndRead("C:\\t.txt", c, c, c);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(getFileAttributesEx("C:\\t.txt")->times.creation, c);
    // Writing the data later leaves it as it was.
    ASSERT_TRUE(testing::writeFile("C:\\t.txt", "new data", OPEN_EXISTING));
    EXPECT_EQ(getFileAttributesEx("C:\\t.txt")->times.creation, c);
}

}  // namespace
}  // namespace win
