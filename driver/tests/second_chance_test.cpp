// The second-chance copier, run by Tessio's entry at boot on the kernel
// stand-in: the list in C:\WINDOWS\Quillet\QLDR.LOG, the staged copies under
// C:\WINDOWS\Quillet\<letter>\, the machine's fault plan and the kernel's
// call counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "driver/tessio.h"
#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"

using namespace win;
using machine::testing::TempMachine;

namespace {

constexpr const char* kList = "C:\\WINDOWS\\Quillet\\QLDR.LOG";
// Ends with a line end, so a record appended to it starts a line of its own. It must hold no
// dollar sign, because one ends the list.
constexpr const char* kHeader =
    "\t   Quillet for Windows Version 5.5.0\r\n\t Notice, text\r\n\r\n"
    "Date: Thursday, December 17, 2026 - 9:18 PM\r\n\r\n - Resident Files Copied - \r\n";
// The boundary cases below are worked out from this size. It is also how much of a file one read
// takes: a fault at offset 10,240 is expected after two good reads.
constexpr std::size_t kBlock = 5120;

// The search starts at index 3, past "C:\", and makes the folder before each backslash, so the
// last part of the path is never created: C:\data\a.txt makes C:\data only. Results are dropped
// because most calls meet a folder that is already there.
void makeFolders(const std::string& path) {
    for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        (void)createDirectory(path.substr(0, at));
}

// CREATE_ALWAYS empties an existing file, so a second call replaces the bytes. A failed ASSERT
// leaves this function only; the calling test runs on, already marked as failed.
void put(const std::string& path, const std::string& bytes) {
    makeFolders(path);
    auto f = createFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(f) << path;
    if (!bytes.empty()) {
        ASSERT_TRUE(f->write(bytes.data(), bytes.size()));
    }
}

// An absent file gives nullopt and an empty one gives "", and the tests lean on that difference to
// tell "no copy made" from "empty copy made". A read shorter than the size also counts as nullopt.
std::optional<std::string> contents(const std::string& path) {
    auto f = createFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!f) return std::nullopt;
    std::string out(f->size().valueOr(0), '\0');
    if (!out.empty() && f->read(out.data(), out.size()).valueOr(0) != out.size()) return std::nullopt;
    return out;
}

// The path brings its own leading backslash: 'C', \Device\HarddiskVolume1 and \data\a.txt give
// C\Device\HarddiskVolume1\data\a.txt and CR LF. The letter picks the staging folder, the device
// name the volume read from, so the two may disagree.
std::string record(char letter, const std::string& device, const std::string& path) {
    return std::string(1, letter) + device + path + "\r\n";
}

struct SecondChance : ::testing::Test {
    TempMachine pc;

    // Declared after pc, and so initialised after it: whatever the machine itself holds open is
    // part of the baseline.
    std::size_t handlesBefore = kernelHandlesOpen();
    std::size_t poolBefore = poolBlocksInUse();

    void SetUp() override { resetKernelCalls(); }

    // A volume more, behind `letter`, with that NT device name.
    void addVolume(char letter, const std::string& device) {
        machine::Profile p = pc.machine().profile();
        machine::Volume v;
        v.letter = letter;
        v.path = std::string("volumes/") + letter;
        v.label = "MORE";
        v.fileSystem = "NTFS";
        v.ntDevice = device;
        std::filesystem::create_directories(pc.folder() / v.path);
        p.volumes.push_back(v);
        std::string error;
        ASSERT_TRUE(pc.machine().saveProfile(p, &error)) << error;
    }

    // A source file on C: and its record; the staging folder made as the engine makes it.
    std::string source(const std::string& below, const std::string& data) {
        put("C:\\" + below, data);
        // Only the folder is made, since makeFolders stops before the last part. The staged file
        // stays absent until the copier creates it.
        makeFolders("C:\\WINDOWS\\Quillet\\C\\" + below);
        return record('C', "\\Device\\HarddiskVolume1", "\\" + below);
    }

    static std::optional<std::string> staged(char letter, const std::string& below) {
        return contents(std::string("C:\\WINDOWS\\Quillet\\") + letter + "\\" + below);
    }

    // Loads Tessio as at boot, which runs the copier; its list is left as it was.
    void boot() {
        // The driver object is local, so each call is a fresh load and a test may boot several
        // times. The reads of the list here do not show in the kernel's call counters; a
        // header-only list is expected to give exactly one open.
        const auto before = contents(kList);
        auto driver = createDriverObject("Tessio");
        ASSERT_EQ(loadDriver(*driver, DriverEntry, true), STATUS_SUCCESS);
        EXPECT_EQ(contents(kList), before);
    }

    void expectBalanced() const {
        EXPECT_EQ(kernelHandlesOpen(), handlesBefore);
        EXPECT_EQ(poolBlocksInUse(), poolBefore);
    }

    static std::uint32_t opensOf(const std::string& name) {
        // Every attempt counts, also the failed ones, and the name must match in full. The vector
        // is copied first so that both iterators come from the same one.
        const auto opened = kernelCalls().opened;
        return std::uint32_t(std::count(opened.begin(), opened.end(), name));
    }
};

TEST_F(SecondChance, HeaderOnlyListCopiesNothing) {
    put(kList, kHeader);
    boot();
    EXPECT_EQ(kernelCalls().opened, std::vector<std::string>{"\\SystemRoot\\Quillet\\QLDR.LOG"});
    expectBalanced();
}

TEST_F(SecondChance, BothBuffersAreGivenBackWhenAWriteEndsTheJob) {
    put(kList, std::string(kHeader) + source("data\\a.txt", "a"));
    failKernelCalls(KernelCall::Write, -1);  // stops the job with both buffers held
    boot();
    EXPECT_EQ(kernelCallCount(KernelCall::AllocatePool), 2u);
    expectBalanced();
}

// Records of every length up to where a given one must end, each naming a
// file of its own on C:.
struct ListBuilder {
    // Needs the fixture because source() writes each file and its staging folder as the record is
    // added; by the time the list is stored, all its sources exist.
    explicit ListBuilder(SecondChance& t) : test(t) {}
    SecondChance& test;
    std::string list = kHeader;
    std::vector<std::pair<std::string, std::string>> files;  // below C:\, data

    // Adds one record of exactly `length` bytes, CR LF included. The prefix is 33 bytes for the
    // first ten files, so 80 gives 45 of padding. A length below the prefix plus 2 would wrap the
    // unsigned subtraction; until() keeps to 60 or more as long as it starts at least 60 short of
    // its end.
    void add(std::size_t length) {
        const std::string prefix = "C\\Device\\HarddiskVolume1\\data\\f" + std::to_string(files.size()) + "_";
        const std::size_t pad = length - prefix.size() - 2;
        const std::string below = "data\\f" + std::to_string(files.size()) + "_" + std::string(pad, 'x');
        // The sizes differ so that some files need more than one block: file 53 gets 5,141 filler
        // bytes, while file 62 wraps round to 14.
        const std::string data = "contents of " + below + std::string(files.size() * 97 % 6000, '#');
        list += test.source(below, data);
        files.emplace_back(below, data);
    }
    // Records until the last one's line feed is the byte before `end`.
    void until(std::size_t end) {
        while (list.size() < end) {
            const std::size_t left = end - list.size();
            // The rest must never become too small for a record. From 140 up, 80 are taken and at
            // least 60 remain; from 121 to 139 the rest is halved, so 121 becomes 60 and 61; up to
            // 120, one record ends it.
            add(left <= 120 ? left : left - 80 >= 60 ? 80 : left / 2);
        }
        ASSERT_EQ(list.size(), end);
    }
};

TEST_F(SecondChance, CopiesEveryRecordOfATwelveThousandByteList) {
    ListBuilder b(*this);
    b.until(kBlock + 1);  // carriage return at 5,119, line feed at 5,120
    ASSERT_EQ(b.list.substr(kBlock - 1, 2), "\r\n");
    b.until(2 * kBlock);  // a record ends with the second block; the next starts the third
    b.until(12000);
    put(kList, b.list);
    boot();
    for (const auto& [below, data] : b.files) EXPECT_EQ(staged('C', below), data) << below;
    expectBalanced();
}

TEST_F(SecondChance, ARecordCrossingTheBlockBoundaryAnywhereLosesNoByte) {
    const std::string first = source("data\\first.txt", "first");
    const std::string second = source("data\\second.txt", "second");
    // The header is padded so that the boundary falls on every byte of the
    // first record, its CR LF and the second's letter.
    for (std::size_t before = 0; before <= first.size() + 1; ++before) {
        // `before` is the number of record bytes left in the first block. At 0 the first record
        // opens the second block; at first.size() + 1 the second record's letter is the last byte
        // of the first block.
        SCOPED_TRACE(before);
        std::string list = kHeader;
        // No line end separates this padding from the first record, so the test also requires
        // spaces in front of a record to be passed over.
        list += std::string(kBlock - before - list.size(), ' ');
        put(kList, list + first + second);
        // Emptied on each round, otherwise the copies of the round before would satisfy the
        // checks.
        put("C:\\WINDOWS\\Quillet\\C\\data\\first.txt", "");
        put("C:\\WINDOWS\\Quillet\\C\\data\\second.txt", "");
        boot();
        EXPECT_EQ(staged('C', "data\\first.txt"), "first");
        EXPECT_EQ(staged('C', "data\\second.txt"), "second");
    }
    expectBalanced();
}

TEST_F(SecondChance, AVolumeThatChangedItsNumberIsFoundOnALaterOne) {
    // The second case adds a digit to the number, from 9 to 10. Adding one to the character '9'
    // would give ':' instead, which is the name checked for at the end.
    struct Case {
        const char* recorded;
        const char* actual;
        char letter;
    } cases[] = {
        {"\\Device\\HarddiskVolume2", "\\Device\\HarddiskVolume3", 'F'},
        {"\\Device\\HarddiskVolume9", "\\Device\\HarddiskVolume10", 'G'},
    };
    std::string list = kHeader;
    for (const Case& c : cases) {
        addVolume(c.letter, c.actual);
        put(std::string(1, c.letter) + ":\\data\\moved.txt", std::string("on ") + c.actual);
        // Both records carry the letter E although the volumes now sit behind F and G: the copy
        // goes under the recorded letter, not the present one.
        makeFolders("C:\\WINDOWS\\Quillet\\E\\data\\moved.txt");
        list += record('E', c.recorded, "\\data\\moved.txt");
    }
    put(kList, list);
    boot();
    for (const Case& c : cases) {
        EXPECT_EQ(opensOf(std::string(c.recorded) + "\\data\\moved.txt"), 26u) << c.recorded;
        EXPECT_EQ(opensOf(std::string(c.actual) + "\\data\\moved.txt"), 1u) << c.actual;
    }
    EXPECT_EQ(staged('E', "data\\moved.txt"), "on \\Device\\HarddiskVolume10");  // the later record replaced it
    EXPECT_EQ(opensOf("\\Device\\HarddiskVolume:\\data\\moved.txt"), 0u);
    expectBalanced();
}

TEST_F(SecondChance, ASourceOnNoneOfSixVolumesIsSkippedAfterTwentySixOpensOnEach) {
    const std::string held = source("data\\held.txt", "held");
    pc.addFault(machine::FaultKind::HeldOpen, "C:\\data\\held.txt", 0, -1, GENERIC_READ);  // shares nothing
    put(kList, std::string(kHeader) + record('C', "\\Device\\HarddiskVolume4", "\\data\\gone.txt") + held +
                   source("data\\next.txt", "next"));
    boot();
    // The recorded number and the five after it are tried, 4 to 9, which makes 156 opens before
    // the record is dropped.
    for (int n = 4; n <= 9; ++n)
        EXPECT_EQ(opensOf("\\Device\\HarddiskVolume" + std::to_string(n) + "\\data\\gone.txt"), 26u) << n;
    EXPECT_EQ(opensOf("\\Device\\HarddiskVolume10\\data\\gone.txt"), 0u);
    EXPECT_EQ(opensOf("\\Device\\HarddiskVolume1\\data\\held.txt"), 26u);
    EXPECT_EQ(staged('C', "data\\held.txt"), std::nullopt);
    EXPECT_EQ(staged('C', "data\\next.txt"), "next");
    expectBalanced();
}

TEST_F(SecondChance, RefusedLinesAreSkippedAndTheRecordsAroundThemCopied) {
    put("C:\\WINDOWS\\secret.txt", "secret");
    put("C:\\data\\a.txt", "a");
    // The 29 is the length of \Device\HarddiskVolume1\data\, so the 128 is counted from the
    // backslash after the volume letter.
    const std::string max = "data\\" + std::string(128 - 29, 'm');  // a line of exactly 128 characters
    // The lines point at files that exist wherever they can, so that one wrongly accepted would
    // really open something rather than fail for want of a source.
    const std::string refused[] = {
        "1\\Device\\HarddiskVolume1\\data\\a.txt\r\n",
        "C\\Device\\Harddisk0\\Partition1\\data\\a.txt\r\n",
        "C\\??\\C:\\data\\a.txt\r\n",
        "C\\Device\\HarddiskVolume\\data\\a.txt\r\n",
        "C\\Device\\HarddiskVolumeX\\data\\a.txt\r\n",
        "C\\Device\\HarddiskVolume1\r\n",
        "C\\Device\\HarddiskVolume1\\\r\n",
        "C\\Device\\HarddiskVolume1\\data\\..\\WINDOWS\\secret.txt\r\n",
        "C\\Device\\HarddiskVolume1\\..\\WINDOWS\\secret.txt\r\n",
        "C\\Device\\HarddiskVolume1\\.\\data\\a.txt\r\n",
        "C\\Device\\HarddiskVolume1\\data\\\\a.txt\r\n",
        "C\\Device\\HarddiskVolume1\\data\\a.txt\\\r\n",
        "C\\Device\\HarddiskVolume1\\" + max + "m\r\n",  // 129 characters
        "C\\Device\\HarddiskVolume1\\" + std::string(400, 'l') + "\r\n",
    };
    std::string list = std::string(kHeader) + source("data\\before.txt", "before");
    for (const std::string& line : refused) list += line;
    list += source(max, "longest") + source("data\\after.txt", "after");
    put(kList, list);
    boot();
    EXPECT_EQ(staged('C', "data\\before.txt"), "before");
    EXPECT_EQ(staged('C', max), "longest");
    EXPECT_EQ(staged('C', "data\\after.txt"), "after");
    EXPECT_EQ(staged('C', "WINDOWS\\secret.txt"), std::nullopt);
    EXPECT_EQ(staged('C', "data\\a.txt"), std::nullopt);
    EXPECT_EQ(staged('1', "data\\a.txt"), std::nullopt);
    // One open for the list, then a source and a destination for each good record, 7 in all. This
    // is the check that catches a refused line that was tried without success, such as one for the
    // letter 1, which has no staging folder.
    EXPECT_EQ(kernelCalls().opened.size(), 1u + 3 * 2) << "only the list and the three good records were opened";
    expectBalanced();
}

TEST_F(SecondChance, ADollarEndsTheListWithoutCopyingTheLineItCuts) {
    put(kList, std::string(kHeader) + source("data\\a.txt", "a") + source("data\\b$cut.txt", "cut") +
                   source("data\\c.txt", "c"));
    put("C:\\data\\b", "another file");  // where the cut line leads
    boot();
    EXPECT_EQ(staged('C', "data\\a.txt"), "a");
    EXPECT_EQ(staged('C', "data\\b"), std::nullopt);
    EXPECT_EQ(staged('C', "data\\c.txt"), std::nullopt);
    // The list, then a.txt and its copy. Neither the cut line nor the record after the dollar is
    // even opened.
    EXPECT_EQ(kernelCalls().opened.size(), 3u);
}

TEST_F(SecondChance, AnExistingStagedCopyIsSupersededAndAnEmptyFileCopied) {
    const std::string list = std::string(kHeader) + source("data\\a.txt", "new") + source("data\\empty.txt", "");
    // Longer than the new contents, so a copy written over it without truncation would leave a
    // tail behind.
    put("C:\\WINDOWS\\Quillet\\C\\data\\a.txt", "an older and longer copy");
    put("C:\\WINDOWS\\Quillet\\C\\data\\empty.txt", "old");
    put(kList, list);
    boot();
    EXPECT_EQ(staged('C', "data\\a.txt"), "new");
    EXPECT_EQ(staged('C', "data\\empty.txt"), "");
    expectBalanced();
}

TEST_F(SecondChance, AMissingListOrNoPoolCopiesNothingAndTheDriverLoads) {
    boot();
    // The list is opened before any pool is taken, so without a list there is nothing to give
    // back.
    EXPECT_EQ(kernelCallCount(KernelCall::Create), 26u);
    EXPECT_EQ(kernelCallCount(KernelCall::AllocatePool), 0u);

    put(kList, std::string(kHeader) + source("data\\a.txt", "a"));
    for (int skip : {0, 1}) {  // the list buffer, then the copy buffer
        SCOPED_TRACE(skip);
        resetKernelCalls();
        failKernelCalls(KernelCall::AllocatePool, 1, STATUS_INSUFFICIENT_RESOURCES, skip);
        boot();
        // Both buffers are taken before the first read. When the second is refused, the first must
        // be freed and the list closed, which the balance check covers.
        EXPECT_EQ(kernelCallCount(KernelCall::Read), 0u);
        EXPECT_EQ(kernelCallCount(KernelCall::AllocatePool), std::uint32_t(skip + 1));
        EXPECT_EQ(staged('C', "data\\a.txt"), std::nullopt);
        expectBalanced();
    }
}

TEST_F(SecondChance, EachOpenReadAndWriteIsTriedTwentySixTimesAndEachCloseThirtyThree) {
    const std::string list = std::string(kHeader) + source("data\\a.txt", "a");
    put(kList, list);

    failKernelCalls(KernelCall::Create, 25);  // the 26th opens the list
    boot();
    EXPECT_EQ(staged('C', "data\\a.txt"), "a");
    resetKernelCalls();
    // One failure more than above uses up the last try. The copy made by the boot before is still
    // there, so the counters are checked instead of the file.
    failKernelCalls(KernelCall::Create, 26);
    boot();
    EXPECT_EQ(kernelCallCount(KernelCall::Create), 26u);
    EXPECT_EQ(kernelCallCount(KernelCall::Read), 0u);

    // With no records the list is the only handle opened, so every close counted belongs to it.
    put(kList, kHeader);
    resetKernelCalls();
    failKernelCalls(KernelCall::Close, 32);  // the 33rd closes the list
    boot();
    EXPECT_EQ(kernelCallCount(KernelCall::Close), 33u);
    EXPECT_EQ(kernelHandlesOpen(), handlesBefore);
    resetKernelCalls();
    failKernelCalls(KernelCall::Close, 33);
    boot();
    EXPECT_EQ(kernelCallCount(KernelCall::Close), 33u);
    EXPECT_EQ(kernelHandlesOpen(), handlesBefore + 1);  // given up on
}

TEST_F(SecondChance, ACopyThatStopsShortIsRemoved) {
    // A source that cannot be read to its end: the next record follows.
    const std::string big(3 * 5120 + 7, 'b');
    put(kList, std::string(kHeader) + source("data\\bad.txt", big) + source("data\\next.txt", "next"));
    const auto readFault = pc.addFault(machine::FaultKind::ReadError, "C:\\data\\bad.txt", 2 * 5120);
    // The older copy must not survive either: it is replaced when the copying starts, and the
    // unfinished one is then deleted.
    put("C:\\WINDOWS\\Quillet\\C\\data\\bad.txt", "stale");
    boot();
    EXPECT_EQ(pc.fired(readFault), 26u);
    // 30 in all. The list and next.txt take one read each, with no further read to find the end.
    EXPECT_EQ(kernelCallCount(KernelCall::Read), 1u + 2 + 26 + 1);  // the list; bad.txt's blocks; next.txt
    EXPECT_EQ(staged('C', "data\\bad.txt"), std::nullopt);
    EXPECT_EQ(staged('C', "data\\next.txt"), "next");
    expectBalanced();

    // A destination that cannot be written: the job ends there.
    put("C:\\WINDOWS\\Quillet\\C\\data\\next.txt", "");
    const auto writeFault = pc.addFault(machine::FaultKind::WriteError, "C:\\WINDOWS\\Quillet\\C\\data\\bad.txt", 5120);
    pc.machine().faults().remove(readFault);
    resetKernelCalls();
    boot();
    EXPECT_EQ(pc.fired(writeFault), 26u);
    // The first block is written at offset 0; the second, at 5,120, meets the fault on all 26
    // tries.
    EXPECT_EQ(kernelCallCount(KernelCall::Write), 1u + 26);
    EXPECT_EQ(staged('C', "data\\bad.txt"), std::nullopt);
    EXPECT_EQ(staged('C', "data\\next.txt"), "");
    expectBalanced();
}

}  // namespace
