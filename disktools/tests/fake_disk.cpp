/*
 * Answers identify, read and write requests from memory instead of a device. Constructing a
 * FakeDisks makes it the current one and installs the function table; from then on the callbacks
 * reach its disks through that one pointer. Sectors that were written live in a map keyed by
 * sector number, and the rest are made up when read. A request is checked over its whole range
 * before any data moves, so a failing one has no partial effect. The contents can be exported as
 * an image file for outside tools.
 */
#include "disktools/tests/fake_disk.h"

#include <cstring>
#include <fstream>

#include "disktools/device_io.h"

namespace {

// Set by the FakeDisks constructor and cleared by its destructor. The callbacks use it without a
// null check, so one instance must be alive while the table is installed, and two must not
// overlap.
FakeDisks* current = nullptr;

FakeDisk& diskOf(bool sourceDisk) { return sourceDisk ? current->system : current->backup; }

int fakeInquiry(CYRTOptions*, _IDENTIFY* out, bool sourceDisk, int) {
    const FakeDisk& d = diskOf(sourceDisk);
    // A refused identify leaves the caller's buffer as it was.
    if (!d.answersIdentify) return 0;
    *out = d.identify;
    return 1;
}

int fakeRead(CYRTOptions*, unsigned long lba, unsigned char count, unsigned char* buffer, bool sourceDisk) {
    FakeDisk& d = diskOf(sourceDisk);
    // Counts requests, not sectors, and does so before the checks, so failed tries are included.
    // Tests of retries depend on that.
    ++d.reads;
    // The whole range is checked first: if the last sector of three fails, nothing is copied for
    // the first two either.
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t at = std::uint32_t(lba + i);
        if (at >= d.sectors || d.failReads.count(at)) return 0;
    }
    for (unsigned i = 0; i < count; ++i) {
        const FakeDisk::Sector s = d.read(std::uint32_t(lba + i));
        std::memcpy(buffer + 512 * i, s.data(), 512);
    }
    return 1;
}

int fakeWrite(CYRTOptions*, unsigned long lba, unsigned char count, unsigned char* buffer) {
    // The request names no disk, so writes go to the backup drive; the system disk changes only
    // when a test writes to it directly.
    FakeDisk& d = current->backup;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t at = std::uint32_t(lba + i);
        // A failed write answers WRITE_FAILED, where a failed read answers 0.
        if (at >= d.sectors || d.failWrites.count(at)) return WRITE_FAILED;
    }
    for (unsigned i = 0; i < count; ++i) d.write(std::uint32_t(lba + i), buffer + 512 * i);
    return 1;
}

const DiskDeviceIo kFakeIo{&fakeInquiry, &fakeRead, &fakeWrite};

}  // namespace

void FakeDisk::geometry(std::uint16_t heads, std::uint16_t cylinders) {
    identify = {};
    identify.Words[1] = 9;
    identify.Words[54] = cylinders;
    identify.Words[55] = heads;
    // The total is split over two words, low half first: 255 heads and 130 cylinders give 2088450
    // sectors, so word 60 holds 56834 and word 61 holds 31.
    sectors = std::uint32_t(heads) * cylinders * 63;
    identify.Words[60] = std::uint16_t(sectors);
    identify.Words[61] = std::uint16_t(sectors >> 16);
}

void FakeDisk::ataGeometry(std::uint16_t cylinders, std::uint16_t heads, std::uint32_t total) {
    identify = {};
    identify.Words[1] = cylinders;
    identify.Words[3] = heads;
    identify.Words[6] = 63;
    identify.Words[60] = std::uint16_t(total);
    identify.Words[61] = std::uint16_t(total >> 16);
    // The total is taken as given and need not equal cylinders * heads * 63.
    sectors = total;
}

FakeDisk::Sector FakeDisk::read(std::uint32_t lba) const {
    // Looks up without inserting, so reading a sector does not make it count as written in
    // exportImage.
    auto it = data.find(lba);
    if (it != data.end()) return it->second;
    Sector s;
    s.fill(0xE5);
    return s;
}

void FakeDisk::write(std::uint32_t lba, const std::uint8_t* bytes) {
    // Counts sectors, not requests: a write of three sectors adds three.
    ++writes;
    std::memcpy(data[lba].data(), bytes, 512);
}

void FakeDisk::exportImage(const std::filesystem::path& path,
                           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto put = [&](std::uint32_t lba) {
        const Sector s = read(lba);
        // Seeking to the sector's own offset leaves gaps for sectors that are not put, and those
        // read as zeros, not as 0xE5.
        out.seekp(std::streamoff(lba) * 512);
        out.write(reinterpret_cast<const char*>(s.data()), 512);
    };
    for (const auto& [first, count] : ranges)
        for (std::uint32_t i = 0; i < count && first + i < sectors; ++i) put(first + i);
    // Written sectors outside the ranges are added here; those inside are put a second time with
    // the same bytes.
    for (const auto& [lba, s] : data) put(lba);
    out.close();
    // Gives the file the disk's full size even when its last sectors were never put. The stream is
    // closed first so that its buffered bytes are in the file by then.
    std::filesystem::resize_file(path, std::uintmax_t(sectors) * 512);
}

FakeDisks::FakeDisks() {
    current = this;
    setDiskDeviceIoForTesting(&kFakeIo);
}

FakeDisks::~FakeDisks() {
    // The table is taken out before the pointer that its functions use is cleared.
    setDiskDeviceIoForTesting(nullptr);
    current = nullptr;
}
