// The Windows 9x SCSI transport over ASPI for Win32.
#include <cstring>
#include <memory>

#include "core/options.h"
#include "devices/src/scsi_transport.h"
#include "outside/wnaspi32/wnaspi32.h"
#include "win/base/clock.h"
#include "win/module/module.h"
#include "win/sync/sync.h"

namespace {

// Sends SCSI commands to the selected drive through the ASPI library, which is loaded on first
// use. The public operations call LoadAspi first, since it sets the shared send pointer that every
// request goes through, then find the drive's adapter and target anew and hand a command block to
// Execute. Requests are asynchronous: the code submits a block and polls its status byte until it
// changes or a time limit passes.
constexpr std::uint8_t kLastTarget = 6;
constexpr std::uint8_t kDirectAccess = 0;
constexpr std::uint8_t kSenseLength = 14;
constexpr int kOtherFailure = 5;
constexpr int kNoResources = 12;
constexpr std::uint32_t kSectorSize = 512;

// Found once per process; the library stays mapped once loaded.
SendASPI32Command_FN* gSendAspi = nullptr;

std::uint64_t seconds() { return win::clock().tickCount64() / 1000; }

// Polls the status byte (spinning on the clock) until the request is no
// longer pending or the limit has passed; the status then.
std::uint8_t awaitStatus(std::uint8_t* block, std::uint32_t limitSeconds) {
    // Whole seconds are compared, so a wait may end up to a second early: started at 9.9 s with
    // limit 120, it stops at 129.0 s. A result still pending means the limit passed.
    const std::uint64_t start = seconds();
    std::uint8_t status = aspiStatus(block);
    while (status == kAspiPending && seconds() - start < limitSeconds) {
        win::clock().spinPass();
        status = aspiStatus(block);
    }
    return status;
}

// Adapter inquiry and device type: small requests that carry no data.
std::uint8_t request(std::uint8_t* block) {
    gSendAspi(block);
    return awaitStatus(block, 120);
}

}  // namespace

CAspiTransport::~CAspiTransport() {
    if (m_aspi) (void)win::freeLibrary(m_aspi);
}

bool CAspiTransport::LoadAspi() {
    // Once the library is mapped the first verdict stands, even if an entry point was missing;
    // only a failed load is tried again.
    if (m_aspi) return m_usable;
    auto loaded = win::loadLibrary("WNASPI32.DLL");
    if (!loaded) return false;
    m_aspi = *loaded;
    auto* send = win::getProc<SendASPI32Command_FN>(m_aspi, "SendASPI32Command");
    auto* support = win::getProc<GetASPI32SupportInfo_FN>(m_aspi, "GetASPI32SupportInfo");
    if (!send || !support) return false;
    gSendAspi = send;
    // The support word carries its status in the second byte and the adapter count in the lowest,
    // hence the shift by 8.
    m_usable = (support() >> 8 & 0xFF) == kAspiCompleted;
    return m_usable;
}

std::optional<CAspiTransport::Place> CAspiTransport::Discover() {
    std::uint8_t inquiry[kAspiInquirySize] = {kAspiAdapterInquiry};
    if (request(inquiry) != kAspiCompleted) return std::nullopt;
    // Byte 8 is the number of adapters; they are tried from the highest down, so a count of 2
    // tries 1, then 0, and a count of 0 tries none.
    for (int adapter = inquiry[8] - 1; adapter >= 0; --adapter) {
        for (std::uint8_t target = 0; target <= kLastTarget; ++target) {
            std::uint8_t type[kAspiDeviceTypeSize] = {kAspiGetDeviceType, 0, std::uint8_t(adapter)};
            type[8] = target;
            if (request(type) != kAspiCompleted || type[10] != kDirectAccess) continue;
            const Place place{std::uint8_t(adapter), target};
            // Nothing goes to the system disk, nor to a disk that is not the
            // selected drive (with the drive gone, to whichever disk is left).
            if ((adapter == 0 && target == 0) || !HoldsSelectedDrive(place)) continue;
            return place;
        }
    }
    return std::nullopt;
}

bool CAspiTransport::HoldsSelectedDrive(Place place) {
    const DeviceRecord* record = m_options ? m_options->SelectedDeviceRecord : nullptr;
    // A capacity of 0 is no basis for a match, so such a record matches no disk.
    if (!record || record->DeviceCapacity == 0) return false;
    std::uint8_t capacity[8] = {};
    const std::uint8_t cdb[10] = {0x25};
    if (Execute(place, cdb, capacity, sizeof capacity, true) != 0) return false;
    // The drive answers with its last block address, high byte first, so the sector count is one
    // more: 00 0F FF FF is 1048575, a disk of 1048576 sectors. The 64-bit type keeps FF FF FF FF +
    // 1 from wrapping to 0.
    const std::uint64_t lastLba =
        std::uint32_t(capacity[0]) << 24 | std::uint32_t(capacity[1]) << 16 | capacity[2] << 8 | capacity[3];
    return lastLba + 1 == record->DeviceCapacity;
}

// Returns 0 on success, a positive code for a failure without sense data, or a negative one built
// from the sense key and additional code: key 5 with code 0x20 gives -(5 * 256 + 32) = -1312.
// Callers therefore test for 0, not for the sign.
int CAspiTransport::Execute(Place place, std::span<const std::uint8_t> cdb, void* buffer, std::uint32_t length,
                            bool dataIn, std::uint32_t limitSeconds) {
    // The block stays where it is until its request is over (nothing moves it here).
    auto block = std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[kAspiExecSize]());
    if (!block) return kNoResources;
    auto event = win::createEvent("", true, false);
    if (!event) return kNoResources;
    std::uint8_t* b = block.get();
    b[0] = kAspiExecute;
    b[2] = place.adapter;
    b[3] = dataIn ? kAspiDataIn : kAspiDataOut;
    b[8] = place.target;
    std::memcpy(b + 12, &length, sizeof length);
    setAspiPointer(b, kAspiExecBufferAt, buffer);
    b[20] = kSenseLength;
    // The command field at offset 48 has room for 16 bytes, so the length is capped before the
    // copy.
    b[21] = std::uint8_t(std::min<std::size_t>(cdb.size(), 16));
    std::memcpy(b + 48, cdb.data(), b[21]);
    gSendAspi(b);
    const std::uint8_t status = awaitStatus(b, limitSeconds);
    // The abort names the pending block by its address. The local status keeps its pending value,
    // so a command that ran out of time ends as kOtherFailure whatever the abort does.
    if (status == kAspiPending) {
        std::uint8_t abort[kAspiAbortSize] = {kAspiAbort, 0, place.adapter};
        setAspiPointer(abort, kAspiAbortBlockAt, b);
        gSendAspi(abort);
    }
    if (status == kAspiCompleted) return 0;
    const std::uint8_t key = b[kAspiSenseAt + 2] & 0x0F;
    if (status == kAspiFailed && key != 0) return -(key * 256 + b[kAspiSenseAt + 12]);
    return kOtherFailure;
}

int CAspiTransport::Transfer(Place place, std::uint8_t opcode, unsigned long lba, unsigned char count,
                             unsigned char* buffer) {
    if (!Fits32BitTransfer(lba, count)) return 0;
    // The ten-byte read and write commands take the address high byte first in bytes 2 to 5, so
    // 0x12345678 goes out as 12 34 56 78; the count fills the low byte of the length in bytes 7
    // and 8.
    const std::uint8_t cdb[10] = {
        opcode, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0, 0,
        count,  0};
    return Execute(place, cdb, buffer, count * kSectorSize, opcode == 0x28) == 0 ? 1 : 0;
}

int CAspiTransport::Inquiry(_INQUIRYDATA* out, unsigned long /*deviceNumber*/) {
    if (!out || !LoadAspi()) return 0;
    const auto place = Discover();
    if (!place) return 0;
    const std::uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    return Execute(*place, cdb, out->Bytes, sizeof out->Bytes, true) == 0 ? 1 : 0;
}

int CAspiTransport::ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer,
                                unsigned long /*deviceNumber*/, bool sourceDisk) {
    if (!buffer || !Fits32BitTransfer(lba, count) || !LoadAspi()) return 0;
    // Adapter 0, target 0 is named directly because Discover refuses that place. WriteSectors has
    // no such choice, so its writes go only where Discover points.
    const auto place = sourceDisk ? std::optional<Place>(Place{0, 0}) : Discover();
    if (!place) return 0;
    return Transfer(*place, 0x28, lba, count, buffer);
}

int CAspiTransport::WriteSectors(unsigned long lba, unsigned char count, unsigned char* buffer,
                                 unsigned long /*deviceNumber*/) {
    if (!buffer || !Fits32BitTransfer(lba, count) || !LoadAspi()) return 0;
    const auto place = Discover();
    if (!place) return 0;
    return Transfer(*place, 0x2A, lba, count, buffer);
}

int CAspiTransport::OneButton(int on, unsigned long /*deviceNumber*/) {
    // Without ASPI or a matching drive there is nothing to switch and the answer is 1; 0 comes
    // back only when the command was tried and did not succeed.
    if (!LoadAspi()) return 1;
    const auto place = Discover();
    if (!place) return 1;
    const std::uint8_t cdb[6] = {std::uint8_t(on ? 0x81 : 0x82), 0x00, 0x00, 0x00, 0x00, 0xFF};
    return Execute(*place, cdb, nullptr, 0, true) == 0 ? 1 : 0;
}
