// The engine against the machine's drives through both port devices, with
// the machine's port log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "devices/ata_engine.h"
#include "devices/src/port_access.h"
#include "devices/unitor.h"
#include "machine/faults.h"
#include "machine/hardware.h"
#include "outside/orvinq/orvinq.h"
#include "testbed/testing/temp_machine.h"

namespace {

using machine::testing::TempMachine;

// A machine, an options record read from it and the selected record the
// engine works on.
struct PortMachine {
    // The options are created in the body, after the machine exists, because they are read from
    // it. They then point at a member of this object, not at a record of their own.
    explicit PortMachine(const char* templateName) : pc(templateName) {
        options = std::make_unique<CYRTOptions>();
        options->SelectedDeviceRecord = &record;
    }
    // The record is destroyed before the options, so the pointer is cleared first and the options
    // never hold the address of a dead member.
    ~PortMachine() { options->SelectedDeviceRecord = nullptr; }

    machine::Hardware& hw() { return pc.machine().hardware(); }
    // The whole record is replaced, so a set stored by an earlier open does not carry over into
    // the next case.
    void selectSet(std::uint32_t base, std::uint32_t alt, std::uint8_t driveSelect = 0, std::uint32_t bits = 0x10B000) {
        record = {};
        record.DeviceNumber = bits;
        record.PortAddress = base;
        record.PortAddressAlt = alt;
        record.DriveSelect = driveSelect;
    }
    std::unique_ptr<CPortPath> open(bool sourceDisk = false, int index = -1) {
        return OpenPortAccess(options.get(), sourceDisk, index);
    }

    // The port log from now on.
    void startLog() {
        // The log is only marked, not emptied: its present size becomes the starting point, and a
        // log that does not exist yet counts as size 0.
        hw().setAccessLog(true);
        std::error_code ec;
        logStart = std::filesystem::file_size(hw().accessLogFile(), ec);
        if (ec) logStart = 0;
    }
    std::vector<std::string> log() {
        std::ifstream in(hw().accessLogFile(), std::ios::binary);
        in.seekg(std::streamoff(logStart));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Compares whole lines, so port, direction and value must all match.
    long count(const std::string& line) {
        const std::vector<std::string> lines = log();
        return long(std::count(lines.begin(), lines.end(), line));
    }

    // Reads the disk's file past the engine. Bytes beyond the end of the file stay zero, as the
    // buffer starts zeroed.
    std::vector<unsigned char> image(const char* disk, std::uint32_t lba, int count) {
        std::ifstream in(hw().imageFile(disk), std::ios::binary);
        std::vector<unsigned char> bytes(std::size_t(count) * 512);
        in.seekg(std::streamoff(lba) * 512);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes;
    }
    void putImage(const char* disk, std::uint32_t lba, const std::vector<unsigned char>& bytes) {
        // Opened for reading and writing together, which keeps the rest of the image; opening for
        // output alone would empty it.
        std::fstream out(hw().imageFile(disk), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(lba) * 512);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Declared first and therefore destroyed last, after the options that were read from it.
    TempMachine pc;
    std::unique_ptr<CYRTOptions> options;
    DeviceRecord record{};
    std::uintmax_t logStart = 0;
};

// The model of an identify block: words 27-46, characters swapped in each word.
std::string Model(const _IDENTIFY& id) {
    std::string s;
    for (int w = 27; w <= 46; ++w) {
        s += char(id.Words[w] >> 8);
        s += char(id.Words[w] & 0xFF);
    }
    // For a model of blanks only, the search gives npos, and npos + 1 is 0, so the result is
    // empty.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The top byte is widened before its shift; as a plain int, a byte of 0x80 or more would reach the
// sign bit.
std::uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

std::vector<unsigned char> Pattern(int sectors, unsigned char seed) {
    std::vector<unsigned char> bytes(std::size_t(sectors) * 512);
    // i * 7 repeats every 256 bytes, so i / 512 is added to tell the sectors apart: with seed 0x31
    // the first sector starts with 0x31 and the second with 0x32.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(seed + i * 7 + i / 512);
    return bytes;
}

// What a port line of the log names: "in8 0x187 -> 0x50" gives 0x187.
unsigned long PortOf(const std::string& line) {
    // Only the first number is taken, so the value behind the arrow is never mistaken for a port.
    // A line without one gives 0.
    const auto at = line.find(" 0x");
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + 1), nullptr, 16);
}

TEST(PortHardware, CardsAndTheSystemDiskAnswerOnTheirOwnSetsThroughGpdDev) {
    PortMachine m("m3");
    struct Case {
        const char* what;
        bool sourceDisk;
        std::uint32_t base, alt;
        const char* model;
        std::uint32_t signature;
    };
    const Case cases[] = {
        {"PC card", false, 0x180, 0x200, "PCMCIA ATA CARD 512MB", 0x2A6C1E93},
        {"MPL card at its fallback", false, 0xDFF0, 8, "MPL ATA FLASH 256MB", 0x3B7D2FA4},
        {"system disk, whatever the record holds", true, 0x180, 0x200, "ST380011A", 0x4F3A2B1C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.selectSet(c.base, c.alt);
        m.startLog();
        {
            auto path = m.open(c.sourceDisk);
            ASSERT_TRUE(path);
            _IDENTIFY id{};
            ASSERT_EQ(path->Identify(&id), 1);
            EXPECT_EQ(Model(id), c.model);
            std::vector<unsigned char> mbr(512);
            ASSERT_EQ(path->ReadSectors(0, 1, mbr.data()), 1);
            EXPECT_EQ(Le32(&mbr[440]), c.signature);
            EXPECT_EQ(mbr[510], 0x55);
            EXPECT_EQ(mbr[511], 0xAA);
        }
        // The control port is base + alt + 6: 0x180 and 0x200 give 0x386, 0xDFF0 and 8 give
        // 0xDFFE. The system disk's 0x1F0 and 0x3F6 follow the same sum with 0x200.
        const unsigned long base = c.sourceDisk ? 0x1F0 : c.base, control = c.sourceDisk ? 0x3F6 : c.base + c.alt + 6;
        for (const std::string& line : m.log())
            if (line.rfind("in", 0) == 0 || line.rfind("out", 0) == 0) {
                // Only the eight registers from the base and the one control port may appear; any
                // other port would belong to another device.
                const unsigned long port = PortOf(line);
                EXPECT_TRUE((port >= base && port <= base + 7) || port == control) << line;
            }
        EXPECT_EQ(+m.record.PortAddress, c.base) << "the record keeps its set";
    }
}

TEST(PortHardware, OnlyTheKnownPortSetsOfARecordAreDriven) {
    PortMachine m("m3");
    struct Case {
        std::uint32_t base, alt;
        std::uint8_t driveSelect;
        bool opens;
    };
    // A set is accepted only as a whole: 0x180 opens with 0x200 but not with 0x206, nor with a
    // drive select of 2. At 0x1F0 the slave opens and the master, which is the system disk, does
    // not.
    const Case cases[] = {
        {0x180, 0x200, 0, true},  {0xFFF0, 8, 0, true},    {0xDFF0, 8, 0, true},     {0x1F0, 0x200, 1, true},
        {0xFE20, 10, 0, true},    {0x60, 0x200, 0, false}, {0x180, 0x206, 0, false}, {0x3F0, 0x200, 0, false},
        {0x180, 0x200, 2, false}, {0x1F0, 0, 0, false},    {0x1F0, 0x200, 0, false},  // the system disk
    };
    m.startLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.base << "/" << c.alt << "/" << int(c.driveSelect));
        m.selectSet(c.base, c.alt, c.driveSelect);
        EXPECT_EQ(m.open() != nullptr, c.opens);
    }
    EXPECT_TRUE(m.log().empty()) << "opening a path touches no port";
}

TEST(PortHardware, AnInternalRecordKeepsTheSetOfItsFirstIndexThoughTheIdentifyFails) {
    PortMachine m("m3");
    m.selectSet(0, 0, 0, DEVICE_INTERNAL | DEVICE_DIRECT_PORT);
    {
        auto path = m.open(false, 0);
        // Opening alone stores the set, before any command has shown that a drive is there, so the
        // failed identify below does not take it back.
        ASSERT_TRUE(path);
        EXPECT_EQ(+m.record.PortAddress, 0x170u);
        EXPECT_EQ(+m.record.PortAddressAlt, 0x200u);
        EXPECT_EQ(+m.record.DriveSelect, 0);
        _IDENTIFY id{};
        EXPECT_EQ(path->Identify(&id), 0) << "the secondary channel is empty";
    }
    // Once the record holds a set, the index no longer chooses one: 1 to 4 all leave 0x170 in
    // place.
    for (int index : {1, 2, 3, 4}) {
        ASSERT_TRUE(m.open(false, index));
        EXPECT_EQ(+m.record.PortAddress, 0x170u) << index;
        EXPECT_EQ(+m.record.DriveSelect, 0) << index;
    }

    // Index 3 on a fresh record: the system disk's channel, slave, where no
    // drive sits beside the master: status 0x00 ends the identify at once.
    // A slave's set serves the call only: stored without its drive select
    // it would come back as the master's, the system disk.
    m.selectSet(0, 0, 0, DEVICE_INTERNAL | DEVICE_DIRECT_PORT);
    m.startLog();
    {
        auto path = m.open(false, 3);
        ASSERT_TRUE(path);
        EXPECT_EQ(+m.record.PortAddress, 0u);
        _IDENTIFY id{};
        EXPECT_EQ(path->Identify(&id), 0);
        // 0xB0 is 0xA0 with the drive bit set, which selects the slave. One status read of 0x00 is
        // then enough, with no polling and no reset.
        EXPECT_EQ(m.log(), (std::vector<std::string>{"out8 0x1F6 <- 0xB0", "in8 0x1F7 -> 0x00"}));
    }
    // A slave's set as a record would load it: the master's, refused.
    m.selectSet(0x1F0, 0x200, 0, DEVICE_INTERNAL | DEVICE_DIRECT_PORT);
    EXPECT_FALSE(m.open(false, 3));
}

TEST(PortHardware, WithoutASetIndexMinusOneOpensNothingMoreThanTheDevice) {
    for (const char* templateName : {"m3", "98se"}) {
        SCOPED_TRACE(templateName);
        PortMachine m(templateName);
        m.selectSet(0, 0, 0, DEVICE_INTERNAL | DEVICE_DIRECT_PORT);
        m.startLog();
        EXPECT_FALSE(m.open(false, -1));
        EXPECT_EQ(+m.record.PortAddress, 0u);
        EXPECT_TRUE(m.log().empty());
        // On Windows 9x the driver is loaded before the missing set is noticed. The failed open
        // must unload it again, or the counts would differ.
        if (+m.options->OSType == 1) {
            const auto counts = outside::orvinqCounts(m.pc.machine());
            EXPECT_EQ(counts.loads, 1u);
            EXPECT_EQ(counts.unloads, 1u);
        }
    }
}

TEST(PortHardware, ACommandThatNeverRaisesDrqIsIssuedTwiceWithAResetBetweenThenFails) {
    PortMachine m("m3");
    m.selectSet(0x180, 0x200);
    m.pc.addFault(machine::FaultKind::AtaNoDrq, "card");
    m.startLog();
    // The path is a temporary that lives until the end of the statement, so it is already closed
    // when the log is read.
    EXPECT_EQ(m.open()->SetPassword("secret", 0), 0);
    std::vector<std::string> commandsAndResets;
    // Of the whole log only two kinds of line matter: 0xF1 written to the command register, 0x180
    // + 7, and the reset value written to the control port, 0x386.
    for (const std::string& line : m.log())
        if (line == "out8 0x187 <- 0xF1" || line == "out8 0x386 <- 0x0C") commandsAndResets.push_back(line);
    // The preparation's ready poll finds the drive ready: no reset before the first issue.
    EXPECT_EQ(commandsAndResets,
              (std::vector<std::string>{"out8 0x187 <- 0xF1", "out8 0x386 <- 0x0C", "out8 0x187 <- 0xF1"}));
    EXPECT_EQ(m.hw().disk("card")->security.enabled, false);
}

TEST(PortHardware, AnErrorOnTheFirstIssueIsRetriedOnceAfterAReset) {
    PortMachine m("m3");
    m.selectSet(0x180, 0x200);
    // The last argument limits the fault to one occurrence, so the second issue of the command
    // succeeds.
    m.pc.addFault(machine::FaultKind::AtaError, "card", 0, 1);
    m.startLog();
    std::vector<unsigned char> mbr(512);
    ASSERT_EQ(m.open()->ReadSectors(0, 1, mbr.data()), 1);
    EXPECT_EQ(mbr, m.image("card", 0, 1));
    EXPECT_EQ(m.count("out8 0x187 <- 0x20"), 2);
    EXPECT_EQ(m.count("out8 0x386 <- 0x0C"), 1);

    // An error every time: two outer passes of two issues, then failure.
    m.pc.addFault(machine::FaultKind::AtaError, "card");
    m.startLog();
    EXPECT_EQ(m.open()->ReadSectors(0, 1, mbr.data()), 0);
    // The new log start leaves out the two reads counted above. Two passes of two issues make
    // four.
    EXPECT_EQ(m.count("out8 0x187 <- 0x20"), 4);
}

TEST(PortHardware, StrictAndLenientDrivesGiveTheRightSectors) {
    for (bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        PortMachine m("m3");
        // The current knobs are copied and one is changed, so the drive's other settings stay as
        // they were.
        machine::DiskKnobs knobs = m.hw().disk("card")->knobs;
        knobs.lenient = lenient;
        ASSERT_TRUE(m.hw().setKnobs("card", knobs));
        m.selectSet(0x180, 0x200);

        const auto stored = Pattern(3, 0x31);
        m.putImage("card", 1000, stored);
        m.startLog();
        std::vector<unsigned char> read(3 * 512);
        ASSERT_EQ(m.open()->ReadSectors(1000, 3, read.data()), 1);
        EXPECT_EQ(read, stored);
        // 0xFFFF cannot come from the data: the two bytes of a word in the pattern differ by 7. A
        // single such line would therefore be a read made too early.
        EXPECT_EQ(m.count("in16 0x180 -> 0xFFFF"), 0) << "no word read while DRQ was clear";

        const auto written = Pattern(3, 0x77);
        ASSERT_EQ(m.open()->WriteSectors(2000, 3, written.data()), 1);
        EXPECT_EQ(m.image("card", 2000, 3), written);
        // The sector after the three written must still be zero, so the write did not run past its
        // count.
        EXPECT_EQ(m.image("card", 2003, 1), std::vector<unsigned char>(512, 0));
    }
}

TEST(PortHardware, PasswordsOverPortsGiveTheDrivesStatusCodes) {
    PortMachine m("m3");
    m.selectSet(0x180, 0x200);
    const char* p32 = "0123456789abcdefghijklmnopqrstuv";
    // The same text without its last character; padded to 32 bytes it differs from the other in
    // one byte only.
    const char* p31 = "0123456789abcdefghijklmnopqrstu";
    std::vector<unsigned char> sector(512);
    // Each query opens a new path, so the answer comes from the drive and not from anything an
    // earlier path remembered.
    const auto status = [&] { return m.open()->SecurityStatus(); };

    ASSERT_EQ(m.open()->SetPassword(p32, 0), 1);
    EXPECT_EQ(status(), SECURITY_ENABLED);

    // A password set in this session leaves the drive open; it is locked only from the next start
    // on.
    m.hw().reboot();
    EXPECT_EQ(status(), SECURITY_LOCKED);
    EXPECT_EQ(m.open()->ReadSectors(0, 1, sector.data()), 0);
    EXPECT_EQ(m.open()->UnlockPassword(p31, 0), 0) << "all 32 bytes are compared";
    EXPECT_EQ(status(), SECURITY_LOCKED);
    EXPECT_EQ(m.open()->UnlockPassword(p32, 0), 1);
    EXPECT_EQ(status(), SECURITY_ENABLED);
    EXPECT_EQ(m.open()->ReadSectors(0, 1, sector.data()), 1);

    m.hw().reboot();
    // Four wrong attempts leave the drive locked and the fifth expires it. The wrong attempt
    // before the reboot does not count towards these five.
    const int expected[] = {SECURITY_LOCKED, SECURITY_LOCKED, SECURITY_LOCKED, SECURITY_LOCKED, SECURITY_EXPIRED};
    for (int wrong = 0; wrong < 5; ++wrong) {
        EXPECT_EQ(m.open()->UnlockPassword("wrong", 0), 0);
        EXPECT_EQ(status(), expected[wrong]) << "after wrong attempt " << wrong + 1;
    }
    EXPECT_EQ(m.open()->UnlockPassword(p32, 0), 0) << "expired until the next power-on";
    EXPECT_EQ(status(), SECURITY_EXPIRED);

    // A drive that refuses before the data phase still answers IDENTIFY.
    m.hw().reboot();
    machine::DiskKnobs knobs = m.hw().disk("card")->knobs;
    knobs.refuseBeforeData = true;
    ASSERT_TRUE(m.hw().setKnobs("card", knobs));
    // The refusal comes before the password is taken, and the status query that follows must still
    // get its identify through.
    EXPECT_EQ(m.open()->DisablePassword(p32, 0), 0) << "refused while locked";
    EXPECT_EQ(status(), SECURITY_LOCKED);
    EXPECT_EQ(m.open()->UnlockPassword(p32, 0), 1);
    EXPECT_EQ(m.open()->DisablePassword(p32, 0), 1);
    // Disabling works only after the unlock, and then no security state is left.
    EXPECT_EQ(status(), SECURITY_NONE);
}

TEST(PortHardware, OrvinqServesTheEngineOnWindows9xOneLoadAPath) {
    PortMachine m("98se");
    ASSERT_EQ(+m.options->OSType, 1);
    m.selectSet(0xDFF0, 8);  // nothing there: the system disk's set is used
    {
        auto path = m.open(true);
        ASSERT_TRUE(path);
        _IDENTIFY id{};
        ASSERT_EQ(path->Identify(&id), 1);
        EXPECT_EQ(Model(id), "ST380011A");
        std::vector<unsigned char> sectors(2 * 512);
        ASSERT_EQ(path->ReadSectors(0, 2, sectors.data()), 1);
        EXPECT_EQ(sectors, m.image("system", 0, 2));
        // Both commands have run and the driver is still loaded: it belongs to the path and is
        // unloaded when the path is destroyed at the end of this block.
        EXPECT_EQ(outside::orvinqCounts(m.pc.machine()).unloads, 0u);
    }
    const auto counts = outside::orvinqCounts(m.pc.machine());
    EXPECT_EQ(counts.loads, 1u);
    EXPECT_EQ(counts.unloads, 1u);
}

TEST(PortHardware, AClosedOrMissingPortDeviceReadsAsAllOnes) {
    PortMachine m("98se");
    machine::Profile p = m.pc.machine().profile();
    // With this component switched off, the 9x port access has no driver to open.
    p.components.orvinq = false;
    ASSERT_TRUE(m.pc.machine().saveProfile(p));
    m.startLog();

    CVxdPortAccess vxd(m.options.get());
    EXPECT_EQ(vxd.Open(), 0);
    CGpdPortAccess gpd(m.options.get());
    EXPECT_EQ(gpd.Open(), 0) << "no port driver on Windows 9x";
    for (CPortAccess* access : {static_cast<CPortAccess*>(&vxd), static_cast<CPortAccess*>(&gpd)}) {
        EXPECT_EQ(access->InByte(0x1F7), 0xFF);
        // A word read gives 0x00FF, the all-ones byte widened with a zero high byte, and not
        // 0xFFFF.
        EXPECT_EQ(access->InWord(0x1F0), 0x00FF);
        access->OutByte(0x1F6, 0xA0);
        access->OutWord(0x1F0, 0x1234);
        // Close reports success even though nothing was opened, so a caller may close after a
        // failed Open.
        EXPECT_EQ(access->Close(), 1);
    }
    EXPECT_TRUE(m.log().empty());

    m.selectSet(0x180, 0x200);
    // With no port device there is no path at all, neither for a known card set nor for the system
    // disk.
    EXPECT_FALSE(m.open());
    EXPECT_FALSE(m.open(true));
}

}  // namespace
