// INT 13h extended sector access on Windows 9x through YRT16.DLL.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/options.h"
#include "devices/src/scsi_transport.h"
#include "win/files/files.h"
#include "win/thunk16/thunk16.h"

namespace {

constexpr std::uint16_t kBlockFlags = 0x2040;  // shared, zero-filled
// One 16-bit block is one segment: the BIOS service moves at most 127
// sectors at a time, so longer transfers go in chunks.
constexpr unsigned kChunkSectors = 127;
constexpr unsigned kSectorSize = 512;

// The library and its three entries for one operation; all freed with it.
class Yrt16 {
public:
    explicit Yrt16(const std::string& path) {
        const win::HINSTANCE16 lib = win::loadLibrary16(path);
        if (lib < 32) return;
        library_ = lib;
        geometry_ = win::getProcAddress16(lib, "ExtGetDriveGeometry");
        read_ = win::getProcAddress16(lib, "ExtReadSector");
        write_ = win::getProcAddress16(lib, "ExtWriteSector");
    }
    ~Yrt16() {
        if (library_) win::freeLibrary16(library_);
    }
    Yrt16(const Yrt16&) = delete;
    Yrt16& operator=(const Yrt16&) = delete;

    bool ready() const { return library_ && geometry_ && read_ && write_; }
    win::FARPROC16 geometry() const { return geometry_; }
    win::FARPROC16 entry(bool write) const { return write ? write_ : read_; }

private:
    win::HINSTANCE16 library_ = 0;
    win::FARPROC16 geometry_ = 0, read_ = 0, write_ = 0;
};

class Block16 {
public:
    explicit Block16(std::uint32_t size) {
        std::uint16_t handle = 0;
        address_ = win::wowGlobalAllocLock16(kBlockFlags, size, &handle);
        if (address_) flat_ = static_cast<std::uint8_t*>(win::wowGetVDMPointerFix(address_, size, true));
    }
    ~Block16() {
        if (address_) (void)win::wowGlobalUnlockFree16(address_);
    }
    Block16(const Block16&) = delete;
    Block16& operator=(const Block16&) = delete;

    bool ready() const { return flat_ != nullptr; }
    win::SEGPTR address() const { return address_; }
    std::uint8_t* flat() const { return flat_; }

private:
    win::SEGPTR address_ = 0;
    std::uint8_t* flat_ = nullptr;
};

}  // namespace

int CInt13Access::Transfer(bool write, unsigned char drive, unsigned long lba, unsigned char count,
                           unsigned char* buffer) {
    // The entries take 32-bit sector addresses: an address past them is refused, never cut.
    if (!m_options || !buffer || !Fits32BitTransfer(lba, count)) return 0;
    char folder[win::MAX_PATH] = {};
    if (!GetProgramFolder(m_options->ResourceHandle, folder, sizeof folder)) return 0;
    const std::string path = std::string(folder) + "YRT16.DLL";
    if (!win::getFileAttributes(path)) return 0;  // the gate: nothing 16-bit without it
    Yrt16 library(path);
    if (!library.ready()) return 0;
    Block16 block(std::min<unsigned>(count, kChunkSectors) * kSectorSize);
    if (!block.ready()) return 0;
    win::Args16 geometry;
    geometry.word(drive).dword(block.address());
    (void)win::qtThunk(library.geometry(), geometry);
    for (unsigned done = 0; done < count;) {
        const unsigned n = std::min<unsigned>(count - done, kChunkSectors);
        unsigned char* part = buffer + std::size_t(done) * kSectorSize;
        if (write) std::memcpy(block.flat(), part, n * kSectorSize);
        win::Args16 args;
        args.dword(drive).dword(std::uint32_t(lba + done)).dword(n).dword(block.address());
        if ((win::qtThunk(library.entry(write), args) & 0xFFFF) == 0) return 0;
        if (!write) std::memcpy(part, block.flat(), n * kSectorSize);
        done += n;
    }
    return 1;
}
