// The cost of one step of the simulated hardware: a port access and a CDB.
//
// The device library polls a status register up to 20,481 times in one wait
// and the launcher sends an INQUIRY every few seconds; each is one step under
// the hardware state's lock. Prints the time per port read, per port read
// with another process polling the same machine, per full 20,481-read wait,
// and per INQUIRY and READ(10) of one sector.
//
//   quillet-hardware-bench [--reads 1000000] [--cdbs 100000]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch_machine.h"
#include "bench/timing.h"
#include "machine/machine.h"
#include "testbed/setup.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::nanosecondsPer;

}  // namespace

int main(int argc, char** argv) {
    long reads = 1'000'000, cdbs = 100'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--reads") reads = std::atol(argv[i + 1]);
        else if (a == "--cdbs") cdbs = std::atol(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: quillet-hardware-bench [--reads N] [--cdbs N]\n");
            return 2;
        }
    }
    bench::ScratchMachine scratch("quillet-hw-bench");
    const auto& m = scratch.machine();
    if (!m) return 1;
    machine::Hardware& hw = m->hardware();

    unsigned sink = 0;
    auto start = Clock::now();
    for (long i = 0; i < reads; ++i) sink += hw.inByte(0x3F6);
    const double portRead = nanosecondsPer(start, reads);

    const long waits = std::max(1L, reads / 20'481);
    start = Clock::now();
    for (long w = 0; w < waits; ++w)
        for (int i = 0; i < 20'481; ++i) sink += hw.inByte(0x3F6);
    const double wait = nanosecondsPer(start, waits);

    // Another process of the machine polling the same channel.
    const pid_t other = ::fork();
    if (other == 0) {
        auto own = machine::Machine::open(m->folder());
        for (;;) own.machine->hardware().inByte(0x1F7);
    }
    start = Clock::now();
    for (long i = 0; i < reads; ++i) sink += hw.inByte(0x3F6);
    const double contended = nanosecondsPer(start, reads);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    const std::uint8_t inquiryCdb[] = {0x12, 0, 0, 0, 0x60, 0};
    std::vector<std::uint8_t> data(512);
    start = Clock::now();
    for (long i = 0; i < cdbs; ++i) sink += hw.scsi("backup", inquiryCdb, true, std::span(data).first(96)).status;
    const double inquiry = nanosecondsPer(start, cdbs);

    const std::uint8_t readCdb[] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    start = Clock::now();
    for (long i = 0; i < cdbs; ++i) sink += hw.scsi("backup", readCdb, true, data).status;
    const double read = nanosecondsPer(start, cdbs);

    std::printf("port read (alternate status)          %10.0f ns\n", portRead);
    std::printf("port read, another process polling    %10.0f ns\n", contended);
    std::printf("a full wait of 20,481 reads           %10.3f ms\n", wait / 1e6);
    std::printf("INQUIRY (96 bytes)                    %10.0f ns\n", inquiry);
    std::printf("READ(10) of one sector                %10.0f ns\n", read);
    return sink == 0xFFFFFFFF ? 1 : 0;  // keeps the loops
}
