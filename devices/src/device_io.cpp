/*
 * Sends password, identify, inquiry and sector commands to a disk and turns the outcome into a
 * result code. Operations on a record pick between a port path, opened and closed around the
 * attempt, and a transport made for a single call. Identify and ReadSectors hand their attempt
 * function to RunPlan, which chooses the port indexes and the number of tries. Once a password
 * command has gone out, the result is the security status the drive reports afterwards, not the
 * return value of the command.
 */
#include "devices/src/device_io.h"

#include <algorithm>
#include <cstring>

#include "core/options.h"
#include "win/base/clock.h"
#include "win/msg/loop.h"

namespace {

constexpr int kOsWindows9x = 1;
constexpr int kOsWindows2000 = 3;

// These waits block the caller and add up: removing a password through the port takes 2000 + 1500
// ms, plus up to 2 x 1000 ms when the follow-up identifies stay unanswered, so 5.5 seconds besides
// the commands themselves.
constexpr std::uint32_t kAfterSetPasswordMs = 1500;
constexpr std::uint32_t kAfterUnlockMs = 2000;
constexpr std::uint32_t kAfterDisableMs = 1500;
constexpr std::uint32_t kBetweenIdentifiesMs = 100;
constexpr int kIdentifyTries = 3;
constexpr int kScanAttempts = 5;
// The identify after a password command: a drive may take the command and
// not answer the identify at once (waking, busy), so it is asked again.
constexpr int kFollowUpTries = 3;
constexpr std::uint32_t kBetweenFollowUpsMs = 1000;
constexpr unsigned char kSystemBiosDrive = 0x80;

// A synthesized identify carries 9 here; the ATA data of the drive never does.
constexpr std::uint16_t kSynthesizedMark = 9;

// Each OSType other than Windows 9x, not just Windows 2000, gets the NT transport.
std::unique_ptr<CScsiTransport> makeTransport(CYRTOptions* options) {
    if (options->OSType == kOsWindows9x) return std::make_unique<CAspiTransport>(options);
    return std::make_unique<CNtScsiTransport>(options);
}

std::unique_ptr<CInt13Access> makeInt13(CYRTOptions* options) { return std::make_unique<CInt13Access>(options); }

// Word 56 of ATA identify data is the current number of sectors per track. A zeroed buffer fails
// this test, so an identify that filled in nothing is not taken for an answer.
bool validIdentify(const _IDENTIFY& id) { return id.Words[56] == 63; }

// The security status after a command that may have taken effect: the first
// answer of a bounded number of identifies; 0 only when none answered.
template <typename F>
int FollowUpStatus(F&& status) {
    // The first question goes out at once and the pause comes only between tries: with two
    // failures and then an answer, the status arrives after 2 x 1000 ms.
    int result = status();
    for (int i = 1; i < kFollowUpTries && result == SECURITY_FAILED; ++i) {
        SleepPumping(kBetweenFollowUpsMs);
        result = status();
    }
    return result;
}

}  // namespace

CDeviceIo::Factories& CDeviceIo::factories() {
    // One table serves all CDeviceIo objects, so a replaced entry stays in force until it is put
    // back.
    static Factories f{&OpenPortAccess, &makeTransport, &makeInt13};
    return f;
}

// Record and DeviceNumber are taken once; a later change of the selection does not redirect this
// object. Null options leave Record null, and the methods test Record before anything that
// dereferences Options. DeviceNumber is initialized from Record, so the members must stay declared
// in this order.
CDeviceIo::CDeviceIo(CYRTOptions* options)
    : Options(options),
      Record(options ? options->SelectedDeviceRecord : nullptr),
      DeviceNumber(Record ? Record->DeviceNumber : 0) {}

CDeviceIo::~CDeviceIo() = default;

bool CDeviceIo::DirectPort() const { return DeviceNumber & DEVICE_DIRECT_PORT; }
bool CDeviceIo::Windows9x() const { return Options->OSType == kOsWindows9x; }
bool CDeviceIo::Windows2000() const { return Options->OSType == kOsWindows2000; }

// A sourceDisk operation on Windows 2000/XP addresses the system disk's
// record; without one there is nothing to address.
bool CDeviceIo::SourceMissing(bool sourceDisk) const {
    return sourceDisk && Windows2000() && !Options->SourceDeviceRecord;
}

bool CDeviceIo::OpenPort(bool sourceDisk, int index) {
    // The new path is opened before the assignment frees one still held, so callers close the old
    // path first.
    PortAccess = factories().openPort(Options, sourceDisk, index);
    return PortAccess != nullptr;
}

void CDeviceIo::ClosePort() { PortAccess.reset(); }

template <typename F>
int CDeviceIo::WithTransport(F&& f) {
    // Each call builds and drops its own transport; the unlock and disable steps of RemovePassword
    // therefore run on two different ones. A 0 from f and a transport that could not be made look
    // the same to the caller.
    Transport = factories().makeTransport(Options);
    const int result = Transport ? f(*Transport) : 0;
    Transport.reset();
    return result;
}

// The status only from identify data the drive returned: a failed or
// synthesized identify, or a transport with no identify of its own, gives 0.
int CDeviceIo::TransportStatus() {
    _IDENTIFY id{};
    const int result = WithTransport([&](CScsiTransport& t) { return t.Identify(&id, false); });
    if (!result || !validIdentify(id) || id.Words[1] == kSynthesizedMark) return SECURITY_FAILED;
    return SecurityStatusOf(id);
}

int CDeviceIo::SetPassword(char* password, unsigned short control) {
    if (!Record) return SECURITY_FAILED;
    if (DirectPort()) {
        if (!OpenPort(false, 0)) return SECURITY_FAILED;
        // A refusal still leaves the drive's state to report (locked, expired).
        (void)PortAccess->SetPassword(password, control);
        SleepPumping(kAfterSetPasswordMs);
        const int status = FollowUpStatus([&] { return PortAccess->SecurityStatus(); });
        ClosePort();
        return status;
    }
    const int sent = WithTransport([&](CScsiTransport& t) { return t.SetPassword(password, control); });
    // Unlike the port path, a refused command ends here with SECURITY_FAILED and the drive is not
    // asked for its state. Each follow-up try makes a new transport.
    return sent ? FollowUpStatus([&] { return TransportStatus(); }) : SECURITY_FAILED;
}

int CDeviceIo::RemovePassword(char* password, unsigned short control) {
    if (!Record) return SECURITY_FAILED;
    if (DirectPort()) {
        if (!OpenPort(false, 0)) return SECURITY_FAILED;
        // ATA drives reject a disable while they are locked, so the unlock has to succeed first.
        // If it fails, the disable is skipped but the status is still read, which lets the caller
        // see a drive that stayed locked.
        const bool unlocked = PortAccess->UnlockPassword(password, control) != 0;
        SleepPumping(kAfterUnlockMs);
        if (unlocked) {
            (void)PortAccess->DisablePassword(password, control);
            SleepPumping(kAfterDisableMs);
        }
        const int status = FollowUpStatus([&] { return PortAccess->SecurityStatus(); });
        ClosePort();
        return status;
    }
    if (!WithTransport([&](CScsiTransport& t) { return t.UnlockPassword(password, control); })) return SECURITY_FAILED;
    const int sent = WithTransport([&](CScsiTransport& t) { return t.DisablePassword(password, control); });
    return sent ? FollowUpStatus([&] { return TransportStatus(); }) : SECURITY_FAILED;
}

int CDeviceIo::CheckPassword() {
    if (!Record) return SECURITY_FAILED;
    if (DirectPort()) {
        if (!OpenPort(false, 0)) return SECURITY_FAILED;
        // No command came before this, so one question is enough and there is no follow-up loop.
        const int status = PortAccess->SecurityStatus();
        ClosePort();
        return status;
    }
    return TransportStatus();
}

int CDeviceIo::IdentifyAttempt(_IDENTIFY* out, bool sourceDisk, int index) {
    std::memset(out, 0, sizeof *out);
    int result = 0;
    // Index -1 sends a source disk to the transport, but a direct-port record goes through
    // OpenPort with any index, -1 included.
    if ((sourceDisk && index != -1) || (!sourceDisk && DirectPort())) {
        if (!OpenPort(sourceDisk, index)) return 0;
        for (int attempt = 0; attempt < kIdentifyTries && !result; ++attempt) {
            if (attempt) SleepPumping(kBetweenIdentifiesMs);
            // Cleared before each try so that words left by a rejected answer cannot pass the
            // checks.
            std::memset(out, 0, sizeof *out);
            // A port answer has to show 63 in word 6 here and in word 56 below. Only a failure of
            // the first check is retried in this loop.
            result = PortAccess->Identify(out) && out->Words[6] == 63 ? 1 : 0;
        }
        ClosePort();
    } else {
        result = WithTransport([&](CScsiTransport& t) { return t.Identify(out, sourceDisk); });
    }
    return result && validIdentify(*out) ? result : 0;
}

int CDeviceIo::RunPlan(bool sourceDisk, int index, bool scan, const std::function<int(int)>& attempt) {
    int attempts = 1;
    bool mark = false;
    if (sourceDisk) {
        // On Windows 2000 a source disk gets a single attempt with -1, whatever index the caller
        // gave. For an identify that means the transport; ReadAttempt still opens a port.
        if (Windows2000()) {
            index = -1;
            mark = true;
        }
    } else if (DirectPort() && (DeviceNumber & DEVICE_INTERNAL)) {
        mark = true;
        if (scan) attempts = kScanAttempts;
    }
    // With five attempts ReadSectors, starting at 0, covers indexes 0 to 4, while an Identify
    // asked for -1 covers -1 to 3.
    for (int i = 0; i < attempts; ++i, ++index)
        if (int r = attempt(index)) return r;
    if (!mark && Windows9x()) return attempt(-1);
    return 0;
}

int CDeviceIo::Identify(_IDENTIFY* out, bool sourceDisk, int portIndex) {
    if (!Record || !out || SourceMissing(sourceDisk)) return 0;
    // Asking for -1 is what turns the scan on, and RunPlan honours it only for an internal
    // direct-port record.
    return RunPlan(sourceDisk, portIndex, portIndex == -1,
                   [&](int index) { return IdentifyAttempt(out, sourceDisk, index); });
}

int CDeviceIo::ScsiInquiry(_INQUIRYDATA* out) {
    if (!Record || !out) return 0;
    return WithTransport([&](CScsiTransport& t) { return t.Inquiry(out, DeviceNumber); });
}

int CDeviceIo::OneButton(int on) {
    if (!Record) return 0;
    return WithTransport([&](CScsiTransport& t) { return t.OneButton(on, DeviceNumber); });
}

int CDeviceIo::ReadAttempt(unsigned long lba, unsigned char count, unsigned char* buffer, bool sourceDisk, int index) {
    // BIOS drive 0x80 is the first hard disk. If the BIOS read fails, the port path below still
    // gets its turn in the same attempt.
    if (Windows9x() && sourceDisk) {
        auto int13 = factories().makeInt13(Options);
        if (int13 && int13->ReadSectors(kSystemBiosDrive, lba, count, buffer)) return 1;
    }
    if (sourceDisk || DirectPort()) {
        if (!OpenPort(sourceDisk, index)) return 0;
        const int result = PortAccess->ReadSectors(lba, count, buffer);
        ClosePort();
        return result;
    }
    return WithTransport(
        [&](CScsiTransport& t) { return t.ReadSectors(lba, count, buffer, DeviceNumber, sourceDisk); });
}

int CDeviceIo::ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer, bool sourceDisk) {
    if (!Record || !buffer || SourceMissing(sourceDisk)) return 0;
    return RunPlan(sourceDisk, 0, true, [&](int index) { return ReadAttempt(lba, count, buffer, sourceDisk, index); });
}

int CDeviceIo::WriteSectors(unsigned long lba, unsigned char count, unsigned char* buffer) {
    if (!Record || !buffer) return WRITE_FAILED;
    if (DirectPort()) {
        // Writes use index 0 alone and stay out of RunPlan, so a failed write is not repeated at
        // another port index, where a different disk could answer.
        if (!OpenPort(false, 0)) return WRITE_NO_PORT_PATH;
        const int result = PortAccess->WriteSectors(lba, count, buffer);
        ClosePort();
        return result ? result : WRITE_FAILED;
    }
    const int result =
        WithTransport([&](CScsiTransport& t) { return t.WriteSectors(lba, count, buffer, DeviceNumber); });
    return result ? result : WRITE_FAILED;
}

int CDeviceIo::Int13Sectors(bool write, unsigned long lba, unsigned char count, unsigned char* buffer,
                            unsigned char biosDrive) {
    // This call needs Options but no selected record, because the caller names the BIOS drive
    // itself.
    if (!Options || !buffer || !Windows9x()) return 0;
    auto int13 = factories().makeInt13(Options);
    if (!int13) return 0;
    return write ? int13->WriteSectors(biosDrive, lba, count, buffer)
                 : int13->ReadSectors(biosDrive, lba, count, buffer);
}
