// A disk's SCSI target, as a bridge or the NT port driver presents it:
// INQUIRY, READ CAPACITY(10), READ(10), WRITE(10), the button commands 0x81
// and 0x82 on button drives, the bridges' vendor commands (bridges.cpp);
// anything else, a CDB of another length or with anything in a reserved byte
// ends in CHECK CONDITION with ILLEGAL REQUEST sense. A sleeping drive answers
// every command NOT READY.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/hardware_impl.h"

namespace machine {

namespace hw {

namespace {

constexpr std::uint8_t kInquiry = 0x12, kReadCapacity = 0x25, kRead10 = 0x28, kWrite10 = 0x2A;
constexpr std::uint8_t kTakePress = 0x81, kRearm = 0x82;
constexpr std::uint8_t kUsbBridge = 0x24, kIeee1394Bridge = 0x3C;
constexpr std::uint8_t kInvalidOpcode = 0x20, kLbaOutOfRange = 0x21, kInvalidField = 0x24;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void putBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

void inquiry(Hardware::Impl& hw, std::size_t slot, std::span<const std::uint8_t> cdb, bool dataIn,
             std::span<std::uint8_t> data, ScsiOutcome& out) {
    const std::size_t allocation = std::size_t(cdb[3]) << 8 | cdb[4];
    if (cdb[1] || cdb[2] || (allocation && !dataIn)) return checkCondition(out, kSenseIllegalRequest, kInvalidField);
    DiskSlot& d = hw.slot(slot);
    const Disk& disk = hw.disks[slot];
    const std::uint8_t latch = d.button.latch;
    const auto q =
        inquiryData(disk, hw.busOf(slot).type, buttonByte(d.button, disk.button, d.knobs.inquiryClearsLatch));
    if (latch != d.button.latch) bumpGeneration(*hw.s);
    out.transferred = std::min({allocation, q.size(), data.size()});
    std::copy_n(q.begin(), out.transferred, data.begin());
}

void transfer(Hardware::Impl& hw, std::size_t slot, std::span<const std::uint8_t> cdb, bool dataIn,
              std::span<std::uint8_t> data, ScsiOutcome& out) {
    const bool read = cdb[0] == kRead10;
    const std::uint64_t lba = be32(&cdb[2]);
    const std::uint32_t count = std::uint32_t(cdb[7]) << 8 | cdb[8];
    if (dataIn != read && count) return checkCondition(out, kSenseIllegalRequest, kInvalidField);
    if (data.size() < std::size_t(count) * 512) return checkCondition(out, kSenseIllegalRequest, kInvalidField);
    if (hw.slot(slot).security.locked) return checkCondition(out, kSenseDataProtect, 0x74, 0x71);
    if (lba + count > hw.disks[slot].sectors) return checkCondition(out, kSenseIllegalRequest, kLbaOutOfRange);
    // Sectors before a bad one still move, as on a drive.
    std::uint64_t bad = lba + count;
    const bool medium = hw.mediumError(slot, lba, count, &bad);
    const std::uint32_t good = std::uint32_t(bad - lba);
    const bool ok = read ? hw.rawRead(slot, lba, good, data.data()) : hw.rawWrite(slot, lba, good, data.data());
    out.transferred = ok ? std::size_t(good) * 512 : 0;
    if (medium || !ok) checkCondition(out, kSenseMediumError, read ? 0x11 : 0x0C);
}

// The opcodes the target knows: the bridge's vendor command only behind its
// bridge, the button's only on a drive with the button.
bool knownOpcode(Hardware::Impl& hw, std::size_t slot, std::uint8_t opcode) {
    switch (opcode) {
        case kInquiry:
        case kReadCapacity:
        case kRead10:
        case kWrite10: return true;
        case kTakePress:
        case kRearm: return hw.disks[slot].button == ButtonKind::Yes;
        case kUsbBridge: return hw.busOf(slot).type == BusType::Usb;
        case kIeee1394Bridge: return hw.busOf(slot).type == BusType::Ieee1394;
        default: return false;
    }
}

// A CDB of its command's own length with nothing in its reserved bytes (the
// bridges check their vendor CDBs themselves). The button's two layouts are
// 81 00 00 FF 00 00 and 81 00 00 00 00 FF.
bool wellFormed(std::span<const std::uint8_t> cdb) {
    switch (cdb[0]) {
        case kInquiry: return cdb.size() == 6 && cdb[5] == 0;
        case kReadCapacity: return cdb.size() == 10 && zeros(cdb.subspan(1));
        case kRead10:
        case kWrite10:
            // Byte 1 may ask DPO and FUA, which change nothing here.
            return cdb.size() == 10 && !(cdb[1] & ~0x18) && cdb[6] == 0 && cdb[9] == 0;
        case kTakePress:
        case kRearm:
            return cdb.size() == 6 && cdb[1] == 0 && cdb[2] == 0 && cdb[4] == 0 &&
                   ((cdb[3] == 0xFF && cdb[5] == 0) || (cdb[3] == 0 && cdb[5] == 0xFF));
        default: return true;
    }
}

}  // namespace

bool zeros(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

void checkCondition(ScsiOutcome& out, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    out.status = kScsiCheckCondition;
    out.sense = {};
    out.sense[0] = 0x70;
    out.sense[2] = key;
    out.sense[7] = 10;
    out.sense[12] = asc;
    out.sense[13] = ascq;
}

ScsiOutcome scsiCommand(Hardware::Impl& hw, std::size_t slot, std::span<const std::uint8_t> cdb, bool dataIn,
                        std::span<std::uint8_t> data) {
    ScsiOutcome out;
    out.reached = true;
    if (cdb.empty() || !knownOpcode(hw, slot, cdb[0])) {
        checkCondition(out, kSenseIllegalRequest, kInvalidOpcode);
        return out;
    }
    if (!wellFormed(cdb)) {
        checkCondition(out, kSenseIllegalRequest, kInvalidField);
        return out;
    }
    // Asleep, a drive answers nothing but NOT READY until something wakes it.
    if (hw.asleep(slot)) {
        checkCondition(out, kSenseNotReady, 0x04, 0x02);
        return out;
    }
    if (bridgeCommand(hw, slot, cdb, dataIn, data, out)) return out;
    const Disk& disk = hw.disks[slot];
    switch (cdb[0]) {
        case kInquiry: inquiry(hw, slot, cdb, dataIn, data, out); return out;
        case kReadCapacity:
            if (!dataIn || data.size() < 8) {
                checkCondition(out, kSenseIllegalRequest, kInvalidField);
                return out;
            }
            putBe32(&data[0], std::uint32_t(std::min<std::uint64_t>(disk.sectors - 1, 0xFFFFFFFF)));
            putBe32(&data[4], 512);
            out.transferred = 8;
            return out;
        case kRead10:
        case kWrite10: transfer(hw, slot, cdb, dataIn, data, out); return out;
        case kTakePress:
        case kRearm:
            if (cdb[0] == kTakePress) takePress(hw.slot(slot).button);
            else rearm(hw.slot(slot).button);
            bumpGeneration(*hw.s);
            return out;
        default: break;
    }
    checkCondition(out, kSenseIllegalRequest, kInvalidOpcode);
    return out;
}

}  // namespace hw

ScsiOutcome Hardware::scsi(std::string_view disk, std::span<const std::uint8_t> cdb, bool dataIn,
                           std::span<std::uint8_t> data) {
    Impl& hw = *impl_;
    const int i = hw.slotOf(disk);
    if (i < 0) return {};
    const std::size_t slot = std::size_t(i);
    hw::Locked lock(*hw.s);
    ScsiOutcome out;
    const char* why = nullptr;
    if (!hw.slot(slot).attached) why = "not attached";
    else if (hw.deviceFault(FaultKind::TransportReject, slot)) why = "rejected";
    else out = hw::scsiCommand(hw, slot, cdb, dataIn, data);
    if (hw.logging()) {
        std::string bytes;
        char b[4];
        for (std::uint8_t c : cdb) std::snprintf(b, sizeof b, " %02X", c), bytes += b;
        if (why)
            hw.log("cdb %s%s %s %zu: not reached (%s)", hw.disks[slot].name.c_str(), bytes.c_str(),
                   dataIn ? "in" : "out", data.size(), why);
        else
            hw.log("cdb %s%s %s %zu: status 0x%02X sense %02X/%02X/%02X, %zu bytes", hw.disks[slot].name.c_str(),
                   bytes.c_str(), dataIn ? "in" : "out", data.size(), out.status, out.senseKey(), out.asc(),
                   out.sense[13], out.transferred);
    }
    return out;
}

}  // namespace machine
