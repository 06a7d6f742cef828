#include "disktools/disk_util.h"

#include "core/options.h"

CDiskUtil::CDiskUtil(CYRTOptions* options) : Options(options), dispatching_(true) {}

CDiskUtil::CDiskUtil(CYRTOptions* options, Implementation) : Options(options), dispatching_(false) {}

CDiskUtil::~CDiskUtil() = default;

std::unique_ptr<CDiskUtil> CDiskUtil::ImplementationFor() const {
    if (!dispatching_ || !Options) return nullptr;
    switch (Options->OSType) {
        // 1: the Windows 9x implementation, 3: the 2000/XP one, once they
        // are built. NT 4 and older families never have one.
        default: return nullptr;
    }
}

int CDiskUtil::GetPartitionLetter(std::uint32_t first, char* letter, std::uint32_t last) {
    auto impl = ImplementationFor();
    return impl ? impl->GetPartitionLetter(first, letter, last) : 0;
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
