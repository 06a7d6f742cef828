#pragma once
// The disk utility: the low-level work on the backup drive (partition lists,
// partitions, boot records, file systems, drive letters, volume locks,
// sector reads and writes), compiled into the programs that prepare or hold
// the drive.
//
// One interface, CDiskUtil, whose plain object is a dispatcher: each call
// picks the implementation of the options record's Windows family (OSType
// 1: Windows 9x, 3: 2000 and later), makes it for that call alone, forwards
// the call and deletes it again, so nothing is kept between calls (but the
// volume locks of the 2000/XP family, which must outlive the call that took
// them). The drive worked on is always the options record's
// SelectedDeviceRecord, the system disk that of SourceDeviceRecord. Where a
// family has no implementation a call answers 0 and touches nothing.
//
//   CDiskUtil disk(options);
//   if (disk.LockVolume()) { ...; disk.UnlockVolume(); }
//   PARTITION_LIST list{};
//   if (disk.GetPartitionList(0, &list)) { ...; disk.FreePartitionList(&list); }

#include <cstddef>
#include <cstdint>
#include <memory>

class CYRTOptions;

#pragma pack(push, 1)

// One partition or free area of a partition list; a zero-filled heap block
// (NewPartitionItem), freed with its list (FreePartitionList).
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

#pragma pack(pop)

static_assert(offsetof(PARTITION_ITEM, StartSector) == 80);
static_assert(offsetof(PARTITION_ITEM, Number) == 92);
static_assert(offsetof(PARTITION_ITEM, FormatKind) == 95);
static_assert(offsetof(PARTITION_ITEM, Listed) == 97);
static_assert(offsetof(PARTITION_ITEM, Next) == 98);
static_assert(sizeof(PARTITION_ITEM) == 98 + sizeof(void*));
static_assert(offsetof(PARTITION_LIST, SystemPartitionIndex) == 24);
static_assert(offsetof(PARTITION_LIST, SystemPartitionType) == 32);
static_assert(offsetof(PARTITION_LIST, IrregularLayout) == 33);
static_assert(offsetof(PARTITION_LIST, FirstItem) == 34);
static_assert(sizeof(PARTITION_LIST) == 34 + sizeof(void*));

// The two argument orders of GetPartitionLetter, told apart by type.
enum class PartitionPosition : std::uint32_t {};  // Windows 9x: from 1 in the letters string
enum class StartSector : std::uint32_t {};        // 2000/XP: the partition's first sector

// The partition types a list shows, and the vendor diagnostic ones.
bool IsListedPartitionType(std::uint8_t type);
bool IsDiagnosticPartitionType(std::uint8_t type);

class CDiskUtil {
public:
    explicit CDiskUtil(CYRTOptions* options);
    virtual ~CDiskUtil();
    CDiskUtil(const CDiskUtil&) = delete;
    CDiskUtil& operator=(const CDiskUtil&) = delete;

    // The operations, in slot order; each answers 0 on failure.
    // Slot 1, in the argument order of each family.
    virtual int GetPartitionLetter(PartitionPosition position, char* letter, int sourceDisk);
    virtual int GetPartitionLetter(int sourceDisk, char* letter, StartSector start);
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

    // Helpers of both implementations.
    // Frees every item and zeroes the counts, the start, the size, the
    // signature and the chain.
    static void FreePartitionList(PARTITION_LIST* list);
    // Appends a free area after *last (as the first item when the list is
    // empty); *last becomes the new item.
    void AddFreeSpaceItem(PARTITION_LIST* list, PARTITION_ITEM** last, std::uint32_t start, std::uint32_t sectors);
    // ReadSectors, up to 9 tries 250 ms apart; 1 only when the first
    // sector ends in 0x55 0xAA.
    int ReadBootSector(std::uint32_t start, int count, void* buffer, int sourceDisk);
    // The disk's BIOS geometry into the selected record (also for the
    // system disk) and its size in sectors.
    int GetDiskGeometry(int sourceDisk, std::uint32_t* totalSectors);
    // The BIOS translation of an IDENTIFY geometry, by the \Formatter
    // Translation mode.
    void TranslateGeometry(std::uint16_t* cylinders, std::uint16_t* heads, std::uint32_t totalSectors);
    static void TranslateGeometry(std::uint16_t* cylinders, std::uint16_t* heads, std::uint32_t totalSectors,
                                  bool echs);
    // \Formatter Translation begins with "ECHS".
    bool EchsMode() const;
    // A resource string of the suite's library ("" when missing).
    void LoadText(unsigned id, char* out, int size) const;
    // "%.2s <%s>" into an item's Text, cut to fit.
    static void SetLetterText(PARTITION_ITEM* item, char letter, const char* label);
    // "FAT" shown as "FAT16", cut to fit.
    static void SetFileSystemText(PARTITION_ITEM* item, const char* fileSystem);
    void SetSizeText(PARTITION_ITEM* item, std::uint64_t bytes) const;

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

// A zero-filled item, owned by the list it joins.
PARTITION_ITEM* NewPartitionItem();

// Resource strings of the disk utility.
enum : unsigned {
    IDS_DISK_UNREADABLE_FS = 7005,
    IDS_DISK_FREE_SPACE = 7006,
    IDS_DISK_PRIMARY = 7009,
    IDS_DISK_LOGICAL = 7010,
    IDS_DISK_DIAGNOSTIC = 7020,
    IDS_DISK_NO_LETTER = 2021,
    IDS_DISK_PREPARING = 7023,
    IDS_DISK_READ_RETRY = 7044,
};
