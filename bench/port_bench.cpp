// Port reads through the port I/O driver: the cost the driver and the
// kernel stand-in add to one read of the machine's port bus.
//
// The device library's ready poll reads the alternate status up to 20,481
// times in one wait, each a device control request to the driver. Prints the
// time per bare port read, per read through the driver's dispatch, per read
// as a program makes it (DeviceIoControl on \\.\GpdDev, the driver hosted
// as every program hosts it), and per full 20,481-read wait through each.
//
//   quillet-port-bench [--reads 200000]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/scratch_machine.h"
#include "bench/timing.h"
#include "driver/gpd_device.h"
#include "driver/port_requests.h"
#include "driver/tessio.h"
#include "machine/machine.h"
#include "testbed/setup.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::nanosecondsPer;

// Raw DeviceIoControl reads of the status register through \\.\GpdDev,
// once they are seen to return the drive's status.
int throughGpdDev(long reads, double bare) {
    registerGpdDevice();
    auto gpd = win::openDevice("\\\\.\\GpdDev", win::GENERIC_READ | win::GENERIC_WRITE,
                               win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
    if (!gpd) {
        std::fprintf(stderr, "\\\\.\\GpdDev did not open: error %u\n", unsigned(gpd.error()));
        return 1;
    }
    const std::uint8_t in[GPD_READ_INPUT_LENGTH] = {0xF7, 0x01, 0, 0};
    std::uint8_t status = 0;
    auto first = gpd->ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &status, 1);
    if (!first || *first != 1 || status != 0x50) {
        std::fprintf(stderr, "0x1F7 through \\\\.\\GpdDev did not read the drive's status (0x%02X)\n", status);
        return 1;
    }
    unsigned wrong = 0;
    const auto start = Clock::now();
    for (long i = 0; i < reads; ++i) {
        auto r = gpd->ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &status, 1);
        wrong += !r || status != 0x50;
    }
    const double perRead = nanosecondsPer(start, reads);
    std::printf("port read, \\\\.\\GpdDev:      %10.0f ns  (%.0f reads/s, x%.1f)\n", perRead, 1e9 / perRead,
                perRead / bare);
    std::printf("20,481-read wait, GpdDev:   %10.2f ms\n", perRead * 20481 / 1e6);
    if (wrong) std::fprintf(stderr, "%u reads did not return the drive's status\n", wrong);
    return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    long reads = 200'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--reads") {
            reads = std::atol(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: quillet-port-bench [--reads N]\n");
            return 2;
        }
    }
    bench::ScratchMachine scratch("quillet-port-bench");
    const auto& m = scratch.machine();
    if (!m) return 1;
    machine::setCurrent(m);
    int result = 0;
    double bare = 0;
    {
        win::RootBus root;
        auto driver = win::createDriverObject("Tessio");
        win::DEVICE_OBJECT* pdo = root.createPdo();
        if (win::loadDriver(*driver, DriverEntry) != win::STATUS_SUCCESS ||
            win::addDevice(*driver, pdo) != win::STATUS_SUCCESS ||
            win::sendStart(pdo, win::CmResources::port(0x1F0, 8)).status != win::STATUS_SUCCESS) {
            std::fprintf(stderr, "the driver did not start\n");
            result = 1;
        } else {
            unsigned sink = 0;
            auto start = Clock::now();
            for (long i = 0; i < reads; ++i) sink += m->hardware().inByte(0x3F6);
            bare = nanosecondsPer(start, reads);

            const std::uint8_t in[GPD_READ_INPUT_LENGTH] = {0xF6, 0x03, 0, 0};
            std::uint8_t out[1];
            start = Clock::now();
            for (long i = 0; i < reads; ++i) {
                if (win::sendDeviceControl(pdo, IOCTL_GPD_READ_PORT_BYTE, in, out).status != win::STATUS_SUCCESS)
                    result = 1;
                sink += out[0];
            }
            double driven = nanosecondsPer(start, reads);
            std::printf("port read, bare:            %10.0f ns  (%.0f reads/s)\n", bare, 1e9 / bare);
            std::printf("port read, through Tessio:  %10.0f ns  (%.0f reads/s, x%.1f)\n", driven, 1e9 / driven,
                        driven / bare);
            std::printf("20,481-read wait, Tessio:   %10.2f ms\n", driven * 20481 / 1e6);
            if (sink == 0) std::printf("(no drive answered)\n");
        }
        win::sendPnp(pdo, win::IRP_MN_REMOVE_DEVICE);
    }
    if (result == 0) result = throughGpdDev(reads, bare);
    machine::setCurrent(nullptr);
    return result;
}
