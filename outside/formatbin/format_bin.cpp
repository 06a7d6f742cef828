// Writes "format.bin", the boot-record templates of new FAT file systems:
// FAT32 variant A (boot sector, FS information sector, third boot sector),
// variant B, a FAT16 boot sector and a FAT32 third boot sector alone. The
// BPBs are skeletons the disk utility fills in; the boot code only halts
// (starting an operating system from the drive is not ours to provide).
//
//   quillet-format-bin build/debug/outside/formatbin/format.bin

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using Sector = std::array<std::uint8_t, 512>;

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// cli; hlt; jmp back to the hlt
constexpr std::uint8_t kHalt[] = {0xFA, 0xF4, 0xEB, 0xFD};

void signature(Sector& s) {
    s[510] = 0x55;
    s[511] = 0xAA;
}

void commonBpb(Sector& s, std::uint8_t jump, const char* oem, std::uint8_t sectorsPerCluster, std::uint16_t reserved) {
    s[0] = 0xEB;
    s[1] = jump;
    s[2] = 0x90;
    std::memcpy(&s[3], oem, 8);
    put16(&s[11], 512);
    s[13] = sectorsPerCluster;
    put16(&s[14], reserved);
    s[16] = 2;
    s[21] = 0xF8;
    put16(&s[24], 63);
    put16(&s[26], 255);
}

Sector fat32Boot(const char* oem) {
    Sector s{};
    commonBpb(s, 0x58, oem, 8, 32);
    put32(&s[44], 2);  // root cluster
    put16(&s[48], 1);  // FS information sector
    put16(&s[50], 6);  // backup boot sector
    s[64] = 0x80;
    s[66] = 0x29;
    std::memcpy(&s[71], "NO NAME    ", 11);
    std::memcpy(&s[82], "FAT32   ", 8);
    std::memcpy(&s[90], kHalt, sizeof kHalt);
    signature(s);
    return s;
}

Sector fsInformation() {
    Sector s{};
    put32(&s[0], 0x41615252);
    put32(&s[484], 0x61417272);
    put32(&s[488], 0xFFFFFFFF);  // free clusters: filled in
    put32(&s[492], 0xFFFFFFFF);  // next free: unknown
    put32(&s[508], 0xAA550000);
    return s;
}

Sector thirdBoot(const char* mark) {
    Sector s{};
    std::memcpy(&s[0], kHalt, sizeof kHalt);
    std::memcpy(&s[4], mark, std::strlen(mark));
    signature(s);
    return s;
}

Sector fat16Boot() {
    Sector s{};
    commonBpb(s, 0x3C, "QUILLET ", 4, 1);
    put16(&s[17], 512);
    s[36] = 0x80;
    s[38] = 0x29;
    std::memcpy(&s[43], "NO NAME    ", 11);
    std::memcpy(&s[54], "FAT16   ", 8);
    std::memcpy(&s[62], kHalt, sizeof kHalt);
    signature(s);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillet-format-bin <format.bin>\n");
        return 2;
    }
    const Sector sectors[] = {
        fat32Boot("QUILLETA"),
        fsInformation(),
        thirdBoot("QUILLET A"),  // 0: variant A
        fat32Boot("QUILLETB"),
        fsInformation(),
        thirdBoot("QUILLET B"),  // 1536: variant B
        fat16Boot(),             // 3072
        thirdBoot("QUILLET 2"),  // 3584
    };
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (const Sector& s : sectors) out.write(reinterpret_cast<const char*>(s.data()), s.size());
    out.close();
    if (!out) {
        std::fprintf(stderr, "quillet-format-bin: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
