// The bridges' vendor commands that carry ATA commands SCSI has no form for
// (IDENTIFY DEVICE and the security commands), each in its own layout:
//
//   USB:  CDB 24 24 00 80 01, bytes 5-11 0, the ATA command at byte 12,
//         bytes 13-15 0; 512 bytes: the identify in, or a security block out
//         whose word 0 bit 8 is the level, always for the user password.
//   1394: CDB 3C 21, bytes 2-15 0; 518 bytes whose first six are the header
//         06 A0 00 07 <command> 01, read from the data area also for
//         data-in; the identify or the security block (ATA word 0) at 6.
//
// The NT port driver's targets know neither: they end in ILLEGAL REQUEST.
#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "machine/hardware_impl.h"

namespace machine::hw {

namespace {

constexpr std::uint8_t kIdentify = 0xEC;
constexpr std::uint8_t kInvalidField = 0x24, kInvalidParameter = 0x26;

// The drive's answer to one ATA command the bridge passes on.
void ataThroughBridge(Hardware::Impl& hw, std::size_t slot, std::uint8_t command, bool dataIn,
                      std::span<std::uint8_t, 512> block, std::uint16_t controlMask, ScsiOutcome& out) {
    if (command == kIdentify) {
        if (!dataIn) return checkCondition(out, kSenseIllegalRequest, kInvalidField);
        if (hw.deviceFault(FaultKind::IdentifyCheck, slot)) return checkCondition(out, kSenseAbortedCommand, 0x00);
        storeLittleEndian(identifyBlock(hw.disks[slot], hw.slot(slot).security), block);
        return;
    }
    if (!isSecurityCommand(command)) return checkCondition(out, kSenseAbortedCommand, 0x00);
    if (dataIn) return checkCondition(out, kSenseIllegalRequest, kInvalidField);
    std::uint8_t ata[512];
    std::copy(block.begin(), block.end(), ata);
    ata[0] &= std::uint8_t(controlMask);
    ata[1] &= std::uint8_t(controlMask >> 8);
    const bool done = runSecurity(hw, slot, command, std::span<const std::uint8_t, 512>(ata));
    sodium_memzero(ata, sizeof ata);
    if (!done) checkCondition(out, kSenseAbortedCommand, 0x00);
}

}  // namespace

bool runSecurity(Hardware::Impl& hw, std::size_t slot, std::uint8_t command, std::span<const std::uint8_t, 512> block) {
    Security& s = hw.slot(slot).security;
    const Security before = s;
    const bool done = applySecurity(s, command, block, hw.key);
    if (std::memcmp(&before, &s, sizeof before) != 0) bumpGeneration(*hw.s);
    return done;
}

bool bridgeCommand(Hardware::Impl& hw, std::size_t slot, std::span<const std::uint8_t> cdb, bool dataIn,
                   std::span<std::uint8_t> data, ScsiOutcome& out) {
    const BusType bus = hw.busOf(slot).type;
    if (bus == BusType::Usb && cdb[0] == 0x24) {
        static constexpr std::uint8_t kHead[] = {0x24, 0x24, 0x00, 0x80, 0x01};
        if (cdb.size() != 16 || !std::equal(std::begin(kHead), std::end(kHead), cdb.begin()) ||
            !zeros(cdb.subspan(5, 7)) || !zeros(cdb.subspan(13, 3)) || data.size() != 512) {
            checkCondition(out, kSenseIllegalRequest, kInvalidField);
            return true;
        }
        ataThroughBridge(hw, slot, cdb[12], dataIn, data.first<512>(), 0x0100, out);
        if (out.status == kScsiGood) out.transferred = 512;
        return true;
    }
    if (bus == BusType::Ieee1394 && cdb[0] == 0x3C) {
        if (cdb.size() != 16 || cdb[1] != 0x21 || !zeros(cdb.subspan(2)) || data.size() != 518) {
            checkCondition(out, kSenseIllegalRequest, kInvalidField);
            return true;
        }
        if (data[0] != 0x06 || data[1] != 0xA0 || data[2] != 0x00 || data[3] != 0x07 || data[5] != 0x01) {
            checkCondition(out, kSenseIllegalRequest, kInvalidParameter);
            return true;
        }
        ataThroughBridge(hw, slot, data[4], dataIn, data.subspan(6).first<512>(), 0xFFFF, out);
        if (out.status == kScsiGood) out.transferred = 518;
        return true;
    }
    return false;
}

}  // namespace machine::hw
