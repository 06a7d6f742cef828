/*
 * Routes disk operations to an implementation picked by OSType and supplies the list, text, boot
 * sector and geometry helpers such an implementation inherits. An operation called on a plain
 * object builds a family object, calls the same method on it and answers 0 when there is none. The
 * helpers work on the object itself and reach the disk through ReadSectors or the table
 * diskDeviceIo returns. GetDiskGeometry leaves its result in the selected device record, so the
 * record describes the disk measured last.
 */
#include "disktools/disk_util.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/options.h"
#include "core/resource_library.h"
#include "disktools/device_io.h"
#include "disktools/disk_util_9x.h"
#include "disktools/disk_util_nt.h"
#include "disktools/src/waits.h"
#include "win/base/strings.h"

namespace {

const DiskDeviceIo kProgramExports{&ISSUE_INQUIRY, &READ_SECTOR, &WRITE_SECTOR};
const DiskDeviceIo* testIo = nullptr;

}  // namespace

const DiskDeviceIo& diskDeviceIo() { return testIo ? *testIo : kProgramExports; }

// Keeps the pointer and copies nothing, so the table must stay alive until another call replaces
// it.
void setDiskDeviceIoForTesting(const DiskDeviceIo* io) { testIo = io; }

// The FAT16 types 04, 06 and 0E, the FAT32 types 0B and 0C, and 07. The extended types 05 and 0F
// are left out because a table walk has to follow them, not list them.
bool IsListedPartitionType(std::uint8_t type) {
    switch (type) {
        case 0x04:
        case 0x06:
        case 0x07:
        case 0x0B:
        case 0x0C:
        case 0x0E: return true;
        default: return false;
    }
}

bool IsDiagnosticPartitionType(std::uint8_t type) { return type == 0x12 || type == 0x84 || type == 0xA0; }

PARTITION_ITEM* NewPartitionItem() { return new PARTITION_ITEM{}; }

CDiskUtil::CDiskUtil(CYRTOptions* options) : Options(options), dispatching_(true) {}

CDiskUtil::CDiskUtil(CYRTOptions* options, Implementation) : Options(options), dispatching_(false) {}

CDiskUtil::~CDiskUtil() = default;

std::unique_ptr<CDiskUtil> CDiskUtil::ImplementationFor() const {
    // A family object has dispatching_ false and gets null here. An operation it does not override
    // then runs the base method and answers 0; without this test it would make another family
    // object and call the same base method without end.
    if (!dispatching_ || !Options) return nullptr;
    switch (Options->OSType) {
        case 1: return std::make_unique<CDiskUtil9x>(Options);
        case 3: return std::make_unique<CDiskUtilNT>(Options);
        default: return nullptr;  // NT 4 and older families have none
    }
}

int CDiskUtil::GetPartitionLetter(PartitionPosition position, char* letter, int sourceDisk) {
    auto impl = ImplementationFor();
    return impl ? impl->GetPartitionLetter(position, letter, sourceDisk) : 0;
}

int CDiskUtil::GetPartitionLetter(int sourceDisk, char* letter, StartSector start) {
    auto impl = ImplementationFor();
    return impl ? impl->GetPartitionLetter(sourceDisk, letter, start) : 0;
}

int CDiskUtil::RemoveDriveLetter(char letter) {
    auto impl = ImplementationFor();
    return impl ? impl->RemoveDriveLetter(letter) : 0;
}

int CDiskUtil::GetPartitionList(int sourceDisk, PARTITION_LIST* list) {
    auto impl = ImplementationFor();
    return impl ? impl->GetPartitionList(sourceDisk, list) : 0;
}

int CDiskUtil::CreatePartitions(PARTITION_LIST* list) {
    auto impl = ImplementationFor();
    return impl ? impl->CreatePartitions(list) : 0;
}

int CDiskUtil::ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk) {
    auto impl = ImplementationFor();
    return impl ? impl->ReadSectors(start, count, buffer, sourceDisk) : 0;
}

int CDiskUtil::WriteSectors(std::uint32_t start, int count, const void* buffer) {
    auto impl = ImplementationFor();
    return impl ? impl->WriteSectors(start, count, buffer) : 0;
}

int CDiskUtil::LockVolume() {
    auto impl = ImplementationFor();
    return impl ? impl->LockVolume() : 0;
}

int CDiskUtil::UnlockVolume() {
    auto impl = ImplementationFor();
    return impl ? impl->UnlockVolume() : 0;
}

// Slots 9 and 10 exist on Windows 9x alone.
int CDiskUtil::TransferSystemFiles(char driveLetter) {
    if (!Options || Options->OSType != 1) return 0;
    auto impl = ImplementationFor();
    return impl ? impl->TransferSystemFiles(driveLetter) : 0;
}

int CDiskUtil::ClassifyBios() {
    if (!Options || Options->OSType != 1) return 0;
    auto impl = ImplementationFor();
    return impl ? impl->ClassifyBios() : 0;
}

int CDiskUtil::CopyBootRecords() {
    auto impl = ImplementationFor();
    return impl ? impl->CopyBootRecords() : 0;
}

void CDiskUtil::FreePartitionList(PARTITION_LIST* list) {
    if (!list) return;
    // Next is read before its item is deleted. The SystemPartition fields and IrregularLayout keep
    // their values.
    for (PARTITION_ITEM* item = list->FirstItem; item;) {
        PARTITION_ITEM* next = item->Next;
        delete item;
        item = next;
    }
    list->EntryCount = 0;
    list->PartitionCount = 0;
    list->PrimaryCount = 0;
    list->ExtendedStart = 0;
    list->DiskSectors = 0;
    list->DiskSignature = 0;
    list->FirstItem = nullptr;
}

void CDiskUtil::LoadText(unsigned id, char* out, int size) const {
    if (size <= 0) return;
    out[0] = 0;
    if (!LoadResourceString(Options ? Options->ResourceHandle : nullptr, id, out, size)) out[0] = 0;
}

void CDiskUtil::SetLetterText(PARTITION_ITEM* item, char letter, const char* label) {
    // A label of up to 64 characters never runs past the field.
    const char drive[3] = {letter, ':', 0};
    // Letter, colon, space and brackets take five of the 31 characters that fit, so a label of up
    // to 26 is shown whole.
    std::snprintf(item->Text, sizeof item->Text, "%.2s <%s>", drive, label ? label : "");
}

void CDiskUtil::SetFileSystemText(PARTITION_ITEM* item, const char* fileSystem) {
    const std::string_view name = fileSystem ? fileSystem : "";
    win::copyField(item->FileSystem, name == "FAT" ? std::string_view("FAT16") : name);
}

void CDiskUtil::SetSizeText(PARTITION_ITEM* item, std::uint64_t bytes) const {
    FormatSize(item->SizeText, double(bytes), 2, nullptr, 0, sizeof item->SizeText);
}

void CDiskUtil::AddFreeSpaceItem(PARTITION_LIST* list, PARTITION_ITEM** last, std::uint32_t start,
                                 std::uint32_t sectors) {
    PARTITION_ITEM* item = NewPartitionItem();
    LoadText(IDS_DISK_FREE_SPACE, item->Text, sizeof item->Text);
    // Widened before the multiplication, since 8388608 sectors of 512 bytes already reach 2^32.
    SetSizeText(item, std::uint64_t(sectors) * 512);
    // Number and Type stay 0, which marks free space, and PartitionCount is not raised.
    item->StartSector = start;
    item->Sectors = sectors;
    item->Listed = 1;
    if (list->EntryCount == 0 || !*last) list->FirstItem = item;
    else (*last)->Next = item;
    ++list->EntryCount;
    *last = item;
}

int CDiskUtil::ReadBootSector(std::uint32_t start, int count, void* buffer, int sourceDisk) {
    for (int attempt = 0; attempt < 9; ++attempt) {
        disktools::WaitPumping(250);
        // Only a failed read is tried again. A sector that was read but lacks the signature ends
        // the loop with 0 at once, and the buffer then holds what was read.
        if (!ReadSectors(start, count, buffer, sourceDisk)) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        return bytes[510] == 0x55 && bytes[511] == 0xAA ? 1 : 0;
    }
    return 0;
}

bool CDiskUtil::EchsMode() const {
    char root[win::MAX_PATH];
    if (!Options || !GetRegistryRoot(Options->ResourceHandle, root, sizeof root)) return false;
    char mode[8] = {};
    const std::string key = std::string(root) + "\\Formatter";
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), "Translation", mode, sizeof mode)) return false;
    return std::strncmp(mode, "ECHS", 4) == 0;
}

int CDiskUtil::GetDiskGeometry(int sourceDisk, std::uint32_t* totalSectors) {
    const bool echs = EchsMode();
    _IDENTIFY id{};
    if (!Options || !diskDeviceIo().IssueInquiry(Options, &id, sourceDisk != 0, -1)) return 0;
    DeviceRecord* record = Options->SelectedDeviceRecord;
    if (!record) return 0;
    std::uint16_t cylinders, heads, translatedCylinders, translatedHeads;
    if (id.Words[1] == 9) {
        // Identify data the device library made up from SCSI data.
        cylinders = 16383;
        heads = 16;
        translatedCylinders = id.Words[54];
        translatedHeads = id.Words[55];
    } else {
        cylinders = id.Words[1];
        heads = id.Words[3];
        translatedCylinders = cylinders;
        translatedHeads = heads;
        // The sector total, low half first: 0x5A00 and 0x0262 make 0x02625A00, which is 40000000.
        const std::uint32_t total = std::uint32_t(id.Words[60]) | std::uint32_t(id.Words[61]) << 16;
        TranslateGeometry(&translatedCylinders, &translatedHeads, total, echs);
    }
    // Only the heads change, so the total below shrinks with them.
    if (sourceDisk == 0 && echs && translatedHeads == 255) translatedHeads = 240;
    record->Cylinders = cylinders;
    record->Heads = heads;
    record->TranslatedCylinders = translatedCylinders;
    record->TranslatedHeads = translatedHeads;
    // Counts whole translated cylinders: 2489 cylinders of 255 heads give 39985785 sectors on a
    // drive of 40000000.
    if (totalSectors) *totalSectors = std::uint32_t(translatedHeads) * translatedCylinders * 63;
    return 1;
}

void CDiskUtil::TranslateGeometry(std::uint16_t* cylinders, std::uint16_t* heads, std::uint32_t totalSectors) {
    TranslateGeometry(cylinders, heads, totalSectors, EchsMode());
}

void CDiskUtil::TranslateGeometry(std::uint16_t* cylinders, std::uint16_t* heads, std::uint32_t totalSectors,
                                  bool echs) {
    const std::uint16_t C = *cylinders, H = *heads;
    std::uint16_t outC, outH;
    if (!echs) {
        if (C <= 1024 && H <= 16) {
            outC = std::uint16_t(C + 1);
            outH = std::uint16_t(H + 1);
        } else {
            // Q counts cylinders of 32 heads by 63 sectors. The smallest of 32, 64 and 128 heads
            // that brings the count to 1024 or less is taken, else 255, and the result is one
            // below the count. For 4000 cylinders and 16 heads, S is 4032000 and Q 2000, so the
            // answer is 999 by 64.
            const std::uint32_t S = std::uint32_t(C) * H * 63, Q = S / 2016;
            if (Q <= 1024) {
                outC = std::uint16_t(Q - 1), outH = 32;
            } else if (Q / 2 <= 1024) {
                outC = std::uint16_t(Q / 2 - 1), outH = 64;
            } else if (Q / 4 <= 1024) {
                outC = std::uint16_t(Q / 4 - 1), outH = 128;
            } else {
                outC = std::uint16_t(S / 16065 - 1), outH = 255;
            }
        }
    } else {
        std::uint16_t c = C, h = H;
        const bool adjust = C > 15000;
        if (adjust) {
            // From 15 heads, four doublings end at 240; from 16 they would reach 256.
            if (H == 16) h = 15;
            else c = std::uint16_t(((std::uint32_t(C) * H) % 65536) / (H + 1u));
        }
        bool halved = false;
        if (c > 1024) {
            // Halving cylinders while doubling heads roughly keeps the capacity: 4000 by 16
            // becomes 2000 by 32, then 1000 by 64.
            while (c > 1024) {
                c = std::uint16_t(c / 2);
                h = std::uint16_t(h * 2);
                halved = true;
            }
            outC = std::uint16_t(c - 1);
            outH = h;
        } else {
            outC = std::uint16_t(c + 1);
            outH = std::uint16_t(h + 1);
        }
        if (adjust) {
            // Adds cylinders in return for the head dropped above. For 16000 by 16, c ends at 1000
            // and outC at 999; 998 / 15 adds 66 and makes 1065.
            const std::uint16_t w = halved ? std::uint16_t(c - 2) : c;
            const std::uint16_t d = H == 16 ? 15 : H;
            if (d) outC = std::uint16_t(outC + w / d);
        }
    }
    // Large drives report 16383 cylinders whatever their size, so from there on the count comes
    // from the sector total. The test of outH keeps zero from becoming the divisor.
    if (C >= 16383 && outH) outC = std::uint16_t(totalSectors / (std::uint32_t(outH) * 63));
    *cylinders = outC;
    *heads = outH;
}
