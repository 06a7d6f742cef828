/*
 * Serves port reads and writes to user mode through one named device, attached above the device
 * the kernel passes to AddDevice. DriverEntry fills the dispatch table, AddDevice builds and
 * attaches the device, and a successful start sets Started; until then DispatchRequest answers not
 * ready. DispatchRequest and DispatchPnp hold the remove lock while they work, so removal can wait
 * for them before it frees the extension. The port in a request is checked against a fixed table
 * and used as given; the assigned range is recorded but does not steer the access.
 */
#include "driver/tessio.h"

#include <cstring>
#include <new>

#include "driver/port_requests.h"
#include "driver/second_chance.h"

using namespace win;

namespace {

constexpr ULONG kRemoveLockTag = 'P' | ('O' << 8) | ('R' << 16) | ('T' << 24);  // "PORT" in memory
constexpr ULONG kRemoveLockMinutes = 1;
constexpr ULONG kRemoveLockHighWater = 5;

// Only administrators and the system open the device: it reaches disk
// controllers below every file permission.
constexpr const char* kDeviceAccess = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// The ATA registers of the port sets the device library uses: the command
// block (base to base + 7) and the alternate status / device control
// register (base + alt + 6). No other port is served, whatever range the
// device was assigned.
struct PortSet {
    ULONG base;
    ULONG alt;
};
// For example {0x1F0, 0x200} serves 0x1F0 to 0x1F7 and 0x1F0 + 0x200 + 6 = 0x3F6; {0xFE00, 10}
// serves 0xFE00 to 0xFE07 and 0xFE10.
constexpr PortSet kPortSets[] = {
    {0x1F0, 0x200}, {0x170, 0x200}, {0xFE00, 10}, {0xFE20, 10}, {0x180, 0x200}, {0xFFF0, 8}, {0xDFF0, 8},
};

bool isAtaRegister(ULONG port) {
    for (const PortSet& s : kPortSets)
        if ((port >= s.base && port <= s.base + 7) || port == s.base + s.alt + 6) return true;
    return false;
}

// Every byte the access touches must be a served register.
bool portServed(ULONG port, ULONG size) {
    // A 16-bit access at 0x1F7 also touches 0x1F8 and is refused; a 32-bit one at 0x1F4 ends on
    // 0x1F7 and passes. The port + i < port test catches a number that wraps round to 0.
    for (ULONG i = 0; i < size; ++i)
        if (port + i < port || !isAtaRegister(port + i)) return false;
    return true;
}

DEVICE_EXTENSION* extensionOf(DEVICE_OBJECT* device) { return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension); }

void deleteDevice(DEVICE_OBJECT* device) {
    // AddDevice built the extension with placement new, so its destructor is called by hand,
    // before IoDeleteDevice gives the memory back.
    extensionOf(device)->~DEVICE_EXTENSION();
    IoDeleteDevice(device);
}

void unmapMemory(DEVICE_EXTENSION* ext) {
    // Makes a second call do nothing: a remove request calls this again after a surprise removal.
    if (!ext->PortWasMapped) return;
    MmUnmapIoSpace(ext->PortBase, ext->PortCount);
    ext->PortWasMapped = 0;
}

UNICODE_STRING linkName() {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, u"\\DosDevices\\GpdDev");
    return s;
}

ULONG readLittleEndian(const UCHAR* p, ULONG size) {
    ULONG v = 0;
    // Works byte by byte, so alignment and processor byte order do not matter: F7 01 00 00 gives
    // 0x1F7. size must not exceed 4, the width of a ULONG.
    for (ULONG i = 0; i < size; ++i) v |= ULONG(p[i]) << (8 * i);
    return v;
}

void writeLittleEndian(UCHAR* p, ULONG value, ULONG size) {
    for (ULONG i = 0; i < size; ++i) p[i] = UCHAR(value >> (8 * i));
}

NTSTATUS ReadPort(DEVICE_EXTENSION*, IRP* irp, IO_STACK_LOCATION* stack) {
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG size = GpdValueSize(code);
    if (stack->Parameters.DeviceIoControl.InputBufferLength != GPD_READ_INPUT_LENGTH ||
        stack->Parameters.DeviceIoControl.OutputBufferLength < size)
        return STATUS_INVALID_PARAMETER;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    // Input and output share this one buffer, so the port number must be taken out before the
    // value is written over it.
    ULONG port = readLittleEndian(buffer, GPD_PORT_LENGTH);
    if (!portServed(port, size)) return STATUS_ACCESS_DENIED;
    ULONG_PTR address = port;
    ULONG value = 0;
    switch (size) {
        case 1: value = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(address)); break;
        case 2: value = READ_PORT_USHORT(reinterpret_cast<PUSHORT>(address)); break;
        default: value = READ_PORT_ULONG(reinterpret_cast<PULONG>(address)); break;
    }
    writeLittleEndian(buffer, value, size);
    // Tells the caller how many bytes came back; it stays 0, as DispatchRequest set it, when a
    // check above fails.
    irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS WritePort(DEVICE_EXTENSION*, IRP* irp, IO_STACK_LOCATION* stack) {
    irp->IoStatus.Information = 0;
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG size = GpdValueSize(code);
    if (stack->Parameters.DeviceIoControl.InputBufferLength < GpdWriteInputLength(code))
        return STATUS_INVALID_PARAMETER;
    const auto* buffer = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ULONG port = readLittleEndian(buffer, GPD_PORT_LENGTH);
    if (!portServed(port, size)) return STATUS_ACCESS_DENIED;
    // The value follows the port number: F6 01 00 00 A0 as a byte write puts 0xA0 in port 0x1F6.
    ULONG value = readLittleEndian(buffer + GPD_PORT_LENGTH, size);
    ULONG_PTR address = port;
    switch (size) {
        case 1: WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(address), UCHAR(value)); break;
        case 2: WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(address), USHORT(value)); break;
        default: WRITE_PORT_ULONG(reinterpret_cast<PULONG>(address), value); break;
    }
    irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS Complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The IRP may be gone once it is completed, so the status comes from the argument, not from
    // the IRP.
    return status;
}

// A request that cannot hold the remove lock completes with the lock's status.
NTSTATUS AcquireOrComplete(DEVICE_EXTENSION* ext, IRP* irp) {
    // Fails once removal has begun; the IRP is then already completed and the caller must not
    // touch it. On success the caller owes one release with the same irp as tag.
    NTSTATUS status = IoAcquireRemoveLock(&ext->RemoveLock, irp);
    return NT_SUCCESS(status) ? status : Complete(irp, status);
}

NTSTATUS DispatchRequest(DEVICE_OBJECT* device, IRP* irp) {
    DEVICE_EXTENSION* ext = extensionOf(device);
    irp->IoStatus.Information = 0;
    NTSTATUS status = AcquireOrComplete(ext, irp);
    if (!NT_SUCCESS(status)) return status;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Checked for opens as well: a device whose start failed exists but cannot be opened.
    if (!ext->Started) {
        status = STATUS_DEVICE_NOT_READY;
    } else {
        switch (stack->MajorFunction) {
            case IRP_MJ_CREATE:
            case IRP_MJ_CLOSE: status = STATUS_SUCCESS; break;
            case IRP_MJ_DEVICE_CONTROL: {
                ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
                if (GpdIsRead(code)) status = ReadPort(ext, irp, stack);
                else if (GpdIsWrite(code)) status = WritePort(ext, irp, stack);
                else status = STATUS_INVALID_PARAMETER;
                break;
            }
            default: status = STATUS_NOT_IMPLEMENTED; break;
        }
    }
    // Completed before the lock is let go, so removal waits until this request is done. The
    // release uses irp just as a tag.
    Complete(irp, status);
    IoReleaseRemoveLock(&ext->RemoveLock, irp);
    return status;
}

NTSTATUS StartDevice(DEVICE_EXTENSION* ext, IO_STACK_LOCATION* stack) {
    if (ext->Removed) return STATUS_DELETE_PENDING;
    CM_RESOURCE_LIST* raw = stack->Parameters.StartDevice.AllocatedResources;
    CM_RESOURCE_LIST* translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
    // Both lists are walked side by side: one without the other is no
    // resource assignment this device can use.
    if (!raw || !translated) return STATUS_INSUFFICIENT_RESOURCES;
    // No branch sets this back to success, so one bad descriptor fails the start. An empty list
    // succeeds.
    NTSTATUS status = STATUS_SUCCESS;
    const CM_PARTIAL_RESOURCE_LIST& rawList = raw->List[0].PartialResourceList;
    const CM_PARTIAL_RESOURCE_LIST& list = translated->List[0].PartialResourceList;
    for (ULONG i = 0; i < list.Count && i < kMaxPartialDescriptors; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& r = rawList.PartialDescriptors[i];
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& t = list.PartialDescriptors[i];
        if (r.Type == CmResourceTypePort && t.Type == CmResourceTypePort) {
            ext->PortWasMapped = 0;
            ext->PortBase = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(t.u.Port.Start.QuadPart));
            ext->PortCount = t.u.Port.Length;
        } else if (t.Type == CmResourceTypeMemory || r.Type == CmResourceTypeMemory) {
            // Drops an earlier mapping before PortBase is overwritten, since the old address is
            // needed to unmap it.
            unmapMemory(ext);
            PVOID mapped = MmMapIoSpace(t.u.Memory.Start, t.u.Memory.Length, MmNonCached);
            if (!mapped) {
                status = STATUS_INSUFFICIENT_RESOURCES;  // nothing mapped, nothing to unmap later
                continue;
            }
            ext->PortBase = mapped;
            ext->PortCount = t.u.Memory.Length;
            ext->PortWasMapped = 1;
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    return status;
}

NTSTATUS StartCompletion(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, 0);
    // Halts completion here so that the IRP belongs to DispatchPnp again, which finishes the start
    // and completes it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS PassDown(DEVICE_EXTENSION* ext, IRP* irp) {
    // The lower driver reuses this stack location, and the IRP must not be touched after the call.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->NextLowerDriver, irp);
}

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    DEVICE_EXTENSION* ext = extensionOf(device);
    NTSTATUS status = AcquireOrComplete(ext, irp);
    if (!NT_SUCCESS(status)) return status;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, 0);
            // Copied, not skipped: the completion routine is stored in the next stack location.
            IoCopyCurrentIrpStackLocationToNext(irp);
            // Called on success, error and cancellation alike, or the wait below could last for
            // ever. The event lives on this stack, which the wait keeps valid.
            IoSetCompletionRoutine(irp, StartCompletion, &event, 1, 1, 1);
            status = IoCallDriver(ext->NextLowerDriver, irp);
            if (status == STATUS_PENDING) {
                KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
                status = irp->IoStatus.Status;
            }
            if (NT_SUCCESS(status) && NT_SUCCESS(irp->IoStatus.Status)) {
                // Runs after the lower driver's start, since this device depends on the one below.
                status = StartDevice(ext, stack);
                if (NT_SUCCESS(status)) {
                    ext->Started = 1;
                    ext->Removed = 0;
                }
            } else if (NT_SUCCESS(status)) {
                status = irp->IoStatus.Status;
            }
            Complete(irp, status);
            IoReleaseRemoveLock(&ext->RemoveLock, irp);
            return status;
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            status = PassDown(ext, irp);
            // Released here too, or the remove that follows would wait for ever.
            IoReleaseRemoveLock(&ext->RemoveLock, irp);
            return status;
        case IRP_MN_QUERY_STOP_DEVICE:
            // Refused without asking the lower driver, so the resources taken at start are not
            // reassigned while the device runs.
            Complete(irp, STATUS_UNSUCCESSFUL);
            IoReleaseRemoveLock(&ext->RemoveLock, irp);
            return STATUS_UNSUCCESSFUL;
        case IRP_MN_SURPRISE_REMOVAL:
            ext->Started = 0;
            ext->Removed = 1;
            unmapMemory(ext);
            irp->IoStatus.Status = STATUS_SUCCESS;
            status = PassDown(ext, irp);
            IoReleaseRemoveLock(&ext->RemoveLock, irp);
            return status;
        case IRP_MN_REMOVE_DEVICE: {
            if (!ext->Removed) {
                ext->Started = 0;
                ext->Removed = 1;
            }
            // Gives up this request's own hold, makes new acquisitions fail and waits for the
            // other holders. No further release may follow.
            IoReleaseRemoveLockAndWait(&ext->RemoveLock, irp);
            unmapMemory(ext);
            UNICODE_STRING link = linkName();
            IoDeleteSymbolicLink(&link);  // already gone after a surprise removal's is harmless
            irp->IoStatus.Status = STATUS_SUCCESS;
            DEVICE_OBJECT* lower = ext->NextLowerDriver;
            IoSkipCurrentIrpStackLocation(irp);
            // The remove goes down while still attached; then the device is detached, and deleted
            // last because ext lies inside it.
            status = IoCallDriver(lower, irp);
            IoDetachDevice(lower);
            deleteDevice(device);
            return status;
        }
        default:
            status = PassDown(ext, irp);
            IoReleaseRemoveLock(&ext->RemoveLock, irp);
            return status;
    }
}

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    DEVICE_EXTENSION* ext = extensionOf(device);
    // Must come before the stack location is skipped or the IRP completed, or the power manager
    // may hold back the next power request.
    PoStartNextPowerIrp(irp);
    if (ext->Removed) return Complete(irp, STATUS_DELETE_PENDING);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->NextLowerDriver, irp);
}

NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extensionOf(device)->NextLowerDriver, irp);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Gpd0");
    DEVICE_OBJECT* device = nullptr;
    // The access string applies from creation on. The name is fixed, so a second device fails here
    // while the first exists.
    NTSTATUS status =
        IoCreateDeviceSecure(driver, sizeof(DEVICE_EXTENSION), &name, GPD_TYPE, 0, 0, kDeviceAccess, &device);
    if (!NT_SUCCESS(status)) return status;
    // Raw memory until this gives the fields their defaults; failures below must go through
    // deleteDevice.
    auto* ext = new (device->DeviceExtension) DEVICE_EXTENSION;
    UNICODE_STRING link = linkName();
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        deleteDevice(device);
        return status;
    }
    ext->NextLowerDriver = IoAttachDeviceToDeviceStack(device, physicalDevice);
    if (!ext->NextLowerDriver) {
        IoDeleteSymbolicLink(&link);
        deleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    // Has to precede clearing DO_DEVICE_INITIALIZING, as DispatchRequest takes the lock before
    // anything else of the device.
    IoInitializeRemoveLock(&ext->RemoveLock, kRemoveLockTag, kRemoveLockMinutes, kRemoveLockHighWater);
    device->Flags |= DO_POWER_PAGABLE;
    ext->DeviceObject = device;
    ext->Started = 0;
    ext->Removed = 0;
    // The I/O manager clears this flag itself only for devices created in DriverEntry; left set
    // here, it would refuse opens.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    ext->PortMemoryType = 1;
    return STATUS_SUCCESS;
}

// Devices are cleaned up by their remove request; the routine must still exist for the driver to
// be unloadable.
void Unload(DRIVER_OBJECT*) {}

}  // namespace

extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* DriverObject, UNICODE_STRING*) {
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchRequest;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchRequest;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchRequest;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->DriverUnload = Unload;
    // A load later in the same boot skips the copier. Its outcome is not reported, so the entry
    // succeeds either way.
    if (loadingAtBoot()) CopySecondChanceFiles();
    return STATUS_SUCCESS;
}
