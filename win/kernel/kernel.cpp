/*
 * Runs Windows-style drivers inside an ordinary process. It keeps device names and links in one
 * locked table, sends port access to a replaceable bus, and models device stacks, requests, events
 * and remove locks. The send helpers play the I/O manager: they build a request for the top of a
 * stack, pass it to IoCallDriver and wait for the event that IoCompleteRequest sets after walking
 * back up. RootBus supplies the devices at the bottom, with answers a caller can choose. Devices
 * are created, attached, used, detached and then deleted, in that order.
 */
#include "win/kernel/kernel.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>

#include "machine/machine.h"
#include "win/base/strings.h"

namespace win {

namespace {

// The kernel's object names: devices and symbolic links, one table per
// process (the host of the drivers).
struct Names {
    // Guards the three maps below; code that touches them holds it for the whole lookup or change.
    std::mutex mutex;
    // Keyed by lower-case name. The pointers do not own the devices; IoDeleteDevice removes the
    // entry before it frees one.
    std::map<std::string, DEVICE_OBJECT*> devices;
    std::map<std::string, std::string> links;  // link -> device name
    // Owns the blocks handed out by MmMapIoSpace, keyed by their own address so that the unmap can
    // find them.
    std::map<void*, std::unique_ptr<std::byte[]>> mappings;
};
Names& names() {
    static Names n;
    return n;
}

// Length counts bytes, hence the division. Each character is cut to its low 7 bits, so this suits
// ASCII names; a null string or buffer gives an empty name.
std::string narrow(const UNICODE_STRING* s) {
    std::string out;
    if (!s || !s->Buffer) return out;
    for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) out += static_cast<char>(s->Buffer[i] & 0x7F);
    return out;
}

// Link names are compared without case, under one prefix.
std::string linkKey(std::string_view link) {
    std::string s(link);
    if (s.rfind("\\??\\", 0) == 0 || s.rfind("\\\\.\\", 0) == 0) s = "\\DosDevices\\" + s.substr(4);
    return toLower(s);
}

// Holds no state: each access asks for the current machine again, so the one shared instance
// follows a change of machine.
class MachineBus final : public PortBus {
public:
    std::uint8_t inByte(std::uint32_t port) override { return hw().inByte(port); }
    std::uint16_t inWord(std::uint32_t port) override { return hw().inWord(port); }
    void outByte(std::uint32_t port, std::uint8_t value) override { hw().outByte(port, value); }
    void outWord(std::uint32_t port, std::uint16_t value) override { hw().outWord(port, value); }

private:
    static machine::Hardware& hw() { return machine::currentOrDie().hardware(); }
};

std::atomic<PortBus*>& installedBus() {
    static std::atomic<PortBus*> bus{nullptr};
    return bus;
}
// A null pointer in installedBus means that no replacement is set and the machine's own ports are
// used.
PortBus& bus() {
    PortBus* b = installedBus().load();
    return b ? *b : machinePortBus();
}

// Port addresses travel as pointers but hold plain numbers; they are converted back here and not
// dereferenced.
std::uint32_t portNumber(const void* port) { return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(port)); }

// An empty list admits anyone. BU (users) and WD (everyone) admit any caller, BA just
// administrators; another group, such as SY, admits nobody here.
bool grants(const DEVICE_OBJECT* device, const Caller& caller) {
    if (device->adminsOnly.empty()) return true;
    for (const std::string& sid : device->adminsOnly) {
        if (sid == "BU" || sid == "WD") return true;
        if (sid == "BA" && caller.administrator) return true;
    }
    return false;
}

// The groups an SDDL access list allows: "D:P(A;;GA;;;SY)(A;;GA;;;BA)".
std::vector<std::string> allowedGroups(std::string_view sddl) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = sddl.find("(A;", at)) != std::string_view::npos) {
        std::size_t end = sddl.find(')', at);
        if (end == std::string_view::npos) break;
        // For "(A;;GA;;;BA)" the view is "A;;GA;;;BA", and what follows its last ';' is "BA".
        std::string_view ace = sddl.substr(at + 1, end - at - 1);
        std::size_t last = ace.rfind(';');
        out.emplace_back(ace.substr(last + 1));
        // The next search starts at the ')' just used, so the loop moves forward with each entry.
        at = end;
    }
    return out;
}

}  // namespace

// Several statuses share one error code, so the result cannot be turned back into the status. A
// status without a case becomes 317.
std::uint32_t RtlNtStatusToDosError(NTSTATUS status) {
    switch (status) {
        case STATUS_SUCCESS: return 0;
        case STATUS_PENDING: return 997;                  // ERROR_IO_PENDING
        case STATUS_UNSUCCESSFUL: return 31;              // ERROR_GEN_FAILURE
        case STATUS_NOT_IMPLEMENTED: return 1;            // ERROR_INVALID_FUNCTION
        case STATUS_INVALID_PARAMETER: return 87;         // ERROR_INVALID_PARAMETER
        case STATUS_NO_SUCH_DEVICE: return 2;             // ERROR_FILE_NOT_FOUND
        case STATUS_INVALID_DEVICE_REQUEST: return 1;     // ERROR_INVALID_FUNCTION
        case STATUS_ACCESS_DENIED: return 5;              // ERROR_ACCESS_DENIED
        case STATUS_OBJECT_NAME_NOT_FOUND: return 2;      // ERROR_FILE_NOT_FOUND
        case STATUS_OBJECT_NAME_COLLISION: return 183;    // ERROR_ALREADY_EXISTS
        case STATUS_DELETE_PENDING: return 5;             // ERROR_ACCESS_DENIED
        case STATUS_INSUFFICIENT_RESOURCES: return 1450;  // ERROR_NO_SYSTEM_RESOURCES
        case STATUS_DEVICE_NOT_READY: return 21;          // ERROR_NOT_READY
        case STATUS_NOT_SUPPORTED: return 50;             // ERROR_NOT_SUPPORTED
        case STATUS_CANCELLED: return 995;                // ERROR_OPERATION_ABORTED
        case STATUS_BUFFER_OVERFLOW: return 234;          // ERROR_MORE_DATA
        case STATUS_INVALID_INFO_CLASS: return 87;        // ERROR_INVALID_PARAMETER
        case STATUS_INFO_LENGTH_MISMATCH: return 24;      // ERROR_BAD_LENGTH
        case STATUS_INVALID_HANDLE: return 6;             // ERROR_INVALID_HANDLE
        case STATUS_END_OF_FILE: return 38;               // ERROR_HANDLE_EOF
        case STATUS_BUFFER_TOO_SMALL: return 122;         // ERROR_INSUFFICIENT_BUFFER
        case STATUS_OBJECT_NAME_INVALID: return 123;      // ERROR_INVALID_NAME
        case STATUS_OBJECT_PATH_NOT_FOUND: return 3;      // ERROR_PATH_NOT_FOUND
        case STATUS_SHARING_VIOLATION: return 32;         // ERROR_SHARING_VIOLATION
        case STATUS_DISK_FULL: return 112;                // ERROR_DISK_FULL
        case STATUS_DEVICE_DATA_ERROR: return 23;         // ERROR_CRC
        case STATUS_FILE_IS_A_DIRECTORY: return 5;        // ERROR_ACCESS_DENIED
        default: return 317;                              // ERROR_MR_MID_NOT_FOUND
    }
}

// The string borrows the source, which must outlive it. Both lengths are in bytes and just the
// maximum counts the terminator: two characters give 4 and 6. A null source gives zero for both.
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source) {
    std::size_t n = 0;
    while (source && source[n]) ++n;
    destination->Buffer = const_cast<WCHAR*>(source);  // as Windows does: the caller keeps it read-only
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source ? (n + 1) * sizeof(WCHAR) : 0);
}

// ---- I/O space and ports ----

PVOID MmMapIoSpace(PHYSICAL_ADDRESS, SIZE_T bytes, MEMORY_CACHING_TYPE) {
    // The physical address is not used: the driver gets fresh zeroed memory with no hardware
    // behind it. A request for zero bytes gives null and leaves no mapping to undo.
    if (bytes == 0) return nullptr;
    auto block = std::make_unique<std::byte[]>(bytes);
    // Taken before the move below, which leaves block empty.
    void* p = block.get();
    std::lock_guard lock(names().mutex);
    names().mappings.emplace(p, std::move(block));
    return p;
}

void MmUnmapIoSpace(PVOID base, SIZE_T) {
    std::lock_guard lock(names().mutex);
    // Marked as maybe unused because the assert disappears in builds with NDEBUG.
    [[maybe_unused]] std::size_t erased = names().mappings.erase(base);
    assert(erased == 1 && "unmapping what was not mapped");
}

// Counts the mappings not yet undone; it returns to its earlier value once each map has had its
// unmap.
std::size_t mappedIoSpaces() {
    std::lock_guard lock(names().mutex);
    return names().mappings.size();
}

PortBus& machinePortBus() {
    static MachineBus b;
    return b;
}

// Exchange installs the new bus and fetches the old one in a single step. Nested scopes must end
// in reverse order, or a destructor puts back the wrong bus; b must live as long as the scope.
ScopedPortBus::ScopedPortBus(PortBus& b) : previous_(installedBus().exchange(&b)) {}
ScopedPortBus::~ScopedPortBus() { installedBus().store(previous_); }

UCHAR READ_PORT_UCHAR(PUCHAR port) { return bus().inByte(portNumber(port)); }
USHORT READ_PORT_USHORT(PUSHORT port) { return bus().inWord(portNumber(port)); }
ULONG READ_PORT_ULONG(PULONG port) {
    std::uint32_t p = portNumber(port);
    // A 32-bit read is two 16-bit reads, the low half first. Separate statements fix that order,
    // which a device can notice.
    ULONG low = bus().inWord(p);
    return low | (ULONG(bus().inWord(p + 2)) << 16);
}
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value) { bus().outByte(portNumber(port), value); }
void WRITE_PORT_USHORT(PUSHORT port, USHORT value) { bus().outWord(portNumber(port), value); }
void WRITE_PORT_ULONG(PULONG port, ULONG value) {
    std::uint32_t p = portNumber(port);
    // Low half first again: 0x12345678 puts 0x5678 at p and 0x1234 at p + 2.
    bus().outWord(p, USHORT(value & 0xFFFF));
    bus().outWord(p + 2, USHORT(value >> 16));
}

// ---- Device objects ----

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** device) {
    // Without an access list adminsOnly stays empty, so openDevice lets any caller in.
    return IoCreateDeviceSecure(driver, extensionSize, name, type, characteristics, exclusive, nullptr, device);
}

NTSTATUS IoCreateDeviceSecure(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, ULONG type,
                              ULONG characteristics, BOOLEAN exclusive, const char* sddl, DEVICE_OBJECT** device) {
    *device = nullptr;
    // Held by the unique_ptr until the end, so the early returns free the device.
    auto d = std::make_unique<DEVICE_OBJECT>();
    d->name = narrow(name);
    if (sddl) {
        d->adminsOnly = allowedGroups(sddl);
        // A list that allows no group is refused, since grants takes an empty one to mean that
        // everyone may open the device.
        if (d->adminsOnly.empty()) return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard lock(names().mutex);
        // Devices without a name skip the table and can be reached by pointer alone. On a
        // collision the device already there keeps its name.
        if (!d->name.empty()) {
            auto [it, added] = names().devices.emplace(toLower(d->name), d.get());
            if (!added) return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    d->DriverObject = driver;
    d->DeviceType = type;
    d->Characteristics = characteristics;
    d->exclusive = exclusive != 0;
    // Set until the creating driver clears it, as RootBus::createPdo does.
    d->Flags = DO_DEVICE_INITIALIZING;
    if (extensionSize) {
        d->extensionStorage = std::make_unique<std::byte[]>(extensionSize);  // zeroed
        d->DeviceExtension = d->extensionStorage.get();
    }
    // New devices go to the head of the driver's list, so walking it meets the latest first.
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d.get();
    *device = d.release();
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    {
        std::lock_guard lock(names().mutex);
        // Symbolic links to the name stay in the table; they resolve to null until a device takes
        // that name again.
        if (!device->name.empty()) names().devices.erase(toLower(device->name));
    }
    // Walking the address of each link lets the first and later devices be taken out by the same
    // assignment.
    DEVICE_OBJECT** link = &device->DriverObject->DeviceObject;
    while (*link && *link != device) link = &(*link)->NextDevice;
    if (*link) *link = device->NextDevice;
    // Frees the extension along with the device, so pointers to either end here.
    delete device;
}

NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* link, UNICODE_STRING* device) {
    std::lock_guard lock(names().mutex);
    // The target is kept as text and not checked, so a link may be made before its device exists.
    // An existing link is not overwritten.
    auto [it, added] = names().links.emplace(linkKey(narrow(link)), toLower(narrow(device)));
    return added ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* link) {
    std::lock_guard lock(names().mutex);
    return names().links.erase(linkKey(narrow(link))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

DEVICE_OBJECT* findDevice(std::string_view name) {
    std::lock_guard lock(names().mutex);
    auto it = names().devices.find(toLower(name));
    return it == names().devices.end() ? nullptr : it->second;
}

DEVICE_OBJECT* resolveSymbolicLink(std::string_view link) {
    // One lock covers both steps, so the device cannot leave the table between finding the link
    // and looking up its target.
    std::lock_guard lock(names().mutex);
    auto it = names().links.find(linkKey(link));
    if (it == names().links.end()) return nullptr;
    auto d = names().devices.find(it->second);
    return d == names().devices.end() ? nullptr : d->second;
}

std::size_t symbolicLinkCount(std::string_view link) {
    std::lock_guard lock(names().mutex);
    return names().links.count(linkKey(link));
}

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    // Attaches above the present top, not directly to target. The device returned is the one just
    // below source, to which source's driver passes requests on.
    DEVICE_OBJECT* top = IoGetAttachedDevice(target);
    if (top->pendingDelete) return nullptr;
    top->AttachedDevice = source;
    // One location more than the device below, so a request made for the new top has room for each
    // device in the stack. A top of 1 gives 2.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the one being removed.
void IoDetachDevice(DEVICE_OBJECT* target) { target->AttachedDevice = nullptr; }

// ---- Requests ----

IRP* IoAllocateIrp(CCHAR stackSize) {
    auto* irp = new IRP;
    irp->StackCount = stackSize;
    // Starts one past the last location because IoCallDriver steps down before it uses one. For
    // two devices this is 3, and the first call makes it 2.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->stack.resize(static_cast<std::size_t>(stackSize));
    return irp;
}

void IoFreeIrp(IRP* irp) { delete irp; }

// Locations count from 1, the lowest device, up to StackCount; the vector counts from 0. Before
// the first IoCallDriver there is no current location, and the assert catches that.
IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    assert(irp->CurrentLocation >= 1 && irp->CurrentLocation <= irp->StackCount);
    return &irp->stack[static_cast<std::size_t>(irp->CurrentLocation - 1)];
}

IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    // The lowest device, at location 1, has nobody to prepare a location for.
    assert(irp->CurrentLocation >= 2 && "no location below");
    return &irp->stack[static_cast<std::size_t>(irp->CurrentLocation - 2)];
}

// Undoes in advance the step down in IoCallDriver, so the next driver gets this same location with
// its parameters. A driver that wants a completion routine has to copy the location instead.
void IoSkipCurrentIrpStackLocation(IRP* irp) { ++irp->CurrentLocation; }

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *IoGetCurrentIrpStackLocation(irp);
    // The copied routine belongs to the driver above. Left in place, it would run for this
    // location and once more for its own.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE* routine, PVOID context, BOOLEAN onSuccess, BOOLEAN onError,
                            BOOLEAN onCancel) {
    // Stored in the location below the caller's, which IoCompleteRequest leaves just before it
    // calls the routine. The lowest driver therefore cannot set one.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    // Replaces flags already there, so the three choices below decide alone when the routine runs.
    next->Control = 0;
    if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoMarkIrpPending(IRP* irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    assert(irp->CurrentLocation > 1 && "the request has no location left for this device");
    --irp->CurrentLocation;
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    // Remembered so that completion can hand a routine the device of the driver that set it.
    s->DeviceObject = device;
    DRIVER_DISPATCH* dispatch = device->DriverObject->MajorFunction[s->MajorFunction];
    // A request the driver has no handler for is still completed, or whoever waits for it would
    // wait for good.
    if (!dispatch) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(device, irp);
}

void IoCompleteRequest(IRP* irp, CCHAR) {
    // Back up the stack: each location's completion routine runs with the
    // device of the location above it (the one that set it).
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (s->Control & SL_PENDING_RETURNED) ? 1 : 0;
        // The fields are copied first, because the routine may reuse or free the request.
        IO_COMPLETION_ROUTINE* routine = s->CompletionRoutine;
        PVOID context = s->Context;
        UCHAR control = s->Control;
        // Moved before the routine runs, so that inside it the current location is that of the
        // driver which set it.
        ++irp->CurrentLocation;
        // False once the walk has passed the topmost location. A routine set there belongs to the
        // sender, which has no device in the stack and gets null.
        bool upper = irp->CurrentLocation <= irp->StackCount;
        NTSTATUS st = irp->IoStatus.Status;
        // The success and error flags follow the status; the cancel flag applies on top of them
        // whenever Cancel is set.
        bool invoke = routine && ((NT_SUCCESS(st) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(st) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            DEVICE_OBJECT* device = upper ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
            // The routine has taken the request back, so it is not touched again here. A later
            // IoCompleteRequest carries on from the location reached.
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && upper) {
            // Without a routine the pending mark is passed up for the driver. A routine that runs
            // has to pass it on itself.
            IoMarkIrpPending(irp);
        }
    }
    // The last use of the request: once the event is set, the waiting sender may free it.
    if (irp->completed) KeSetEvent(irp->completed, IO_NO_INCREMENT, 0);
}

// Nothing is queued: PoCallDriver hands power requests straight to IoCallDriver, so there is no
// next one to start.
void PoStartNextPowerIrp(IRP*) {}

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) { return IoCallDriver(device, irp); }

// ---- Events ----

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard lock(event->mutex);
    event->type = type;
    event->state = state != 0;
}

LONG KeSetEvent(KEVENT* event, KPRIORITY, BOOLEAN) {
    std::lock_guard lock(event->mutex);
    LONG previous = event->state ? 1 : 0;
    event->state = true;
    // Sent with the lock held, so a waiter cannot return, and perhaps destroy the event, before
    // the notification is made.
    event->signalled.notify_all();
    return previous;
}

void KeClearEvent(KEVENT* event) {
    std::lock_guard lock(event->mutex);
    event->state = false;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, const std::int64_t*) {
    // Takes the object for a KEVENT, so other kinds must not be passed. The timeout is ignored:
    // the wait lasts until the event is set.
    auto* event = static_cast<KEVENT*>(object);
    std::unique_lock lock(event->mutex);
    // Checks the state first, so an event set before the wait lets it pass at once, and a chance
    // wake-up goes back to waiting.
    event->signalled.wait(lock, [&] { return event->state; });
    // Resetting under the lock lets one waiter through per signal; others woken with it find the
    // state false and wait on.
    if (event->type == SynchronizationEvent) event->state = false;
    return STATUS_SUCCESS;
}

// ---- Remove locks ----

void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, ULONG tag, ULONG maxLockedMinutes, ULONG highWatermark) {
    std::lock_guard guard(lock->mutex);
    // The count starts with the device's own hold, which IoReleaseRemoveLockAndWait gives up.
    lock->IoCount = 1;
    lock->Removed = false;
    lock->AllocateTag = tag;
    lock->MaxLockedMinutes = maxLockedMinutes;
    lock->HighWatermark = highWatermark;
}

NTSTATUS IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, PVOID) {
    std::lock_guard guard(lock->mutex);
    // After removal has begun no new holds are given, so the count can just fall and the wait can
    // end.
    if (lock->Removed) return STATUS_DELETE_PENDING;
    ++lock->IoCount;
    return STATUS_SUCCESS;
}

void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, PVOID) {
    std::lock_guard guard(lock->mutex);
    assert(lock->IoCount > 0 && "released more often than acquired");
    // With balanced calls zero is reached during removal, because until then the device's own hold
    // keeps the count at 1 or more.
    if (--lock->IoCount == 0) lock->idle.notify_all();
}

void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, PVOID) {
    std::unique_lock guard(lock->mutex);
    lock->Removed = true;
    // With one other holder the count is 3: the device, the caller and that one. It drops to 1
    // here, and the other's release makes it 0 and ends the wait. The caller must have acquired
    // the lock itself.
    lock->IoCount -= 2;  // the caller's hold and the device's own
    lock->idle.wait(guard, [&] { return lock->IoCount <= 0; });
}

LONG removeLockHolders(IO_REMOVE_LOCK* lock) {
    std::lock_guard guard(lock->mutex);
    // Leaves out the device's own hold, which is already gone from the count once Removed is set.
    return lock->Removed ? lock->IoCount : lock->IoCount - 1;
}

// ---- The host ----

std::unique_ptr<DRIVER_OBJECT> createDriverObject(std::string_view name) {
    auto d = std::make_unique<DRIVER_OBJECT>();
    d->name = "\\Driver\\" + std::string(name);
    // Points into the object itself, so a driver object must stay at its address and not be copied
    // or moved.
    d->DriverExtension = &d->extension;
    return d;
}

namespace {
// One flag per thread, so drivers loaded on different threads do not see each other's boot state.
thread_local bool gLoadingAtBoot = false;
}

bool loadingAtBoot() { return gLoadingAtBoot; }

NTSTATUS loadDriver(DRIVER_OBJECT& driver, DRIVER_INITIALIZE* entry, bool atBoot) {
    UNICODE_STRING path;
    std::u16string key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    // Takes the part after the last backslash, so "\Driver\Root" gives the service key ending in
    // "Root".
    for (char c : driver.name.substr(driver.name.rfind('\\') + 1)) key += static_cast<char16_t>(c);
    // The path borrows key, and both end with this call; a driver that needs the path later must
    // copy it in its entry routine.
    RtlInitUnicodeString(&path, key.c_str());
    // True just while the entry routine runs, so loadingAtBoot has to be asked there.
    gLoadingAtBoot = atBoot;
    NTSTATUS status = entry(&driver, &path);
    gLoadingAtBoot = false;
    return status;
}

void unloadDriver(DRIVER_OBJECT& driver) {
    if (driver.DriverUnload) driver.DriverUnload(&driver);
}

NTSTATUS addDevice(DRIVER_OBJECT& driver, DEVICE_OBJECT* physicalDevice) {
    if (!driver.DriverExtension->AddDevice) return STATUS_NOT_SUPPORTED;
    return driver.DriverExtension->AddDevice(&driver, physicalDevice);
}

CmResources::CmResources() {
    // Each list has one full descriptor, List[0], which nextDescriptor fills.
    raw.Count = 1;
    translated.Count = 1;
}

namespace {
CM_PARTIAL_RESOURCE_DESCRIPTOR& nextDescriptor(CM_RESOURCE_LIST& list) {
    CM_PARTIAL_RESOURCE_LIST& partial = list.List[0].PartialResourceList;
    // The array has a fixed size, and each add call uses one slot in both lists.
    assert(partial.Count < kMaxPartialDescriptors);
    return partial.PartialDescriptors[partial.Count++];
}
CM_PARTIAL_RESOURCE_DESCRIPTOR portDescriptor(std::uint64_t start, ULONG length, USHORT flags) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d;
    d.Type = CmResourceTypePort;
    d.Flags = flags;
    d.u.Port.Start.QuadPart = static_cast<std::int64_t>(start);
    d.u.Port.Length = length;
    return d;
}
CM_PARTIAL_RESOURCE_DESCRIPTOR memoryDescriptor(std::uint64_t start, ULONG length) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d;
    d.Type = CmResourceTypeMemory;
    d.u.Memory.Start.QuadPart = static_cast<std::int64_t>(start);
    d.u.Memory.Length = length;
    return d;
}
}  // namespace

CmResources& CmResources::addPort(std::uint64_t start, ULONG length) {
    // Both lists grow together, so the same index names the same resource in raw and translated
    // form.
    nextDescriptor(raw) = portDescriptor(start, length, CM_RESOURCE_PORT_IO);
    nextDescriptor(translated) = portDescriptor(start, length, CM_RESOURCE_PORT_IO);
    return *this;
}

CmResources& CmResources::addPortAsMemory(std::uint64_t start, ULONG length) {
    nextDescriptor(raw) = portDescriptor(start, length, CM_RESOURCE_PORT_IO);
    // The two forms differ on purpose: a port in the raw list, memory in the translated one. Start
    // 0x378 becomes memory at 0xE0000378, so a driver must choose its access by the translated
    // type.
    nextDescriptor(translated) = memoryDescriptor(0xE0000000 + start, length);
    return *this;
}

CmResources& CmResources::addMemory(std::uint64_t start, ULONG length) {
    nextDescriptor(raw) = memoryDescriptor(start, length);
    nextDescriptor(translated) = memoryDescriptor(start, length);
    return *this;
}

CmResources& CmResources::addInterrupt(ULONG level, ULONG vector) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d;
    d.Type = CmResourceTypeInterrupt;
    d.u.Interrupt.Level = level;
    d.u.Interrupt.Vector = vector;
    d.u.Interrupt.Affinity = 1;
    nextDescriptor(raw) = d;
    nextDescriptor(translated) = d;
    return *this;
}

namespace {

// Sends a prepared request to the top of the device's stack and waits for
// its final completion.
KernelResult send(DEVICE_OBJECT* device, const std::function<void(IRP*, IO_STACK_LOCATION*)>& prepare,
                  NTSTATUS initial = STATUS_SUCCESS) {
    // Requests enter at the top whichever device of the stack is given, so filters attached above
    // see them first.
    DEVICE_OBJECT* top = IoGetAttachedDevice(device);
    std::unique_ptr<IRP, decltype(&IoFreeIrp)> irp(IoAllocateIrp(top->StackSize), &IoFreeIrp);
    // Lives on this stack and is declared after the request; the wait below keeps it alive until
    // completion has signalled it.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, 0);
    irp->completed = &done;
    // The status a request brings back if no driver sets one.
    irp->IoStatus.Status = initial;
    // The topmost location, which the first step down in IoCallDriver makes current. The sender
    // has no current location, so it is reached by index.
    IO_STACK_LOCATION* first = &irp->stack[static_cast<std::size_t>(irp->StackCount - 1)];
    prepare(irp.get(), first);
    // The returned status is not used: a pended request has its result in IoStatus, and just after
    // the wait.
    IoCallDriver(top, irp.get());
    // A request that did not pend is complete already: the event is set.
    KeWaitForSingleObject(&done, Executive, KernelMode, 0, nullptr);
    return {irp->IoStatus.Status, irp->IoStatus.Information};
}

}  // namespace

KernelResult sendPnp(DEVICE_OBJECT* device, UCHAR minor, StartLists lists) {
    // Copies, so that a driver writing to its lists does not change the caller's. They last until
    // send has returned, which is after completion.
    CM_RESOURCE_LIST raw, translated;
    if (lists.raw) raw = *lists.raw;
    if (lists.translated) translated = *lists.translated;
    return send(
        device,
        [&](IRP*, IO_STACK_LOCATION* s) {
            s->MajorFunction = IRP_MJ_PNP;
            s->MinorFunction = minor;
            // A list that was not given reaches the driver as null rather than as an empty list.
            s->Parameters.StartDevice.AllocatedResources = lists.raw ? &raw : nullptr;
            s->Parameters.StartDevice.AllocatedResourcesTranslated = lists.translated ? &translated : nullptr;
        },
        STATUS_NOT_SUPPORTED);
}

KernelResult sendStart(DEVICE_OBJECT* device, const CmResources& resources) {
    return sendPnp(device, IRP_MN_START_DEVICE, {&resources.raw, &resources.translated});
}

KernelResult sendPower(DEVICE_OBJECT* device, UCHAR minor) {
    return send(device, [&](IRP*, IO_STACK_LOCATION* s) {
        s->MajorFunction = IRP_MJ_POWER;
        s->MinorFunction = minor;
        s->Parameters.Power.Type = SystemPowerState;
        s->Parameters.Power.State = PowerSystemWorking;
    });
}

KernelResult sendSystemControl(DEVICE_OBJECT* device) {
    return send(
        device, [&](IRP*, IO_STACK_LOCATION* s) { s->MajorFunction = IRP_MJ_SYSTEM_CONTROL; }, STATUS_NOT_SUPPORTED);
}

KernelResult sendMajor(DEVICE_OBJECT* device, UCHAR major) {
    return send(device, [&](IRP*, IO_STACK_LOCATION* s) { s->MajorFunction = major; });
}

KernelResult sendDeviceControl(DEVICE_OBJECT* device, ULONG code, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out) {
    // Input and output share one buffer as large as the larger of them: 4 bytes in and 16 out make
    // 16. The minimum of 1 gives the driver a real address even when both are empty.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>({in.size(), out.size(), 1}));
    std::copy(in.begin(), in.end(), buffer.begin());
    KernelResult r = send(device, [&](IRP* irp, IO_STACK_LOCATION* s) {
        s->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        s->Parameters.DeviceIoControl.IoControlCode = code;
        s->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(in.size());
        s->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(out.size());
        irp->AssociatedIrp.SystemBuffer = buffer.data();
    });
    // The driver may report more than the caller has room for, so the count is held to the
    // output's size.
    std::size_t n = std::min<std::size_t>(r.information, out.size());
    std::copy_n(buffer.begin(), n, out.begin());
    return r;
}

KernelResult openDevice(std::string_view link, const Caller& caller, DEVICE_OBJECT** device) {
    *device = nullptr;
    DEVICE_OBJECT* d = resolveSymbolicLink(link);
    if (!d) return {STATUS_OBJECT_NAME_NOT_FOUND, 0};
    // Checked before the create request is sent, so the driver does not see a caller that is
    // refused.
    if (!grants(d, caller)) return {STATUS_ACCESS_DENIED, 0};
    KernelResult r = sendMajor(d, IRP_MJ_CREATE);
    // Set on success alone, so a failed open leaves null. It is the named device, not the top of
    // its stack; each send climbs from there.
    if (NT_SUCCESS(r.status)) *device = d;
    return r;
}

KernelResult closeDevice(DEVICE_OBJECT* device) { return sendMajor(device, IRP_MJ_CLOSE); }

// ---- The root bus ----

RootBus::RootBus() : driver_(createDriverObject("Root")) {
    // One handler takes each major function and sorts the requests out itself.
    for (auto& f : driver_->MajorFunction) f = &RootBus::dispatch;
}

RootBus::~RootBus() {
    // Joined before the devices are deleted, since a completer still walks a request that refers
    // to them.
    for (std::thread& t : completers_) t.join();
    for (DEVICE_OBJECT* pdo : pdos_) IoDeleteDevice(pdo);
}

DEVICE_OBJECT* RootBus::createPdo() {
    DEVICE_OBJECT* pdo = nullptr;
    // The extension holds a single pointer back to this bus, by which the static dispatch finds
    // its object.
    IoCreateDevice(driver_.get(), sizeof(RootBus*), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, 0, &pdo);
    *static_cast<RootBus**>(pdo->DeviceExtension) = this;
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    // Remembered for the destructor, which deletes these devices; others must not.
    pdos_.push_back(pdo);
    return pdo;
}

void RootBus::answerPnp(UCHAR minor, Answer answer, NTSTATUS failure) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier rule for the same minor code. Rules apply to PnP requests; other majors
    // do not look here.
    rules_[minor] = {answer, failure};
}

int RootBus::seen(UCHAR major, int minor) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // A negative minor adds up the counts of each minor code under that major.
    for (const auto& [key, count] : seen_)
        if (key.first == major && (minor < 0 || key.second == minor)) n += count;
    return n;
}

NTSTATUS RootBus::dispatch(DEVICE_OBJECT* device, IRP* irp) {
    return (*static_cast<RootBus**>(device->DeviceExtension))->handle(device, irp);
}

NTSTATUS RootBus::handle(DEVICE_OBJECT*, IRP* irp) {
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    Rule rule;
    {
        // The lock ends before the request is completed, because completion runs the upper
        // drivers' routines on this thread and they may call the bus again.
        std::lock_guard lock(mutex_);
        ++seen_[{s->MajorFunction, s->MinorFunction}];
        if (s->MajorFunction == IRP_MJ_PNP) {
            auto it = rules_.find(s->MinorFunction);
            if (it != rules_.end()) rule = it->second;
        }
    }
    if (s->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    if (s->MajorFunction == IRP_MJ_SYSTEM_CONTROL) {
        // No data provider here: the request completes as it came.
        NTSTATUS st = irp->IoStatus.Status;
        // The status was copied first: after completion the request may be gone.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return st;
    }
    switch (rule.answer) {
        case Answer::Succeed:
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        case Answer::Fail:
            irp->IoStatus.Status = rule.failure;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            // Comes from the local copy of the rule, not from the completed request.
            return rule.failure;
        case Answer::Pend: break;
    }
    // Marked before the thread starts, because completing moves the current location and may end
    // the request's life.
    IoMarkIrpPending(irp);
    std::lock_guard lock(mutex_);
    completers_.emplace_back([irp] {
        // The delay makes it likely that STATUS_PENDING has gone up the stack before completion
        // comes from another thread, which exercises the drivers' waiting paths.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A pended request ends in success; the rule's failure status plays no part.
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    });
    return STATUS_PENDING;
}

}  // namespace win
