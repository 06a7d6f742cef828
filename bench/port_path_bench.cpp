// A 64-sector read through the device library's port path: the ATA engine
// driving the system disk's task file through "\\.\GpdDev" (the port I/O
// driver hosted in this process). Checks first that the sectors read are
// the disk's, then prints the real time per read. The engine's message-aware
// sleeps run on a virtual clock, so the time is the port traffic's alone; the
// virtual time they took is printed beside it.
//
//   quillet-port-path-bench [--reads 20]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/scratch_machine.h"
#include "bench/timing.h"
#include "core/options.h"
#include "devices/ata_engine.h"
#include "win/base/clock.h"

namespace {

constexpr int kSectors = 64;
constexpr unsigned long kLba = 63;  // the system volume's first sectors

std::vector<unsigned char> readImage(const std::filesystem::path& image) {
    std::vector<unsigned char> bytes(kSectors * 512);
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(kLba) * 512);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// One read through a fresh path, as each export call makes it.
bool readOnce(CYRTOptions* options, std::vector<unsigned char>& out) {
    auto path = OpenPortAccess(options, true, -1);
    return path && path->ReadSectors(kLba, kSectors, out.data()) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    long reads = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--reads") {
            reads = std::atol(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: quillet-port-path-bench [--reads N]\n");
            return 2;
        }
    }
    bench::ScratchMachine scratch("quillet-port-path-bench");
    const auto& m = scratch.machine();
    if (!m) return 1;
    machine::setCurrent(m);
    win::VirtualClock virtualClock;
    win::ScopedClock useClock(virtualClock);
    int result = 0;
    {
        auto options = std::make_unique<CYRTOptions>();
        const std::vector<unsigned char> expected = readImage(m->hardware().imageFile("system"));
        std::vector<unsigned char> sectors(expected.size());
        if (!readOnce(options.get(), sectors) || sectors != expected) {
            std::fprintf(stderr, "the port path did not read the disk's sectors %lu-%lu\n", kLba, kLba + kSectors - 1);
            result = 1;
        } else {
            const auto ticks = virtualClock.tickCount64();
            const auto start = bench::Clock::now();
            for (long i = 0; i < reads && result == 0; ++i)
                if (!readOnce(options.get(), sectors)) result = 1;
            const double ns = bench::nanosecondsPer(start, reads);
            std::printf("64-sector read, port path (GpdDev): %10.2f ms  (%.2f MB/s; virtual sleeps %.0f ms a read)\n",
                        ns / 1e6, kSectors * 512 / (ns / 1e9) / 1e6,
                        double(virtualClock.tickCount64() - ticks) / double(reads));
        }
    }
    machine::setCurrent(nullptr);
    return result;
}
