// Disk handles: names, share modes, and each request code byte for byte,
// with every length check and a handle kept across a detach.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testbed/testing/temp_machine.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace {

using namespace win;
using Bytes = std::vector<std::uint8_t>;

// Read and write access together, because pass-through requests are refused on a handle opened
// with GENERIC_READ alone, as the last test shows.
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Sharing both ways lets several handles to one disk coexist; a test that wants an exclusive
// handle passes 0 instead.
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The block a buffered request sends: header, private word, sense at 48, data at 66.
Bytes bufferedBlock(std::initializer_list<std::uint8_t> cdb, bool dataIn, std::uint32_t dataLength) {
    // The sense ends at 48 + 18 = 66, where the data starts, so the data is not aligned, and two
    // zero bytes follow it. With 512 bytes of data the block is 580 bytes long.
    Bytes b(68 + dataLength, 0);
    SCSI_PASS_THROUGH h{};
    h.Length = 44;
    h.CdbLength = std::uint8_t(cdb.size());  // as its command has it: a drive refuses another length
    h.SenseInfoLength = 18;
    h.DataIn = dataIn ? 1 : 0;
    h.DataTransferLength = dataLength;
    h.TimeOutValue = 20;
    h.DataBufferOffset = 66;
    h.SenseInfoOffset = 48;
    // Cdb holds 16 bytes, so a longer list would run past it; nothing here checks that. Shorter
    // commands leave the rest zero.
    std::copy(cdb.begin(), cdb.end(), h.Cdb);
    std::memcpy(b.data(), &h, sizeof h);
    const std::uint32_t whole = 68 + dataLength;
    // The private word fills the gap between the 44-byte header and the sense at 48. It carries
    // the size of the whole block, for example 580 for 512 data bytes, and must be written after
    // the header copy.
    std::memcpy(b.data() + 44, &whole, 4);
    return b;
}

// Input and output are the same memory, so the answer replaces the request in place. A test that
// compares before and after has to copy the block first.
Result<DWORD> sendBuffered(Device& d, Bytes& block) {
    return d.ioControl(IOCTL_SCSI_PASS_THROUGH, block.data(), DWORD(block.size()), block.data(), DWORD(block.size()));
}

// Returns a value, so it can't use ASSERT, which needs a void function. A failed open is reported
// and the test goes on with an empty Device.
Device open(std::string_view path) {
    auto d = openDevice(path, kRW, kShareRW, OPEN_EXISTING);
    EXPECT_TRUE(d) << path << ": " << errorName(d.error());
    return d ? std::move(*d) : Device();
}

// The range from at to at + n must lie inside the block; trailing spaces are kept, so expected
// strings have to include the padding.
std::string text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + at, b.begin() + at + n);
}

// An ATA string of an identify block: the two characters of each word swapped.
std::string ataString(const std::uint8_t* words, std::size_t firstWord, std::size_t count) {
    std::string s;
    // For firstWord 27 the first character comes from byte 55 and the second from byte 54. The
    // result has two characters per word, so 20 words give 40, padding included.
    for (std::size_t i = 0; i < count; ++i) {
        s += char(words[2 * (firstWord + i) + 1]);
        s += char(words[2 * (firstWord + i)]);
    }
    return s;
}

// A 16-byte command with the ATA IDENTIFY DEVICE opcode, 0xEC, at byte 12. It suits the USB disk
// only: the system disk answers the same bytes with a check condition.
constexpr std::initializer_list<std::uint8_t> kUsbIdentify = {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0,
                                                              0,    0,    0,    0,    0xEC, 0, 0, 0};

TEST(DiskDevice, UsbBridgeIdentifyComesBackAtTheDataOffsetWithTheBlockAsSent) {
    machine::testing::TempMachine pc("m1");
    const auto paths = diskInterfacePaths();
    // Must stop the test on a mismatch, since paths[1] below would otherwise index past the end.
    ASSERT_EQ(paths.size(), 2u);
    Device usb = open(paths[1]);
    Bytes block = bufferedBlock(kUsbIdentify, true, 512);
    const Bytes sent = block;
    auto n = sendBuffered(usb, block);
    ASSERT_TRUE(n) << errorName(n.error());
    // 66 + 512 of data + 2 closing bytes = 580: the count covers the whole block, not just the
    // data.
    EXPECT_EQ(*n, 580u);
    EXPECT_EQ(block[2], 0x00);                                               // ScsiStatus GOOD
    for (std::size_t i = 0; i < 66; ++i) EXPECT_EQ(block[i], sent[i]) << i;  // header, word and sense as sent
    const std::uint8_t* id = block.data() + 66;
    // Model, firmware and serial number sit at words 27, 23 and 10 of the identify block, padded
    // with spaces to 40, 8 and 20 characters.
    EXPECT_EQ(ataString(id, 27, 20), "ST3200822A                              ");
    EXPECT_EQ(ataString(id, 23, 4), "3.AA    ");
    EXPECT_EQ(ataString(id, 10, 10), "5LJ1QX7B            ");
    // Word 56 is a number, not text, so its low byte comes first: 63 sectors per track, then 0.
    EXPECT_EQ(id[2 * 56], 63);
    EXPECT_EQ(id[2 * 56 + 1], 0);
}

TEST(DiskDevice, Ieee1394HeaderGoesToTheBridgeAlsoForDataInAndStaysInFront) {
    machine::testing::TempMachine pc("m2");
    Device fw = open(diskInterfacePaths().at(1));
    // 518 is the 6-byte header plus the 512 bytes of identify data that come back behind it.
    Bytes block = bufferedBlock({0x3C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 518);
    const std::uint8_t header[6] = {0x06, 0xA0, 0x00, 0x07, 0xEC, 0x01};
    // The request is marked as data-in, yet these bytes must reach the bridge. The data area
    // therefore has to be passed down as sent, not cleared first.
    std::memcpy(block.data() + 66, header, 6);
    auto n = sendBuffered(fw, block);
    ASSERT_TRUE(n);
    // 68 + 518 = 586, again the full block.
    EXPECT_EQ(*n, 586u);
    EXPECT_EQ(block[2], 0x00);
    EXPECT_EQ(Bytes(block.begin() + 66, block.begin() + 72), Bytes(header, header + 6));
    // The identify data starts after the header, so word 56 is at 66 + 6 + 112 = 184.
    EXPECT_EQ(block[66 + 6 + 2 * 56], 63);

    // Without the header the bridge refuses the command: still a request that reached it.
    Bytes bare = bufferedBlock({0x3C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 518);
    // The data area is all zero here. The call itself succeeds and the refusal shows only in
    // ScsiStatus, as 0x02, check condition.
    ASSERT_TRUE(sendBuffered(fw, bare));
    EXPECT_EQ(bare[2], 0x02);
}

TEST(DiskDevice, CheckConditionIsASuccessWithStatusAndSenseInTheBlock) {
    machine::testing::TempMachine pc("m1");
    Device system = open("\\\\.\\PhysicalDrive0");
    Bytes block = bufferedBlock(kUsbIdentify, true, 512);  // the port driver takes no bridge command
    auto n = sendBuffered(system, block);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 580u);
    EXPECT_EQ(block[2], 0x02);
    const Bytes sense(block.begin() + 48, block.begin() + 66);
    // Fixed-format sense: key 0x05 at byte 2 is illegal request, and 0x20 at byte 12 is an unknown
    // operation code. The 0x0A at byte 7 counts the bytes after it, 8 + 10 = 18.
    EXPECT_EQ(sense, (Bytes{0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0}));
    for (std::size_t i = 66; i < block.size(); ++i) EXPECT_EQ(block[i], 0) << i;  // no data came back
}

TEST(DiskDevice, SenseIsCutToTheLengthAsked) {
    machine::testing::TempMachine pc("m1");
    Device system = open("\\\\.\\PhysicalDrive0");
    Bytes block = bufferedBlock({0xF0}, true, 0);
    block[7] = 3;  // SenseInfoLength
    // The filler makes untouched bytes visible: with 3 bytes asked for, 0x70, 0, 0x05 are written
    // and the fourth must still be 0xEE.
    std::fill(block.begin() + 48, block.begin() + 66, 0xEE);
    ASSERT_TRUE(sendBuffered(system, block));
    EXPECT_EQ(Bytes(block.begin() + 48, block.begin() + 52), (Bytes{0x70, 0, 0x05, 0xEE}));
}

TEST(DiskDevice, BadLengthsFailChangeNothingAndReachNoDevice) {
    machine::testing::TempMachine pc("m1");
    Device usb = open(diskInterfacePaths().at(1));
    // The low width bytes of value are copied over the header at offset, which relies on a
    // little-endian host. The width must match the field, or its neighbours change too.
    struct Case {
        const char* what;
        std::size_t offset;  // a header byte to change
        std::uint32_t value;
        int width;
    };
    // Limits follow from the 44-byte header and the 580-byte block: 66 + 515 = 581 is one too
    // many, and sense at 570 + 18 ends at 588. Offset 0xFFFFFFF0 plus 512 wraps to 496 in 32 bits,
    // so a check of the sum alone would let it through.
    const Case cases[] = {
        {"Length 0", 0, 0, 2},
        {"Length 56", 0, 56, 2},
        {"CdbLength 0", 6, 0, 1},
        {"CdbLength 17", 6, 17, 1},
        {"DataIn 2", 8, 2, 1},
        {"data past the end", 12, 515, 4},
        {"data offset past the end", 20, 581, 4},
        {"data offset in the header", 20, 40, 4},
        {"data offset wrapping", 20, 0xFFFFFFF0u, 4},
        {"sense past the end", 24, 570, 4},
        {"sense offset in the header", 24, 10, 4},
        {"sense longer than the block", 7, 255, 1},
    };
    for (const Case& c : cases) {
        // 0x82 re-arms the button: counted by the drive when it arrives.
        Bytes block = bufferedBlock({0x82, 0, 0, 0xFF, 0, 0}, false, 512);
        block.resize(580 - 0);  // keep exactly the block
        std::memcpy(block.data() + c.offset, &c.value, c.width);
        // One table entry can't express this case, which needs two fields. The 255 is replaced by
        // 11, so that the sense ends at 581, a single byte past the block.
        if (std::string(c.what) == "sense longer than the block") {
            const std::uint32_t senseAt = 570;
            std::memcpy(block.data() + 24, &senseAt, 4);
            block[7] = 11;  // 570 + 11 > 580
        }
        const Bytes before = block;
        auto n = sendBuffered(usb, block);
        EXPECT_EQ(n.error(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
        EXPECT_EQ(block, before) << c.what;
    }
    Bytes block = bufferedBlock({0x82, 0, 0, 0xFF, 0, 0}, false, 0);
    // 43 is one byte short of the header.
    EXPECT_EQ(usb.ioControl(IOCTL_SCSI_PASS_THROUGH, block.data(), 43, block.data(), 43).error(),
              DWORD(ERROR_INVALID_PARAMETER));
    // The output buffer must hold the block too: 67 is one less than the 68 sent in.
    EXPECT_EQ(usb.ioControl(IOCTL_SCSI_PASS_THROUGH, block.data(), 68, block.data(), 67).error(),
              DWORD(ERROR_INVALID_PARAMETER));
    // A null input pointer with a non-zero length is refused like a bad length.
    EXPECT_EQ(usb.ioControl(IOCTL_SCSI_PASS_THROUGH, nullptr, 68, block.data(), 68).error(),
              DWORD(ERROR_INVALID_PARAMETER));
    // Checked after the whole run of refused requests: had one of them reached the drive, the
    // count would no longer be 0.
    EXPECT_EQ(pc.machine().hardware().disk("backup")->button.rearmed, 0u);

    // Gives the zero above its meaning: the command does count once it arrives, so the earlier
    // requests were stopped before the drive.
    ASSERT_TRUE(sendBuffered(usb, block));  // the same request, well formed, arrives
    EXPECT_EQ(pc.machine().hardware().disk("backup")->button.rearmed, 1u);
}

// Builds a request whose data is reached through a pointer rather than an offset. The caller must
// keep that buffer alive until ioControl returns. The sense fields stay zero, so a caller that
// wants sense sets both length and offset.
SCSI_PASS_THROUGH_DIRECT directRequest(std::initializer_list<std::uint8_t> cdb, bool dataIn, void* data,
                                       std::uint32_t length) {
    SCSI_PASS_THROUGH_DIRECT d{};
    d.Length = sizeof d;
    d.CdbLength = std::uint8_t(cdb.size());
    d.DataIn = dataIn ? 1 : 0;
    d.DataTransferLength = length;
    d.TimeOutValue = 1000;
    d.DataBuffer = data;
    std::copy(cdb.begin(), cdb.end(), d.Cdb);
    return d;
}

TEST(DiskDevice, DirectRequestsMoveDataThroughThePointer) {
    machine::testing::TempMachine pc("m4");
    Device second = open(diskInterfacePaths().at(1));
    Bytes inquiry(96, 0xCC);
    auto req = directRequest({0x12, 0, 0, 0, 0x60, 0}, true, inquiry.data(), 96);
    auto n = second.ioControl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &req, sizeof req, &req, sizeof req);
    ASSERT_TRUE(n);
    // Only the structure is counted; the 96 bytes moved through the pointer are not.
    EXPECT_EQ(*n, DWORD(sizeof req));
    EXPECT_EQ(req.ScsiStatus, 0);
    // The model ST380013AS is split at eight characters: the first part fills the vendor field at
    // 8, the rest starts the product field at 16.
    EXPECT_EQ(text(inquiry, 8, 8), "ST380013");  // the port driver's translation: vendor = model 0-7
    EXPECT_EQ(text(inquiry, 16, 16), "AS              ");

    Bytes sector(512);
    // A varying pattern, kept to a byte (37 * 7 = 259 gives 3), so that shifted or blank data
    // would not compare equal.
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = std::uint8_t(i * 7);
    // WRITE(10) of one sector at address 9: the address is in bytes 2 to 5, the sector count in
    // bytes 7 and 8, high byte first. The read below uses the same address and a separate zeroed
    // buffer.
    auto write = directRequest({0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, false, sector.data(), 512);
    ASSERT_TRUE(second.ioControl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &write, sizeof write, &write, sizeof write));
    Bytes back(512, 0);
    auto read = directRequest({0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}, true, back.data(), 512);
    ASSERT_TRUE(second.ioControl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &read, sizeof read, &read, sizeof read));
    EXPECT_EQ(back, sector);
}

TEST(DiskDevice, DirectRequestsWithBadLengthsFailAndTouchNothing) {
    machine::testing::TempMachine pc("m4");
    Device second = open(diskInterfacePaths().at(1));
    Bytes data(96, 0xCC);
    // Room for sense directly behind the structure, since SenseInfoOffset counts from the start of
    // the request.
    struct Request {
        SCSI_PASS_THROUGH_DIRECT d;
        std::uint8_t sense[18];
    };
    // Each case starts from a fresh valid request and spoils one thing, so a refusal can be put
    // down to that change.
    auto base = [&] {
        Request r{};
        r.d = directRequest({0x12, 0, 0, 0, 0x60, 0}, true, data.data(), 96);
        return r;
    };
    std::vector<std::pair<const char*, Request>> cases;
    Request r = base();
    r.d.Length = 44;
    cases.emplace_back("Length 44", r);
    r = base();
    r.d.CdbLength = 0;
    cases.emplace_back("CdbLength 0", r);
    r = base();
    r.d.CdbLength = 17;
    cases.emplace_back("CdbLength 17", r);
    r = base();
    r.d.DataBuffer = nullptr;
    cases.emplace_back("no buffer for data", r);
    r = base();
    r.d.SenseInfoLength = 18;
    // The 18 bytes would end at sizeof(Request) + 1, one past the buffer.
    r.d.SenseInfoOffset = sizeof(Request) - 17;
    cases.emplace_back("sense past the end", r);
    r = base();
    r.d.SenseInfoLength = 4;
    r.d.SenseInfoOffset = 8;
    cases.emplace_back("sense in the header", r);
    for (auto& [what, req] : cases) {
        const Request before = req;
        auto n = second.ioControl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &req, sizeof req, &req, sizeof req);
        EXPECT_EQ(n.error(), DWORD(ERROR_INVALID_PARAMETER)) << what;
        EXPECT_EQ(std::memcmp(&req, &before, sizeof req), 0) << what;
        // The requests point at this buffer, so the filler would be overwritten if a refused
        // inquiry still ran.
        EXPECT_EQ(data, Bytes(96, 0xCC)) << what;
    }
    Request ok = base();
    // The input is one byte shorter than the structure while the output is large enough, so the
    // input length is checked on its own.
    EXPECT_EQ(second.ioControl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &ok, sizeof ok.d - 1, &ok, sizeof ok).error(),
              DWORD(ERROR_INVALID_PARAMETER));

    // Sense asked for lands behind the structure.
    Request unknown{};
    unknown.d = directRequest({0xF0}, true, nullptr, 0);
    unknown.d.SenseInfoLength = 18;
    unknown.d.SenseInfoOffset = offsetof(Request, sense);
    // The full Request size is passed both ways; with only the structure's size the sense range
    // would lie outside the buffer.
    ASSERT_TRUE(second.ioControl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &unknown, sizeof unknown, &unknown, sizeof unknown));
    EXPECT_EQ(unknown.d.ScsiStatus, 0x02);
    EXPECT_EQ(unknown.sense[2], 0x05);
    EXPECT_EQ(unknown.sense[12], 0x20);
}

TEST(DiskDevice, AddressAndGeometryFollowTheDisk) {
    machine::testing::TempMachine pc("m4");
    struct Case {
        std::size_t index;
        Bytes address;
        std::int64_t cylinders;
        std::uint32_t media;
    };
    // Ports: primary 0, secondary 1, UlSata 2, ultra 3.
    const Case cases[] = {
        {0, {8, 0, 0, 0, 0, 0, 0, 0}, 9729, FixedMedia},
        {1, {8, 0, 0, 0, 2, 0, 0, 0}, 9729, FixedMedia},
        {2, {8, 0, 0, 0, 3, 0, 0, 0}, 9729, FixedMedia},
    };
    const auto paths = diskInterfacePaths();
    ASSERT_EQ(paths.size(), 3u);
    for (const Case& c : cases) {
        Device d = open(paths[c.index]);
        // The 0xFF filler proves that all eight bytes are written: a four-byte length of 8, then
        // port, path, target and unit.
        Bytes address(8, 0xFF);
        auto n = d.ioControl(IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address.data(), 8);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 8u);
        EXPECT_EQ(address, c.address) << c.index;
        DISK_GEOMETRY g{};
        ASSERT_TRUE(d.ioControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g));
        // Whole cylinders of 255 * 63 = 16065 sectors: 9729 of them cover 156296385 sectors.
        EXPECT_EQ(g.Cylinders, c.cylinders);
        EXPECT_EQ(g.MediaType, c.media);
        EXPECT_EQ(g.TracksPerCylinder, 255u);
        EXPECT_EQ(g.SectorsPerTrack, 63u);
        EXPECT_EQ(g.BytesPerSector, 512u);

        // One byte short of the 24-byte geometry. The address call below gets 7 of its 8 bytes,
        // and neither may write a partial answer.
        Bytes small(23, 0xAA);
        EXPECT_EQ(d.ioControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, small.data(), 23).error(),
                  DWORD(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(d.ioControl(IOCTL_SCSI_GET_ADDRESS, nullptr, 0, small.data(), 7).error(),
                  DWORD(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(small, Bytes(23, 0xAA));
        // An unknown request code is reported as such, even though the buffer is small.
        EXPECT_EQ(d.ioControl(0x70020, nullptr, 0, small.data(), 23).error(), DWORD(ERROR_INVALID_FUNCTION));
    }
}

TEST(DiskDevice, GeometryOfARemovableDiskSaysSo) {
    machine::testing::TempMachine pc("m1");
    Device usb = open(diskInterfacePaths().at(1));
    DISK_GEOMETRY g{};
    ASSERT_TRUE(usb.ioControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g));
    EXPECT_EQ(g.MediaType, RemovableMedia);
    // Integer division drops the partial cylinder: 390721968 / 16065 gives 24321, with 5103
    // sectors left over.
    EXPECT_EQ(g.Cylinders, 390721968 / (255 * 63));
}

TEST(DiskDevice, ARequestGoesToItsHandlesDiskWhateverItsAddressSays) {
    machine::testing::TempMachine pc("m1");
    Device system = open("\\\\.\\physicaldrive0");
    Bytes block = bufferedBlock({0x12, 0, 0, 0, 0x60, 0}, true, 96);
    // These fields name another target, yet the model read below is the system disk's: the handle
    // alone picks the disk.
    block[3] = 1;  // PathId
    block[4] = 1;  // TargetId
    ASSERT_TRUE(sendBuffered(system, block));
    EXPECT_EQ(text(block, 66 + 8, 8), "ST380011");
}

TEST(DiskDevice, NamesOpenInAnyCaseAndAbsentDisksAreNotFound) {
    machine::testing::TempMachine pc("m1");
    const std::string usb = diskInterfacePaths().at(1);
    std::string upper = usb;
    for (char& c : upper) c = toUpperAscii(c);
    EXPECT_TRUE(openDevice(upper, kRW, kShareRW, OPEN_EXISTING));
    EXPECT_TRUE(openDevice("\\\\.\\PhysicalDrive1", kRW, kShareRW, OPEN_EXISTING));
    // This machine has two disks, so number 2 is the first one absent.
    EXPECT_EQ(openDevice("\\\\.\\PhysicalDrive2", kRW, kShareRW, OPEN_EXISTING).error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openDevice("\\\\?\\usbstor#nothing", kRW, kShareRW, OPEN_EXISTING).error(), DWORD(ERROR_FILE_NOT_FOUND));

    ASSERT_EQ(pc.machine().hardware().detach("backup"), machine::EventResult::Done);
    // Both names of the disk stop resolving once it is detached, the interface path and the drive
    // number.
    EXPECT_EQ(openDevice(usb, kRW, kShareRW, OPEN_EXISTING).error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openDevice("\\\\.\\PhysicalDrive1", kRW, kShareRW, OPEN_EXISTING).error(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(DiskDevice, AHandleKeptAcrossADetachFailsEveryRequestEvenAfterTheDiskIsBack) {
    machine::testing::TempMachine pc("m1");
    const std::string path = diskInterfacePaths().at(1);
    Device kept = open(path);
    ASSERT_EQ(pc.machine().hardware().detach("backup"), machine::EventResult::Done);
    Bytes block = bufferedBlock(kUsbIdentify, true, 512);
    const Bytes before = block;
    DISK_GEOMETRY g{};
    EXPECT_EQ(sendBuffered(kept, block).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // A request on a lost disk leaves the caller's block as it was, like one with bad lengths.
    EXPECT_EQ(block, before);
    EXPECT_EQ(kept.ioControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g).error(),
              DWORD(ERROR_DEVICE_NOT_CONNECTED));

    ASSERT_EQ(pc.machine().hardware().attach("backup"), machine::EventResult::Done);
    // Attaching the disk again does not revive the old handle; a caller has to open the same path
    // anew, as the next lines do.
    EXPECT_EQ(sendBuffered(kept, block).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    Device fresh = open(path);
    EXPECT_TRUE(sendBuffered(fresh, block));
}

TEST(DiskDevice, ATransportRejectFailsTheRequest) {
    machine::testing::TempMachine pc("m1");
    Device usb = open(diskInterfacePaths().at(1));
    machine::Fault f;
    f.kind = machine::FaultKind::TransportReject;
    f.path = "backup";
    ASSERT_TRUE(pc.machine().faults().add(f));
    Bytes block = bufferedBlock(kUsbIdentify, true, 512);
    // Unlike a check condition, a transport failure fails the call itself, and ScsiStatus keeps
    // the 0 it was sent with.
    EXPECT_EQ(sendBuffered(usb, block).error(), DWORD(ERROR_IO_DEVICE));
    EXPECT_EQ(block[2], 0);
}

TEST(DiskDevice, ShareModesHoldBetweenDiskHandles) {
    machine::testing::TempMachine pc("m1");
    const std::string path = diskInterfacePaths().at(1);
    auto exclusive = openDevice(path, kRW, 0, OPEN_EXISTING);
    ASSERT_TRUE(exclusive);
    // The second open offers full sharing but the first handle shares nothing, so it is refused.
    // It uses the other name of the disk, which shows that sharing is kept per disk, not per name.
    EXPECT_EQ(openDevice("\\\\.\\PhysicalDrive1", GENERIC_READ, kShareRW, OPEN_EXISTING).error(),
              DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(openDevice("\\\\.\\PhysicalDrive0", kRW, 0, OPEN_EXISTING));  // another disk
    // The exclusive handle has to be closed first, or the shared opens below would be refused as
    // well.
    ASSERT_TRUE(exclusive->close());
    auto a = openDevice(path, kRW, kShareRW, OPEN_EXISTING);
    auto b = openDevice(path, kRW, kShareRW, OPEN_EXISTING);
    EXPECT_TRUE(a && b);
    // Pass-through needs read and write access.
    auto readOnly = openDevice(path, GENERIC_READ, kShareRW, OPEN_EXISTING);
    // Opening for reading alone is allowed; the refusal comes only when the pass-through request
    // is sent.
    ASSERT_TRUE(readOnly);
    Bytes block = bufferedBlock(kUsbIdentify, true, 512);
    EXPECT_EQ(sendBuffered(*readOnly, block).error(), DWORD(ERROR_ACCESS_DENIED));
}

}  // namespace
