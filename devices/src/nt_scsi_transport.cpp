/*
 * Talks to disks on Windows NT through SCSI pass-through requests, giving identify data, sector
 * transfers, the button command and the ATA password commands. Each public call picks the source
 * or the selected record, and OpenRecord decides whether that disk may be opened for the purpose.
 * Bridge commands for USB and 1394 then go through Buffered, which carries header and data in one
 * block, while plain SCSI commands go through Direct, which hands over the caller's buffer.
 * Identify tries the bridge first and otherwise builds the answer from SCSI replies. The device is
 * opened anew for each call.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/options.h"
#include "core/password_store.h"
#include "devices/ata_engine.h"
#include "devices/src/scsi_transport.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace {

// The buffered block: the 44-byte header, the block's size for the request
// lengths, 18 bytes of sense, then the data.
constexpr std::uint32_t kHeaderBytes = 44;
// The size takes bytes 44 to 47 and the sense bytes 48 to 65, so the data begins at 66.
constexpr std::uint32_t kSizeOffset = 44;
constexpr std::uint32_t kSenseOffset = 48;
constexpr std::uint8_t kSenseBytes = 18;
constexpr std::uint32_t kDataOffset = 66;
// Two more than the data offset: 512 data bytes make a block of 580, with the data ending at 578.
constexpr std::uint32_t kBlockOverhead = 68;
constexpr std::uint32_t kBridgeTimeout = 20;    // seconds
constexpr std::uint32_t kDirectTimeout = 1000;  // seconds
constexpr std::uint32_t kSectorBytes = 512;

constexpr std::uint8_t ATA_IDENTIFY = 0xEC;
constexpr std::uint8_t ATA_SET_PASSWORD = 0xF1;
constexpr std::uint8_t ATA_UNLOCK = 0xF2;
constexpr std::uint8_t ATA_DISABLE_PASSWORD = 0xF6;

// The 1394 bridge's header in front of its 512 bytes.
constexpr std::uint32_t k1394Header = 6;

// INQUIRY with an allocation length of 0x60, which is 96 bytes.
constexpr std::uint8_t kInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};

// Byte 12 carries the ATA command; the other bytes are the same for each command.
void usbCdb(std::uint8_t (&cdb)[16], std::uint8_t command) {
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = 0x24;
    cdb[1] = 0x24;
    cdb[2] = 0x00;
    cdb[3] = 0x80;
    cdb[4] = 0x01;
    cdb[12] = command;
}

// This block does not name the ATA command. The command travels in the header that ieee1394Header
// puts in front of the data.
void ieee1394Cdb(std::uint8_t (&cdb)[16]) {
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = 0x3C;
    cdb[1] = 0x21;
}

void ieee1394Header(std::uint8_t* data, std::uint8_t command) {
    const std::uint8_t header[k1394Header] = {0x06, 0xA0, 0x00, 0x07, command, 0x01};
    std::memcpy(data, header, sizeof header);
}

// Writes the low byte first at any address, aligned or not: 0x1234 becomes 34 12.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The index counts words, not bytes: word 56 is read from bytes 112 and 113, low byte first.
std::uint16_t word(const std::uint8_t* identify, int index) {
    return std::uint16_t(identify[2 * index] | identify[2 * index + 1] << 8);
}

// ATA strings keep the two characters of each word swapped.
void swappedText(_IDENTIFY* out, int firstWord, const std::uint8_t* text, int words) {
    // The first character goes into the high byte: "WD" becomes 0x5744, which lies in memory as
    // "DW".
    for (int i = 0; i < words; ++i) out->Words[firstWord + i] = std::uint16_t(text[2 * i] << 8 | text[2 * i + 1]);
}

bool recordIs(const DeviceRecord* record, std::uint32_t bit) { return record && (record->DeviceNumber & bit); }

// Masking with all the bus bits lets OpenRecord require that DEVICE_INTERNAL is the only one set.
constexpr std::uint32_t kBusBits = DEVICE_PCMCIA | DEVICE_USB | DEVICE_INTERNAL | DEVICE_1394 | DEVICE_DIRECT_PORT;

}  // namespace

DeviceRecord* CNtScsiTransport::RecordFor(bool sourceDisk) const {
    if (!m_options) return nullptr;
    return sourceDisk ? m_options->SourceDeviceRecord : m_options->SelectedDeviceRecord;
}

win::Result<win::DWORD> CNtScsiTransport::Control(win::Device& device, win::DWORD code, void* in, win::DWORD inSize,
                                                  void* out, win::DWORD outSize) {
    return device.ioControl(code, in, inSize, out, outSize);
}

// Gives no device for a missing record, an empty path, a disk not present now, a disk that is off
// limits for this reach, or a failed open. Callers turn each of these into a 0.
std::optional<win::Device> CNtScsiTransport::OpenRecord(const DeviceRecord* record, Reach reach) {
    if (!record) return std::nullopt;
    const char* path = record->DeviceString;
    if (!path || !*path) return std::nullopt;
    // The path comes from the registry: only a disk the machine enumerates now
    // is spoken to.
    bool enumerated = false;
    for (const std::string& p : win::diskInterfacePaths()) enumerated = enumerated || win::equalsNoCase(p, path);
    if (!enumerated) return std::nullopt;
    // The disk that holds Windows is never a backup drive: through the
    // selected record it is only looked at, and only by an internal disk's
    // record (detection's probe of it). Nothing changes it that way.
    if (reach != Reach::SystemDisk && win::equalsNoCase(win::systemDiskInterfacePath(), path) &&
        (reach == Reach::Change || (record->DeviceNumber & kBusBits) != DEVICE_INTERNAL))
        return std::nullopt;
    // Pass-through requests need a handle with read and write access, so even a mere look opens
    // the disk for both.
    auto device = win::openDevice(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                  win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING, 0);
    if (!device) return std::nullopt;
    return std::move(*device);
}

// Sends one command with its data in a single block and copies the data back into the caller's
// span. An Outcome with sent set means only that the request went through; the drive's own verdict
// is in scsiStatus.
CNtScsiTransport::Outcome CNtScsiTransport::Buffered(win::Device& device, const std::uint8_t (&cdb)[16], bool dataIn,
                                                     std::span<std::uint8_t> data) {
    const std::uint32_t size = kBlockOverhead + std::uint32_t(data.size());
    // Fields not set below stay 0, among them the path, target and unit numbers.
    std::vector<std::uint8_t> block(size, 0);
    std::uint8_t* b = block.data();
    // The header is written by byte offset, in the 44-byte layout that SCSI_PASS_THROUGH has with
    // 32-bit fields, so it does not depend on the compiler's structure packing.
    put16(b + 0, kHeaderBytes);
    b[6] = sizeof cdb;
    b[7] = kSenseBytes;
    b[8] = dataIn ? win::SCSI_IOCTL_DATA_IN : win::SCSI_IOCTL_DATA_OUT;
    put32(b + 12, std::uint32_t(data.size()));
    put32(b + 16, kBridgeTimeout);
    // Data and sense are given as offsets from the start of the block, not as pointers.
    put32(b + 20, kDataOffset);
    put32(b + 24, kSenseOffset);
    std::memcpy(b + 28, cdb, sizeof cdb);
    put32(b + kSizeOffset, size);
    // The copy is made for reads too: the 1394 identify request passes its command in the first
    // data bytes.
    std::memcpy(b + kDataOffset, data.data(), data.size());
    Outcome o;
    o.sent = bool(Control(device, win::IOCTL_SCSI_PASS_THROUGH, b, size, b, size));
    if (o.sent) {
        o.scsiStatus = b[2];
        std::memcpy(data.data(), b + kDataOffset, data.size());
    }
    // The block carried a password for the security commands.
    WipePassword(b, size);
    return o;
}

// The request holds a pointer to the caller's data, which must stay valid during the call. The
// command must fit the request's 16 bytes; the callers here pass 6 or 10. No sense data is asked
// for.
CNtScsiTransport::Outcome CNtScsiTransport::Direct(win::Device& device, std::span<const std::uint8_t> cdb, bool dataIn,
                                                   void* data, std::uint32_t length, bool withAddress) {
    win::SCSI_PASS_THROUGH_DIRECT request{};
    request.Length = sizeof request;
    if (withAddress) {
        // Its result is not used: a failed request leaves the address 0.
        win::SCSI_ADDRESS address{};
        (void)Control(device, win::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address);
        request.PathId = address.PathId;
        request.TargetId = address.TargetId;
        request.Lun = address.Lun;
    }
    request.CdbLength = std::uint8_t(cdb.size());
    request.DataIn = dataIn ? win::SCSI_IOCTL_DATA_IN : win::SCSI_IOCTL_DATA_OUT;
    request.DataTransferLength = length;
    request.TimeOutValue = kDirectTimeout;
    request.DataBuffer = data;
    std::memcpy(request.Cdb, cdb.data(), cdb.size());
    Outcome o;
    o.sent =
        bool(Control(device, win::IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request));
    // A request that was not sent also shows status 0, so the status means nothing without sent.
    o.scsiStatus = o.sent ? request.ScsiStatus : 0;
    return o;
}

// 0 means the request was not sent and may be repeated. A SCSI error returns 1 but leaves out
// untouched, so the caller must still check the content.
int CNtScsiTransport::UsbIdentify(win::Device& device, _IDENTIFY* out) {
    std::uint8_t cdb[16];
    usbCdb(cdb, ATA_IDENTIFY);
    std::uint8_t data[kSectorBytes] = {};
    const Outcome o = Buffered(device, cdb, true, data);
    if (!o.sent) return 0;
    if (o.scsiStatus != 0) {
        std::printf("ScsiStatus error (0x%x)\n", unsigned(o.scsiStatus));
        std::fflush(stdout);
        return 1;
    }
    std::memcpy(out, data, sizeof data);
    return 1;
}

int CNtScsiTransport::Ieee1394Identify(win::Device& device, _IDENTIFY* out) {
    std::uint8_t cdb[16];
    ieee1394Cdb(cdb);
    std::uint8_t data[k1394Header + kSectorBytes] = {};
    ieee1394Header(data, ATA_IDENTIFY);
    const Outcome o = Buffered(device, cdb, true, data);
    // The answer counts only if word 56, the sectors per track, is 63. A failed request and an
    // implausible answer both give 0, and Identify repeats either.
    if (!o.sent || word(data + k1394Header, 56) != 63) return 0;
    std::memcpy(out, data + k1394Header, kSectorBytes);
    return 1;
}

// Builds identify data from INQUIRY, READ CAPACITY and the disk geometry. Only the inquiry decides
// the result; a failed capacity request leaves words 60 and 61 as they were. Words not set here
// keep the caller's content.
int CNtScsiTransport::Synthesize(win::Device& device, _IDENTIFY* out) {
    std::uint8_t inquiry[sizeof(_INQUIRYDATA)] = {};
    Outcome o = Direct(device, kInquiryCdb, true, inquiry, sizeof inquiry, false);
    if (!o.good()) o = Direct(device, kInquiryCdb, true, inquiry, sizeof inquiry, false);
    if (o.good()) {
        // The model field is cleared over its full 40 characters, then gets 20 bytes from inquiry
        // offset 8, where the vendor and product names begin.
        for (int w = 27; w <= 46; ++w) out->Words[w] = 0;
        swappedText(out, 27, inquiry + 8, 10);
        for (int w = 23; w <= 26; ++w) out->Words[w] = 0;
        swappedText(out, 23, inquiry + 32, 3);
    }

    const std::uint8_t capacityCdb[10] = {0x25};
    std::uint8_t capacity[8] = {};
    if (Direct(device, capacityCdb, true, capacity, sizeof capacity, false).good()) {
        // The drive reports its last block, high byte first, so the count is one more: 00 0F FF FF
        // gives 0x100000, stored as word 60 = 0 and word 61 = 0x0010.
        const std::uint32_t last =
            std::uint32_t(capacity[0]) << 24 | capacity[1] << 16 | capacity[2] << 8 | capacity[3];
        const std::uint32_t total = last + 1;
        out->Words[60] = std::uint16_t(total);
        out->Words[61] = std::uint16_t(total >> 16);
    }

    win::DISK_GEOMETRY geometry{};
    const bool haveGeometry =
        bool(Control(device, win::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry));
    out->Words[54] = haveGeometry ? std::uint16_t(geometry.Cylinders) : 0;
    out->Words[55] = haveGeometry ? std::uint16_t(geometry.TracksPerCylinder) : 0;

    out->Words[56] = 63;
    out->Words[1] = 9;
    return o.good() ? 1 : 0;
}

// A USB or 1394 bridge is asked at most twice. If it gives no usable answer, or the record has
// neither bit, the data is synthesized.
int CNtScsiTransport::Identify(_IDENTIFY* out, bool sourceDisk) {
    if (!out) return 0;
    // The bridge is the addressed record's: the system disk never gets the
    // backup drive's vendor commands.
    const DeviceRecord* record = RecordFor(sourceDisk);
    auto device = OpenRecord(record, sourceDisk ? Reach::SystemDisk : Reach::Look);
    if (!device) return 0;
    int result = 0;
    if (recordIs(record, DEVICE_USB)) {
        result = UsbIdentify(*device, out);
        if (!result) result = UsbIdentify(*device, out);
        // A sent USB request is not enough: without 63 in word 56 the SCSI replies are used
        // instead.
        if (result && out->Words[56] == 63) return result;
    } else if (recordIs(record, DEVICE_1394)) {
        result = Ieee1394Identify(*device, out);
        if (!result) result = Ieee1394Identify(*device, out);
        if (result) return result;
    }
    return Synthesize(*device, out);
}

int CNtScsiTransport::Inquiry(_INQUIRYDATA* out, unsigned long /*deviceNumber*/) {
    if (!out) return 0;
    auto device = OpenRecord(RecordFor(false), Reach::Look);
    if (!device) return 0;
    return Direct(*device, kInquiryCdb, true, out, sizeof *out, false).good() ? 1 : 0;
}

int CNtScsiTransport::Transfer(bool read, unsigned long lba, unsigned char count, unsigned char* buffer,
                               bool sourceDisk) {
    // A transfer of no sector, or one past what READ(10) and WRITE(10) can
    // address, is refused: never cut to another sector.
    if (!buffer || !Fits32BitTransfer(lba, count)) return 0;
    // Reading the selected disk is a look and writing it is a change, so OpenRecord can refuse a
    // write to the disk that holds Windows.
    auto device = OpenRecord(RecordFor(sourceDisk), sourceDisk ? Reach::SystemDisk
                                                    : read     ? Reach::Look
                                                               : Reach::Change);
    if (!device) return 0;
    const std::uint32_t block = std::uint32_t(lba);
    // The sector address goes high byte first: 0x00012345 becomes 00 01 23 45. The count fits the
    // low length byte, so byte 7 stays 0.
    const std::uint8_t cdb[10] = {std::uint8_t(read ? 0x28 : 0x2A),
                                  0x00,
                                  std::uint8_t(block >> 24),
                                  std::uint8_t(block >> 16),
                                  std::uint8_t(block >> 8),
                                  std::uint8_t(block),
                                  0x00,
                                  0x00,
                                  count,
                                  0x00};
    return Direct(*device, cdb, read, buffer, std::uint32_t(count) * kSectorBytes, true).good() ? 1 : 0;
}

int CNtScsiTransport::ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer,
                                  unsigned long /*deviceNumber*/, bool sourceDisk) {
    return Transfer(true, lba, count, buffer, sourceDisk);
}

// There is no choice of disk here: a write goes to the selected record.
int CNtScsiTransport::WriteSectors(unsigned long lba, unsigned char count, unsigned char* buffer,
                                   unsigned long /*deviceNumber*/) {
    return Transfer(false, lba, count, buffer, false);
}

int CNtScsiTransport::OneButton(int on, unsigned long /*deviceNumber*/) {
    auto device = OpenRecord(RecordFor(false), Reach::Change);
    if (!device) return 0;
    const std::uint8_t cdb[6] = {std::uint8_t(on ? 0x81 : 0x82), 0x00, 0x00, 0xFF, 0x00, 0x00};
    // A drive without the button ends it in CHECK CONDITION.
    return Direct(*device, cdb, true, nullptr, 0, false).good() ? 1 : 0;
}

// Serves only USB and 1394 records; any other is refused before its disk is opened. The result
// tells that the command was sent, not that the drive accepted the password.
int CNtScsiTransport::Password(std::uint8_t command, const char* password, unsigned short control) {
    const DeviceRecord* record = RecordFor(false);
    const bool usb = recordIs(record, DEVICE_USB);
    if (!usb && !recordIs(record, DEVICE_1394)) return 0;
    auto device = OpenRecord(record, Reach::Change);
    if (!device) return 0;
    std::uint8_t cdb[16];
    std::vector<std::uint8_t> data;
    if (usb) {
        usbCdb(cdb, command);
        data.assign(kSectorBytes, 0);
        // Bit 0 of control moves to bit 8 of the first data word, so 1 is stored as 00 01. The
        // other commands leave that word 0, while the 1394 branch stores control unchanged.
        if (command == ATA_SET_PASSWORD) put16(data.data(), std::uint16_t((control & 1) << 8));
        CopyPassword(data.data() + 2, password);
    } else {
        ieee1394Cdb(cdb);
        data.assign(k1394Header + kSectorBytes, 0);
        ieee1394Header(data.data(), command);
        put16(data.data() + k1394Header, control);
        CopyPassword(data.data() + k1394Header + 2, password);
    }
    std::vector<std::uint8_t> again = data;
    // The second send happens only if the first did not go through; a password the drive rejects
    // is not sent again. Both copies hold the password, so both are wiped.
    const bool sent = Buffered(*device, cdb, false, data).sent || Buffered(*device, cdb, false, again).sent;
    WipePassword(data.data(), data.size());
    WipePassword(again.data(), again.size());
    return sent ? 1 : 0;
}

int CNtScsiTransport::SetPassword(char* password, unsigned short control) {
    return Password(ATA_SET_PASSWORD, password, control);
}

int CNtScsiTransport::UnlockPassword(char* password, unsigned short control) {
    return Password(ATA_UNLOCK, password, control);
}

int CNtScsiTransport::DisablePassword(char* password, unsigned short control) {
    return Password(ATA_DISABLE_PASSWORD, password, control);
}
