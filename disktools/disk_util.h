#pragma once
// The disk utility: the low-level work on the backup drive (partition lists,
// partitions, boot records, file systems, drive letters, volume locks,
// sector reads and writes), compiled into the programs that prepare or hold
// the drive.
//
// One interface, CDiskUtil, whose plain object is a dispatcher: each call
// picks the implementation of the options record's Windows family (OSType
// 1: Windows 9x, 3: 2000 and later), makes it for that call alone, forwards
// the call and deletes it again, so nothing is kept between calls. The drive
// worked on is always the options record's SelectedDeviceRecord, the system
// disk that of SourceDeviceRecord. Where a family has no implementation a
// call answers 0 and touches nothing; at present no family has one, so every
// call answers 0.
//
//   CDiskUtil disk(options);
//   if (disk.LockVolume()) { ...; disk.UnlockVolume(); }

#include <cstdint>
#include <memory>

class CYRTOptions;

// One partition or free area of a partition list; a zero-filled heap block.
struct PARTITION_ITEM {
    char Text[32];        // "E: <LABEL>", or the text of a free area, a diagnostic partition, no letter
    char FileSystem[16];  // "FAT16" for "FAT"
    char SizeText[16];
    char Kind[16];  // primary or logical
    std::uint32_t StartSector;
    std::uint32_t Sectors;
    std::uint32_t HiddenSectors;
    std::uint8_t Number;  // from 1 in table order; 0 for free space
    std::uint8_t Type;    // 0 for free space
    std::uint8_t BootIndicator;
    std::uint8_t FormatKind;  // a new partition's file system: 2 FAT32, else FAT16 (1 and 4: at most 2048 MB)
    std::uint8_t Primary;
    std::uint8_t Listed;
    PARTITION_ITEM* Next;
};

// A disk's partitions and free areas, in disk order.
struct PARTITION_LIST {
    std::uint32_t EntryCount;
    std::uint32_t PartitionCount;
    std::uint32_t PrimaryCount;
    std::uint32_t ExtendedStart;  // 0: no extended partition
    std::uint32_t DiskSectors;
    std::uint32_t DiskSignature;
    std::int32_t SystemPartitionIndex;  // a vendor diagnostic or hibernation partition, -1: none
    std::uint32_t SystemPartitionSectors;
    std::uint8_t SystemPartitionType;
    std::uint8_t IrregularLayout;  // the disk holds partitions the list does not show
    PARTITION_ITEM* FirstItem;
};

class CDiskUtil {
public:
    explicit CDiskUtil(CYRTOptions* options);
    virtual ~CDiskUtil();
    CDiskUtil(const CDiskUtil&) = delete;
    CDiskUtil& operator=(const CDiskUtil&) = delete;

    // The operations, in slot order; each answers 0 on failure.
    // Windows 9x: (partition position from 1, letter out, sourceDisk);
    // 2000 and later: (sourceDisk, letter out, start sector).
    virtual int GetPartitionLetter(std::uint32_t first, char* letter, std::uint32_t last);
    virtual int RemoveDriveLetter(char letter);
    virtual int GetPartitionList(int sourceDisk, PARTITION_LIST* list);
    virtual int CreatePartitions(PARTITION_LIST* list);
    // count: 1 to 255 sectors of 512 bytes.
    virtual int ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk);
    virtual int WriteSectors(std::uint32_t start, int count, const void* buffer);
    // The backup drive's volume locked (and dismounted) for exclusive use.
    virtual int LockVolume();
    virtual int UnlockVolume();
    // Windows 9x only.
    virtual int TransferSystemFiles(char driveLetter);
    virtual int ClassifyBios();  // 0, 1 or 2
    virtual int CopyBootRecords();

    CYRTOptions* Options;

protected:
    // For the family implementations: their own object never dispatches.
    struct Implementation {};
    CDiskUtil(CYRTOptions* options, Implementation);

private:
    // The implementation for this call, or null where the family has none.
    std::unique_ptr<CDiskUtil> ImplementationFor() const;
    bool dispatching_;
};
