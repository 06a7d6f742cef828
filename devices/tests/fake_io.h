#pragma once
// A stand-in for the I/O half of the device library in detection's tests:
// ISSUE_INQUIRY and READ_SECTOR answer for the selected record as the real
// exports would, from the current machine's disks.
//
// A record with the direct-port bit is the PC card at its PortAddress;
// any other record is the disk its DeviceString opens, asked over SCSI
// pass-through (so a detached, sleeping or rejecting disk fails as it would).
// The identify is the profile's identity: word 1 is 9 for an internal disk
// (the transport's made-up identify), the cylinders otherwise. Sector reads
// are READ(10) of the disk itself. Hooks replace either answer.
//
//   fake_io::reset();
//   fake_io::state().sectorHook = [](unsigned char* s) { s[510] = 0x55; return 1; };
//   ... detection ...
//   EXPECT_EQ(fake_io::countCalls("READ_SECTOR"), 2);

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/unitor.h"

namespace fake_io {

struct Call {
    std::string what;  // "ISSUE_INQUIRY", "READ_SECTOR"
    std::string deviceString;
    std::uint32_t portAddress = 0;
    bool answered = false;
};

struct State {
    std::vector<Call> calls;
    std::function<int(CYRTOptions*, _IDENTIFY*)> identifyHook;
    std::function<int(unsigned char* sector)> sectorHook;
};

State& state();
void reset();
int countCalls(const std::string& what);

// The identify a disk of that identity answers.
_IDENTIFY identifyOf(const std::string& model, const std::string& firmware, std::uint64_t sectors, std::uint16_t word1);

}  // namespace fake_io
