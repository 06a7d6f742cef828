/*
 * Models the ORVINQ port driver on the simulated machine: whether it exists, which opens load it,
 * how often it was loaded and unloaded, and what its requests do. Loads and unloads are kept as
 * file lengths in the machine's state folder, so separate processes see the same totals. A request
 * is checked completely before the hardware's port bus is used.
 */
#include "outside/orvinq/orvinq.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "outside/orvinq/vxd_port_request.h"
#include "win/base/error.h"
#include "win/files/files.h"

namespace outside {

namespace {

// Each load and unload appends one byte to its file in the machine's state
// folder: appends are atomic, so processes count without a lock.
std::filesystem::path countFile(machine::Machine& m, const char* what) { return m.stateDir() / what; }

// The file's length is the count, so three loads leave three bytes. If the file can't be opened,
// the event goes uncounted and the caller isn't told.
void count(machine::Machine& m, const char* what) {
    std::filesystem::create_directories(m.stateDir());
    int fd = ::open(countFile(m, what).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, "+", 1);
    ::close(fd);
}

// A file that doesn't exist yet gives an error code, which reads as a count of 0.
std::uint32_t counted(machine::Machine& m, const char* what) {
    std::error_code ec;
    auto size = std::filesystem::file_size(countFile(m, what), ec);
    return ec ? 0 : static_cast<std::uint32_t>(size);
}

}  // namespace

bool orvinqPresent(const machine::Profile& profile) { return !profile.windows.isNt() && profile.components.orvinq; }

std::uint32_t orvinqOpenError(std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                              std::uint32_t flags) {
    // Only the delete-on-close bit of the flags is tested, so other flag bits may be set beside
    // it.
    if (access != 0 || share != 0 || disposition != 0 || !(flags & win::FILE_FLAG_DELETE_ON_CLOSE))
        return win::ERROR_INVALID_PARAMETER;
    return 0;
}

void orvinqLoad(machine::Machine& m) { count(m, "orvinq.loads"); }

void orvinqUnload(machine::Machine& m) { count(m, "orvinq.unloads"); }

OrvinqCounts orvinqCounts(machine::Machine& m) { return {counted(m, "orvinq.loads"), counted(m, "orvinq.unloads")}; }

std::uint32_t orvinqControl(machine::Hardware& hw, std::uint32_t code, const void* in, std::uint32_t inLength) {
    // The code is checked before the request is looked at, so another code gives
    // ERROR_INVALID_FUNCTION even with a null or short request.
    if (code != VXD_PORT_IOCTL) return win::ERROR_INVALID_FUNCTION;
    if (!in || inLength < sizeof(VXD_PORT_REQUEST)) return win::ERROR_INVALID_PARAMETER;
    VXD_PORT_REQUEST r;
    // Copied out because the caller's bytes need not be aligned. Bytes beyond the record's size
    // are ignored.
    std::memcpy(&r, in, sizeof r);
    if (!r.Data) return win::ERROR_INVALID_PARAMETER;
    switch (r.Operation) {
        case VXD_PORT_READ_BYTE: {
            std::uint8_t v = hw.inByte(r.Port);
            std::memcpy(r.Data, &v, sizeof v);
            return 0;
        }
        case VXD_PORT_READ_WORD: {
            std::uint16_t v = hw.inWord(r.Port);
            std::memcpy(r.Data, &v, sizeof v);
            return 0;
        }
        case VXD_PORT_WRITE_BYTE: {
            std::uint8_t v;
            // The value is fetched from the caller's memory before the port is written. The copies
            // here use the operation's exact width, one byte or two, and don't depend on how Data
            // is aligned.
            std::memcpy(&v, r.Data, sizeof v);
            hw.outByte(r.Port, v);
            return 0;
        }
        case VXD_PORT_WRITE_WORD: {
            std::uint16_t v;
            std::memcpy(&v, r.Data, sizeof v);
            hw.outWord(r.Port, v);
            return 0;
        }
        default: return win::ERROR_INVALID_PARAMETER;
    }
}

}  // namespace outside
