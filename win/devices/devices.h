#pragma once
// Devices of the machine as Windows names them, and what Windows keeps about
// its disks.
//
// openDevice is CreateFile for device names: "\\?\<interface path>" (any case)
// and "\\.\PhysicalDriveN" open a disk, with the access and share rules of
// files (shared by every process); "\\.\<name>" opens a device registered
// with registerDevice while the machine's profile lets it exist. A disk that
// is not present is ERROR_FILE_NOT_FOUND; a handle kept across a detach fails
// every request with ERROR_DEVICE_NOT_CONNECTED.
//
// DeviceIoControl on a disk takes the SCSI pass-through requests (buffered
// and direct), the SCSI address and the drive geometry. Pass-through
// succeeds whenever the request reached the disk, even with CHECK CONDITION
// (the status and sense are in the block), as Windows does; it fails for a
// detached disk, bad lengths or a transport that refused it. Every length
// and offset is checked before anything is read or written.
//
//   auto disk = win::openDevice(path, GENERIC_READ | GENERIC_WRITE,
//                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
//   win::DISK_GEOMETRY g{};
//   auto bytes = disk->ioControl(win::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g);
//
// Plug and play: the registry keys Windows keeps for its disks (Disk\Enum,
// atapi\Enum, MountedDevices, DEVICEMAP\Scsi) and the drive letters follow
// the machine's hardware state; every call here first catches up with it
// (one registry transaction per change), and catchUpHardware does so on
// demand. On arrival each volume of a disk takes the letter its
// MountedDevices value remembers when free, else the first free one from C;
// a locked disk mounts nothing until it arrives again. On removal its letters
// go; its MountedDevices values stay, as Windows keeps them.
//
// Where ours differs: the direct pass-through structure carries a host
// pointer, so its layout is ours (SCSI_PASS_THROUGH_DIRECT below).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"

// Declared only, so that suite code opening devices needs nothing of machine/.
namespace machine {
struct Profile;
}

namespace win {

enum : DWORD {
    IOCTL_SCSI_PASS_THROUGH = 0x4D004,
    IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014,
    IOCTL_SCSI_GET_ADDRESS = 0x41018,
    IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000,
    IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C,
    IOCTL_DISK_SET_DRIVE_LAYOUT = 0x7C010,
    FSCTL_LOCK_VOLUME = 0x90018,
    FSCTL_UNLOCK_VOLUME = 0x9001C,
    FSCTL_DISMOUNT_VOLUME = 0x90020,
};

enum : std::uint8_t {
    SCSI_IOCTL_DATA_OUT = 0,
    SCSI_IOCTL_DATA_IN = 1,
};

// Buffered pass-through: the header of a block that holds the sense and the
// data at the offsets it names. No pointers, so Windows' own layout.
struct SCSI_PASS_THROUGH {
    std::uint16_t Length;  // 44
    std::uint8_t ScsiStatus;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t CdbLength;
    std::uint8_t SenseInfoLength;
    std::uint8_t DataIn;
    std::uint8_t Reserved[3];
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint32_t DataBufferOffset;  // from the start of the block
    std::uint32_t SenseInfoOffset;   // from the start of the block
    std::uint8_t Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);

// Direct pass-through: the data through a pointer. Length = its size; the
// sense, when asked for, follows in the same buffer at SenseInfoOffset.
struct SCSI_PASS_THROUGH_DIRECT {
    std::uint16_t Length;
    std::uint8_t ScsiStatus;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t CdbLength;
    std::uint8_t SenseInfoLength;
    std::uint8_t DataIn;
    std::uint8_t Reserved[3];
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    void* DataBuffer;
    std::uint32_t SenseInfoOffset;
    std::uint8_t Cdb[16];
};

struct SCSI_ADDRESS {
    std::uint32_t Length;  // 8
    std::uint8_t PortNumber;
    std::uint8_t PathId;
    std::uint8_t TargetId;  // 0 master, 1 slave; a SCSI port's target id
    std::uint8_t Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

enum : std::uint32_t {
    RemovableMedia = 11,
    FixedMedia = 12,
};

#pragma pack(push, 4)
struct DISK_GEOMETRY {
    std::int64_t Cylinders;
    std::uint32_t MediaType;
    std::uint32_t TracksPerCylinder;
    std::uint32_t SectorsPerTrack;
    std::uint32_t BytesPerSector;
};
#pragma pack(pop)
static_assert(sizeof(DISK_GEOMETRY) == 24);

// ---- devices served by other modules ------------------------------------
//
// A device "\\.\<name>" is a name, the profile condition under which the
// machine has it, and an open handler that gives each handle its request
// handler. The name compares without regard to case.
//
//   win::registerDevice({"GpdDev",
//       [](const machine::Profile& p) { return p.components.portDriver; },
//       [](const win::DeviceOpen& o) -> win::Result<std::unique_ptr<win::DeviceHandler>> { ... }});

// One open handle's requests: DeviceIoControl's buffers as the caller gave
// them (in and out may be the same memory). Bytes returned, or an error.
class DeviceHandler {
public:
    virtual ~DeviceHandler() = default;
    virtual Result<DWORD> control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) = 0;
    // ReadFile and WriteFile at a byte offset (whole sectors on a disk);
    // ERROR_INVALID_FUNCTION where the device has no data.
    virtual Result<DWORD> read(std::uint64_t offset, void* buffer, DWORD bytes);
    virtual Result<DWORD> write(std::uint64_t offset, const void* buffer, DWORD bytes);
};

struct DeviceOpen {
    std::string_view path;  // as the caller gave it
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
};

struct DeviceType {
    std::string name;  // "GpdDev" for \\.\GpdDev
    std::function<bool(const machine::Profile&)> exists;
    std::function<Result<std::unique_ptr<DeviceHandler>>(const DeviceOpen&)> open;
};

// False when a device of that name is registered already.
bool registerDevice(DeviceType type);
void unregisterDevice(std::string_view name);

// ---- handles ------------------------------------------------------------

// An open device (CloseHandle on destruction). Moves, not copies.
class Device {
public:
    Device();
    Device(Device&&) noexcept;
    Device& operator=(Device&&) noexcept;
    ~Device();

    bool isOpen() const;
    // DeviceIoControl: the bytes returned. ERROR_INVALID_FUNCTION for a code
    // the device does not know.
    Result<DWORD> ioControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);
    // SetFilePointerEx from the start (origin 0) or the current position (1),
    // ReadFile, WriteFile and FlushFileBuffers: a disk moves whole sectors
    // (else ERROR_INVALID_PARAMETER), with the access the handle was opened for.
    Result<std::uint64_t> seek(std::int64_t distance, DWORD origin = 0);
    Result<DWORD> read(void* buffer, DWORD bytes);
    Result<DWORD> write(const void* buffer, DWORD bytes);
    Status flush();
    Status close();

    struct Impl;
    explicit Device(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// "\\.\..." or "\\?\...": a name openDevice takes rather than a file path.
bool isDevicePath(std::string_view path);

// CreateFile of a device name. ERROR_FILE_NOT_FOUND for a device the machine
// does not have (now); ERROR_SHARING_VIOLATION as for files.
Result<Device> openDevice(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);

// ---- disks as Windows enumerates them -------------------------------------

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
inline constexpr char kDiskInterfaceClass[] = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// The disk interface paths of the present disks, in the order they arrived:
// "\\?\" + instance id with '\' made '#', lower case, + "#" + the class.
std::vector<std::string> diskInterfacePaths();

// Brings what Windows keeps about the hardware (registry keys) up to date
// with the machine's hardware state now, as plug and play does on arrival,
// removal and boot. Every call of this module does it first; tools that
// change hardware call it to have the registry follow at once.
Status catchUpHardware();

// The mount manager's letter changes, in the drive-letter table every
// process reads: the volume at `from` moves to `to` (ERROR_FILE_NOT_FOUND
// when `from` shows none, ERROR_ALREADY_EXISTS when `to` is taken), or a
// letter is taken from its volume. The registry values are the caller's.
Status moveDriveLetter(char from, char to);
Status removeDriveLetter(char letter);

// ---- the port bus ---------------------------------------------------------

// The machine-wide lock a program holds while it programs the ATA task files
// through a port device, so two programs never interleave their register
// accesses (what a named mutex would be on Windows). It is held while the
// object lives, freed when its process dies, and nests within one thread;
// another thread of the process waits as another process does. Destroy it on
// the thread that made it. Without a current machine it locks the process
// alone.
//
//   { win::PortBusLock lock; program(taskFile); }
class PortBusLock {
public:
    PortBusLock();
    ~PortBusLock();
    PortBusLock(const PortBusLock&) = delete;
    PortBusLock& operator=(const PortBusLock&) = delete;
};

}  // namespace win
