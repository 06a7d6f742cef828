#pragma once
// The machines detection's tests run on, and the record a scan made for a
// disk.
#include <stdexcept>
#include <string_view>

#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"

// An installed machine whose registry shows its disks, as Windows keeps it
// from the moment it runs.
class DetectionMachine : public InstalledMachine {
public:
    explicit DetectionMachine(std::string_view templateName) : InstalledMachine(templateName) {
        if (!win::catchUpHardware()) throw std::runtime_error("catchUpHardware");
    }
};

// The record whose interface path holds `pathPart` (case ignored).
inline DeviceRecord* recordOn(const CYRTOptions& options, std::string_view pathPart) {
    for (int i = 0; i < DeviceRecordCount(&options); ++i) {
        DeviceRecord* r = DeviceRecordAt(&options, i);
        if (r->DeviceString && win::findNoCase(r->DeviceString, pathPart) != std::string_view::npos) return r;
    }
    return nullptr;
}
