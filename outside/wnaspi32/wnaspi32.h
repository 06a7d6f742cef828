#pragma once
// What "WNASPI32.DLL" exports: ASPI for Win32, the Windows 9x SCSI manager
// (host adapters, their targets, SCSI commands to them). Callers load the
// library, look the two entries up by name and cast them to the types
// below. It is placed in the system folder of machines whose profile has
// the component.
//
//   win::Library aspi = win::Library::load("WNASPI32.DLL").valueOr(win::Library());
//   auto* send = aspi.get<SendASPI32Command_FN>("SendASPI32Command");
//   std::uint8_t block[kAspiExecSize] = {kAspiExecute};
//   ...; send(block);   // then poll aspiStatus(block) while it is kAspiPending
//
// Request blocks keep the Win32 layout's bytes at their offsets; where that
// layout holds a 32-bit address ours holds nothing, and the host pointer
// follows the block (kAspiExecBufferAt, kAspiAbortBlockAt).
//
// Our stand-in answers from the machine's profile ("aspi": the host adapters
// in order, targets 0-7): a disk target is the disk's own SCSI target while
// the disk is attached. A command completes at once or, with the disk's knob
// aspiDelay, that many milliseconds of the process clock later. Every
// request is a line in state/aspi.log of the machine.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Commands (byte 0).
enum : std::uint8_t {
    kAspiAdapterInquiry = 0,
    kAspiGetDeviceType = 1,
    kAspiExecute = 2,
    kAspiAbort = 3,
};

// Status (byte 1).
enum : std::uint8_t {
    kAspiPending = 0,
    kAspiCompleted = 1,
    kAspiAborted = 2,
    kAspiFailed = 4,  // completed with an error: sense data in the block
    kAspiNoDevice = 0x82,
    kAspiInvalidBlock = 0xE0,
    kAspiNoAdapters = 0xE8,
};

// Execute flags (byte 3).
enum : std::uint8_t {
    kAspiDataIn = 0x08,
    kAspiDataOut = 0x10,
};

inline constexpr std::size_t kAspiInquirySize = 64;     // byte 8: the number of host adapters
inline constexpr std::size_t kAspiDeviceTypeSize = 32;  // byte 10: the peripheral device type
// Execute: adapter 2, flags 3, target 8, LUN 9, length 12-15, sense length
// 20, CDB length 21, CDB 48-63, sense data from 64 (key at 66, ASC at 76).
inline constexpr std::size_t kAspiExecSize = 96;
inline constexpr std::size_t kAspiExecBufferAt = 88;
inline constexpr std::size_t kAspiSenseAt = 64;
inline constexpr std::size_t kAspiSenseMax = 18;  // what fits before byte 84
// Abort: adapter 2; the block to abort at kAspiAbortBlockAt.
inline constexpr std::size_t kAspiAbortSize = 24;
inline constexpr std::size_t kAspiAbortBlockAt = 16;

// Bits 8-15: kAspiCompleted when ASPI is usable; bits 0-7: the adapter count.
using GetASPI32SupportInfo_FN = std::uint32_t();
// Starts the request; its status byte tells the rest (the result repeats it).
using SendASPI32Command_FN = std::uint32_t(void* block);

inline void* aspiPointer(const std::uint8_t* block, std::size_t at) {
    void* p = nullptr;
    std::memcpy(&p, block + at, sizeof p);
    return p;
}
inline void setAspiPointer(std::uint8_t* block, std::size_t at, const void* p) {
    std::memcpy(block + at, &p, sizeof p);
}

// The status byte, read and written across the threads of a pending request.
inline std::uint8_t aspiStatus(std::uint8_t* block) {
    return std::atomic_ref<std::uint8_t>(block[1]).load(std::memory_order_acquire);
}
inline void setAspiStatus(std::uint8_t* block, std::uint8_t status) {
    std::atomic_ref<std::uint8_t>(block[1]).store(status, std::memory_order_release);
}
