// The Windows 9x finders: the drive's device node in the Configuration
// Manager's view, its description, its letters and the user's assignment.
#include <cctype>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/options.h"
#include "devices/detection.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

namespace {

// This key of HKEY_DYN_DATA lists the device nodes present now. The HardWareKey value of each node
// gives its path below the Enum key of HKEY_LOCAL_MACHINE, where the lasting settings are kept.
constexpr char kConfigManagerEnum[] = "Config Manager\\Enum";
constexpr char kMachineEnum[] = "Enum\\";
constexpr char kDescription[] = "Quillet Backup Device";
// The letters the finders of the external buses read, with their zero.
constexpr std::size_t kLettersSize = 32;

// A text shorter than the prefix is no special case: substr gives what there is, and the
// comparison fails.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view token) { return text.find(token) != std::string_view::npos; }

bool isScsi(std::string_view key) { return startsWith(key, "SCSI\\"); }

bool node1394(std::string_view key) {
    return isScsi(key) && (contains(key, "GENESYS_LOGIC") || contains(key, "ORV_____&FIREWIRE_HDD"));
}
bool nodePcmcia(std::string_view key) { return isScsi(key) && contains(key, "PC_CARD_MANUFACTURER-PCMCIA_ATA"); }
bool nodeUsbStor(std::string_view key) { return isScsi(key) && contains(key, "USBSTOR") && contains(key, "DISK&VEN"); }
bool nodeUsbMeLetters(std::string_view key) {
    return (isScsi(key) && contains(key, "VID_05AB&PID")) || nodeUsbStor(key);
}
bool nodeTppiostb(std::string_view key) { return isScsi(key) && contains(key, "TPPIOSTB"); }
bool nodeUsbBridge(std::string_view key) {
    return startsWith(key, "USB\\") && (contains(key, "VID_05AB&PID") || contains(key, "VID_0DBF&PID"));
}

// The ESDI form must start the key; the other tokens may stand anywhere in it. SCSI\ST counts only
// together with \PCI&VEN, while SCSI\WDC and its like are enough alone.
bool nodeInternalDisk(std::string_view key) {
    if (startsWith(key, "ESDI\\GENERIC_IDE__DISK")) return true;
    if (contains(key, "\\PCI&VEN") && contains(key, "SCSI\\ST")) return true;
    for (std::string_view token : {"SCSI\\WDC", "SCSI\\MAXTOR", "SCSI\\IC", "SCSI\\FUJITSU"})
        if (contains(key, token)) return true;
    return false;
}

bool isWindowsMe(const CYRTOptions* options) { return options->OSVersion == 6; }

// Skip passes over one unusable node and lets the walk go on; End stops it.
enum class NodeRead { Found, Skip, End };

// The hardware key of the node at index, terminated within kDevicePathSize.
NodeRead readHardwareKey(const win::RegKey& nodes, win::DWORD index, char* out) {
    char name[win::kMaxKeyNameLength + 1];
    const win::Status listed = nodes.enumKey(index, name);
    // ERROR_MORE_DATA means only that this name did not fit, so later nodes are still worth
    // reading. Any other error, the normal end of the list included, ends the walk.
    if (!listed) return listed.error() == win::ERROR_MORE_DATA ? NodeRead::Skip : NodeRead::End;
    auto node = nodes.openKey(name);
    if (!node) return NodeRead::Skip;
    char key[kDevicePathSize] = {};
    if (!node->queryValue("HardWareKey", std::as_writable_bytes(std::span(key)))) return NodeRead::Skip;
    // Registry text need not be stored with its zero, so the last byte is forced to one before the
    // string functions see it.
    key[kDevicePathSize - 1] = '\0';
    std::memcpy(out, key, kDevicePathSize);
    return NodeRead::Found;
}

// HKLM "Enum\<hardware key>".
win::Result<win::RegKey> openNodeKey(const char* hardwareKey) {
    return win::openKey(win::HKEY_LOCAL_MACHINE, std::string(kMachineEnum) + hardwareKey);
}

// A text value into out, terminated within size; out as it was when the read fails.
bool readText(const win::RegKey& key, const char* name, char* out, std::size_t size) {
    // Reading into a buffer of its own keeps out untouched on failure. On success size bytes are
    // copied, not just the text, so out must have room for them and size must be at least 1.
    std::string text(size, '\0');
    if (!key.queryValue(name, std::as_writable_bytes(std::span(text.data(), size)))) return false;
    text[size - 1] = '\0';
    std::memcpy(out, text.data(), size);
    return true;
}

}  // namespace

// One walk looks for the disk node and, if the test names one, its bridge, in whichever order they
// come. The first matching disk key goes to out. That happens before the bridge is known, so out
// may be changed even when the result is false.
bool FindConfigNode(const CFinder9x::NodeTest& test, char* out) {
    auto nodes = win::openKey(win::HKEY_DYN_DATA, kConfigManagerEnum);
    if (!nodes) return false;
    bool device = false;
    // A test without a bridge starts with that half already met, so the walk ends at the first
    // disk node.
    bool bridge = test.bridge == nullptr;
    for (win::DWORD index = 0; !(device && bridge); ++index) {
        char key[kDevicePathSize];
        const NodeRead read = readHardwareKey(*nodes, index, key);
        if (read == NodeRead::End) return false;
        if (read == NodeRead::Skip) continue;
        if (!device && test.device(key)) {
            std::memcpy(out, key, kDevicePathSize);
            device = true;
        } else if (!bridge && test.bridge(key)) {
            bridge = true;
        }
    }
    return true;
}

// The result tells whether the node is present, not whether letters were read: 0 without a node, 1
// with one, even if its key cannot be opened or has no assignment. In those cases out keeps its
// old content.
int CFinder9x::GetDriveLetters(char* out) {
    char hardwareKey[kDevicePathSize];
    if (!FindConfigNode(LettersTest(), hardwareKey)) return 0;
    auto node = openNodeKey(hardwareKey);
    if (!node) return 1;
    char description[sizeof kDescription] = {};
    (void)node->queryValue("DeviceDesc", std::as_writable_bytes(std::span(description)));
    // The comparison covers the closing zero too, so a longer description that merely begins with
    // this text is replaced. One that is already right is not written again.
    if (std::memcmp(description, kDescription, sizeof kDescription) != 0) {
        (void)node->setValue("DeviceDesc", win::REG_SZ, win::bytesOf(std::string_view(kDescription)));
    }
    (void)readText(*node, "CurrentDriveLetterAssignment", out, kLettersSize);
    return 1;
}

int CFinder9x::ChangeDriveLetter(char /*oldLetter*/, char newLetter) {
    char hardwareKey[kDevicePathSize];
    if (!FindConfigNode(ChangeTest(), hardwareKey)) return 0;
    const DeviceRecord* selected = Options->SelectedDeviceRecord;
    // The length is bounded by the field, as the letters might fill it without a zero. No selected
    // record counts as no letters.
    const std::size_t letters = selected ? strnlen(selected->DriveLetters, sizeof selected->DriveLetters) : 0;
    // With at most one letter now, a new letter F is stored as the pair F, F; with two or more
    // letters it is F and a zero.
    const char assignment[2] = {newLetter, letters <= 1 ? newLetter : '\0'};
    auto node = openNodeKey(hardwareKey);
    if (!node) return 0;
    return node->setValue("UserDriveLetterAssignment", win::REG_SZ, std::as_bytes(std::span(assignment))) ? 1 : 0;
}

CFinder9x::NodeTest CPcmciaFinder9x::LettersTest() const { return {nodePcmcia, nullptr}; }
CFinder9x::NodeTest C1394Finder9x::LettersTest() const { return {node1394, nullptr}; }
// On Windows Me the disk node alone is enough. Elsewhere the TPPIOSTB node counts only while a USB
// bridge is present as well.
CFinder9x::NodeTest CUsbFinder9x::LettersTest() const {
    if (isWindowsMe(Options)) return {nodeUsbMeLetters, nullptr};
    return {nodeTppiostb, nodeUsbBridge};
}
// Changing a letter asks for more than reading it: the bridge is needed on Windows Me too, and
// only the USBSTOR form of the disk node is taken there.
CFinder9x::NodeTest CUsbFinder9x::ChangeTest() const {
    return {isWindowsMe(Options) ? nodeUsbStor : nodeTppiostb, nodeUsbBridge};
}

// Looks first for an internal disk whose letters lack C and returns those. If there is none, it
// lists the fixed drives that are neither C nor among the letters last read. Example: the only
// disk has CD, and the fixed drives are C, D and E; C and D are passed over, and out becomes E.
int CIdeFinder9x::GetDriveLetters(char* out) {
    // Only letters a candidate node gave count as the system disk's: the
    // caller's buffer may hold anything before the first read.
    char known[kDevicePathSize] = {};
    if (auto nodes = win::openKey(win::HKEY_DYN_DATA, kConfigManagerEnum)) {
        for (win::DWORD index = 0;; ++index) {
            char key[kDevicePathSize];
            const NodeRead read = readHardwareKey(*nodes, index, key);
            if (read == NodeRead::End) break;
            if (read == NodeRead::Skip || !nodeInternalDisk(key)) continue;
            auto node = openNodeKey(key);
            if (!node || !readText(*node, "CurrentDriveLetterAssignment", out, kDevicePathSize)) continue;
            std::memcpy(known, out, kDevicePathSize);
            // Letters with C belong to the system disk, so the walk goes on and keeps them in
            // known for the fallback.
            if (!std::strchr(out, 'C')) return 1;
        }
    }
    // Clears what the last candidate left and supplies the closing zero, for which the loop below
    // keeps one byte free.
    std::memset(out, 0, kDevicePathSize);
    std::size_t n = 0;
    const std::string roots = win::getLogicalDriveStrings();
    for (std::size_t at = 0; at < roots.size() && n + 1 < kDevicePathSize;) {
        const std::size_t end = roots.find('\0', at);
        const std::string root = roots.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? roots.size() : end + 1;
        if (root.empty()) continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
        // The letter cannot be zero here, because empty roots were passed over; strchr would
        // otherwise match the end of known.
        if (letter == 'C' || std::strchr(known, letter)) continue;
        if (win::getDriveType(root) != win::DRIVE_FIXED) continue;
        out[n++] = letter;
    }
    return n > 0 ? 1 : 0;
}
