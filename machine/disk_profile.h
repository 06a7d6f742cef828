#pragma once
// The hardware a profile declares: buses (ATA channels on the port bus,
// PC card sockets, SCSI port drivers, USB and IEEE 1394) and the disks on
// them, each with its identity, push button, knobs and partitions.
//
// Part of machine.json ("buses" and "disks"), validated with the rest of the
// profile; an error names the field ("disks[1].partitions[0].volume: ...").
// A partition holds one of the profile's volumes: the volume's files stay in
// its host folder, tied to the disk by the partition's start.
//
//   "buses": [{"name": "primary", "type": "ide", "base": "0x1F0", "alt": "0x200"},
//             {"name": "usb", "type": "usb"}],
//   "disks": [{"name": "backup", "bus": "usb", "sectors": 390721968, "model": "ST3200822A",
//              "button": "yes", "partitions": [{"start": 63, "length": 167772160, "volume": "E"}]}]

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace machine {

struct Volume;

enum class BusType {
    Ide,       // an ATA channel on the port bus (base, alt); drives 0 and 1
    Pcmcia,    // a PC card socket: an ATA channel at the card's ports
    Scsi,      // a SCSI port driver ("UlSata", "ultra", "aic78xx"); targets 0-6
    Usb,       // each disk behind its own USB bridge
    Ieee1394,  // each disk behind its own IEEE 1394 bridge
};

struct Bus {
    std::string name;
    BusType type = BusType::Ide;
    std::uint32_t base = 0;  // ide, pcmcia: command block
    std::uint32_t alt = 0;   // alternate status / device control at base + alt + 6
    std::string driver;      // port driver name as Windows lists it ("atapi", "UlSata", ...)
    bool hasPorts() const { return type == BusType::Ide || type == BusType::Pcmcia; }
    std::uint32_t controlPort() const { return base + alt + 6; }
};

// INQUIRY bytes 40 and 41: the latch (yes), 255 (no button logic), 0 (none).
enum class ButtonKind { None, Yes, NoLogic };

// Behaviour a test may choose, per disk (also changeable while the machine runs).
struct DiskKnobs {
    bool lenient = false;                  // all sectors stream after one DRQ
    bool refuseBeforeData = false;         // a security refusal known up front comes before the data phase
    bool inquiryClearsLatch = false;       // reading INQUIRY takes the button latch
    bool frozen = false;                   // security frozen at power-on (a BIOS froze it)
    std::uint16_t busyReads = 1;           // status reads showing BSY after a command or block
    std::uint16_t resetBusyReads = 2;      // status reads showing BSY after a software reset ends
    std::uint32_t rootDelay = 0;           // ms after arrival before its volumes' roots are reachable
    std::uint16_t volumeInfoFailures = 0;  // GetVolumeInformation calls that fail after each arrival
    std::uint32_t aspiDelay = 0;           // ms before an ASPI command to the disk completes (Windows 9x)
};

struct Partition {
    std::uint32_t start = 0;   // first sector
    std::uint32_t length = 0;  // sectors
    std::uint8_t type = 0x07;  // partition type byte
    char volume = 0;           // the letter of the profile volume it holds; 0: none (raw, or no letter)
    std::string volumePath;    // that volume's host path: the partition follows it when its letter changes
};

struct Disk {
    std::string name;  // disks/<name>.img; used by the tool and the fault plan
    std::string bus;
    std::uint8_t place = 0;  // ide, pcmcia: drive (0 master, 1 slave); scsi: target id
    bool attached = true;    // at the machine's first start
    std::uint64_t sectors = 0;
    std::uint32_t signature = 0;                                        // MBR disk signature (byte 440)
    std::string model;                                                  // ATA, 40 characters at most
    std::string firmware;                                               // 8
    std::string serial;                                                 // 20
    std::uint16_t cylinders = 16383, heads = 16, sectorsPerTrack = 63;  // words 1, 3, 6
    std::uint16_t currentSectorsPerTrack = 63;                          // word 56
    ButtonKind button = ButtonKind::None;
    std::string bridgeVendor, bridgeProduct;    // ieee1394: the bridge's own INQUIRY identity
    std::string cardManufacturer, cardProduct;  // pcmcia: the card as the socket lists it
    std::string masterPassword;                 // factory master password; empty: none
    DiskKnobs knobs;
    std::vector<Partition> partitions;
    // Windows 9x: the Configuration Manager's nodes while the disk is attached
    // ("SCSI\...", then a bridge's "USB\..."); the first is the disk's own,
    // the one with its drive letters.
    std::vector<std::string> hardwareKeys;
};

// A host adapter's target as ASPI lists it (Windows 9x): one of the profile's
// disks, which answers as that disk's SCSI target, or another device of
// the given peripheral type that holds no medium the suite reaches.
struct AspiTarget {
    std::uint8_t target = 0;  // 0-7
    std::uint8_t type = 0;    // 0 direct access (a disk), 5 CD-ROM, ...
    std::string disk;         // the disk's name; empty for another device
};
struct AspiAdapter {
    std::vector<AspiTarget> targets;
};

constexpr std::size_t kMaxAspiAdapters = 8;
constexpr std::size_t kMaxHardwareKeys = 4;
constexpr std::size_t kMaxHardwareKeyLength = 259;
constexpr std::uint8_t kFirstBiosDrive = 0x80;

constexpr std::size_t kMaxDisks = 16;
constexpr std::size_t kMaxPortChannels = 8;

// Reads "buses" and "disks" of a profile (after its volumes); a message naming
// the field when they are not sound.
std::optional<std::string> readHardware(const nlohmann::json& profile, const std::vector<Volume>& volumes,
                                        std::vector<Bus>& buses, std::vector<Disk>& disks);
// Writes "buses" and "disks"; a partition names its volume by the letter the
// volume has now (none when the volume is gone from the profile).
void writeHardware(nlohmann::json& profile, const std::vector<Bus>& buses, const std::vector<Disk>& disks,
                   const std::vector<Volume>& volumes);

// "aspi", the host adapters in their order (after the disks): each
// {"targets": [{"target": 0, "disk": "system"}, {"target": 1, "type": "0x05"}]}.
std::optional<std::string> readAspi(const nlohmann::json& profile, const std::vector<Disk>& disks,
                                    std::vector<AspiAdapter>& adapters);
void writeAspi(nlohmann::json& profile, const std::vector<AspiAdapter>& adapters);

// The disks the BIOS numbers from 0x80: those on ide and scsi buses, in the
// profile's order (PC cards, USB and IEEE 1394 drives have no BIOS number).
std::vector<const Disk*> biosDisks(const std::vector<Bus>& buses, const std::vector<Disk>& disks);

// The fields of a "knobs" object, read over `knobs` (absent fields keep
// their value); a message naming the field ("<where>.busyReads: at most 999").
std::optional<std::string> readDiskKnobs(const nlohmann::json& j, const std::string& where, DiskKnobs& knobs);
nlohmann::json diskKnobsJson(const DiskKnobs& knobs);

const char* busTypeName(BusType t);        // "ide", "pcmcia", "scsi", "usb", "1394"
const char* buttonKindName(ButtonKind k);  // "none", "yes", "no-logic"

}  // namespace machine
