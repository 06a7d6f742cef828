// The dispatcher on families that have no implementation.
#include "disktools/disk_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/options.h"
#include "core/tests/installed_machine.h"

namespace {

TEST(DiskUtil, AFamilyWithoutAnImplementationAnswersZeroAndTouchesNothing) {
    InstalledMachine pc;
    CYRTOptions* options = GetOptions();
    // The dispatcher is built anew after OSType is set, so each value gets an object of its own.
    for (int osType : {0, 2}) {
        options->OSType = osType;
        CDiskUtil disk(options);
        char letter = 'x';
        PARTITION_LIST list;
        // The list, the sector and the letter are filled with known marks first, so a call that
        // wrote to them would show below.
        std::memset(&list, 0x5A, sizeof list);
        unsigned char sector[512];
        std::memset(sector, 0x5A, sizeof sector);
        // A braced list is evaluated from left to right, so the calls run in this order on the
        // same buffers and their answers are compared afterwards.
        const int answers[] = {
            disk.GetPartitionLetter(PartitionPosition{1}, &letter, 0),
            disk.GetPartitionLetter(0, &letter, StartSector{63}),
            disk.RemoveDriveLetter('E'),
            disk.GetPartitionList(0, &list),
            disk.CreatePartitions(&list),
            disk.ReadSectors(0, 1, sector, 0),
            disk.WriteSectors(0, 1, sector),
            disk.LockVolume(),
            disk.UnlockVolume(),
            disk.TransferSystemFiles('E'),
            disk.ClassifyBios(),
            disk.CopyBootRecords(),
        };
        for (int a : answers) EXPECT_EQ(a, 0) << "OSType " << osType;
        EXPECT_EQ(letter, 'x');
        // Four untouched bytes of 0x5A read as 0x5A5A5A5A. The unary plus passes the field's value
        // instead of a reference to the field.
        EXPECT_EQ(+list.EntryCount, 0x5A5A5A5Au);
        EXPECT_EQ(sector[0], 0x5A);
    }
    delete options;
}

}  // namespace
