// What a disk says about itself: the ATA IDENTIFY DEVICE block and the SCSI
// INQUIRY data its target (bridge or port driver) makes of it.
#include <algorithm>
#include <cstring>

#include "machine/hardware_impl.h"

namespace machine {

namespace {

// Cuts `length` characters starting at `from`. The result has that exact length even when the text
// is short or ends before `from`, and inquiryData's fixed-size copies depend on this.
std::string padded(std::string_view s, std::size_t from, std::size_t length) {
    std::string out = from < s.size() ? std::string(s.substr(from, length)) : std::string();
    out.resize(length, ' ');
    return out;
}

// ATA strings: blank-padded, the two characters of each word swapped.
void putAtaString(hw::IdentifyBlock& w, std::size_t firstWord, std::size_t words, std::string_view text) {
    // The first character goes into the high byte: "AB" becomes 0x4142, which storeLittleEndian
    // then lays out as 0x42, 0x41.
    const std::string s = padded(text, 0, words * 2);
    for (std::size_t i = 0; i < words; ++i)
        w[firstWord + i] = std::uint16_t(std::uint8_t(s[2 * i]) << 8 | std::uint8_t(s[2 * i + 1]));
}

}  // namespace

ScsiIdentity scsiIdentity(const Disk& d, BusType bus) {
    ScsiIdentity id;
    if (bus == BusType::Ieee1394) {
        id.vendor = padded(d.bridgeVendor, 0, 8);
        id.product = padded(d.bridgeProduct, 0, 16);
    } else {
        // Without a bridge the model supplies both names: characters 0-7 are the vendor, 8-23 the
        // product, and the rest is dropped.
        id.vendor = padded(d.model, 0, 8);
        id.product = padded(d.model, 8, 16);
    }
    id.revision = padded(d.firmware, 0, 4);
    id.removable = bus == BusType::Usb || bus == BusType::Ieee1394 || bus == BusType::Pcmcia;
    return id;
}

namespace hw {

IdentifyBlock identifyBlock(const Disk& d, const Security& s) {
    IdentifyBlock w{};
    // A disk with more sectors than 28 bits can hold reports 0x0FFFFFFF instead of the wrapped low
    // bits of its size.
    const std::uint32_t lba28 = std::uint32_t(std::min<std::uint64_t>(d.sectors, 0x0FFFFFFF));
    w[0] = 0x0040;  // fixed disk
    w[1] = d.cylinders;
    w[3] = d.heads;
    w[6] = d.sectorsPerTrack;
    putAtaString(w, 10, 10, d.serial);
    putAtaString(w, 23, 4, d.firmware);
    putAtaString(w, 27, 20, d.model);
    w[49] = 0x0200;  // LBA supported
    w[53] = 0x0001;  // words 54-58 valid
    w[54] = d.cylinders;
    w[55] = d.heads;
    w[56] = d.currentSectorsPerTrack;
    // Capacity in the current geometry, low word first: 16383 * 16 * 63 is 16514064 (0xFBFC10), so
    // word 57 holds 0xFC10 and word 58 holds 0x00FB.
    const std::uint32_t chs = std::uint32_t(d.cylinders) * d.heads * d.currentSectorsPerTrack;
    w[57] = std::uint16_t(chs);
    w[58] = std::uint16_t(chs >> 16);
    w[60] = std::uint16_t(lba28);
    w[61] = std::uint16_t(lba28 >> 16);
    w[82] = 0x0002;                       // security feature set supported
    w[85] = s.enabled ? 0x0002 : 0x0000;  // ... and enabled
    w[128] = securityWord(s);
    return w;
}

void storeLittleEndian(const IdentifyBlock& words, std::span<std::uint8_t, 512> out) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        out[2 * i] = std::uint8_t(words[i]);
        out[2 * i + 1] = std::uint8_t(words[i] >> 8);
    }
}

std::array<std::uint8_t, 96> inquiryData(const Disk& d, BusType bus, std::uint8_t buttonByte) {
    std::array<std::uint8_t, 96> q{};
    const ScsiIdentity id = scsiIdentity(d, bus);
    q[0] = 0x00;  // direct-access device
    q[1] = id.removable ? 0x80 : 0x00;
    q[2] = 0x02;
    q[3] = 0x02;
    // Additional length: the bytes that follow byte 4, here 96 - 5 = 91.
    q[4] = std::uint8_t(q.size() - 5);
    std::memcpy(&q[8], id.vendor.data(), 8);
    std::memcpy(&q[16], id.product.data(), 16);
    std::memcpy(&q[32], id.revision.data(), 4);
    q[40] = q[41] = buttonByte;
    return q;
}

}  // namespace hw

}  // namespace machine
