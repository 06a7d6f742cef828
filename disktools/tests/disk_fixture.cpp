/*
 * Builds an options record with two device records, the system disk as source and the backup drive
 * as the selected one, and writes the registry values under the formatter key that tests vary.
 */
#include "disktools/tests/disk_fixture.h"

#include <cstring>

#include "core/helpers.h"

DiskFixture::DiskFixture(std::string_view templateName) : pc(templateName), options(GetOptions()) {
    // "xp" and "2000" give 3; other names give 1, so "98se" gives 1.
    options->OSType = templateName == "xp" || templateName == "2000" ? 3 : 1;
    system = NewDeviceRecord("system");
    backup = NewDeviceRecord("backup");
    // Two bytes: the letter and its terminating zero.
    std::memcpy(system->DriveLetters, "C", 2);
    std::memcpy(backup->DriveLetters, "E", 2);
    AppendDeviceRecord(options, system);
    AppendDeviceRecord(options, backup);
    options->SourceDeviceRecord = system;
    options->SelectedDeviceRecord = backup;
}

DiskFixture::~DiskFixture() {
    options->SelectedDeviceRecord = nullptr;
    options->SourceDeviceRecord = nullptr;
    delete options;
}

void DiskFixture::setTranslation(const char* mode) {
    WriteRegistryValue(win::HKEY_CURRENT_USER, formatterKey().c_str(), "Translation", win::REG_SZ, mode,
                       win::DWORD(std::strlen(mode) + 1));
}

void DiskFixture::setUnattended(std::uint8_t value) {
    WriteRegistryValue(win::HKEY_CURRENT_USER, formatterKey().c_str(), "Unattended", win::REG_BINARY, &value, 1);
}
