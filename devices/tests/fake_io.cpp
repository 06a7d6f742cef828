/*
 * Answers detection's inquiries and sector reads from the current machine's disks and keeps a list
 * of the calls made. Both exports start from the selected record, let a hook answer if one is set,
 * and otherwise send a SCSI command through the device path or, for an inquiry on a direct port,
 * look the card up in the profile. Either way the call is logged with its outcome. Hooks and log
 * sit in one process-wide state that outlives a test, so reset() has to run before a test that
 * counts calls or must be free of earlier hooks.
 */
#include "devices/tests/fake_io.h"

#include <cstring>
#include <optional>

#include "core/options.h"
#include "machine/hardware.h"
#include "machine/machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace fake_io {

State& state() {
    static State s;
    return s;
}

// The state is assigned over, not replaced: a reference from state() stays valid, while the calls
// and both hooks are dropped.
void reset() { state() = State{}; }

// Calls that got no answer are counted too.
int countCalls(const std::string& what) {
    int n = 0;
    for (const Call& c : state().calls) n += c.what == what;
    return n;
}

namespace {

// Identify text holds two characters a word, the first in the high byte, so "AB" becomes 0x4142.
// Longer text is cut and shorter text padded with spaces; chars has to be even, or the last
// character is left out.
void putText(_IDENTIFY& id, int word, int chars, const std::string& text) {
    std::string padded = text.substr(0, std::size_t(chars));
    padded.resize(std::size_t(chars), ' ');
    for (int i = 0; i < chars / 2; ++i)
        id.Words[word + i] = std::uint16_t((std::uint8_t(padded[2 * i]) << 8) | std::uint8_t(padded[2 * i + 1]));
}

// One CDB over the device path, as the transport sends it.
bool passThrough(const std::string& path, const std::uint8_t* cdb, int cdbLength, std::uint8_t* data,
                 std::uint32_t length) {
    auto device = win::openDevice(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                  win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
    if (!device) return false;
    // One block serves as input and output: the header, 32 bytes that hold the 18 of sense data,
    // then the data. Both offsets in the header must agree with this layout.
    std::vector<std::uint8_t> block(sizeof(win::SCSI_PASS_THROUGH) + 32 + length);
    win::SCSI_PASS_THROUGH header{};
    header.Length = sizeof header;
    header.CdbLength = std::uint8_t(cdbLength);
    header.SenseInfoLength = 18;
    header.DataIn = win::SCSI_IOCTL_DATA_IN;
    header.DataTransferLength = length;
    header.SenseInfoOffset = sizeof header;
    header.DataBufferOffset = sizeof header + 32;
    std::memcpy(header.Cdb, cdb, std::size_t(cdbLength));
    std::memcpy(block.data(), &header, sizeof header);
    auto done = device->ioControl(win::IOCTL_SCSI_PASS_THROUGH, block.data(), win::DWORD(block.size()), block.data(),
                                  win::DWORD(block.size()));
    // Byte 2 of the returned header is the SCSI status. The request can succeed while the disk
    // rejects the command, so both are checked, and on failure the caller's data stays untouched.
    if (!done || block[2] != 0) return false;
    std::memcpy(data, block.data() + header.DataBufferOffset, length);
    return true;
}

const machine::Bus* busOf(const machine::Profile& p, const machine::Disk& d) { return p.bus(d.bus); }

// The profile disk behind the selected record, when it answers now.
std::optional<machine::Disk> answeringDisk(const DeviceRecord* record) {
    machine::Machine* m = machine::current();
    if (!m || !record) return std::nullopt;
    const machine::Profile& p = m->profile();
    // A direct-port record is matched by its port address alone, without opening any path, so
    // whether the card is attached has to be asked of the hardware.
    if (record->DeviceNumber & DEVICE_DIRECT_PORT) {
        for (const machine::Disk& d : p.disks) {
            const machine::Bus* b = busOf(p, d);
            if (!b || b->type != machine::BusType::Pcmcia || b->base != record->PortAddress) continue;
            auto state = m->hardware().disk(d.name);
            if (state && state->attached) return d;
        }
        return std::nullopt;
    }
    if (!record->DeviceString || !*record->DeviceString) return std::nullopt;
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 96, 0};
    std::uint8_t data[96] = {};
    if (!passThrough(record->DeviceString, inquiry, 6, data, 96)) return std::nullopt;
    // Vendor and product are fixed-width INQUIRY fields, compared with their padding. If two
    // profile disks share an identity, the first one listed is taken.
    const std::string vendor(reinterpret_cast<char*>(data + 8), 8), product(reinterpret_cast<char*>(data + 16), 16);
    for (const machine::Disk& d : p.disks) {
        const machine::Bus* b = busOf(p, d);
        if (!b) continue;
        const machine::ScsiIdentity id = machine::scsiIdentity(d, b->type);
        if (id.vendor == vendor && id.product == product) return d;
    }
    return std::nullopt;
}

}  // namespace

_IDENTIFY identifyOf(const std::string& model, const std::string& firmware, std::uint64_t sectors,
                     std::uint16_t word1) {
    _IDENTIFY id{};
    id.Words[0] = 0x0040;
    id.Words[1] = word1;
    id.Words[3] = 16;
    id.Words[6] = 63;
    putText(id, 23, 8, firmware);
    putText(id, 27, 40, model);
    id.Words[49] = 0x0200;
    // Words 60 and 61 carry a 28-bit count, so larger disks are capped. For 35843670 sectors
    // (0x0222EE56) word 60 is 0xEE56 and word 61 is 0x0222.
    const std::uint64_t lba = sectors > 0x0FFFFFFF ? 0x0FFFFFFF : sectors;
    id.Words[60] = std::uint16_t(lba & 0xFFFF);
    id.Words[61] = std::uint16_t(lba >> 16);
    return id;
}

}  // namespace fake_io

using fake_io::state;

extern "C" int ISSUE_INQUIRY(CYRTOptions* options, _IDENTIFY* out, bool /*sourceDisk*/, int /*portIndex*/) {
    DeviceRecord* record = options ? options->SelectedDeviceRecord : nullptr;
    fake_io::Call call{"ISSUE_INQUIRY", record && record->DeviceString ? record->DeviceString : "",
                       record ? record->PortAddress : 0u, false};
    int result = 0;
    // A hook's result stands even when it is 0; the profile is not asked after it. Without a hook,
    // out is written only when a disk answers.
    if (state().identifyHook) {
        result = state().identifyHook(options, out);
    } else if (auto disk = fake_io::answeringDisk(record)) {
        const bool internal = record->DeviceNumber & DEVICE_INTERNAL;
        *out = fake_io::identifyOf(disk->model, disk->firmware, disk->sectors, internal ? 9 : disk->cylinders);
        result = 1;
    }
    call.answered = result != 0;
    // Logged after the answer, so a hook that counts calls does not yet see its own.
    state().calls.push_back(call);
    return result;
}

extern "C" int READ_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                           bool /*sourceDisk*/) {
    DeviceRecord* record = options ? options->SelectedDeviceRecord : nullptr;
    fake_io::Call call{"READ_SECTOR", record && record->DeviceString ? record->DeviceString : "",
                       record ? record->PortAddress : 0u, false};
    int result = 0;
    if (state().sectorHook) {
        result = state().sectorHook(buffer);
    } else if (record && record->DeviceString && *record->DeviceString && count) {
        // READ(10) takes the address high byte first in bytes 2 to 5 and the sector count in bytes
        // 7 and 8. The count is one byte here, so byte 7 stays 0.
        const std::uint8_t read10[10] = {
            0x28,  0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0, 0,
            count, 0};
        result = fake_io::passThrough(record->DeviceString, read10, 10, buffer, 512u * count) ? 1 : 0;
    }
    call.answered = result != 0;
    state().calls.push_back(call);
    return result;
}
