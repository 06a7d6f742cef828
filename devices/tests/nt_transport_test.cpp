// The pass-through transport against the machine's drives through
// win/devices: the request bytes it sends and what it makes of the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "devices/src/scsi_transport.h"
#include "machine/faults.h"
#include "machine/hardware.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records each request as it goes to the device.
class RecordingTransport : public CNtScsiTransport {
public:
    using CNtScsiTransport::CNtScsiTransport;
    // Holds what was sent, not what came back; the tests judge answers by the results of the
    // transport's methods.
    struct Request {
        win::DWORD code;
        Bytes in;
    };
    std::vector<Request> requests;

    // The requests of one code.
    std::vector<Bytes> of(win::DWORD code) const {
        // Keeps the order of issue, so element 0 is the first request of that code.
        std::vector<Bytes> out;
        for (const Request& r : requests)
            if (r.code == code) out.push_back(r.in);
        return out;
    }

protected:
    win::Result<win::DWORD> Control(win::Device& device, win::DWORD code, void* in, win::DWORD inSize, void* out,
                                    win::DWORD outSize) override {
        const auto* p = static_cast<const std::uint8_t*>(in);
        // The input is copied before the request is passed on. A buffered pass-through may use one
        // block for input and output, and a later copy could then show the answer instead of the
        // request. Requests that fail are recorded too, which lets the tests count retries.
        requests.push_back({code, p ? Bytes(p, p + inSize) : Bytes{}});
        return CNtScsiTransport::Control(device, code, in, inSize, out, outSize);
    }
};

// Gives the first disk interface path that contains the text, whatever its case. Without a match
// it gives an empty path, and a record made from that does not open.
std::string pathOf(std::string_view kind) {
    for (const std::string& p : win::diskInterfacePaths())
        if (win::findNoCase(p, kind) != std::string::npos) return p;
    return {};
}

// Identify strings keep the first character of each pair in the high byte of the word: 0x5354
// gives "ST". Padding blanks are kept, so expected texts must have the full width.
std::string text(const _IDENTIFY& id, int first, int words) {
    std::string s;
    for (int i = first; i < first + words; ++i) {
        s += char(id.Words[i] >> 8);
        s += char(id.Words[i] & 0xFF);
    }
    return s;
}

// There is no range check: from + n must lie within the block, which is why tests assert the
// block's size first.
Bytes header(const Bytes& block, std::size_t from, std::size_t n) {
    return Bytes(block.begin() + from, block.begin() + from + n);
}

struct Transport : ::testing::Test {
    explicit Transport(const char* templateName = "m1") : pc(templateName) {}
    // The fixture owns its records. The options are destroyed only after this body has run, so
    // both pointers are cleared before the records they name are freed.
    ~Transport() override {
        options.SelectedDeviceRecord = options.SourceDeviceRecord = nullptr;
        for (DeviceRecord* r : records) FreeDeviceRecord(r);
    }
    // The bits go into DeviceNumber and the path is looked up separately, so a test must pass a
    // kind and bits that belong together.
    DeviceRecord* record(std::string_view kind, std::uint32_t bits) {
        DeviceRecord* r = NewDeviceRecord(pathOf(kind).c_str());
        r->DeviceNumber = bits;
        records.push_back(r);
        return r;
    }
    void select(DeviceRecord* r) { options.SelectedDeviceRecord = r; }
    machine::Hardware& hw() { return pc.machine().hardware(); }

    machine::testing::TempMachine pc;
    CYRTOptions options;
    std::vector<DeviceRecord*> records;
    // Built last because it takes a pointer to the options, and so also destroyed before them.
    RecordingTransport t{&options};
};

struct Ieee1394Transport : Transport {
    Ieee1394Transport() : Transport("m2") {}
};

TEST_F(Transport, UsbIdentifyIsTheBridgeCommandInABufferedBlockOf68PlusItsData) {
    select(record("usbstor", DEVICE_USB));
    _IDENTIFY id{};
    ASSERT_EQ(t.Identify(&id, false), 1);
    EXPECT_EQ(text(id, 27, 5), "ST3200822A");
    // Word 1 is 9 in the identifies that the transport builds itself, so another value shows that
    // the answer came through the bridge.
    EXPECT_NE(id.Words[1], 9) << "the drive's own identify";

    const auto blocks = t.of(win::IOCTL_SCSI_PASS_THROUGH);
    ASSERT_EQ(blocks.size(), 1u);
    // The 44-byte header and a 4-byte size field end at 48, 18 sense bytes follow up to 66, and
    // 512 data bytes end at 578. Two more bytes make the block 580 long, which is 68 + 512 and the
    // 0x0244 in the size field.
    ASSERT_EQ(blocks[0].size(), 68u + 512u);
    const Bytes golden = {
        44,   0,    0,    0,    0,    0, 16, 18, 1, 0, 0, 0,  // Length, status, address, CDB and sense lengths, in
        0,    2,    0,    0,                                  // 512 bytes
        20,   0,    0,    0,                                  // seconds
        66,   0,    0,    0,    48,   0, 0,  0,               // data and sense offsets
        0x24, 0x24, 0x00, 0x80, 0x01, 0, 0,  0,  0, 0, 0, 0, 0xEC, 0, 0, 0,  // CDB
        0x44, 0x02, 0,    0,                                                 // 580
    };
    EXPECT_EQ(header(blocks[0], 0, golden.size()), golden);
    EXPECT_EQ(header(blocks[0], 48, 580 - 48), Bytes(580 - 48, 0)) << "sense and data start zeroed";
}

TEST_F(Ieee1394Transport, Ieee1394IdentifySendsItsHeaderAndTakesTheIdentifyFromOffset6) {
    select(record("sbp2", DEVICE_1394));
    _IDENTIFY id{};
    ASSERT_EQ(t.Identify(&id, false), 1);
    // A check on the alignment: had the 6 header bytes not been skipped, the words would be
    // shifted by three and 63 would not be expected in word 56.
    EXPECT_EQ(id.Words[56], 63);
    EXPECT_NE(id.Words[1], 9);
    EXPECT_EQ(text(id, 27, 20), pc.machine().profile().disks[1].model +
                                    std::string(40 - pc.machine().profile().disks[1].model.size(), ' '));

    const auto blocks = t.of(win::IOCTL_SCSI_PASS_THROUGH);
    ASSERT_EQ(blocks.size(), 1u);
    // The data part is 6 header bytes and the 512 of the identify, 518 or 0x0206. With the fixed
    // 68 the block is 586 bytes, 0x024A.
    ASSERT_EQ(blocks[0].size(), 68u + 518u);
    EXPECT_EQ(header(blocks[0], 12, 4), (Bytes{0x06, 0x02, 0, 0})) << "518 bytes";
    EXPECT_EQ(header(blocks[0], 28, 16), (Bytes{0x3C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(header(blocks[0], 44, 4), (Bytes{0x4A, 0x02, 0, 0})) << "586";
    EXPECT_EQ(header(blocks[0], 66, 6), (Bytes{0x06, 0xA0, 0x00, 0x07, 0xEC, 0x01}));
}

// What a synthesized identify must hold for the system disk of m1: INQUIRY's
// vendor, product and revision, the capacity and the geometry.
void expectSynthesized(const _IDENTIFY& id, const machine::Disk& disk, std::uint16_t keptWord) {
    EXPECT_EQ(id.Words[1], 9);
    EXPECT_EQ(id.Words[56], 63);
    // Forty blanks are appended so that a short model still yields 20 characters, padded as the
    // identify pads them.
    const std::string model = disk.model + std::string(40, ' ');
    EXPECT_EQ(text(id, 27, 10), model.substr(0, 20)) << "vendor (model 0-7) and the product's start";
    // The second half of the model field is filled with zero bytes, not with blanks.
    EXPECT_EQ(text(id, 37, 10), std::string(20, '\0'));
    // Four characters, padded with blanks. The min keeps the subtraction from wrapping round when
    // the firmware text is longer than four.
    const std::string firmware =
        disk.firmware.substr(0, 4) + std::string(4 - std::min<std::size_t>(4, disk.firmware.size()), ' ');
    EXPECT_EQ(text(id, 23, 2), firmware) << "revision, bytes 32-35";
    EXPECT_EQ(id.Words[26], 0);
    // Words 60 and 61 form one 32-bit sector count with the low word first.
    EXPECT_EQ(id.Words[60] | std::uint32_t(id.Words[61]) << 16, std::uint32_t(disk.sectors));
    // Cylinders at 255 heads and 63 sectors, 16065 sectors each, rounded down and cut to 16 bits:
    // 390721968 sectors would give 24321.
    EXPECT_EQ(id.Words[54], std::uint16_t(disk.sectors / (255 * 63)));
    EXPECT_EQ(id.Words[55], 255);
    EXPECT_EQ(id.Words[100], keptWord) << "other words keep what the buffer held";
    EXPECT_EQ(id.Words[128], keptWord);
}

TEST_F(Transport, AnInternalDiskGetsTheSynthesizedIdentifyWithTheCapacityOneAboveTheLastBlock) {
    options.SourceDeviceRecord = record("?\\ide#", DEVICE_INTERNAL);
    select(record("usbstor", DEVICE_USB));
    _IDENTIFY id;
    // The buffer starts with a known pattern, so words the transport does not set can be told from
    // words it sets to zero.
    for (auto& w : id.Words) w = 0xABCD;
    // The second argument picks the source disk's record, so the USB drive selected above must
    // play no part.
    ASSERT_EQ(t.Identify(&id, true), 1);
    expectSynthesized(id, pc.machine().profile().disks[0], 0xABCD);
    EXPECT_TRUE(t.of(win::IOCTL_SCSI_PASS_THROUGH).empty()) << "no bridge command to the system disk";
    const auto direct = t.of(win::IOCTL_SCSI_PASS_THROUGH_DIRECT);
    // INQUIRY (0x12) asks for 0x60 = 96 bytes, then READ CAPACITY (0x25) names the last block. The
    // sector count is that number plus one.
    ASSERT_EQ(direct.size(), 2u);
    const auto cdbAt = offsetof(win::SCSI_PASS_THROUGH_DIRECT, Cdb);
    EXPECT_EQ(header(direct[0], cdbAt, 6), (Bytes{0x12, 0, 0, 0, 0x60, 0}));
    EXPECT_EQ(header(direct[1], cdbAt, 10), (Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t.of(win::IOCTL_DISK_GET_DRIVE_GEOMETRY).size(), 1u);
}

TEST_F(Transport, AUsbDriveWithoutAUsableBridgeIdentifyGetsASynthesizedOne) {
    {
        machine::Profile p = pc.machine().profile();
        // Word 56 of the bridge's answer comes from this setting. The profile is saved and the
        // machine opened anew and made current before the request, so that the drive answers with
        // 0 there.
        p.disks[1].currentSectorsPerTrack = 0;
        ASSERT_TRUE(pc.machine().saveProfile(p));
        auto again = machine::Machine::open(pc.folder());
        ASSERT_TRUE(again.machine) << again.error;
        machine::setCurrent(again.machine);
    }
    DeviceRecord* usb = record("usbstor", DEVICE_USB);
    select(usb);
    _IDENTIFY id{};
    ASSERT_EQ(t.Identify(&id, false), 1);
    EXPECT_EQ(id.Words[1], 9) << "word 56 = 0 from the bridge";
    EXPECT_EQ(t.of(win::IOCTL_SCSI_PASS_THROUGH).size(), 1u);
    // The count comes from the capacity request and is not copied from the rejected bridge answer.
    EXPECT_EQ(id.Words[60] | std::uint32_t(id.Words[61]) << 16, 390721968u);
}

TEST_F(Transport, ABridgeIdentifyEndingInCheckConditionIsReportedOnStandardOutput) {
    pc.addFault(machine::FaultKind::IdentifyCheck, "backup");
    select(record("usbstor", DEVICE_USB));
    _IDENTIFY id{};
    ::testing::internal::CaptureStdout();
    // The result is still 1: the status is printed, the bridge's answer is dropped and a
    // synthesized identify takes its place.
    const int result = t.Identify(&id, false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "ScsiStatus error (0x2)\n");
    EXPECT_EQ(id.Words[1], 9);
    EXPECT_EQ(t.of(win::IOCTL_SCSI_PASS_THROUGH).size(), 1u) << "the request itself succeeded: no second try";
}

TEST_F(Transport, ABridgeThatFailsTwiceOrAPathThatDoesNotOpenGivesNothing) {
    // Here the request itself fails, unlike a check condition. It is sent a second time and then
    // Identify gives up without building an identify of its own.
    pc.addFault(machine::FaultKind::TransportReject, "backup");
    select(record("usbstor", DEVICE_USB));
    _IDENTIFY id{};
    EXPECT_EQ(t.Identify(&id, false), 0);
    EXPECT_EQ(t.of(win::IOCTL_SCSI_PASS_THROUGH).size(), 2u);

    for (const char* path :
         {"", "\\\\.\\PhysicalDrive1", "\\\\.\\GpdDev", "C:\\WINDOWS\\win.ini", "\\\\?\\usbstor#nothing"}) {
        // The same record is used throughout with only its path replaced, so its USB bit stays
        // set. An empty request list shows that each method stopped at the open, before anything
        // was sent.
        t.requests.clear();
        SetDeviceString(options.SelectedDeviceRecord, path);
        _INQUIRYDATA inquiry{};
        unsigned char sector[512];
        char pw[] = "pw";
        EXPECT_EQ(t.Identify(&id, false), 0) << path;
        EXPECT_EQ(t.Inquiry(&inquiry, DEVICE_USB), 0) << path;
        EXPECT_EQ(t.ReadSectors(0, 1, sector, DEVICE_USB, false), 0) << path;
        EXPECT_EQ(t.WriteSectors(0, 1, sector, DEVICE_USB), 0) << path;
        EXPECT_EQ(t.OneButton(1, DEVICE_USB), 0) << path;
        EXPECT_EQ(t.SetPassword(pw, 0), 0) << path;
        EXPECT_TRUE(t.requests.empty()) << path;
    }
}

TEST_F(Transport, DirectRequestsCarryTheirCdbsAndTheSectorsLandWhereAsked) {
    select(record("usbstor", DEVICE_USB));
    unsigned char out[2 * 512], in[2 * 512] = {};
    for (std::size_t i = 0; i < sizeof out; ++i) out[i] = std::uint8_t(i * 7 + 1);
    // The four bytes of the address differ, so a wrong byte order would show in the CDB as well as
    // in the place written.
    ASSERT_EQ(t.WriteSectors(0x01020304, 2, out, DEVICE_USB), 1);
    ASSERT_EQ(t.ReadSectors(0x01020304, 2, in, DEVICE_USB, false), 1);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    {
        std::ifstream image(hw().imageFile("backup"), std::ios::binary);
        // The image is read directly, so a write and a read that erred in the same way would not
        // pass. The cast comes before the multiplication because the offset, 8657438720, needs
        // more than 32 bits.
        image.seekg(std::streamoff(0x01020304) * 512);
        Bytes onDisk(sizeof out);
        image.read(reinterpret_cast<char*>(onDisk.data()), std::streamsize(onDisk.size()));
        EXPECT_EQ(onDisk, Bytes(out, out + sizeof out));
    }

    const auto direct = t.of(win::IOCTL_SCSI_PASS_THROUGH_DIRECT);
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(t.of(win::IOCTL_SCSI_GET_ADDRESS).size(), 2u) << "one address request before each transfer";
    // The recorded bytes are copied into real structures, which avoids reading a byte vector
    // through a pointer of another type.
    win::SCSI_PASS_THROUGH_DIRECT w, r;
    std::memcpy(&w, direct[0].data(), sizeof w);
    std::memcpy(&r, direct[1].data(), sizeof r);
    EXPECT_EQ(w.Length, sizeof w);
    EXPECT_EQ(w.CdbLength, 10);
    // WRITE(10) and READ(10) hold the address in bytes 2 to 5 and the block count in bytes 7 and
    // 8, high byte first. Two blocks give the transfer length of 1024.
    EXPECT_EQ(Bytes(w.Cdb, w.Cdb + 10), (Bytes{0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 2, 0}));
    EXPECT_EQ(Bytes(r.Cdb, r.Cdb + 10), (Bytes{0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 2, 0}));
    EXPECT_EQ(w.DataIn, 0);
    EXPECT_EQ(r.DataIn, 1);
    EXPECT_EQ(w.DataTransferLength, 1024u);
    EXPECT_EQ(w.TimeOutValue, 1000u);
    EXPECT_EQ(w.SenseInfoLength, 0);
    EXPECT_EQ(w.SenseInfoOffset, 0u);
}

TEST_F(Transport, AReadOrWriteTheDriveRefusesFails) {
    select(record("usbstor", DEVICE_USB));
    unsigned char sector[512] = {};
    // The fault is tied to block 100; the read of block 101 shows that its neighbour still works.
    pc.addFault(machine::FaultKind::MediumError, "backup", 100);
    EXPECT_EQ(t.ReadSectors(100, 1, sector, DEVICE_USB, false), 0) << "CHECK CONDITION";
    EXPECT_EQ(t.WriteSectors(100, 1, sector, DEVICE_USB), 0) << "CHECK CONDITION";
    EXPECT_EQ(t.ReadSectors(101, 1, sector, DEVICE_USB, false), 1);
    pc.addFault(machine::FaultKind::TransportReject, "backup");
    EXPECT_EQ(t.WriteSectors(101, 1, sector, DEVICE_USB), 0) << "the request itself fails";
}

TEST_F(Transport, TheButtonCommandIs81WhenOnAnd82WhenOff) {
    select(record("usbstor", DEVICE_USB));
    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    // Any nonzero argument means on: 5 is sent as the same 0x81 that 1 would give.
    ASSERT_EQ(t.OneButton(5, DEVICE_USB), 1);
    ASSERT_EQ(t.OneButton(0, DEVICE_USB), 1);
    const auto direct = t.of(win::IOCTL_SCSI_PASS_THROUGH_DIRECT);
    ASSERT_EQ(direct.size(), 2u);
    const auto cdbAt = offsetof(win::SCSI_PASS_THROUGH_DIRECT, Cdb);
    EXPECT_EQ(header(direct[0], cdbAt, 6), (Bytes{0x81, 0, 0, 0xFF, 0, 0}));
    EXPECT_EQ(header(direct[1], cdbAt, 6), (Bytes{0x82, 0, 0, 0xFF, 0, 0}));
    win::SCSI_PASS_THROUGH_DIRECT d;
    std::memcpy(&d, direct[0].data(), sizeof d);
    EXPECT_EQ(d.DataIn, 1);
    // The command moves no data, although its direction is marked as in.
    EXPECT_EQ(d.DataTransferLength, 0u);
    const auto button = hw().disk("backup")->button;
    EXPECT_EQ(button.taken, 1u);
    EXPECT_EQ(button.rearmed, 1u);
}

TEST_F(Transport, InquiryFillsTheCallersNinetySixBytes) {
    select(record("usbstor", DEVICE_USB));
    _INQUIRYDATA inquiry{};
    ASSERT_EQ(t.Inquiry(&inquiry, DEVICE_USB), 1);
    // The bridge splits the model over the INQUIRY fields, so the vendor field holds its first
    // eight characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.Bytes + 8), 8), "ST320082");
    EXPECT_EQ(inquiry.Bytes[40], 0);
    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    ASSERT_EQ(t.Inquiry(&inquiry, DEVICE_USB), 1);
    EXPECT_EQ(inquiry.Bytes[40], 1) << "a press";
}

TEST_F(Transport, UsbPasswordBlocksCarryTheLevelInBit8AndThePasswordFromByte2) {
    select(record("usbstor", DEVICE_USB));
    // A password of the full width leaves no room for a closing zero: it fills bytes 2 to 33 of
    // the data, and the 478 bytes after it must be zero.
    char password[] = "0123456789abcdef0123456789ABCDEF";  // 32 characters
    ASSERT_EQ(t.SetPassword(password, 1), 1);
    EXPECT_TRUE(hw().disk("backup")->security.enabled);
    ASSERT_EQ(t.UnlockPassword(password, 1), 1);
    ASSERT_EQ(t.DisablePassword(password, 1), 1);
    EXPECT_FALSE(hw().disk("backup")->security.enabled);

    const auto blocks = t.of(win::IOCTL_SCSI_PASS_THROUGH);
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<std::uint8_t> commands;
    for (const Bytes& b : blocks) {
        ASSERT_EQ(b.size(), 68u + 512u);
        EXPECT_EQ(b[8], 0) << "data out";
        EXPECT_EQ(header(b, 28, 5), (Bytes{0x24, 0x24, 0x00, 0x80, 0x01}));
        // The ATA command is byte 12 of the CDB, which itself starts at byte 28 of the block.
        commands.push_back(b[28 + 12]);
        EXPECT_EQ(header(b, 66 + 2, 32), Bytes(password, password + 32));
        EXPECT_EQ(header(b, 66 + 34, 512 - 34), Bytes(512 - 34, 0));
    }
    EXPECT_EQ(commands, (std::vector<std::uint8_t>{0xF1, 0xF2, 0xF6}));
    EXPECT_EQ(header(blocks[0], 66, 2), (Bytes{0x00, 0x01})) << "word 0 = 0x0100";
    // Unlock was given 1 as well, yet its word 0 stays 0; of the two, only setting a password
    // carries the level here.
    EXPECT_EQ(header(blocks[1], 66, 2), (Bytes{0x00, 0x00}));
}

TEST_F(Ieee1394Transport, Ieee1394PasswordBlocksCarryTheWholeControlWord) {
    select(record("sbp2", DEVICE_1394));
    char password[] = "secret";
    ASSERT_EQ(t.SetPassword(password, 1), 1);
    // The argument becomes the control word unchanged, low byte first: 1 is sent as 01 00 and
    // 0x0100 as 00 01. The USB form moves the level to bit 8 instead.
    ASSERT_EQ(t.UnlockPassword(password, 0x0100), 1);
    const auto blocks = t.of(win::IOCTL_SCSI_PASS_THROUGH);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(header(blocks[0], 66, 6 + 2 + 8),
              (Bytes{0x06, 0xA0, 0x00, 0x07, 0xF1, 0x01, 0x01, 0x00, 's', 'e', 'c', 'r', 'e', 't', 0, 0}));
    EXPECT_EQ(header(blocks[1], 66, 8), (Bytes{0x06, 0xA0, 0x00, 0x07, 0xF2, 0x01, 0x00, 0x01}));
    EXPECT_EQ(header(blocks[0], 28, 2), (Bytes{0x3C, 0x21}));
}

TEST_F(Transport, ARecordWithNeitherBridgeGetsNothingFromThePasswordCommands) {
    select(record("?\\ide#", DEVICE_INTERNAL));
    char password[] = "pw";
    EXPECT_EQ(t.SetPassword(password, 0), 0);
    EXPECT_EQ(t.UnlockPassword(password, 0), 0);
    EXPECT_EQ(t.DisablePassword(password, 0), 0);
    EXPECT_TRUE(t.requests.empty());
}

// The selected USB record is no substitute: with the source flag set and no source record, nothing
// is sent.
TEST_F(Transport, ASourceDiskIdentifyWithoutTheSystemDisksRecordTouchesNothing) {
    select(record("usbstor", DEVICE_USB));
    options.SourceDeviceRecord = nullptr;
    _IDENTIFY id{};
    unsigned char sector[512];
    EXPECT_EQ(t.Identify(&id, true), 0);
    EXPECT_EQ(t.ReadSectors(0, 1, sector, DEVICE_USB, true), 0);
    EXPECT_TRUE(t.requests.empty());
}

}  // namespace
