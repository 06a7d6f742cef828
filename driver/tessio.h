#pragma once
// Tessio, the port I/O driver: one root-enumerated device, "\Device\Gpd0"
// with the link "\DosDevices\GpdDev", through which user mode reads and
// writes the ATA registers of the drives the device library drives
// directly. The request formats are in port_requests.h.
//
// The library exports only its entry; the kernel (win/kernel) calls the
// rest through the driver object:
//
//   auto driver = win::createDriverObject("Tessio");
//   win::loadDriver(*driver, DriverEntry);   // also runs the second-chance copier
//   win::addDevice(*driver, pdo);            // AddDevice
//   win::sendStart(pdo, win::CmResources::port(0x1F0, 8));

#include "win/base/export.h"
#include "win/kernel/kernel.h"

// The device extension, in this order.
struct DEVICE_EXTENSION {
    win::UCHAR PortWasMapped = 0;   // 1 while a memory resource is mapped
    win::PVOID PortBase = nullptr;  // start of the assigned range (port number, or mapped address)
    win::ULONG PortCount = 0;       // length of the assigned range
    win::ULONG PortMemoryType = 0;  // 1: I/O port space
    win::PDEVICE_OBJECT DeviceObject = nullptr;
    win::PDEVICE_OBJECT NextLowerDriver = nullptr;
    win::UCHAR Started = 0;
    win::UCHAR Removed = 0;
    win::IO_REMOVE_LOCK RemoveLock;
};

extern "C" QUILLET_EXPORT win::NTSTATUS DriverEntry(win::DRIVER_OBJECT* DriverObject,
                                                    win::UNICODE_STRING* RegistryPath);
