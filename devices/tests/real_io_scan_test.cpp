// Whole detections over the real I/O half: the PC cards over the port path
// through the port device, the internal disks over SCSI pass-through.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "devices/detection.h"
#include "devices/tests/detection_machine.h"
#include "machine/faults.h"
#include "machine/hardware.h"

namespace {

// The machine's port log from the moment it is built.
class PortLog {
public:
    // Switches the log on first and only then measures the file, so ports() returns just what was
    // logged after this point. The hardware is held by reference and must outlive this object,
    // since the destructor switches the log off through it.
    explicit PortLog(machine::Hardware& hw) : hw_(hw) {
        hw_.setAccessLog(true);
        std::error_code ec;
        // With an error_code, file_size reports failure as the largest uintmax_t instead of
        // throwing; a log that cannot be measured is therefore read from its beginning.
        start_ = std::filesystem::file_size(hw_.accessLogFile(), ec);
        if (ec) start_ = 0;
    }
    ~PortLog() { hw_.setAccessLog(false); }

    // The ports touched, in order: "out8 0x1F6 <- 0xB0" gives 0x1F6.
    std::vector<unsigned long> ports() const {
        // Binary mode keeps the seek offset equal to the byte count measured at construction.
        std::ifstream in(hw_.accessLogFile(), std::ios::binary);
        in.seekg(std::streamoff(start_));
        std::vector<unsigned long> touched;
        for (std::string line; std::getline(in, line);) {
            // rfind with position 0 is a prefix test, so log lines of other kinds are passed over.
            if (line.rfind("in", 0) != 0 && line.rfind("out", 0) != 0) continue;
            // The first " 0x" precedes the port, not the value. In "out8 0x1F6 <- 0xB0" it is
            // found at 4, the rest starts at "0x1F6", and stoul stops at the next space, giving
            // 0x1F6.
            const auto at = line.find(" 0x");
            if (at != std::string::npos) touched.push_back(std::stoul(line.substr(at + 1), nullptr, 16));
        }
        return touched;
    }

private:
    machine::Hardware& hw_;
    std::uintmax_t start_ = 0;
};

// A set is eight consecutive ports and one control port apart from them: base 0x180 with control
// 0x386 accepts 0x180 to 0x187 and 0x386, but not 0x188.
bool inSet(unsigned long port, unsigned long base, unsigned long control) {
    return (port >= base && port <= base + 7) || port == control;
}

TEST(RealIoScan, BothCardsOnM3AnswerAtTheirPortSets) {
    DetectionMachine pc("m3");
    // Must exist before the scan starts, or the first port accesses would fall before the measured
    // offset. Declared after the machine, it is also destroyed before it.
    PortLog log(pc.pc().machine().hardware());
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    EXPECT_EQ(+options.DeviceCount, 3);
    EXPECT_EQ(+options.InternalDiskCount, 1);
    DeviceRecord* card = recordOn(options, "DISKPCMCIA_ATA_CARD_512MB");
    DeviceRecord* mpl = recordOn(options, "DISKMPL_ATA_FLASH");
    ASSERT_TRUE(card && mpl);

    struct Expected {
        DeviceRecord* record;
        std::uint32_t port, alt;
        const char *model, *firmware, *letters;
        std::uint32_t sectors, signature, serial;
    };
    // The alternate value is an offset, not a port. Adding 6 gives the control offsets checked
    // below: 0x200 + 6 = 0x206 for the first card, 8 + 6 = 14 for the second.
    const Expected cards[] = {
        {card, 0x180, 0x200, "PCMCIA_ATA CARD 512M", "V1.0", "E", 1000944, 0x2A6C1E93, 0x5E6F7081},
        {mpl, 0xDFF0, 8, "MPL_ATA FLASH 256MB", "2.10", "F", 500472, 0x3B7D2FA4, 0x3D5F7192},
    };
    for (const Expected& e : cards) {
        SCOPED_TRACE(e.model);
        DeviceRecord* r = e.record;
        EXPECT_EQ(+r->PortAddress, e.port);
        EXPECT_EQ(+r->PortAddressAlt, e.alt);
        EXPECT_EQ(+r->DeviceNumber, DEVICE_BITS_PCMCIA);
        EXPECT_EQ(+r->PresenceState, 2);
        EXPECT_STREQ(r->DeviceModel, e.model);
        EXPECT_STREQ(r->FirmwareRev, e.firmware);
        EXPECT_EQ(+r->DeviceCapacity, e.sectors);
        EXPECT_EQ(+r->Signiture, e.signature);
        EXPECT_STREQ(r->DriveLetters, e.letters);
        EXPECT_EQ(+r->SerialNumber, e.serial);
        EXPECT_STREQ(r->Interface, "PC Card");
    }
    EXPECT_EQ(+options.SelectedDeviceRecord, mpl);

    // The MPL card was asked at 0xFFF0 first, then only at 0xDFF0; nothing
    // else than the two cards' sets was driven.
    const std::vector<unsigned long> ports = log.ports();
    // Returns the position of the first access within a set, so comparing two results compares
    // their order in time.
    const auto firstAt = [&ports](unsigned long base, unsigned long control) {
        return std::find_if(ports.begin(), ports.end(), [=](unsigned long p) { return inSet(p, base, control); });
    };
    const auto tried = firstAt(0xFFF0, 0xFFF0 + 14), answered = firstAt(0xDFF0, 0xDFF0 + 14);
    // Both positions have to be real before they are compared: if the second set were never
    // touched, its position would be the end and the order check would pass for nothing.
    ASSERT_NE(tried, ports.end());
    ASSERT_NE(answered, ports.end());
    EXPECT_LT(tried, answered);
    // Searching from the first access at 0xDFF0 onwards shows that the scan does not go back to
    // 0xFFF0 once it has moved on.
    EXPECT_EQ(std::find_if(answered, ports.end(), [](unsigned long p) { return inSet(p, 0xFFF0, 0xFFF0 + 14); }),
              ports.end());
    for (unsigned long p : ports)
        EXPECT_TRUE(inSet(p, 0x180, 0x180 + 0x206) || inSet(p, 0xFFF0, 0xFFF0 + 14) || inSet(p, 0xDFF0, 0xDFF0 + 14))
            << std::hex << p;
}

TEST(RealIoScan, InternalDisksOnM4AreClassifiedByTheirPortDrivers) {
    DetectionMachine pc("m4");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    // All three disks are internal here, so both counts agree; on m3 the two cards raise only the
    // first.
    EXPECT_EQ(+options.DeviceCount, 3);
    EXPECT_EQ(+options.InternalDiskCount, 3);
    DeviceRecord* system = recordOn(options, "DISKST380011A");
    DeviceRecord* second = recordOn(options, "VEN_ST380013");
    DeviceRecord* third = recordOn(options, "VEN_WDC_WD80");
    ASSERT_TRUE(system && second && third);

    struct Expected {
        DeviceRecord* record;
        const char *interface, *letters;
        std::uint32_t signature, serial;
    };
    const Expected disks[] = {
        {system, "IDE", "C", 0x4F3A2B1C, 0x1A2B3C4D},
        {second, "SATA controller", "E", 0x6E2F4C85, 0x5E6F7081},  // 9205, though its model is a SATA one
        {third, "Ultra ATA", "F", 0x7F305D96, 0x4E6082A3},         // 9204
    };
    for (const Expected& e : disks) {
        SCOPED_TRACE(e.interface);
        DeviceRecord* r = e.record;
        EXPECT_EQ(+r->DeviceNumber, DEVICE_BITS_INTERNAL);  // no genuine identify, no SATA-model bit
        EXPECT_EQ(+r->PresenceState, 2);
        EXPECT_EQ(+r->DeviceCapacity, 156301488u);
        EXPECT_STREQ(r->Interface, e.interface);
        EXPECT_STREQ(r->DriveLetters, e.letters);
        EXPECT_EQ(+r->Signiture, e.signature);
        EXPECT_EQ(+r->SerialNumber, e.serial);
        // The flag on the record and the SourceDeviceRecord pointer checked below must name the
        // same disk.
        EXPECT_EQ(+r->SourceDrive, r == system ? 1 : 0);
    }
    EXPECT_STREQ(second->DeviceModel, "ST380013AS");
    // The last internal disk probed that holds no Windows.
    EXPECT_EQ(+options.SelectedDeviceRecord, third);
    EXPECT_EQ(+options.SourceDeviceRecord, system);
}

TEST(RealIoScan, AnInternalDiskThatDoesNotIdentifyIsDroppedAfterOthersWereFound) {
    DetectionMachine pc("m4");
    pc.pc().addFault(machine::FaultKind::TransportReject, "third");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    // The dropped disk has to leave the stored count, the list itself and the internal disk count
    // alike; a miss in one of them would leave them disagreeing.
    EXPECT_EQ(+options.DeviceCount, 2);
    EXPECT_EQ(DeviceRecordCount(&options), 2);
    EXPECT_EQ(+options.InternalDiskCount, 2);
    EXPECT_EQ(recordOn(options, "VEN_WDC_WD80"), nullptr);
    DeviceRecord* second = recordOn(options, "VEN_ST380013");
    ASSERT_NE(second, nullptr);
    // With the third disk gone, the selection must rest on a record that is still in the list.
    EXPECT_EQ(+options.SelectedDeviceRecord, second);
}

}  // namespace
