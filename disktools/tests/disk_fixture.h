#pragma once
// A machine with the suite installed (resources, "format.bin" in the program
// folder), an options record with a system disk and a backup drive record,
// and the two disks in memory behind the sector exports.
//
//   DiskFixture f;                    // Windows XP unless told otherwise
//   f.disks.backup.geometry(64, 100);
//   CDiskUtil9x nine(f.options);

#include <string>

#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "disktools/tests/fake_disk.h"

struct DiskFixture {
    explicit DiskFixture(std::string_view templateName = "xp");
    ~DiskFixture();

    // \Formatter values under the product root.
    void setTranslation(const char* mode);
    void setUnattended(std::uint8_t value);
    std::string formatterKey() const { return pc.key("\\Formatter"); }

    InstalledMachine pc;
    CYRTOptions* options;
    DeviceRecord* system;
    DeviceRecord* backup;
    FakeDisks disks;
};
