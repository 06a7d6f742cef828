// The ATA task file on the port bus: status per step, DRQ per block, resets,
// refusals, empty channels and absent drives, device faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "machine/machine.h"
#include "machine/tests/hardware_helpers.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

using testing::Ata;
using testing::TempMachine;

constexpr std::uint32_t kSystemSectors = 156301488;  // the templates' system disk

// Sectors of a disk image written directly, each byte telling its sector.
std::vector<std::uint8_t> pattern(std::uint32_t lba, std::uint32_t count) {
    std::vector<std::uint8_t> out(std::size_t(count) * 512);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(lba + i / 512 + i * 7);
    return out;
}

void writeImage(Hardware& hw, const char* disk, std::uint32_t lba, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(hw.imageFile(disk).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(lba) * 512), ssize_t(bytes.size()));
    ::close(fd);
}

std::vector<std::uint8_t> readImage(Hardware& hw, const char* disk, std::uint32_t lba, std::uint32_t count) {
    std::vector<std::uint8_t> out(std::size_t(count) * 512);
    const int fd = ::open(hw.imageFile(disk).c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, out.data(), out.size(), off_t(lba) * 512), ssize_t(out.size()));
    ::close(fd);
    return out;
}

std::uint16_t wordOf(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    return std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

TEST(AtaTaskFile, IdentifyShowsBusyThenOneBlockThenReady) {
    TempMachine pc;
    Ata ata{pc.machine().hardware()};
    ata.select(0);
    EXPECT_EQ(ata.status(), 0x50);
    ata.command(0xEC);
    EXPECT_EQ(ata.data(), 0xFFFF);  // no DRQ yet
    EXPECT_EQ(ata.alt(), 0x80);     // one status read of BSY (the default knob)
    EXPECT_EQ(ata.status(), 0x58);
    std::vector<std::uint16_t> w(256);
    for (auto& x : w) x = ata.data();
    EXPECT_EQ(ata.status(), 0x50);
    EXPECT_EQ(ata.data(), 0xFFFF);  // past the block: DRQ is clear

    EXPECT_EQ(w[0], 0x0040);
    EXPECT_EQ(w[1], 16383);
    EXPECT_EQ(w[3], 16);
    EXPECT_EQ(w[6], 63);
    EXPECT_EQ(w[10], ('3' << 8) | 'J');  // serial "3JV3Y5XQ", each word swapped
    EXPECT_EQ(w[23], ('3' << 8) | '.');  // firmware "3.06"
    EXPECT_EQ(w[27], ('S' << 8) | 'T');  // model "ST380011A"
    EXPECT_EQ(w[31], ('A' << 8) | ' ');
    EXPECT_EQ(w[46], 0x2020);
    EXPECT_EQ(w[54], 16383);
    EXPECT_EQ(w[55], 16);
    EXPECT_EQ(w[56], 63);
    EXPECT_EQ(w[60] | std::uint32_t(w[61]) << 16, kSystemSectors);
    EXPECT_EQ(w[82] & 0x0002, 0x0002);  // security supported
    EXPECT_EQ(w[128], 0x0001);          // supported, not enabled
}

TEST(AtaTaskFile, FixturesChooseWords6And56) {
    TempMachine pc;
    Profile p = pc.machine().profile();
    p.disks[0].sectorsPerTrack = 62;
    p.disks[0].currentSectorsPerTrack = 62;
    ASSERT_TRUE(pc.machine().saveProfile(p));
    auto again = Machine::open(pc.folder());  // a process started after the change
    ASSERT_TRUE(again.machine) << again.error;
    const auto w = Ata{again.machine->hardware()}.identify();
    ASSERT_EQ(w.size(), 256u);
    EXPECT_EQ(w[6], 62);
    EXPECT_EQ(w[56], 62);
}

TEST(AtaTaskFile, StrictDrivesRaiseDrqPerBlockLenientOnesStreamEveryBlock) {
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        TempMachine pc;
        Hardware& hw = pc.machine().hardware();
        DiskKnobs knobs;
        knobs.lenient = lenient;
        ASSERT_TRUE(hw.setKnobs("system", knobs));
        const auto want = pattern(100, 3);
        writeImage(hw, "system", 100, want);
        Ata ata{hw};

        // A host that reads 768 words after one DRQ, as the port engine does.
        ata.sectors(100, 3);
        ata.command(0x20);
        ASSERT_EQ(ata.notBusy(), 0x58);
        std::vector<std::uint16_t> got(768);
        for (auto& w : got) w = ata.data();
        for (std::size_t i = 0; i < 768; ++i) {
            const std::uint16_t expected = lenient || i < 256 ? wordOf(want, i) : 0xFFFF;
            ASSERT_EQ(got[i], expected) << "word " << i;
        }
        if (!lenient) {
            // The second block comes once the host waits for it.
            EXPECT_EQ(ata.status(), 0x80);
            EXPECT_EQ(ata.status(), 0x58);
            EXPECT_EQ(ata.data(), wordOf(want, 256));
        } else {
            EXPECT_EQ(ata.status(), 0x50);
        }

        // A host that waits per block reads the same on either drive (a
        // command while the strict one still holds DRQ would be refused).
        if (!lenient) ata.reset();
        EXPECT_EQ(ata.read(100, 3), want);

        // Writing two blocks without waiting: a strict drive drops the words
        // of the second block that arrive while it is busy.
        const auto out = pattern(200, 2);
        ata.sectors(300, 2);
        ata.command(0x30);
        ASSERT_EQ(ata.notBusy(), 0x58);
        for (std::size_t i = 0; i < 512; ++i) ata.data(wordOf(out, i));
        const auto written = readImage(hw, "system", 300, 2);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 512, written.begin()));
        EXPECT_EQ(std::equal(out.begin() + 512, out.end(), written.begin() + 512), lenient);
        EXPECT_EQ(ata.notBusy(), lenient ? 0x50 : 0x58);  // the strict drive still waits for its block
    }
}

TEST(AtaTaskFile, RefusedCommandsEndInErrorWithoutData) {
    struct Case {
        const char* what;
        std::uint8_t command;
        std::uint32_t lba;
        std::uint8_t count;  // 0: 256
        std::uint8_t status, error;
    } cases[] = {
        {"unknown command", 0x91, 0, 1, 0x51, 0x04},
        {"ATAPI identify", 0xA1, 0, 1, 0x51, 0x04},
        {"read past the end", 0x20, kSystemSectors - 1, 2, 0x51, 0x10},
        {"write past the end", 0x30, kSystemSectors, 1, 0x51, 0x10},
        {"256 sectors past the end", 0x20, kSystemSectors - 255, 0, 0x51, 0x10},
        {"256 sectors up to the end", 0x20, kSystemSectors - 256, 0, 0x58, 0x00},
        {"last sector", 0x30, kSystemSectors - 1, 1, 0x58, 0x00},
    };
    TempMachine pc;
    Ata ata{pc.machine().hardware()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ata.reset();  // ends the data phase a case before left
        ata.sectors(c.lba, c.count);
        ata.command(c.command);
        EXPECT_EQ(ata.notBusy(), c.status);
        EXPECT_EQ(ata.error(), c.error);
        if (c.status & kAtaError) {
            EXPECT_EQ(ata.data(), 0xFFFF);
        }
    }
}

TEST(AtaTaskFile, ACommandWrittenWhileDrqIsSetIsRefusedAndEndsTheDataPhase) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Ata ata{hw};
    struct Case {
        const char* what;
        std::uint8_t first;
        bool dataOut;
    } cases[] = {{"in an identify's data", 0xEC, false}, {"in a password block", 0xF1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ata.select(0);
        ata.notBusy();
        ata.command(c.first);
        ASSERT_EQ(ata.notBusy(), 0x58);
        for (int i = 0; i < 10; ++i) {
            if (c.dataOut) ata.data(0x4141);
            else (void)ata.data();
        }
        ata.sectors(0, 1);
        ata.command(0x20);
        EXPECT_EQ(ata.notBusy(), 0x51);
        EXPECT_EQ(ata.error(), 0x04);
        EXPECT_EQ(ata.data(), 0xFFFF) << "no data phase any more";
        for (int i = 10; i < 256; ++i) ata.data(0x4141);
        EXPECT_FALSE(hw.disk("system")->security.enabled) << "the rest of a block never completes it";
        EXPECT_EQ(ata.identify().size(), 256u) << "the next command runs";
    }
}

TEST(AtaTaskFile, TheLogShowsOnlySectorDataOfTheDataPort) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    hw.setAccessLog(true);
    Ata ata{hw};
    // A password block sent while the absent slave is selected, and after the
    // master refused its command: no drive takes the words.
    ata.select(1);
    ata.command(0xF1);
    for (int i = 0; i < 256; ++i) ata.data(0x6553);
    ata.select(0);
    ata.command(0x91);
    ata.notBusy();
    for (int i = 0; i < 256; ++i) ata.data(0x6553);
    // Sector data a drive takes shows.
    ata.sectors(9, 1);
    ata.command(0x30);
    ASSERT_EQ(ata.notBusy(), 0x58);
    for (int i = 0; i < 256; ++i) ata.data(0x1234);
    std::ifstream log(hw.accessLogFile());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("0x6553"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("out16 0x1F0 <- ****"), std::string::npos);
    EXPECT_NE(text.find("out16 0x1F0 <- 0x1234"), std::string::npos);
}

TEST(AtaTaskFile, EmptyChannelsUnmappedPortsAndAbsentDrives) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    EXPECT_EQ(hw.inByte(0x177), 0xFF);  // secondary channel: nothing on it
    EXPECT_EQ(hw.inByte(0x376), 0xFF);
    EXPECT_EQ(hw.inWord(0x170), 0xFFFF);
    EXPECT_EQ(hw.inByte(0x300), 0xFF);  // no channel at all
    EXPECT_EQ(hw.inWord(0xFE00), 0xFFFF);
    hw.outByte(0x300, 0x12);  // ignored

    Ata ata{hw};
    ata.select(1);  // no slave beside the system disk
    EXPECT_EQ(ata.status(), 0x00);
    EXPECT_EQ(ata.alt(), 0x00);
    ata.command(0xEC);  // nobody answers
    EXPECT_EQ(ata.status(), 0x00);
    EXPECT_EQ(ata.data(), 0xFFFF);
    ata.select(0);
    EXPECT_EQ(ata.status(), 0x50);
}

TEST(AtaTaskFile, SoftResetHoldsBusyWhileSetThenShowsTheSignature) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Ata ata{hw};
    ASSERT_EQ(ata.security(0xF1, 0, "secret"), 0x50);
    ata.sectors(5, 1);
    ata.command(0x20);
    ASSERT_EQ(ata.notBusy(), 0x58);

    hw.outByte(0x3F6, 0x0C);
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(ata.alt(), 0x80);
    ata.select(0);                  // ignored while busy
    EXPECT_EQ(ata.data(), 0xFFFF);  // the transfer ended
    hw.outByte(0x3F6, 0x08);
    EXPECT_EQ(ata.alt(), 0x80);  // resetBusyReads (2)
    EXPECT_EQ(ata.alt(), 0x80);
    EXPECT_EQ(ata.alt(), 0x50);
    EXPECT_EQ(ata.error(), 0x01);
    EXPECT_EQ(hw.inByte(0x1F2), 1);
    EXPECT_EQ(hw.inByte(0x1F3), 1);
    EXPECT_EQ(hw.inByte(0x1F4), 0);
    EXPECT_EQ(hw.inByte(0x1F5), 0);
    EXPECT_EQ(testing::word128(ata.identify()), 0x0003);  // security untouched: enabled, not locked
}

TEST(AtaTaskFile, RegisterWritesAreIgnoredWhileBusy) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    DiskKnobs slow;
    slow.busyReads = 3;
    hw.setKnobs("system", slow);
    Ata ata{hw};
    ata.select(0);
    ata.command(0xEC);
    ata.command(0x91);  // while BSY: ignored, the identify goes on
    hw.outByte(0x1F2, 9);
    EXPECT_EQ(ata.notBusy(), 0x58);
    EXPECT_EQ(ata.data(), 0x0040);
    EXPECT_EQ(hw.inByte(0x1F2), 1);
}

TEST(AtaTaskFile, DeviceFaultsOfTheFaultPlan) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    FaultPlan& plan = pc.machine().faults();
    Ata ata{hw};
    auto add = [&](FaultKind kind, int count) {
        Fault f;
        f.kind = kind;
        f.path = "system";
        f.remaining = count;
        return plan.add(f);
    };

    add(FaultKind::AtaError, 1);  // the first issue only
    ata.select(0);
    ata.command(0xEC);
    EXPECT_EQ(ata.notBusy(), 0x51);
    EXPECT_EQ(ata.error(), 0x04);
    EXPECT_EQ(ata.identify().size(), 256u);

    const auto noDrq = add(FaultKind::AtaNoDrq, -1);
    ata.command(0xEC);
    EXPECT_EQ(ata.notBusy(), 0x50);
    EXPECT_EQ(ata.data(), 0xFFFF);
    plan.remove(noDrq);

    add(FaultKind::AtaStuckBusy, 1);
    ata.command(0xEC);
    EXPECT_EQ(ata.notBusy(20000), 0x80);
    hw.outByte(0x3F6, 0x04);
    hw.outByte(0x3F6, 0x00);  // only a reset ends it
    EXPECT_EQ(ata.notBusy(), 0x50);

    Fault bad;
    bad.kind = FaultKind::MediumError;
    bad.path = "system";
    bad.offset = 41;
    plan.add(bad);
    ata.sectors(40, 3);
    ata.command(0x20);
    EXPECT_EQ(ata.notBusy(), 0x58);
    for (int i = 0; i < 256; ++i) ata.data();  // sector 40 comes
    EXPECT_EQ(ata.notBusy(), 0x51);            // 41 does not
    EXPECT_EQ(ata.error(), 0x40);
    for (const Fault& f : plan.list()) EXPECT_GE(f.fired, 1u) << faultKindName(f.kind);
}

TEST(AtaTaskFile, ADetachEndsTheTransferInFlight) {
    TempMachine pc("m3");
    Hardware& hw = pc.machine().hardware();
    Ata card{hw, 0x180, 0x386};
    ASSERT_EQ(card.identify().size(), 256u);
    card.sectors(0, 2);
    card.command(0x20);
    ASSERT_EQ(card.notBusy(), 0x58);
    EXPECT_EQ(card.data(), 0x0000);  // the boot code area of the MBR
    ASSERT_EQ(hw.detach("card"), EventResult::Done);
    EXPECT_EQ(card.status(), 0xFF);  // the socket is empty now
    EXPECT_EQ(card.data(), 0xFFFF);
    ASSERT_EQ(hw.attach("card"), EventResult::Done);
    EXPECT_EQ(card.status(), 0x50);  // powered on, nothing pending
    EXPECT_EQ(card.data(), 0xFFFF);

    Ata mpl{hw, 0xDFF0, 0xDFFE};  // the MPL card answers at 0xDFF0 only
    EXPECT_EQ(mpl.identify().size(), 256u);
    EXPECT_EQ(hw.inByte(0xFFF7), 0xFF);
}

}  // namespace
}  // namespace machine
