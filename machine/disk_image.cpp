// Disk images: disks/<name>.img, sparse, one 512-byte sector after another.
// A new image gets a master boot record with the profile's partitions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "machine/hardware_impl.h"

namespace machine::hw {

namespace {

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// A cylinder/head/sector address as partition tables hold it, on the
// 255-head, 63-sector translation; past cylinder 1023 the maximum.
void putChs(std::uint8_t* p, std::uint32_t lba) {
    std::uint32_t c = lba / (255 * 63), h = (lba / 63) % 255, s = lba % 63 + 1;
    if (c > 1023) c = 1023, h = 254, s = 63;
    p[0] = std::uint8_t(h);
    p[1] = std::uint8_t((s & 0x3F) | ((c >> 2) & 0xC0));
    p[2] = std::uint8_t(c);
}

}  // namespace

std::array<std::uint8_t, 512> masterBootRecord(const Disk& d, char activeVolume) {
    std::array<std::uint8_t, 512> mbr{};
    putLe32(&mbr[440], d.signature);
    for (std::size_t i = 0; i < d.partitions.size() && i < 4; ++i) {
        const Partition& p = d.partitions[i];
        std::uint8_t* e = &mbr[446 + 16 * i];
        e[0] = p.volume == activeVolume ? 0x80 : 0x00;
        putChs(e + 1, p.start);
        e[4] = p.type;
        putChs(e + 5, p.start + p.length - 1);
        putLe32(e + 8, p.start);
        putLe32(e + 12, p.length);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
}

int openImage(const std::filesystem::path& file, const Disk& d, char activeVolume) {
    std::filesystem::create_directories(file.parent_path());
    const off_t size = off_t(d.sectors * 512);
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size != size && ::ftruncate(fd, size) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot size " + file.string());
        }
        return fd;
    }
    // Made whole beside its place, then renamed: no process sees a disk without its boot record.
    const std::filesystem::path tmp = file.string() + ".new";
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto mbr = masterBootRecord(d, activeVolume);
    if (fd < 0 || ::ftruncate(fd, size) != 0 || ::pwrite(fd, mbr.data(), mbr.size(), 0) != ssize_t(mbr.size()) ||
        ::rename(tmp.c_str(), file.c_str()) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot create " + file.string());
    }
    return fd;
}

}  // namespace machine::hw
