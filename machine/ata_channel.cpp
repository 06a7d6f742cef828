// One ATA channel's task file: the command block registers at base + 0..7
// and the alternate status / device control register, with its two drives.
//
// As real drives: BSY shows for a number of status reads after a command,
// a block and a reset; register writes are ignored while BSY; a command
// written while DRQ is set ends the data phase with ABRT; DRQ is set per
// 512-byte block and dropped between blocks (unless the drive is lenient);
// the data register reads 0xFFFF while DRQ is clear. An empty channel reads
// 0xFF; an absent drive beside a present one shows status 0x00.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "machine/hardware_impl.h"

namespace machine::hw {

namespace {

constexpr std::uint8_t kIdle = 0x50;  // DRDY | DSC
constexpr std::uint8_t kDataReady = 0x58;
constexpr std::uint8_t kIdentify = 0xEC, kReadSectors = 0x20, kWriteSectors = 0x30;

enum Register : std::uint32_t {
    Data = 0,
    Error = 1,
    Count = 2,
    LbaLow = 3,
    LbaMid = 4,
    LbaHigh = 5,
    Device = 6,
    Status = 7
};

bool present(Hardware::Impl& hw, const Channel& c, int which) {
    return c.drives[which] >= 0 && hw.slot(std::size_t(c.drives[which])).attached;
}

// The selected drive's slot, -1 when it is absent.
int selected(Hardware::Impl& hw, const Channel& c) { return present(hw, c, c.selected) ? c.drives[c.selected] : -1; }

void fail(AtaDrive& a, std::uint8_t error) {
    a.phase = AtaPhase::Idle;
    a.status = kIdle | kAtaError;
    a.error = error;
}

std::uint16_t blockGap(const DiskKnobs& k) { return k.lenient ? 0 : std::max<std::uint16_t>(k.busyReads, 1); }

bool loadSector(Hardware::Impl& hw, std::size_t slot) {
    AtaDrive& a = hw.slot(slot).ata;
    std::uint8_t bytes[512];
    if (!hw.readSectors(slot, a.lba, 1, bytes)) {
        fail(a, kAtaUncorrectable);
        return false;
    }
    for (int i = 0; i < 256; ++i) a.block[i] = std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return true;
}

// A security block arrives masked with a key stream of the machine's key, so
// the shared state never holds a password.
void maskWord(const Hardware::Impl& hw, const AtaDrive& a, std::uint16_t& word, std::size_t index) {
    std::uint8_t stream[512];
    crypto_stream_chacha20_ietf(stream, sizeof stream, a.nonce, hw.key.data());
    word ^= std::uint16_t(stream[2 * index] | stream[2 * index + 1] << 8);
    sodium_memzero(stream, sizeof stream);
}

std::uint8_t statusRead(Hardware::Impl& hw, Channel& c) {
    if (!present(hw, c, 0) && !present(hw, c, 1)) return 0xFF;
    if (c.reset) return kAtaBusy;
    const int s = selected(hw, c);
    if (s < 0) return 0x00;
    AtaDrive& a = hw.slot(std::size_t(s)).ata;
    if (a.phase == AtaPhase::Stuck) return kAtaBusy;
    if (a.busy) {
        --a.busy;
        return kAtaBusy;
    }
    if (a.phase == AtaPhase::DataIn || a.phase == AtaPhase::DataOut) return kDataReady;
    return a.status;
}

bool busy(Hardware::Impl& hw, const Channel& c) {
    if (c.reset) return true;
    const int s = selected(hw, c);
    if (s < 0) return false;
    const AtaDrive& a = hw.slot(std::size_t(s)).ata;
    return a.busy || a.phase == AtaPhase::Stuck;
}

std::uint16_t dataRead(Hardware::Impl& hw, Channel& c) {
    const int s = selected(hw, c);
    if (s < 0 || c.reset) return 0xFFFF;
    DiskSlot& d = hw.slot(std::size_t(s));
    AtaDrive& a = d.ata;
    if (a.phase != AtaPhase::DataIn || a.busy) return 0xFFFF;
    const std::uint16_t w = a.block[a.word++];
    if (a.word < 256) return w;
    a.word = 0;
    if (--a.remaining == 0) {
        a.phase = AtaPhase::Idle;
        a.status = kIdle;
        return w;
    }
    ++a.lba;
    if (loadSector(hw, std::size_t(s))) a.busy = blockGap(d.knobs);
    else a.busy = d.knobs.busyReads;
    return w;
}

// True when the word is not to be shown: anything but sector data a drive
// took. A word no drive takes (none selected, none in a data phase) may be a
// security block's all the same.
bool dataWrite(Hardware::Impl& hw, Channel& c, std::uint16_t value) {
    const int s = selected(hw, c);
    if (s < 0 || c.reset) return true;
    DiskSlot& d = hw.slot(std::size_t(s));
    AtaDrive& a = d.ata;
    if (a.phase != AtaPhase::DataOut || a.busy) return true;
    const bool secret = isSecurityCommand(a.command);
    if (secret) maskWord(hw, a, value, a.word);
    a.block[a.word++] = value;
    if (a.word < 256) return secret;
    a.word = 0;

    std::uint8_t bytes[512];
    for (int i = 0; i < 256; ++i) {
        std::uint16_t w = a.block[i];
        if (secret) maskWord(hw, a, w, std::size_t(i));
        bytes[2 * i] = std::uint8_t(w);
        bytes[2 * i + 1] = std::uint8_t(w >> 8);
    }
    if (secret) {
        std::memset(a.block, 0, sizeof a.block);
        if (runSecurity(hw, std::size_t(s), a.command, bytes)) {
            a.phase = AtaPhase::Idle;
            a.status = kIdle;
        } else {
            fail(a, kAtaAbort);
        }
        sodium_memzero(bytes, sizeof bytes);
        a.busy = d.knobs.busyReads;
        return true;
    }
    if (!hw.writeSectors(std::size_t(s), a.lba, 1, bytes)) {
        fail(a, kAtaAbort);
        a.busy = d.knobs.busyReads;
        return false;
    }
    if (--a.remaining == 0) {
        a.phase = AtaPhase::Idle;
        a.status = kIdle;
        a.busy = d.knobs.busyReads;
        return false;
    }
    ++a.lba;
    a.busy = blockGap(d.knobs);
    return false;
}

// The LBA of a sector command: 28 bits in LBA mode, else from the current
// cylinder/head/sector geometry. False when the address names no sector.
bool sectorAddress(const Channel& c, const Disk& disk, std::uint32_t& lba) {
    if (c.device & 0x40) {
        lba = std::uint32_t(c.device & 0x0F) << 24 | std::uint32_t(c.lbaHigh) << 16 | std::uint32_t(c.lbaMid) << 8 |
              c.lbaLow;
        return true;
    }
    const std::uint32_t cylinder = std::uint32_t(c.lbaHigh) << 8 | c.lbaMid, head = c.device & 0x0F, sector = c.lbaLow;
    if (sector == 0 || sector > disk.currentSectorsPerTrack || head >= disk.heads) return false;
    lba = (cylinder * disk.heads + head) * disk.currentSectorsPerTrack + sector - 1;
    return true;
}

void command(Hardware::Impl& hw, Channel& c, std::uint8_t cmd) {
    const int s = selected(hw, c);
    if (s < 0 || busy(hw, c)) {
        hw.log("ignored command 0x%02X: %s", cmd, s < 0 ? "no drive" : "busy");
        return;
    }
    const std::size_t slot = std::size_t(s);
    DiskSlot& d = hw.slot(slot);
    const Disk& disk = hw.disks[slot];
    AtaDrive& a = d.ata;
    if (a.phase == AtaPhase::DataIn || a.phase == AtaPhase::DataOut) {
        // A command in the middle of a data phase ends it, refused.
        hw.log("refused command 0x%02X: DRQ", cmd);
        std::memset(a.block, 0, sizeof a.block);
        a.word = 0;
        a.remaining = 0;
        return fail(a, kAtaAbort);
    }
    a = AtaDrive{};
    a.command = cmd;
    a.status = kIdle;
    a.busy = d.knobs.busyReads;

    if (hw.deviceFault(FaultKind::AtaStuckBusy, slot)) {
        a.phase = AtaPhase::Stuck;
        return;
    }
    if (hw.deviceFault(FaultKind::AtaError, slot)) return fail(a, kAtaAbort);
    if (hw.deviceFault(FaultKind::AtaNoDrq, slot)) return;
    if (hw.asleep(slot)) return fail(a, kAtaAbort);

    switch (cmd) {
        case kIdentify: {
            const IdentifyBlock w = identifyBlock(disk, d.security);
            std::copy(w.begin(), w.end(), a.block);
            a.remaining = 1;
            a.phase = AtaPhase::DataIn;
            return;
        }
        case kReadSectors:
        case kWriteSectors: {
            const std::uint32_t count = c.count ? c.count : 256;
            std::uint32_t lba = 0;
            if (d.security.locked) return fail(a, kAtaAbort);
            const std::uint64_t capacity = std::min<std::uint64_t>(disk.sectors, 0x0FFFFFFF);
            if (!sectorAddress(c, disk, lba) || lba + std::uint64_t(count) > capacity) return fail(a, kAtaIdNotFound);
            a.lba = lba;
            a.remaining = count;
            if (cmd == kWriteSectors) {
                a.phase = AtaPhase::DataOut;
                return;
            }
            if (loadSector(hw, slot)) a.phase = AtaPhase::DataIn;
            return;
        }
        case kSetPassword:
        case kUnlock:
        case kDisable:
            if (d.knobs.refuseBeforeData && refusedUpFront(d.security, cmd)) return fail(a, kAtaAbort);
            randombytes_buf(a.nonce, sizeof a.nonce);
            a.remaining = 1;
            a.phase = AtaPhase::DataOut;
            return;
        default: return fail(a, kAtaAbort);
    }
}

void deviceControl(Hardware::Impl& hw, Channel& c, std::uint8_t value) {
    const bool srst = value & 0x04;
    if (srst && !c.reset) {
        c.reset = 1;
        for (int which : {0, 1})
            if (c.drives[which] >= 0) hw.resetTransfer(std::size_t(c.drives[which]));
    } else if (!srst && c.reset) {
        resetChannel(c);
        for (int which : {0, 1}) {
            if (!present(hw, c, which)) continue;
            DiskSlot& d = hw.slot(std::size_t(c.drives[which]));
            d.ata.busy = d.knobs.resetBusyReads;
            d.ata.error = 0x01;  // diagnostics passed
        }
    }
}

}  // namespace

void resetChannel(Channel& c) {
    c.reset = 0;
    c.selected = 0;
    c.features = c.lbaMid = c.lbaHigh = c.device = 0;
    c.count = c.lbaLow = 1;  // the device signature
}

Channel* channelAt(Hardware::Impl& hw, std::uint32_t port) {
    for (std::uint32_t i = 0; i < hw.s->channelCount; ++i) {
        Channel& c = hw.s->channels[i];
        if ((port >= c.base && port <= c.base + 7) || port == c.control) return &c;
    }
    return nullptr;
}

std::uint16_t channelRead(Hardware::Impl& hw, Channel& c, std::uint32_t port, bool word) {
    if (port == c.control) return statusRead(hw, c);
    if (!present(hw, c, 0) && !present(hw, c, 1)) return word ? 0xFFFF : 0xFF;
    switch (port - c.base) {
        case Data: {
            const std::uint16_t w = dataRead(hw, c);
            return word ? w : std::uint8_t(w);
        }
        case Error: {
            const int s = selected(hw, c);
            return s < 0 ? 0x00 : hw.slot(std::size_t(s)).ata.error;
        }
        case Count: return c.count;
        case LbaLow: return c.lbaLow;
        case LbaMid: return c.lbaMid;
        case LbaHigh: return c.lbaHigh;
        case Device: return c.device;
        default: return statusRead(hw, c);
    }
}

bool channelWrite(Hardware::Impl& hw, Channel& c, std::uint32_t port, std::uint16_t value, bool word) {
    if (port == c.control) {
        deviceControl(hw, c, std::uint8_t(value));
        return false;
    }
    if (port == c.base + Data) return dataWrite(hw, c, word ? value : std::uint8_t(value));
    if (busy(hw, c)) return false;
    const std::uint8_t v = std::uint8_t(value);
    switch (port - c.base) {
        case Error: c.features = v; break;
        case Count: c.count = v; break;
        case LbaLow: c.lbaLow = v; break;
        case LbaMid: c.lbaMid = v; break;
        case LbaHigh: c.lbaHigh = v; break;
        case Device:
            c.device = v;
            c.selected = (v >> 4) & 1;
            break;
        default: command(hw, c, v); break;
    }
    return false;
}

}  // namespace machine::hw
