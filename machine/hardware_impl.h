#pragma once
// Internal: what the hardware's parts share within a process: the mapped
// state, the profile's buses and disks (slot i is disks[i]), the disk
// images, the digest key and the access log. Every function here that takes
// a slot or channel runs with the state locked (hw::Locked).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "machine/faults.h"
#include "machine/hardware.h"
#include "machine/hardware_state.h"

namespace machine {

namespace hw {

using Digest = std::array<std::uint8_t, 32>;
using DigestKey = std::array<std::uint8_t, 32>;
using IdentifyBlock = std::array<std::uint16_t, 256>;

// ata_security.cpp: one state machine for every path that reaches a disk.
enum : std::uint8_t { kSetPassword = 0xF1, kUnlock = 0xF2, kDisable = 0xF6 };
bool isSecurityCommand(std::uint8_t command);
void powerOnSecurity(Security& s, bool frozen);
void setFactoryMaster(Security& s, std::string_view password, const DigestKey& key);
bool refusedUpFront(const Security& s, std::uint8_t command);
// The 512-byte block: word 0 control (bit 0 master, bit 8 maximum level),
// bytes 2-33 the password. False when the drive refuses the command.
bool applySecurity(Security& s, std::uint8_t command, std::span<const std::uint8_t, 512> block, const DigestKey& key);
std::uint16_t securityWord(const Security& s);  // IDENTIFY word 128
SecurityView viewOf(const Security& s);
// state/hardware.key, made (anew when damaged) under the hardware's file lock.
DigestKey loadDigestKey(const std::filesystem::path& stateDir);
// Names the key in the hardware state, which is worthless with another one.
std::uint64_t keyIdOf(const DigestKey& key);

// identity.cpp
IdentifyBlock identifyBlock(const Disk& d, const Security& s);
void storeLittleEndian(const IdentifyBlock& words, std::span<std::uint8_t, 512> out);
std::array<std::uint8_t, 96> inquiryData(const Disk& d, BusType bus, std::uint8_t buttonByte);

// button.cpp
void powerOnButton(Button& b);
EventResult pressButton(Button& b, ButtonKind kind);
std::uint8_t buttonByte(Button& b, ButtonKind kind, bool clearsLatch);  // INQUIRY bytes 40 and 41
void takePress(Button& b);                                              // 0x81
void rearm(Button& b);                                                  // 0x82
ButtonView viewOf(const Button& b);

// disk_image.cpp
std::array<std::uint8_t, 512> masterBootRecord(const Disk& d, char activeVolume);
int openImage(const std::filesystem::path& file, const Disk& d, char activeVolume);  // throws

}  // namespace hw

struct Hardware::Impl {
    Impl(Machine& m);
    ~Impl();

    Machine& machine;
    std::vector<Bus> buses;
    std::vector<Disk> disks;
    std::filesystem::path stateDir, disksDir;
    hw::DigestKey key{};
    std::vector<int> images;  // per slot
    hw::SharedState* s = nullptr;
    int logFd = -1;

    int slotOf(std::string_view name) const;
    const Bus& busOf(std::size_t slot) const;
    hw::DiskSlot& slot(std::size_t i) { return s->disks[i]; }

    // Sectors of a disk as the host holds them.
    bool rawRead(std::size_t slot, std::uint64_t lba, std::uint32_t count, std::uint8_t* out);
    bool rawWrite(std::size_t slot, std::uint64_t lba, std::uint32_t count, const std::uint8_t* in);
    // Sectors of a disk; false on a medium-error fault or a host failure.
    bool readSectors(std::size_t slot, std::uint64_t lba, std::uint32_t count, std::uint8_t* out);
    bool writeSectors(std::size_t slot, std::uint64_t lba, std::uint32_t count, const std::uint8_t* in);
    // The first live device fault of a kind on the disk (fired when found).
    std::optional<Fault> deviceFault(FaultKind kind, std::size_t slot);
    bool mediumError(std::size_t slot, std::uint64_t lba, std::uint32_t count, std::uint64_t* bad);
    bool asleep(std::size_t slot);  // a sleeping-drive fault that no write has woken yet

    void powerOn(std::size_t slot);
    void resetTransfer(std::size_t slot);

    bool logging() const;
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

namespace hw {
// ata_channel.cpp: the task file of one channel.
Channel* channelAt(Hardware::Impl& hw, std::uint32_t port);
std::uint16_t channelRead(Hardware::Impl& hw, Channel& c, std::uint32_t port, bool word);
// True when the value written is not to be shown in logs: every data-port
// word but sector data a drive took (a security block among them).
bool channelWrite(Hardware::Impl& hw, Channel& c, std::uint32_t port, std::uint16_t value, bool word);
void resetChannel(Channel& c);

// scsi_target.cpp and bridges.cpp
ScsiOutcome scsiCommand(Hardware::Impl& hw, std::size_t slot, std::span<const std::uint8_t> cdb, bool dataIn,
                        std::span<std::uint8_t> data);
bool bridgeCommand(Hardware::Impl& hw, std::size_t slot, std::span<const std::uint8_t> cdb, bool dataIn,
                   std::span<std::uint8_t> data, ScsiOutcome& out);  // false: not a bridge CDB
// A security command reaching the drive on any path; false when it refuses.
bool runSecurity(Hardware::Impl& hw, std::size_t slot, std::uint8_t command, std::span<const std::uint8_t, 512> block);
void checkCondition(ScsiOutcome& out, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
bool zeros(std::span<const std::uint8_t> bytes);  // a CDB's reserved bytes are
}  // namespace hw

}  // namespace machine
