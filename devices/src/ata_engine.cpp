// The ATA task-file engine: PIO commands programmed register by register
// through a port access object, with the drive's status polled by counted
// reads (never timed) and resets spun on the process clock.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/options.h"
#include "core/password_store.h"
#include "devices/ata_engine.h"
#include "devices/src/port_access.h"
#include "devices/src/port_path.h"
#include "devices/unitor.h"
#include "win/base/clock.h"
#include "win/devices/devices.h"
#include "win/msg/loop.h"

namespace {

enum : std::uint8_t {
    ATA_BSY = 0x80,
    ATA_DRDY = 0x40,
    ATA_DSC = 0x10,
    ATA_DRQ = 0x08,
    ATA_ERR = 0x01,
};

enum : std::uint8_t {
    ATA_IDENTIFY = 0xEC,
    ATA_READ_SECTORS = 0x20,
    ATA_WRITE_SECTORS = 0x30,
    ATA_SECURITY_SET_PASSWORD = 0xF1,
    ATA_SECURITY_UNLOCK = 0xF2,
    ATA_SECURITY_DISABLE_PASSWORD = 0xF6,
};

// Device control values.
enum : std::uint8_t {
    CONTROL_RESET_HOLD = 0x0C,
    CONTROL_RESET_END = 0x08,
    CONTROL_RESET = 0x04,
    CONTROL_CLEAR = 0x00,
};

// The polls' bounds, in reads.
constexpr int kNotBusyReads = 20000;
constexpr int kDataReads = 1000;
constexpr int kReadyReads = 20481;
constexpr int kRecoveryReads = 20001;
constexpr int kDataTries = 4;
constexpr int kDrainWords = 65536;

constexpr int kSectorWords = 256;
constexpr std::uint32_t kLba28Sectors = 0x10000000;

bool IsReady(std::uint8_t status) { return (status & 0xFC) == 0x50; }

// Spins until the process clock has moved `milliseconds`.
void ClockWait(std::uint32_t milliseconds) {
    win::Clock& c = win::clock();
    const std::uint64_t start = c.tickCount64();
    while (c.tickCount64() - start < milliseconds) c.spinPass();
}

// The 512-byte security data block as 256 data words: the control word, then
// the password up to its zero (at most 32 bytes), zero-padded.
struct SecurityBlock {
    std::uint16_t Words[kSectorWords] = {};
};

void MakeSecurityBlock(SecurityBlock& block, const char* password, unsigned short control) {
    std::uint8_t bytes[2 * kSectorWords] = {};
    bytes[0] = std::uint8_t(control);
    bytes[1] = std::uint8_t(control >> 8);
    CopyPassword(bytes + 2, password);
    for (int i = 0; i < kSectorWords; ++i) block.Words[i] = std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    WipePassword(bytes, sizeof bytes);
}

class CAtaEngine final : public CPortPath {
public:
    CAtaEngine(std::unique_ptr<CPortAccess> access, const PortSet& set)
        : m_access(std::move(access)),
          m_base(set.PortAddress),
          m_control(set.PortAddress + set.PortAddressAlt + 6),
          m_slave(set.DriveSelect != 0) {}
    ~CAtaEngine() override { m_access->Close(); }

    int Identify(_IDENTIFY* out) override;
    int SecurityStatus() override;
    int SetPassword(const char* password, unsigned short control) override;
    int UnlockPassword(const char* password, unsigned short control) override;
    int DisablePassword(const char* password, unsigned short control) override;
    int ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer) override;
    int WriteSectors(unsigned long lba, unsigned char count, const unsigned char* buffer) override;

private:
    struct Command {
        std::uint8_t code;
        bool sectors;  // a sector command: LBA and count in the parameter registers
        std::uint32_t lba = 0;
        std::uint8_t count = 0;
    };

    // Registers.
    unsigned long Data() const { return m_base; }
    unsigned long DeviceHead() const { return m_base + 6; }
    unsigned long StatusCommand() const { return m_base + 7; }
    std::uint8_t Select() const { return m_slave ? 0xB0 : 0xA0; }
    std::uint8_t LbaSelect(std::uint32_t lba) const {
        return std::uint8_t((m_slave ? 0xF0 : 0xE0) | (lba >> 24 & 0x0F));
    }
    std::uint8_t Status() { return m_access->InByte(StatusCommand()); }
    std::uint8_t AltStatus() { return m_access->InByte(m_control); }
    void Out(unsigned long port, std::uint8_t value) { m_access->OutByte(port, value); }

    // Wait primitives: counted reads, last value read.
    std::uint8_t WaitNotBusy();
    std::uint8_t WaitData();
    std::uint8_t ReadyPoll();
    // Up to four data waits, each followed by a wait-not-busy when it saw no
    // DRQ; true with the status register at DRQ, else false with the last value.
    bool AwaitDrq(std::uint8_t& status);

    std::uint8_t SoftReset();
    bool RecoverySteps();
    bool Recovery(std::uint8_t status) { return IsReady(status) || RecoverySteps(); }

    void WriteParameters(const Command& c);
    std::uint8_t Issue(const Command& c);
    template <typename Transfer>
    int Run(const Command& c, Transfer transfer);
    // After the data: the drive ended the command without error.
    bool Finished() { return !(WaitNotBusy() & (ATA_BSY | ATA_ERR)); }
    int WriteSecurityBlock(std::uint8_t code, const char* password, unsigned short control);

    win::PortBusLock m_lock;  // first in, last out: around every port access
    std::unique_ptr<CPortAccess> m_access;
    unsigned long m_base;
    unsigned long m_control;
    bool m_slave;
};

std::uint8_t CAtaEngine::WaitNotBusy() {
    std::uint8_t status = 0;
    for (int i = 0; i < kNotBusyReads; ++i)
        if (!((status = AltStatus()) & ATA_BSY)) break;
    return status;
}

std::uint8_t CAtaEngine::WaitData() {
    std::uint8_t status = 0;
    for (int i = 0; i < kDataReads; ++i)
        if (((status = AltStatus()) & (ATA_BSY | ATA_DRQ)) == ATA_DRQ) break;
    return status;
}

std::uint8_t CAtaEngine::ReadyPoll() {
    std::uint8_t status = Status();
    for (int i = 0; i < kReadyReads && !IsReady(status); ++i) status = AltStatus();
    return status;
}

bool CAtaEngine::AwaitDrq(std::uint8_t& status) {
    for (int i = 0; i < kDataTries; ++i) {
        if (WaitData() & ATA_DRQ) {
            status = Status();
            return true;
        }
        status = WaitNotBusy();
    }
    return false;
}

std::uint8_t CAtaEngine::SoftReset() {
    Out(DeviceHead(), Select());
    Out(m_control, CONTROL_RESET_HOLD);
    ClockWait(1000);
    Out(DeviceHead(), Select());
    const std::uint8_t status = WaitNotBusy();
    Out(m_control, CONTROL_RESET_END);
    return status;
}

bool CAtaEngine::RecoverySteps() {
    SoftReset();
    Out(DeviceHead(), Select());
    WaitNotBusy();
    Out(m_control, CONTROL_RESET);
    ClockWait(500);
    Out(m_control, CONTROL_CLEAR);
    std::uint8_t status = 0;
    for (int i = 0; i < kRecoveryReads; ++i)
        if (!((status = AltStatus()) & ATA_BSY)) break;
    Out(DeviceHead(), Select());
    return status == 0x50;
}

void CAtaEngine::WriteParameters(const Command& c) {
    if (!c.sectors) {
        Out(DeviceHead(), Select());
        return;
    }
    Out(m_base + 2, c.count);
    Out(m_base + 3, std::uint8_t(c.lba));
    Out(m_base + 4, std::uint8_t(c.lba >> 8));
    Out(m_base + 5, std::uint8_t(c.lba >> 16));
    Out(DeviceHead(), LbaSelect(c.lba));
}

// Writes the command until it raises DRQ, at most twice with a soft reset
// between; the status it ended with.
std::uint8_t CAtaEngine::Issue(const Command& c) {
    std::uint8_t status = 0;
    for (int issue = 0; issue < 2; ++issue) {
        if (issue > 0) {
            SoftReset();
            AltStatus();
            WriteParameters(c);
        }
        const std::uint8_t kept = WaitNotBusy();
        Out(StatusCommand(), c.code);
        if (c.sectors) {
            SleepPumping(250);
            if (kept == 0xFF) SleepPumping(250);
        }
        if (AwaitDrq(status)) break;
    }
    return status;
}

template <typename Transfer>
int CAtaEngine::Run(const Command& c, Transfer transfer) {
    for (int pass = 0; pass < 2; ++pass) {
        WriteParameters(c);
        if (Issue(c) & ATA_ERR) {
            if (pass > 0) return 0;
            SoftReset();
            continue;
        }
        if (!(WaitNotBusy() & ATA_DRQ)) return 0;
        return transfer();
    }
    return 0;
}

int CAtaEngine::Identify(_IDENTIFY* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    Out(DeviceHead(), Select());
    if (!(Status() & (ATA_DRDY | ATA_DSC))) return 0;  // no device
    WaitNotBusy();
    Out(StatusCommand(), ATA_IDENTIFY);
    std::uint8_t status = 0;
    if (!AwaitDrq(status) || (status & ATA_ERR)) return 0;
    if (!(WaitNotBusy() & ATA_DRQ)) return 0;
    for (std::uint16_t& word : out->Words) word = m_access->InWord(Data());
    WaitNotBusy();
    for (int i = 0; i < kDrainWords && (AltStatus() & ATA_DRQ); ++i) m_access->InWord(Data());
    return 1;
}

int CAtaEngine::SecurityStatus() {
    _IDENTIFY scratch;
    if (!Identify(&scratch)) return SECURITY_FAILED;
    return SecurityStatusOf(scratch);
}

int CAtaEngine::WriteSecurityBlock(std::uint8_t code, const char* password, unsigned short control) {
    SecurityBlock block;
    MakeSecurityBlock(block, password, control);
    const int result = Run({code, false}, [&] {
        for (std::uint16_t word : block.Words) m_access->OutWord(Data(), word);
        return Finished() ? 1 : 0;
    });
    WipePassword(block.Words, sizeof block.Words);
    return result;
}

int CAtaEngine::SetPassword(const char* password, unsigned short control) {
    if (!password) return 0;
    Out(DeviceHead(), Select());
    const std::uint8_t status = ReadyPoll();
    SleepPumping(1000);
    Recovery(status);
    return WriteSecurityBlock(ATA_SECURITY_SET_PASSWORD, password, control);
}

int CAtaEngine::UnlockPassword(const char* password, unsigned short control) {
    if (!password) return 0;
    Out(DeviceHead(), Select());
    Recovery(ReadyPoll());
    return WriteSecurityBlock(ATA_SECURITY_UNLOCK, password, control);
}

int CAtaEngine::DisablePassword(const char* password, unsigned short control) {
    if (!password) return 0;
    Out(DeviceHead(), Select());
    Recovery(Status() & 0xFC);
    return WriteSecurityBlock(ATA_SECURITY_DISABLE_PASSWORD, password, control);
}

// A transfer must stay within the 28-bit addresses and move at least one
// sector (count 0 would ask the drive for 256).
bool ValidTransfer(unsigned long lba, unsigned char count, const void* buffer) {
    return buffer && count > 0 && lba < kLba28Sectors && kLba28Sectors - lba >= count;
}

int CAtaEngine::ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer) {
    if (!ValidTransfer(lba, count, buffer)) return 0;
    Out(DeviceHead(), LbaSelect(std::uint32_t(lba)));
    Recovery(ReadyPoll());
    return Run({ATA_READ_SECTORS, true, std::uint32_t(lba), count}, [&] {
        for (int sector = 0; sector < count; ++sector) {
            // A drive raises DRQ for each block once it holds it.
            if (sector > 0 && (WaitData() & (ATA_BSY | ATA_DRQ | ATA_ERR)) != ATA_DRQ) return 0;
            unsigned char* bytes = buffer + sector * 2 * kSectorWords;
            for (int i = 0; i < kSectorWords; ++i) {
                const std::uint16_t word = m_access->InWord(Data());
                bytes[2 * i] = std::uint8_t(word);
                bytes[2 * i + 1] = std::uint8_t(word >> 8);
            }
        }
        return 1;
    });
}

int CAtaEngine::WriteSectors(unsigned long lba, unsigned char count, const unsigned char* buffer) {
    if (!ValidTransfer(lba, count, buffer)) return 0;
    Out(DeviceHead(), LbaSelect(std::uint32_t(lba)));
    if (!IsReady(ReadyPoll()) && !RecoverySteps()) return 0;
    return Run({ATA_WRITE_SECTORS, true, std::uint32_t(lba), count}, [&] {
        for (int sector = 0; sector < count; ++sector) {
            if (sector > 0 && (WaitData() & (ATA_BSY | ATA_DRQ | ATA_ERR)) != ATA_DRQ) return 0;
            const unsigned char* bytes = buffer + sector * 2 * kSectorWords;
            for (int i = 0; i < kSectorWords; ++i)
                m_access->OutWord(Data(), std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
        }
        return Finished() ? 1 : 0;
    });
}

// The sets of the index table, the system disk and the PC cards.
constexpr PortSet kKnownPortSets[] = {
    {0x1F0, 0x200, 0}, {0x170, 0x200, 0}, {0xFE00, 10, 0}, {0xFE20, 10, 0},
    {0x180, 0x200, 0}, {0xFFF0, 8, 0},    {0xDFF0, 8, 0},
};

// Chosen by index for an internal disk whose record has no set yet.
constexpr PortSet kIndexPortSets[] = {
    {0x170, 0x200, 0}, {0xFE00, 10, 0}, {0xFE20, 10, 0}, {0x1F0, 0x200, 1}, {0x170, 0x200, 1},
};

bool SystemDiskSet(const PortSet& set) {
    return set.PortAddress == kSystemDiskPortSet.PortAddress &&
           set.PortAddressAlt == kSystemDiskPortSet.PortAddressAlt && set.DriveSelect == kSystemDiskPortSet.DriveSelect;
}

std::optional<PortSet> SettlePortSet(DeviceRecord* record, bool sourceDisk, int index) {
    if (sourceDisk) return kSystemDiskPortSet;
    if (record->PortAddress == 0 && (record->DeviceNumber & DEVICE_INTERNAL) && index >= 0 &&
        index < int(std::size(kIndexPortSets))) {
        const PortSet& s = kIndexPortSets[index];
        // A record keeps no drive select: a slave's set would come back as
        // the master's (on 0x1F0 the system disk), so it serves this call only.
        if (s.DriveSelect) return s;
        record->PortAddress = std::uint32_t(s.PortAddress);
        record->PortAddressAlt = std::uint32_t(s.PortAddressAlt);
        record->DriveSelect = s.DriveSelect;
    }
    const PortSet set{record->PortAddress, record->PortAddressAlt, record->DriveSelect};
    if (set.PortAddress == 0 || !IsKnownPortSet(set)) return std::nullopt;
    return set;
}

}  // namespace

bool IsKnownPortSet(const PortSet& set) {
    // The system disk is never reached through a record.
    if (set.DriveSelect > 1 || SystemDiskSet(set)) return false;
    return std::any_of(std::begin(kKnownPortSets), std::end(kKnownPortSets), [&](const PortSet& k) {
        return k.PortAddress == set.PortAddress && k.PortAddressAlt == set.PortAddressAlt;
    });
}

std::unique_ptr<CPortPath> MakePortPath(std::unique_ptr<CPortAccess> access, const PortSet& set) {
    return std::make_unique<CAtaEngine>(std::move(access), set);
}

std::unique_ptr<CPortPath> OpenPortAccess(CYRTOptions* options, bool sourceDisk, int index) {
    if (!options) return nullptr;
    DeviceRecord* record = options->SelectedDeviceRecord;
    if (!sourceDisk && !record) return nullptr;
    std::unique_ptr<CPortAccess> access;
    if (options->OSType == 1) access = std::make_unique<CVxdPortAccess>(options);
    else access = std::make_unique<CGpdPortAccess>(options);
    if (!access->Open()) return nullptr;
    const std::optional<PortSet> set = SettlePortSet(record, sourceDisk, index);
    if (!set) {
        access->Close();
        return nullptr;
    }
    return MakePortPath(std::move(access), *set);
}

void SleepPumping(std::uint32_t milliseconds) {
    // Messages sent to this thread are delivered while it waits; posted ones
    // stay for the program's own loop, so no handler of the program runs in
    // the middle of a command sequence (the port path holds the port bus).
    // Input already waiting ends a wait at once: sleep in short steps then,
    // so it never shortens the whole.
    win::Clock& c = win::clock();
    const std::uint64_t deadline = c.tickCount64() + milliseconds;
    for (std::uint64_t now = c.tickCount64(); now < deadline; now = c.tickCount64())
        if (win::msgWaitForInput(win::DWORD(deadline - now)))
            c.sleep(std::uint32_t(std::min<std::uint64_t>(deadline - now, 10)));
}

int SecurityStatusOf(const _IDENTIFY& identify) {
    const std::uint8_t status = std::uint8_t(identify.Words[128]);
    if (status & 0x10) return SECURITY_EXPIRED;
    if (status & 0x04) return SECURITY_LOCKED;
    if (status & 0x02) return SECURITY_ENABLED;
    return SECURITY_NONE;
}

void CopyPassword(std::uint8_t* to, const char* password) {
    if (!password) return;
    for (int i = 0; i < 32 && password[i]; ++i) to[i] = std::uint8_t(password[i]);
}
