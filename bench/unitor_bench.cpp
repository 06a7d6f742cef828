// Sector reads through the device library's transport path: READ_SECTOR of
// 64 sectors from the USB drive (SCSI pass-through to its interface path),
// against the same READ(10) sent to the machine's drive bare and a plain
// pread of the drive's image file.
//
// First checks that the export read the right sectors (a pattern written into
// the image beforehand); exits 1 when it did not.
//
//   quillet-unitor-bench [--reads 2000]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/scratch_machine.h"
#include "bench/timing.h"
#include "core/options.h"
#include "devices/unitor.h"
#include "machine/hardware.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"

namespace {

using bench::Clock;
using bench::nanosecondsPer;

constexpr unsigned kSectors = 64;
// The READ(10) bytes in main spell this block number out as 0x000F4240, so the two must be changed
// together; the pread offset follows the constant by itself.
constexpr unsigned long kLba = 1'000'000;

}  // namespace

int main(int argc, char** argv) {
    long reads = 2'000;
    // Arguments are taken in pairs, so a last word without a partner is ignored: a bare "--reads"
    // runs the default 2,000.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--reads") {
            reads = std::atol(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: quillet-unitor-bench [--reads N]\n");
            return 2;
        }
    }
    // atol gives 0 for text that is no number; at least one read keeps the averages from dividing
    // by zero.
    if (reads < 1) reads = 1;
    bench::ScratchMachine scratch("quillet-unitor-bench");
    const auto& m = scratch.machine();
    if (!m) return 1;
    machine::setCurrent(m);

    std::string usb;
    // When several paths match, the last one listed is used.
    for (const std::string& p : win::diskInterfacePaths())
        if (win::findNoCase(p, "usbstor#") != std::string::npos) usb = p;
    if (usb.empty()) {
        std::fprintf(stderr, "no USB drive on the machine\n");
        return 1;
    }

    std::vector<std::uint8_t> pattern(kSectors * 512);
    // i * 13 alone repeats every 256 bytes and would make all sectors alike. Adding the sector
    // index sets neighbours apart: sector 0 starts with byte 0, sector 1 with 6656 + 1, which is 1
    // in eight bits, so a read that is off by one sector fails the comparison.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::uint8_t(i * 13 + i / 512);
    const std::string image = m->hardware().imageFile("backup").string();
    const int fd = ::open(image.c_str(), O_RDWR);
    // The pattern goes to byte 512,000,000 of the image; a short write counts as a failure. The
    // descriptor stays open for the pread timing below.
    if (fd < 0 || ::pwrite(fd, pattern.data(), pattern.size(), off_t(kLba) * 512) != ssize_t(pattern.size())) {
        std::fprintf(stderr, "cannot write the pattern into %s\n", image.c_str());
        return 1;
    }

    int result = 0;
    {
        CYRTOptions options;
        options.OSType = 3;
        DeviceRecord* record = NewDeviceRecord(usb.c_str());
        record->DeviceNumber = DEVICE_USB;
        options.SelectedDeviceRecord = record;

        std::vector<std::uint8_t> buffer(pattern.size());
        // Correctness is settled before the clock starts; the timed loops check only for success,
        // not for content.
        if (!READ_SECTOR(&options, kLba, kSectors, buffer.data(), false) || buffer != pattern) {
            std::fprintf(stderr, "READ_SECTOR did not read the sectors written\n");
            result = 1;
        } else {
            auto start = Clock::now();
            for (long i = 0; i < reads; ++i)
                result |= READ_SECTOR(&options, kLba, kSectors, buffer.data(), false) ? 0 : 1;
            const double exported = nanosecondsPer(start, reads);

            // Bytes 2 to 5 hold the block address and bytes 7 and 8 the block count, both high
            // byte first.
            const std::uint8_t cdb[10] = {0x28, 0, 0, 0x0F, 0x42, 0x40, 0, 0, kSectors, 0};  // LBA 1,000,000
            start = Clock::now();
            // A non-zero status from one read is enough to make the program exit with 1.
            for (long i = 0; i < reads; ++i) result |= m->hardware().scsi("backup", cdb, true, buffer).status;
            const double bare = nanosecondsPer(start, reads);

            start = Clock::now();
            for (long i = 0; i < reads; ++i)
                result |=
                    ::pread(fd, buffer.data(), buffer.size(), off_t(kLba) * 512) == ssize_t(buffer.size()) ? 0 : 1;
            const double file = nanosecondsPer(start, reads);

            // One read is 32,768 bytes, or 0.032768 MB; at 10 us a read that prints as about 3277
            // MB/s.
            const double megabytes = double(pattern.size()) / 1e6;
            std::printf("64-sector read, pread of the image:     %9.1f us  (%7.0f MB/s)\n", file / 1e3,
                        megabytes / (file / 1e9));
            std::printf("64-sector read, READ(10) on the drive:  %9.1f us  (%7.0f MB/s, x%.1f)\n", bare / 1e3,
                        megabytes / (bare / 1e9), bare / file);
            std::printf("64-sector read, READ_SECTOR (USB):      %9.1f us  (%7.0f MB/s, x%.1f)\n", exported / 1e3,
                        megabytes / (exported / 1e9), exported / file);
        }
        // options lives until the end of the block, so it lets go of the record before the record
        // is freed.
        options.SelectedDeviceRecord = nullptr;
        FreeDeviceRecord(record);
    }
    ::close(fd);
    return result ? 1 : 0;
}
