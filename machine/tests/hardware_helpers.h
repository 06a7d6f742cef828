#pragma once
// Test helpers: an ATA channel driven the way a careful host drives it, and
// the CDBs of the SCSI paths.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/hardware.h"

namespace machine::testing {

// One ATA channel of the port bus.
struct Ata {
    Hardware& hw;
    std::uint32_t base = 0x1F0;
    std::uint32_t control = 0x3F6;

    std::uint8_t status() { return hw.inByte(base + 7); }
    std::uint8_t alt() { return hw.inByte(control); }
    // Alternate status until BSY clears (at most `reads` reads); the last value.
    std::uint8_t notBusy(int reads = 1000) {
        std::uint8_t s = alt();
        while ((s & kAtaBusy) && --reads > 0) s = alt();
        return s;
    }
    void select(int drive, std::uint8_t head = 0xA0) { hw.outByte(base + 6, std::uint8_t(head | drive << 4)); }
    void sectors(std::uint32_t lba, std::uint8_t count, int drive = 0) {
        hw.outByte(base + 2, count);
        hw.outByte(base + 3, std::uint8_t(lba));
        hw.outByte(base + 4, std::uint8_t(lba >> 8));
        hw.outByte(base + 5, std::uint8_t(lba >> 16));
        select(drive, std::uint8_t(0xE0 | ((lba >> 24) & 0x0F)));
    }
    void command(std::uint8_t c) { hw.outByte(base + 7, c); }
    std::uint16_t data() { return hw.inWord(base); }
    void data(std::uint16_t w) { hw.outWord(base, w); }
    std::uint8_t error() { return hw.inByte(base + 1); }
    // A software reset, as a host ends a command it leaves in its data phase.
    void reset() {
        hw.outByte(control, 0x04);
        hw.outByte(control, 0x00);
        notBusy();
    }

    // IDENTIFY DEVICE with a wait per phase; empty when no data came.
    std::vector<std::uint16_t> identify(int drive = 0) {
        select(drive);
        notBusy();
        command(0xEC);
        if (!(notBusy() & kAtaDataRequest)) return {};
        std::vector<std::uint16_t> w(256);
        for (auto& x : w) x = data();
        return w;
    }
    // A security command with its block; the status after the data.
    std::uint8_t security(std::uint8_t cmd, std::uint16_t controlWord, const std::string& password, int drive = 0) {
        select(drive);
        notBusy();
        command(cmd);
        const std::uint8_t s = notBusy();
        if (!(s & kAtaDataRequest)) return s;
        std::array<std::uint8_t, 512> block{};
        block[0] = std::uint8_t(controlWord);
        block[1] = std::uint8_t(controlWord >> 8);
        for (std::size_t i = 0; i < password.size() && i < 32; ++i) block[2 + i] = std::uint8_t(password[i]);
        for (int i = 0; i < 256; ++i) data(std::uint16_t(block[2 * i] | block[2 * i + 1] << 8));
        return notBusy();
    }
    // READ SECTORS waiting for DRQ before each block; empty on an error.
    std::vector<std::uint8_t> read(std::uint32_t lba, std::uint8_t count, int drive = 0) {
        sectors(lba, count, drive);
        notBusy();
        command(0x20);
        std::vector<std::uint8_t> out;
        for (int block = 0; block < (count ? count : 256); ++block) {
            if (!(notBusy() & kAtaDataRequest)) return {};
            for (int i = 0; i < 256; ++i) {
                const std::uint16_t w = data();
                out.push_back(std::uint8_t(w));
                out.push_back(std::uint8_t(w >> 8));
            }
        }
        return out;
    }
};

inline std::uint16_t word128(const std::vector<std::uint16_t>& identify) {
    return identify.size() > 128 ? identify[128] : 0xFFFF;
}

inline std::array<std::uint8_t, 6> inquiryCdb() { return {0x12, 0x00, 0x00, 0x00, 0x60, 0x00}; }

inline std::array<std::uint8_t, 10> rw10(std::uint8_t op, std::uint32_t lba, std::uint16_t count) {
    return {op,
            0,
            std::uint8_t(lba >> 24),
            std::uint8_t(lba >> 16),
            std::uint8_t(lba >> 8),
            std::uint8_t(lba),
            0,
            std::uint8_t(count >> 8),
            std::uint8_t(count),
            0};
}

inline std::array<std::uint8_t, 16> usbAtaCdb(std::uint8_t command) {
    return {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, command, 0, 0, 0};
}

inline std::array<std::uint8_t, 16> firewireAtaCdb() { return {0x3C, 0x21}; }

// The 1394 bridge's data area: header, then the 512-byte block at 6.
inline std::vector<std::uint8_t> firewireData(std::uint8_t command) {
    std::vector<std::uint8_t> d(518);
    const std::uint8_t header[] = {0x06, 0xA0, 0x00, 0x07, command, 0x01};
    std::copy(std::begin(header), std::end(header), d.begin());
    return d;
}

inline std::vector<std::uint8_t> securityBlock(std::uint16_t control, const std::string& password) {
    std::vector<std::uint8_t> b(512);
    b[0] = std::uint8_t(control);
    b[1] = std::uint8_t(control >> 8);
    for (std::size_t i = 0; i < password.size() && i < 32; ++i) b[2 + i] = std::uint8_t(password[i]);
    return b;
}

}  // namespace machine::testing
