#pragma once
// The kernel a port driver runs on: driver and device objects, device
// stacks, requests (IRPs) travelling down a stack and completing back up,
// events, remove locks, the power calls, resource lists, I/O space mapping
// and port access on the machine's port bus. Names are Windows' own, so a
// driver's code reads as it would there; the host half at the end (in our
// own names) is what Windows' I/O and plug-and-play managers do: load a
// driver, add its device over a bus device, send it requests and wait.
//
//   NTSTATUS status = win::loadDriver(driver, DriverEntry);        // runs the entry
//   win::RootBus bus;                                               // root-enumerated devices
//   DEVICE_OBJECT* pdo = bus.createPdo();
//   win::addDevice(driver, pdo);                                    // AddDevice
//   win::CmResources res = win::CmResources::port(0x1F0, 8);
//   win::sendPnp(pdo, IRP_MN_START_DEVICE, &res);                   // start, waits when pending
//   win::KernelResult r = win::sendDeviceControl(pdo, code, in, out);
//
// Where ours differs: strings are char16_t; resource lists hold at most
// kMaxPartialDescriptors descriptors (fixed arrays, not trailing ones); a
// request carries the event its originator waits on; a device's security is
// an access list of well-known groups checked by openDevice. Memory "mapped"
// from I/O space is plain host memory (the machine has no memory-mapped
// devices). Double-word port accesses are split on the bus into two words
// at port and port + 2, as a 16-bit device sees them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win/base/error.h"
#include "win/files/files.h"
#include "win/sync/sync.h"  // SYNCHRONIZE

namespace machine {
class Machine;
}

namespace win {

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using CHAR = char;
using CCHAR = char;
using BOOLEAN = std::uint8_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using PVOID = void*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using WCHAR = char16_t;
using KPRIORITY = LONG;

// NT status numbers.
using NTSTATUS = std::int32_t;
constexpr NTSTATUS ntStatus(std::uint32_t n) { return static_cast<NTSTATUS>(n); }
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = ntStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = ntStatus(0xC0000016);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = ntStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = ntStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = ntStatus(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = ntStatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = ntStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = ntStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = ntStatus(0x80000005);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = ntStatus(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = ntStatus(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = ntStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_END_OF_FILE = ntStatus(0xC0000011);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = ntStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = ntStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = ntStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = ntStatus(0xC0000043);
inline constexpr NTSTATUS STATUS_DISK_FULL = ntStatus(0xC000007F);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = ntStatus(0xC000009C);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = ntStatus(0xC00000BA);
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// The Win32 error a failed status becomes at the user-mode boundary
// (ERROR_MR_MID_NOT_FOUND, 317, for a status Windows has no mapping for).
std::uint32_t RtlNtStatusToDosError(NTSTATUS status);

struct PHYSICAL_ADDRESS {
    std::int64_t QuadPart;
};

struct UNICODE_STRING {
    USHORT Length = 0;         // bytes, without a terminating zero
    USHORT MaximumLength = 0;  // bytes
    WCHAR* Buffer = nullptr;
};
// Points the string at the text (which it must not then be written through).
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source);

// Major and minor functions.
enum : UCHAR {
    IRP_MJ_CREATE = 0x00,
    IRP_MJ_CLOSE = 0x02,
    IRP_MJ_READ = 0x03,
    IRP_MJ_WRITE = 0x04,
    IRP_MJ_DEVICE_CONTROL = 0x0E,
    IRP_MJ_POWER = 0x16,
    IRP_MJ_SYSTEM_CONTROL = 0x17,
    IRP_MJ_PNP = 0x1B,
    IRP_MJ_MAXIMUM_FUNCTION = 0x1B,
};
enum : UCHAR {
    IRP_MN_START_DEVICE = 0x00,
    IRP_MN_QUERY_REMOVE_DEVICE = 0x01,
    IRP_MN_REMOVE_DEVICE = 0x02,
    IRP_MN_CANCEL_REMOVE_DEVICE = 0x03,
    IRP_MN_STOP_DEVICE = 0x04,
    IRP_MN_QUERY_STOP_DEVICE = 0x05,
    IRP_MN_CANCEL_STOP_DEVICE = 0x06,
    IRP_MN_QUERY_CAPABILITIES = 0x09,
    IRP_MN_SURPRISE_REMOVAL = 0x17,
};
enum : UCHAR {
    IRP_MN_WAIT_WAKE = 0x00,
    IRP_MN_POWER_SEQUENCE = 0x01,
    IRP_MN_SET_POWER = 0x02,
    IRP_MN_QUERY_POWER = 0x03,
};

// Device object flags and types.
enum : ULONG {
    DO_BUFFERED_IO = 0x00000004,
    DO_DEVICE_INITIALIZING = 0x00000080,
    DO_POWER_PAGABLE = 0x00002000,
};
inline constexpr ULONG FILE_DEVICE_BUS_EXTENDER = 0x0000002A;

// Stack location control bits.
enum : UCHAR {
    SL_PENDING_RETURNED = 0x01,
    SL_INVOKE_ON_CANCEL = 0x20,
    SL_INVOKE_ON_SUCCESS = 0x40,
    SL_INVOKE_ON_ERROR = 0x80,
};

inline constexpr CCHAR IO_NO_INCREMENT = 0;

// Resources: raw and translated lists of the start request.
enum : UCHAR {
    CmResourceTypeNull = 0,
    CmResourceTypePort = 1,
    CmResourceTypeInterrupt = 2,
    CmResourceTypeMemory = 3,
    CmResourceTypeDma = 4,
};
enum : USHORT {
    CM_RESOURCE_PORT_MEMORY = 0x0000,
    CM_RESOURCE_PORT_IO = 0x0001,
};
enum : UCHAR { CmResourceShareDeviceExclusive = 1 };

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type = CmResourceTypeNull;
    UCHAR ShareDisposition = CmResourceShareDeviceExclusive;
    USHORT Flags = 0;
    // Port and Memory share their layout: either may be read whatever the type.
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG_PTR Affinity;
        } Interrupt;
    } u{};
};
inline constexpr ULONG kMaxPartialDescriptors = 8;
struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version = 1;
    USHORT Revision = 1;
    ULONG Count = 0;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[kMaxPartialDescriptors];
};
enum INTERFACE_TYPE : LONG { Internal = 0, Isa = 1, PCIBus = 5 };
struct CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType = Isa;
    ULONG BusNumber = 0;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
struct CM_RESOURCE_LIST {
    ULONG Count = 0;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 };
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE caching);
void MmUnmapIoSpace(PVOID base, SIZE_T bytes);

// Port access on the machine's port bus.
UCHAR READ_PORT_UCHAR(PUCHAR port);
USHORT READ_PORT_USHORT(PUSHORT port);
ULONG READ_PORT_ULONG(PULONG port);
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);
void WRITE_PORT_USHORT(PUSHORT port, USHORT value);
void WRITE_PORT_ULONG(PULONG port, ULONG value);

// Objects.
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct KEVENT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;

using DRIVER_INITIALIZE = NTSTATUS(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
using DRIVER_DISPATCH = NTSTATUS(DEVICE_OBJECT* device, IRP* irp);
using DRIVER_ADD_DEVICE = NTSTATUS(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using DRIVER_UNLOAD = void(DRIVER_OBJECT* driver);
using IO_COMPLETION_ROUTINE = NTSTATUS(DEVICE_OBJECT* device, IRP* irp, PVOID context);

struct DRIVER_EXTENSION {
    DRIVER_ADD_DEVICE* AddDevice = nullptr;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject = nullptr;  // the driver's devices, newest first
    DRIVER_EXTENSION* DriverExtension = nullptr;
    DRIVER_UNLOAD* DriverUnload = nullptr;
    DRIVER_DISPATCH* MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    // ours
    DRIVER_EXTENSION extension;
    std::string name;
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject = nullptr;
    DEVICE_OBJECT* NextDevice = nullptr;      // next of the same driver
    DEVICE_OBJECT* AttachedDevice = nullptr;  // the device above in the stack
    ULONG Flags = 0;
    ULONG Characteristics = 0;
    ULONG DeviceType = 0;
    CCHAR StackSize = 1;
    PVOID DeviceExtension = nullptr;
    // ours
    std::string name;                     // "\Device\Gpd0", or "" when unnamed
    std::vector<std::string> adminsOnly;  // see openDevice
    bool exclusive = false;
    bool pendingDelete = false;  // a bus device whose hardware is gone: nothing attaches
    std::unique_ptr<std::byte[]> extensionStorage;
};

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** device);
// As IoCreateDevice, with an access list in SDDL form: "D:P" followed by
// allow entries such as "(A;;GA;;;SY)(A;;GA;;;BA)". Only SY, BA, BU and WD
// are known; opens by anyone else fail with STATUS_ACCESS_DENIED.
NTSTATUS IoCreateDeviceSecure(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                              ULONG characteristics, BOOLEAN exclusive, const char* sddl, DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* device);
NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link);
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* target);
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);

// Requests.
struct IO_STATUS_BLOCK {
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG_PTR Information = 0;
};

enum SYSTEM_POWER_STATE { PowerSystemUnspecified = 0, PowerSystemWorking = 1, PowerSystemShutdown = 6 };
enum DEVICE_POWER_STATE { PowerDeviceUnspecified = 0, PowerDeviceD0 = 1, PowerDeviceD3 = 4 };
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

struct IO_STACK_LOCATION {
    UCHAR MajorFunction = 0;
    UCHAR MinorFunction = 0;
    UCHAR Flags = 0;
    UCHAR Control = 0;
    struct {
        struct {
            ULONG OutputBufferLength = 0;
            ULONG InputBufferLength = 0;
            ULONG IoControlCode = 0;
        } DeviceIoControl;
        struct {
            CM_RESOURCE_LIST* AllocatedResources = nullptr;
            CM_RESOURCE_LIST* AllocatedResourcesTranslated = nullptr;
        } StartDevice;
        struct {
            POWER_STATE_TYPE Type = SystemPowerState;
            ULONG State = 0;
        } Power;
    } Parameters;
    DEVICE_OBJECT* DeviceObject = nullptr;
    IO_COMPLETION_ROUTINE* CompletionRoutine = nullptr;
    PVOID Context = nullptr;
};

struct IRP {
    IO_STATUS_BLOCK IoStatus;
    struct {
        PVOID SystemBuffer = nullptr;
    } AssociatedIrp;
    BOOLEAN PendingReturned = 0;
    BOOLEAN Cancel = 0;
    CCHAR StackCount = 0;
    CCHAR CurrentLocation = 0;
    // ours: the locations, and the event final completion sets
    std::vector<IO_STACK_LOCATION> stack;
    KEVENT* completed = nullptr;
};

IRP* IoAllocateIrp(CCHAR stackSize);
void IoFreeIrp(IRP* irp);
IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp);
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE* routine, PVOID context, BOOLEAN onSuccess, BOOLEAN onError,
                            BOOLEAN onCancel);
void IoMarkIrpPending(IRP* irp);
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void IoCompleteRequest(IRP* irp, CCHAR priorityBoost);

// Power requests.
void PoStartNextPowerIrp(IRP* irp);
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);

// Events and waits.
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };
struct KEVENT {
    std::mutex mutex;
    std::condition_variable signalled;
    EVENT_TYPE type = NotificationEvent;
    bool state = false;
};
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
// Waits without a bound when timeout is null; our waits are on events only.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               const std::int64_t* timeout);

// Remove locks: the count starts at one (the device's own hold), each
// acquire adds one, and release-and-wait drops the caller's and the
// device's holds and waits for the rest.
struct IO_REMOVE_LOCK {
    std::mutex mutex;
    std::condition_variable idle;
    LONG IoCount = 1;
    bool Removed = false;
    ULONG AllocateTag = 0;
    ULONG MaxLockedMinutes = 0;
    ULONG HighWatermark = 0;
};
void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, ULONG tag, ULONG maxLockedMinutes, ULONG highWatermark);
NTSTATUS IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, PVOID tag);
void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, PVOID tag);
void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, PVOID tag);
// The holds beyond the device's own (0 when idle); ours, for tests.
LONG removeLockHolders(IO_REMOVE_LOCK* lock);

// ---- Files and pool: what a driver's own work at load time uses. ----
//
// Object names are "\SystemRoot\..." (the machine's Windows folder) and
// "\Device\HarddiskVolumeN\..." (the volume with that NT device name, through
// the letter that shows it now); also "\??\X:\..." and "\DosDevices\X:\...".
// Opens are a kernel-mode caller's: no access check, but share modes,
// read-only files and the machine's fault plan (read and write errors, disk
// full, files held open) hold as for any open. Handles are synchronous:
// reads and writes without an offset go on from the file's position.
//
//   OBJECT_ATTRIBUTES oa;
//   InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
//   NTSTATUS s = ZwCreateFile(&h, FILE_READ_DATA | SYNCHRONIZE, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL,
//                             FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
//
// Where ours differs: a volume no letter shows is not reachable; FILE_SUPERSEDE
// replaces an existing file's data as FILE_OVERWRITE_IF does (its attributes
// become those given); no EA buffers, allocation sizes or asynchronous I/O.
using HANDLE = void*;
using ACCESS_MASK = ULONG;
struct LARGE_INTEGER {
    std::int64_t QuadPart = 0;
};

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;
struct OBJECT_ATTRIBUTES {
    ULONG Length = 0;
    HANDLE RootDirectory = nullptr;
    UNICODE_STRING* ObjectName = nullptr;
    ULONG Attributes = 0;
    PVOID SecurityDescriptor = nullptr;
    PVOID SecurityQualityOfService = nullptr;
};
void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name, ULONG flags, HANDLE root,
                                PVOID securityDescriptor);

// Create dispositions and options.
enum : ULONG {
    FILE_SUPERSEDE = 0,
    FILE_OPEN = 1,
    FILE_CREATE = 2,
    FILE_OPEN_IF = 3,
    FILE_OVERWRITE = 4,
    FILE_OVERWRITE_IF = 5,
};
enum : ULONG {
    FILE_SYNCHRONOUS_IO_ALERT = 0x00000010,
    FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020,
    FILE_NON_DIRECTORY_FILE = 0x00000040,
};

NTSTATUS ZwCreateFile(HANDLE* FileHandle, ACCESS_MASK DesiredAccess, OBJECT_ATTRIBUTES* ObjectAttributes,
                      IO_STATUS_BLOCK* IoStatusBlock, LARGE_INTEGER* AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
// STATUS_END_OF_FILE when nothing is left to read; Information is the bytes read.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext, IO_STATUS_BLOCK* IoStatusBlock,
                    PVOID Buffer, ULONG Length, LARGE_INTEGER* ByteOffset, PULONG Key);
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                     IO_STATUS_BLOCK* IoStatusBlock, PVOID Buffer, ULONG Length, LARGE_INTEGER* ByteOffset, PULONG Key);

enum FILE_INFORMATION_CLASS { FileBasicInformation = 4, FileStandardInformation = 5 };
struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks = 0;
    BOOLEAN DeletePending = 0;
    BOOLEAN Directory = 0;
};
// FileStandardInformation only.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwClose(HANDLE Handle);
NTSTATUS ZwDeleteFile(OBJECT_ATTRIBUTES* ObjectAttributes);

// Pool, counted by block (see poolBlocksInUse).
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
void ExFreePool(PVOID P);

// Strings.
struct ANSI_STRING {
    USHORT Length = 0;  // bytes, without a terminating zero
    USHORT MaximumLength = 0;
    CHAR* Buffer = nullptr;
};
// Into the destination's own buffer (AllocateDestinationString must be 0 here):
// STATUS_BUFFER_OVERFLOW when it does not fit, the destination unchanged.
// Bytes are the code page's (Windows-1252).
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString);
// STATUS_BUFFER_TOO_SMALL when the destination's buffer cannot hold both.
NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING* Destination, const UNICODE_STRING* Source);

// What tests see of these calls in this process: how many of each were made,
// the object names opens asked for, handles and pool blocks not yet given
// back, and failures to inject before the real work (the next `times` calls
// of a kind after the first `skip` fail with `status`; -1: every call until
// cleared).
enum class KernelCall { Create, Read, Write, QueryInformation, Close, Delete, AllocatePool };
struct KernelCalls {
    std::map<KernelCall, std::uint32_t> made;
    std::vector<std::string> opened;  // each ZwCreateFile's name, as given
};
KernelCalls kernelCalls();
std::uint32_t kernelCallCount(KernelCall call);
void failKernelCalls(KernelCall call, int times, NTSTATUS status = STATUS_UNSUCCESSFUL, int skip = 0);
// Forgets the counts, names and injected failures (not the handles or pool).
void resetKernelCalls();
std::size_t kernelHandlesOpen();
std::size_t poolBlocksInUse();
// The tags of the blocks in use, one per block.
std::vector<ULONG> poolTagsInUse();

// ---- The host: what the I/O and plug-and-play managers do. ----

// The port bus the port calls reach: the current machine's, unless a test
// installs its own for the life of a ScopedPortBus.
class PortBus {
public:
    virtual ~PortBus() = default;
    virtual std::uint8_t inByte(std::uint32_t port) = 0;
    virtual std::uint16_t inWord(std::uint32_t port) = 0;
    virtual void outByte(std::uint32_t port, std::uint8_t value) = 0;
    virtual void outWord(std::uint32_t port, std::uint16_t value) = 0;
};
PortBus& machinePortBus();
class ScopedPortBus {
public:
    explicit ScopedPortBus(PortBus& bus);
    ~ScopedPortBus();
    ScopedPortBus(const ScopedPortBus&) = delete;
    ScopedPortBus& operator=(const ScopedPortBus&) = delete;

private:
    PortBus* previous_;
};

// Ranges mapped by MmMapIoSpace and not yet unmapped.
std::size_t mappedIoSpaces();

// A driver: its object (named "\Driver\<name>"), created by loadDriver,
// which runs the entry; the object stays when the entry fails, so a test
// can look at it. unloadDriver calls the driver's unload routine.
// A load that is not the boot's first (atBoot false) tells the entry, by
// loadingAtBoot, to skip its once-a-boot work.
std::unique_ptr<DRIVER_OBJECT> createDriverObject(std::string_view name);
NTSTATUS loadDriver(DRIVER_OBJECT& driver, DRIVER_INITIALIZE* entry, bool atBoot = true);
// True inside an entry that loadDriver runs for the boot's first load.
bool loadingAtBoot();
void unloadDriver(DRIVER_OBJECT& driver);
NTSTATUS addDevice(DRIVER_OBJECT& driver, DEVICE_OBJECT* physicalDevice);

// Names: "\Device\…" of live devices, "\DosDevices\…" (also "\??\…") of links.
DEVICE_OBJECT* findDevice(std::string_view name);
// The device a link names, or null; link names compare without case.
DEVICE_OBJECT* resolveSymbolicLink(std::string_view link);
std::size_t symbolicLinkCount(std::string_view link);

// Resource lists of a start request, one full descriptor.
struct CmResources {
    CM_RESOURCE_LIST raw;
    CM_RESOURCE_LIST translated;
    CmResources();
    CmResources& addPort(std::uint64_t start, ULONG length);          // I/O space both ways
    CmResources& addPortAsMemory(std::uint64_t start, ULONG length);  // a port translated to memory
    CmResources& addMemory(std::uint64_t start, ULONG length);
    CmResources& addInterrupt(ULONG level, ULONG vector);
    static CmResources port(std::uint64_t start, ULONG length) { return CmResources().addPort(start, length); }
};

struct KernelResult {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
};

// Each sends a new request to the top of the stack the device is in and
// waits for it to complete. A PnP request starts as STATUS_NOT_SUPPORTED.
// A start takes the lists given: raw, translated, either or none.
struct StartLists {
    const CM_RESOURCE_LIST* raw = nullptr;
    const CM_RESOURCE_LIST* translated = nullptr;
};
KernelResult sendPnp(DEVICE_OBJECT* device, UCHAR minor, StartLists lists = {});
KernelResult sendStart(DEVICE_OBJECT* device, const CmResources& resources);
KernelResult sendPower(DEVICE_OBJECT* device, UCHAR minor = IRP_MN_SET_POWER);
KernelResult sendSystemControl(DEVICE_OBJECT* device);
KernelResult sendMajor(DEVICE_OBJECT* device, UCHAR major);
// A buffered device control request: the system buffer is as long as the
// longer of the two; in is copied there first, and Information bytes (at
// most out's length) copied back into out.
KernelResult sendDeviceControl(DEVICE_OBJECT* device, ULONG code, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out);

// Who opens a device: the well-known groups of the caller's token.
struct Caller {
    bool administrator = false;
};
// Opens a device by link name as CreateFile does: the link must exist and
// name a device, the device's access list must let the caller in, and the
// stack's create request must succeed. STATUS_OBJECT_NAME_NOT_FOUND when
// there is no such link.
KernelResult openDevice(std::string_view link, const Caller& caller, DEVICE_OBJECT** device);
KernelResult closeDevice(DEVICE_OBJECT* device);

// The root bus: the bus driver under root-enumerated devices. It answers
// the requests that reach its devices with success, or as a test asks:
// pending (completed from another thread a moment later) or a failure.
class RootBus {
public:
    enum class Answer { Succeed, Pend, Fail };
    RootBus();
    ~RootBus();
    RootBus(const RootBus&) = delete;
    RootBus& operator=(const RootBus&) = delete;

    DEVICE_OBJECT* createPdo();
    // How PnP requests of this minor function are answered from now on.
    void answerPnp(UCHAR minor, Answer answer, NTSTATUS failure = STATUS_UNSUCCESSFUL);
    // How many requests of this major (and, for PnP and power, minor) function reached the bus.
    int seen(UCHAR major, int minor = -1) const;
    DRIVER_OBJECT& driver() { return *driver_; }

private:
    static NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp);
    NTSTATUS handle(DEVICE_OBJECT* device, IRP* irp);

    struct Rule {
        Answer answer = Answer::Succeed;
        NTSTATUS failure = STATUS_UNSUCCESSFUL;
    };
    std::unique_ptr<DRIVER_OBJECT> driver_;
    std::vector<DEVICE_OBJECT*> pdos_;
    mutable std::mutex mutex_;
    std::map<UCHAR, Rule> rules_;
    std::map<std::pair<int, int>, int> seen_;
    std::vector<std::thread> completers_;
};

// ---- The port driver in user mode. ----
//
// "\\.\<link>" through win/devices' openDevice, on machines whose profile
// has the port driver. Each process hosts the driver itself: its first open
// (and its first after a reboot) loads it, adds its device over a root bus
// device and starts it with the resources the registry keeps for the root
// device (rootDeviceResources; none when missing or malformed, and the
// driver then leaves the device not started); the entry's once-a-boot
// work (loadingAtBoot) runs only in the boot's first load on the machine,
// whichever process makes it (a counter in the machine's state, under a
// lock). Opens go through the device's access list as the profile's user;
// driver statuses reach the caller through RtlNtStatusToDosError. A handle
// from before a reboot fails with ERROR_DEVICE_NOT_CONNECTED.
//
//   win::registerPortDriver({"Tessio", "GpdDev", DriverEntry, "Vexil"});
struct PortDriver {
    std::string name;  // the driver object's, "Tessio"
    std::string link;  // "GpdDev" for \\.\GpdDev and \DosDevices\GpdDev
    DRIVER_INITIALIZE* entry = nullptr;
    std::string device;  // the root-enumerated device it serves: "Vexil" for root\Vexil
};
// False when the link's name is registered already.
bool registerPortDriver(PortDriver driver);
// Boots of the current machine in which the driver's entry did its
// once-a-boot work.
std::uint32_t portDriverBootLoads(std::string_view name);
// Loads the registered port driver as Windows loads it at boot, on an NT
// machine whose profile has it: its entry's once-a-boot work runs unless a
// process did it this boot already. STATUS_NO_SUCH_DEVICE when there is no
// such driver or machine.
NTSTATUS loadPortDriverAtBoot();

// A root-enumerated device as setup installs it, kept where Windows keeps
// it in a machine's registry (HKLM\SYSTEM\CurrentControlSet):
// Enum\Root\<id>\0000 with HardwareID (root\<id>), Service, DeviceDesc,
// ConfigFlags, and its resources as LogConf\ForcedConfig, a REG_RESOURCE_LIST
// (one full descriptor; 16 bytes a partial one); Services\<service>\Enum
// lists the instance.
//
//   win::installRootDevice(m, {"Vexil", "Tessio", "Vexil Port I/O Device", win::CmResources::port(0x1F0, 8)});
//   auto res = win::rootDeviceResources("Vexil");   // the current machine's: what the device starts with
struct RootDevice {
    std::string id;  // "Vexil"
    std::string service;
    std::string description;
    CmResources resources;  // the raw list is kept; it translates as this machine's buses do
};
Status installRootDevice(const machine::Machine& m, const RootDevice& device);
// The instance id: "ROOT\VEXIL\0000".
std::string rootDeviceInstance(std::string_view id);
// The kept resources; nullopt when the key or value is missing, of another
// type, or not one well-formed list of port, memory and interrupt resources.
std::optional<CmResources> rootDeviceResources(std::string_view id);

}  // namespace win
