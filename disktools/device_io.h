#pragma once
// The device library's I/O exports the disk utility calls: the program's own
// copies (each program that links the disk utility links the device
// library's I/O half), or a test's stand-ins.
//
//   const DiskDeviceIo& io = diskDeviceIo();
//   if (io.ReadSector(options, lba, 1, buffer, false)) ...;

#include "devices/unitor.h"

struct DiskDeviceIo {
    ISSUE_INQUIRY_FN* IssueInquiry;
    READ_SECTOR_FN* ReadSector;
    WRITE_SECTOR_FN* WriteSector;
};

const DiskDeviceIo& diskDeviceIo();
// Tests: replaces the exports until called again with null.
void setDiskDeviceIoForTesting(const DiskDeviceIo* io);
