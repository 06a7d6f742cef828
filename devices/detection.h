#pragma once
// Detection inside the device library: the detector objects (one bus object
// per bus kind, each with the finder of the running Windows family), the
// device-record helpers the finders share, and the Windows 2000/XP helpers
// for interface paths, mounted letters and sleeping volumes.
//
// Bus and finder objects live for one call: build, Detect (or a letter
// slot), Release, delete. Detection runs in the caller's thread; its waits
// let sent messages through.
//
//   CUsbBus usb(options, /*fullScan*/ 1);
//   if (usb.Detect()) found(options->SelectedDeviceRecord);
//   usb.Release();
//
// Every text read from outside (instance ids, interface paths, registry
// values) is read into a bounded buffer and terminated there; what does not
// fit is skipped.

#include <cstdint>
#include <string_view>

#include "devices/load_device_options.h"
#include "devices/unitor.h"

class CYRTOptions;
struct DeviceRecord;

// DeviceNumber bits detection sets (the I/O half's own are in unitor.h).
enum : std::uint32_t {
    DEVICE_CREATED = 0x1000,
    DEVICE_GENUINE_IDENTIFY = 0x2000,
    DEVICE_SATA_MODEL = 0x1000000,
    DEVICE_BITS_1394 = 0x801000,
    DEVICE_BITS_USB = 0x201000,
    DEVICE_BITS_INTERNAL = 0x401000,
    DEVICE_BITS_PCMCIA = 0x10B000,
};

// Interface texts of the resource library.
enum : unsigned {
    IDS_INTERFACE_PCMCIA = 9200,
    IDS_INTERFACE_USB = 9201,
    IDS_INTERFACE_1394 = 9202,
    IDS_INTERFACE_IDE = 9203,
    IDS_INTERFACE_ULTRA = 9204,
    IDS_INTERFACE_SATA_CONTROLLER = 9205,
    IDS_INTERFACE_AIC = 9206,
    IDS_INTERFACE_SATA_MODEL = 9207,
};

// The longest letter list a record holds: DriveLetters less its zero.
inline constexpr std::size_t kMaxDriveLetters = 19;
// Instance ids and interface paths, with their zero.
inline constexpr std::size_t kDevicePathSize = 260;

class CDriveDetector {
public:
    CDriveDetector(CYRTOptions* options, int fullScan) : Options(options), Mode(fullScan) {}
    virtual ~CDriveDetector() = default;
    CDriveDetector(const CDriveDetector&) = delete;
    CDriveDetector& operator=(const CDriveDetector&) = delete;

    // Finds drives of its kind, creating or marking records; nonzero when it
    // found one.
    virtual int Detect() { return 0; }
    // The selected drive's letters as a zero-terminated text (out: 32 bytes).
    virtual int GetDriveLetters(char* /*out*/) { return 0; }
    virtual int ChangeDriveLetter(char /*oldLetter*/, char /*newLetter*/) { return 0; }
    virtual int Release() { return 1; }

    CYRTOptions* Options;
    int Mode;  // nonzero: full scan; 0: re-detection
};

// A bus kind: forwards the three operations to the finder of the running
// Windows family; without one (Windows NT 4 and older) each answers 0.
class CDetectorBus : public CDriveDetector {
public:
    int Detect() override;
    int GetDriveLetters(char* out) override;
    int ChangeDriveLetter(char oldLetter, char newLetter) override;
    int Release() override;

    CDriveDetector* Finder = nullptr;

protected:
    using CDriveDetector::CDriveDetector;
};

class CPcmciaBus : public CDetectorBus {
public:
    CPcmciaBus(CYRTOptions* options, int fullScan);
};
class CUsbBus : public CDetectorBus {
public:
    CUsbBus(CYRTOptions* options, int fullScan);
};
class C1394Bus : public CDetectorBus {
public:
    C1394Bus(CYRTOptions* options, int fullScan);
};
class CIdeBus : public CDetectorBus {
public:
    CIdeBus(CYRTOptions* options, int fullScan);
};

// The Windows 2000/XP finders: letters from the mount manager's table,
// changes through the security library.
class CFinderNT : public CDriveDetector {
public:
    int GetDriveLetters(char* out) override;
    int ChangeDriveLetter(char oldLetter, char newLetter) override;

protected:
    using CDriveDetector::CDriveDetector;
};

// What sets the three external finders apart.
struct ExternalBusKind {
    const char* enumKey;                      // under HKLM
    std::uint32_t bits;                       // CreateDeviceRecord's
    unsigned interfaceString;                 // 9200-9202
    bool (*keep)(std::string_view instance);  // the instance passes the finder's test
    bool (*button)(std::string_view instance, std::string_view deviceKey);
    bool (*pathMatches)(std::string_view upperPath, std::string_view deviceKey);
    bool waitBeforeFirstPass;
    int serialTries;
    int serialWaitMs;
    bool storedLettersFallback;
    bool pcmcia;
};

class CExternalFinderNT : public CFinderNT {
public:
    int Detect() override;

protected:
    CExternalFinderNT(CYRTOptions* options, int fullScan, const ExternalBusKind& kind)
        : CFinderNT(options, fullScan), Kind(kind) {}
    int Probe(DeviceRecord* record, const char* deviceKey);
    const ExternalBusKind& Kind;
};

class CPcmciaFinderNT : public CExternalFinderNT {
public:
    CPcmciaFinderNT(CYRTOptions* options, int fullScan);
};
class CUsbFinderNT : public CExternalFinderNT {
public:
    CUsbFinderNT(CYRTOptions* options, int fullScan);
};
class C1394FinderNT : public CExternalFinderNT {
public:
    C1394FinderNT(CYRTOptions* options, int fullScan);
};

class CIdeFinderNT : public CFinderNT {
public:
    using CFinderNT::CFinderNT;
    int Detect() override;

private:
    int ProbeDisk(const char* deviceKey, const char* path);
};

// The Windows 9x finders: no records (Detect answers 1); the drive's letters
// and its letter assignment through the Configuration Manager's device node
// (HKEY_DYN_DATA "Config Manager\Enum", HKLM "Enum\<hardware key>").
class CFinder9x : public CDriveDetector {
public:
    int Detect() override { return 1; }
    int GetDriveLetters(char* out) override;
    int ChangeDriveLetter(char oldLetter, char newLetter) override;

    // A hardware-key test; `bridge` null when no bridge node is needed.
    struct NodeTest {
        bool (*device)(std::string_view hardwareKey);
        bool (*bridge)(std::string_view hardwareKey);
    };

protected:
    using CDriveDetector::CDriveDetector;
    virtual NodeTest LettersTest() const = 0;
    virtual NodeTest ChangeTest() const { return LettersTest(); }
};

class CPcmciaFinder9x : public CFinder9x {
public:
    using CFinder9x::CFinder9x;

protected:
    NodeTest LettersTest() const override;
};
class CUsbFinder9x : public CFinder9x {
public:
    using CFinder9x::CFinder9x;

protected:
    NodeTest LettersTest() const override;
    NodeTest ChangeTest() const override;
};
class C1394Finder9x : public CFinder9x {
public:
    using CFinder9x::CFinder9x;

protected:
    NodeTest LettersTest() const override;
};
// A second internal disk: letters only (out: kDevicePathSize bytes).
class CIdeFinder9x : public CDriveDetector {
public:
    using CDriveDetector::CDriveDetector;
    int Detect() override { return 1; }
    int GetDriveLetters(char* out) override;
};

// The first device node that passes the test (with a bridge node seen too
// where one is needed): its hardware key into out (kDevicePathSize bytes).
bool FindConfigNode(const CFinder9x::NodeTest& test, char* out);

// The finder tests, exposed for their tables.
bool KeepPcmciaInstance(std::string_view instance);
bool KeepUsbInstance(std::string_view instance);
bool Keep1394Instance(std::string_view instance);
bool KeepIdeInstance(std::string_view instance);
bool IsButtonInstance1394(std::string_view instance, std::string_view deviceKey);
bool IsButtonInstanceUsb(std::string_view instance, std::string_view deviceKey);
// The PCMCIA path test: the (upper-cased) path holds the model, case
// ignored, a blank of the model matching '_'.
bool PathHoldsModel(std::string_view upperPath, std::string_view model);

// The card's port set by its instance's first token; false for none.
struct PcmciaPortSet {
    std::uint32_t portAddress;
    std::uint32_t portAddressAlt;
    bool genuineIdentify;
};
bool PcmciaPortSetOf(std::string_view upperInstance, PcmciaPortSet* out);

// The value "<index>" of an enumeration key under HKLM, a text read into out
// (kDevicePathSize bytes, terminated): End when there is no such value, Skip
// when it is no text or does not fit.
enum class EnumRead { Found, Skip, End };
EnumRead ReadEnumInstance(const char* enumKey, int index, char* out);
// The same for any text value of a key under HKLM (End: key or value missing).
EnumRead ReadMachineText(const char* keyPath, const char* valueName, char* out);

// Detection as a whole (fullScan nonzero: a scan of an emptied list).
void DetectDevices(CYRTOptions* options, int fullScan);

// 1, or 0 when memory runs out (nothing is added then).
int CreateDeviceRecord(CDriveDetector* detector, DeviceRecord** out, const char* deviceKey, std::uint32_t bits);
// 0 when a record's DeviceString holds the key (and it is marked present), 1
// otherwise.
int MarkKnownDevice(CDriveDetector* detector, const char* deviceKey);
int ReadDiskSignature(CDriveDetector* detector, DeviceRecord* record);
void ExtractModel(const _IDENTIFY* identify, DeviceRecord* record);
int GetStoredDriveLetters(CDriveDetector* detector, DeviceRecord* record);
void ReplaceChar(char* text, char from, char to);

// Gives the record a (new) interface path: the stored options of the key it
// names replace what the record was created with, and from here on the record
// counts as loaded from that key, so a later save writes what the probe
// learns and keeps the stored options as they were.
// `created`: the record as CreateDeviceRecord made it.
void AdoptDevicePath(CDriveDetector* detector, DeviceRecord* record, const char* path, const DeviceRecord& created);
// True when a record other than `except` has this exact DeviceString.
bool PathHeldByRecord(const CYRTOptions* options, const char* path, const DeviceRecord* except);
// Takes a record that did not probe out of the list and frees it; the
// selection goes back to `selectBack`.
void DropDeviceRecord(CYRTOptions* options, DeviceRecord* record, DeviceRecord* selectBack);
// ISSUE_INQUIRY of the selected record, with the volumes woken and one more
// try when it fails.
int IdentifyWithWake(CYRTOptions* options, _IDENTIFY* out);
// Capacity (words 60-61), its size text and the interface text.
void FillCapacity(CYRTOptions* options, DeviceRecord* record, const _IDENTIFY& identify);
void LoadInterfaceString(CYRTOptions* options, DeviceRecord* record, unsigned id);
// Drive letters from a finder's slot 2, bounded to the record's field.
int StoreDriveLetters(CDriveDetector* finder, DeviceRecord* record);
// SerialNumber from the first letter's volume: up to `tries` reads, `waitMs`
// apart; 0 when every read fails or the record has no letter.
void ReadVolumeSerial(DeviceRecord* record, int tries, int waitMs);

// Windows 2000/XP helpers.
int GetMountedDriveLetters(CDriveDetector* detector, char* out);
int CallW2kChangeLetter(CDriveDetector* detector, char oldLetter, char newLetter);
// out: kDevicePathSize bytes.
int GetDeviceInterfacePath(CDriveDetector* detector, int index, char* out);
void WakeVolumes();
// One root's wake-up: a file created new in it and deleted, "QLTEST" or, when
// that is there already, "QLTEST~1" to "QLTEST~7"; false when none could be.
bool WakeVolume(char letter);

// Internal disks.
int ClassifyController(const char* model);
int IsSataModel(const char* model);
void CheckRecoveryVolume(CDriveDetector* detector);

// A wait that lets messages sent to this thread through.
void DetectionWait(std::uint32_t milliseconds);
