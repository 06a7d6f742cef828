// WNASPI32.DLL on the simulated machine: the profile's host adapters, their
// targets' device types and SCSI commands to the disks behind them.
#include "outside/wnaspi32/wnaspi32.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "machine/machine.h"
#include "win/base/clock.h"

namespace {

// Appends one line. The file is opened for each line and the text goes out in a single append
// write, because worker threads log too. If it cannot be opened, the line is dropped and the
// request carries on.
void log(machine::Machine& m, const std::string& line) {
    const std::string path = (m.stateDir() / "aspi.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Room for a space, two digits and the terminating zero. The bytes 0x25 and 0x00 come out as
    // "25 00".
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

// The adapter is an index into the profile's list, but a target is matched by its own number, so
// the numbers may have gaps.
const machine::AspiTarget* targetAt(const machine::Profile& p, std::uint8_t adapter, std::uint8_t target) {
    if (adapter >= p.aspi.size()) return nullptr;
    for (const machine::AspiTarget& t : p.aspi[adapter].targets)
        if (t.target == target) return &t;
    return nullptr;
}

// The device at the block's adapter, target and LUN: a disk only while attached.
const machine::AspiTarget* deviceOf(machine::Machine& m, const std::uint8_t* block) {
    const machine::AspiTarget* t = targetAt(m.profile(), block[2], block[8]);
    // Only LUN 0 exists on a target. One without a disk name, such as the CD-ROM, skips the
    // attachment check below and is present whenever the profile lists it.
    if (!t || block[9] != 0) return nullptr;
    if (!t->disk.empty()) {
        const auto state = m.hardware().disk(t->disk);
        if (!state || !state->attached) return nullptr;
    }
    return t;
}

// The top byte is widened to unsigned before the shift, since a value of 0x80 or more would not
// fit a signed int. Bytes 00 02 00 00 give 512.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Builds fixed-format sense data: the key lands at block byte 66 and the additional code at 76.
// The status is stored last, so a poller that sees kAspiFailed also sees the sense bytes written
// before it.
void failWithSense(std::uint8_t* block, std::uint8_t key, std::uint8_t asc) {
    std::uint8_t* sense = block + kAspiSenseAt;
    std::fill(sense, sense + kAspiSenseMax, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[12] = asc;
    block[23] = 0x02;  // the target's CHECK CONDITION
    setAspiStatus(block, kAspiFailed);
}

// Runs the command and sets its status.
void execute(machine::Machine& m, std::uint8_t* block, const machine::AspiTarget& target) {
    // The CDB area is bytes 48 to 63, so a longer length must not widen the span beyond it.
    const std::uint8_t cdbLength = std::min<std::uint8_t>(block[21], 16);
    const std::span<const std::uint8_t> cdb(block + 48, cdbLength);
    if (target.disk.empty()) {  // no command of the suite's is for this device
        log(m,
            "execute " + std::to_string(block[2]) + ":" + std::to_string(block[8]) + " " + hexBytes(cdb) + ": refused");
        // 0x20 is the standard additional code for an invalid command operation code.
        failWithSense(block, machine::kSenseIllegalRequest, 0x20);
        return;
    }
    const std::uint32_t length = le32(block + 12);
    auto* buffer = static_cast<std::uint8_t*>(aspiPointer(block, kAspiExecBufferAt));
    const bool in = block[3] & kAspiDataIn;
    // A null buffer becomes an empty span whatever the length says, so the disk is never handed a
    // null pointer with a size.
    const machine::ScsiOutcome r = m.hardware().scsi(target.disk, cdb, in, std::span(buffer, buffer ? length : 0));
    char status[64];
    std::snprintf(status, sizeof status, ": status 0x%02X sense %02X/%02X", r.status, r.senseKey(), r.asc());
    log(m, "execute " + std::to_string(block[2]) + ":" + std::to_string(block[8]) + " " + hexBytes(cdb) +
               (r.reached ? status : ": not reached"));
    if (!r.reached) {
        block[22] = 0x11;  // the host adapter's selection timeout
        setAspiStatus(block, kAspiFailed);
    } else if (r.status != machine::kScsiGood) {
        // The smallest of the caller's room, the sense received and the block's own limit. With
        // room for 14 and 18 received, 14 bytes are copied; the limit of 18 ends at byte 81, short
        // of the buffer pointer at 88.
        const std::size_t n = std::min<std::size_t>({block[20], r.sense.size(), kAspiSenseMax});
        std::copy_n(r.sense.begin(), n, block + kAspiSenseAt);
        block[23] = r.status;
        setAspiStatus(block, kAspiFailed);
    } else {
        // As in the failing branches, the status goes last: once it leaves kAspiPending, the
        // caller may read the data and reuse the block.
        setAspiStatus(block, kAspiCompleted);
    }
}

// A command that completes later: carried out once the process clock has
// moved on by the disk's delay, unless it is aborted first.
struct Pending {
    std::uint8_t* block = nullptr;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::thread worker;
};
// Guards the list, not the blocks. Workers never take it, so joining one while holding it cannot
// deadlock.
std::mutex gPendingMutex;
// A list keeps each entry at a fixed address while others come and go, which the workers'
// references depend on.
std::list<Pending> gPending;

// The caller holds gPendingMutex. Each finished thread is joined before its entry is erased,
// because destroying a joinable std::thread ends the process.
void reapFinished() {
    for (auto it = gPending.begin(); it != gPending.end();) {
        if (it->done.load()) {
            it->worker.join();
            it = gPending.erase(it);
        } else {
            ++it;
        }
    }
}

void startLater(machine::Machine& m, std::uint8_t* block, const machine::AspiTarget& target, std::uint32_t delay) {
    std::lock_guard guard(gPendingMutex);
    reapFinished();
    Pending& p = gPending.emplace_back();
    p.block = block;
    // Due time is fixed before the thread starts, so a slow start adds nothing: a request at tick
    // 1000 with delay 500 is due at 1500.
    const std::uint64_t due = win::clock().tickCount64() + delay;
    // The target is copied into the worker, but the machine is held by reference and must outlive
    // it.
    p.worker = std::thread([&m, &p, target, due] {
        // The process clock can move independently of real time, so the worker looks at it again
        // every 200 microseconds instead of sleeping for the whole delay.
        while (!p.cancelled.load() && win::clock().tickCount64() < due)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The wait also ends on cancellation, so the flag is tested again before anything reaches
        // the disk.
        if (!p.cancelled.load()) execute(m, p.block, target);
        p.done.store(true);
    });
}

std::uint32_t abortRequest(machine::Machine& m, std::uint8_t* block) {
    auto* victim = static_cast<std::uint8_t*>(aspiPointer(block, kAspiAbortBlockAt));
    log(m, "abort " + std::to_string(block[2]));
    std::lock_guard guard(gPendingMutex);
    for (auto it = gPending.begin(); it != gPending.end(); ++it) {
        // The victim is found by its block's address alone. If no entry matches, nothing is
        // aborted, yet the abort request itself still completes.
        if (it->block != victim) continue;
        it->cancelled.store(true);
        it->worker.join();
        // After the join the worker can no longer touch the block. If it had already run the
        // command, its final status stands; only a block still pending becomes aborted.
        if (aspiStatus(victim) == kAspiPending) setAspiStatus(victim, kAspiAborted);
        gPending.erase(it);
        break;
    }
    setAspiStatus(block, kAspiCompleted);
    return kAspiCompleted;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
    machine::Machine* m = machine::current();
    const std::size_t adapters = m ? m->profile().aspi.size() : 0;
    // No current machine counts as no adapters. The result is then 0xE800, against 0x0103 for
    // three adapters.
    if (adapters == 0) return std::uint32_t(kAspiNoAdapters) << 8;
    return std::uint32_t(kAspiCompleted) << 8 | std::uint32_t(adapters);
}

extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* request) {
    auto* block = static_cast<std::uint8_t*>(request);
    machine::Machine* m = machine::current();
    if (!block) return kAspiInvalidBlock;
    if (!m) {
        setAspiStatus(block, kAspiNoAdapters);
        return kAspiNoAdapters;
    }
    switch (block[0]) {
        case kAspiAdapterInquiry:
            block[8] = std::uint8_t(m->profile().aspi.size());
            log(*m, "adapters " + std::to_string(block[8]));
            setAspiStatus(block, kAspiCompleted);
            return kAspiCompleted;
        case kAspiGetDeviceType: {
            const machine::AspiTarget* t = deviceOf(*m, block);
            log(*m, "type " + std::to_string(block[2]) + ":" + std::to_string(block[8]) +
                        (t ? " " + std::to_string(t->type) : " none"));
            if (!t) {
                setAspiStatus(block, kAspiNoDevice);
                return kAspiNoDevice;
            }
            block[10] = t->type;
            setAspiStatus(block, kAspiCompleted);
            return kAspiCompleted;
        }
        case kAspiExecute: {
            // The device is looked up first but judged after the block, so a malformed request to
            // a missing device reports kAspiInvalidBlock.
            const machine::AspiTarget* t = deviceOf(*m, block);
            const std::uint32_t length = le32(block + 12);
            const bool in = block[3] & kAspiDataIn, out = block[3] & kAspiDataOut;
            // A block that does not say one way to move its data moves none.
            if (block[21] == 0 || block[21] > 16 || (in && out) ||
                (length && (!aspiPointer(block, kAspiExecBufferAt) || !(in || out)))) {
                log(*m, "execute: invalid block");
                setAspiStatus(block, kAspiInvalidBlock);
                return kAspiInvalidBlock;
            }
            if (!t) {
                log(*m, "execute " + std::to_string(block[2]) + ":" + std::to_string(block[8]) + ": no device");
                setAspiStatus(block, kAspiNoDevice);
                return kAspiNoDevice;
            }
            // Pending must be stored before the command starts. Set afterwards, it could overwrite
            // the worker's final status and leave the caller polling forever.
            setAspiStatus(block, kAspiPending);
            // deviceOf has just found this disk, which is why its state is used without another
            // check.
            const std::uint32_t delay = t->disk.empty() ? 0 : m->hardware().disk(t->disk)->knobs.aspiDelay;
            if (delay == 0) {
                // Without a delay the command runs on the caller's thread and its final status is
                // returned directly.
                execute(*m, block, *t);
                return aspiStatus(block);
            }
            startLater(*m, block, *t, delay);
            return kAspiPending;
        }
        case kAspiAbort: return abortRequest(*m, block);
        default: setAspiStatus(block, kAspiInvalidBlock); return kAspiInvalidBlock;
    }
}
