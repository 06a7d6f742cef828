// Plug and play: what Windows keeps about the machine's disks, brought up to
// date from the hardware state.
//
// state/devices.sync remembers what the registry was last brought to: the
// boot and hardware generation, then the present disks in arrival order, each
// with whether its volumes were mounted when it arrived (a locked disk mounts
// nothing until it arrives again). The file lock state/devices.lock makes one
// process at a time catch up; the registry changes of one catch-up are one
// transaction, so a reader never sees half a list.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/devices/devices_impl.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

namespace win::devices_detail {

namespace {

// Brings the registry, the drive letter table and a small state file in line with the disks the
// hardware reports as attached. The work runs through catchUp(): it answers from a cache while the
// hardware generation is unchanged, else it takes StateLock, compares devices.sync with the
// hardware, lets Mounter hand out letters and imports registry text made by the string helpers.
// remountDisk() and remountVolume() bring the saved profile up to date after a partition table or
// boot sector changed. Functions that need both call catchUp() before taking StateLock, as calling
// it under the lock could block forever.
constexpr char kDiskEnum[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr char kAtapiEnum[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\atapi\\Enum";
constexpr char kMountedDevices[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices";
constexpr char kScsiMap[] = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi";
constexpr char kConfigManagerEnum[] = "HKEY_DYN_DATA\\Config Manager\\Enum";
constexpr char kMachineEnum[] = "HKEY_LOCAL_MACHINE\\Enum\\";

// FNV-1a over the bytes. The result ends up in instance ids and volume names, so the same text
// must give the same value in each process and after each boot; another hash would make known
// disks look new.
std::uint32_t hashOf(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// The digits are a minimum width, not a limit: 0x1A with 4 digits gives 001a, but 0x12345 keeps
// its five. Callers that need exactly four digits mask or shift the value first.
std::string hex(std::uint32_t value, int digits, bool upper = false) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", digits, value);
    return text;
}

// Identity text in an instance id: blanks become '_', trailing ones go
// unless the field keeps its width.
std::string idText(std::string_view s, std::size_t width = 0) {
    // A field with a width is padded or cut to it before the blanks are replaced: "AB CD" gives
    // AB_CD without a width and AB_CD___ with a width of 8.
    std::string out(width ? s : trimBlanks(s));
    if (width) out.resize(width, ' ');
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}

std::string instanceIdOf(const machine::Disk& d, const machine::Bus& b) {
    const machine::ScsiIdentity id = machine::scsiIdentity(d, b.type);
    // The hash of the disk's name tells two disks of the same model apart and stays the same
    // wherever the disk is in the arrival order.
    const std::string hash = hex(hashOf(d.name), 8);
    const std::string place = std::to_string(d.place);
    switch (b.type) {
        case machine::BusType::Ide:
        case machine::BusType::Pcmcia:
            return "IDE\\Disk" + idText(d.model, 40) + idText(d.firmware, 8) + "\\5&" + hash + "&0&0." + place + ".0";
        case machine::BusType::Scsi:
            return "SCSI\\Disk&Ven_" + idText(id.vendor) + "&Prod_" + idText(id.product) + "\\4&" + hash + "&0&0" +
                   place + "0";
        case machine::BusType::Usb:
            return "USBSTOR\\Disk&Ven_" + idText(id.vendor) + "&Prod_" + idText(id.product) + "&Rev_" +
                   idText(id.revision) + "\\6&" + hash + "&0";
        case machine::BusType::Ieee1394:
            return "SBP2\\" + idText(id.vendor, 8) + "&" + idText(id.product) + "&LUN0\\1&" + hash + "&0";
    }
    return {};
}

std::string interfacePathOf(std::string_view instanceId) {
    // Turning the backslashes into # also hits the four-character prefix, which is why it is put
    // back afterwards. The id SCSI\Disk&Ven_X\4 ends up as \\?\scsi#disk&ven_x#4, followed by #
    // and the interface class.
    std::string path = "\\\\?\\" + toLower(instanceId);
    std::replace(path.begin(), path.end(), '\\', '#');
    path.replace(0, 4, "\\\\?\\");
    return path + "#" + kDiskInterfaceClass;
}

// What the port driver lists as the unit's Identifier: the INQUIRY identity.
std::string identifierOf(const machine::Disk& d, const machine::Bus& b) {
    const machine::ScsiIdentity id = machine::scsiIdentity(d, b.type);
    return std::string(trimBlanks(id.vendor + id.product + id.revision));
}

std::string portDriverOf(const machine::Bus& b) {
    switch (b.type) {
        case machine::BusType::Usb: return "USBSTOR";
        case machine::BusType::Ieee1394: return "sbp2port";
        default: return b.driver.empty() ? "atapi" : b.driver;
    }
}

// True where the bus is one port shared by its disks. On the other two bus types each disk gets a
// port to itself, and both describe() and registryText() split their numbering on this.
bool ownPort(const machine::Bus& b) { return b.type != machine::BusType::Usb && b.type != machine::BusType::Ieee1394; }

// ---- registry text ----

std::string regText(std::string_view s) {
    // Backslashes and quotes must be escaped in registry file text, for key-like data as well:
    // C:\a is written as "C:\\a", quotes included.
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out = "hex:";
    for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + hex(bytes[i], 2);
    return out;
}

std::string dword(std::uint32_t v) { return "dword:" + hex(v, 8); }

void section(std::string& text, std::string_view key, bool replace) {
    // The minus form deletes the key with its old values before the next line creates it again.
    // Without it, entries of disks that are gone would stay beside the new ones.
    if (replace) text += "[-" + std::string(key) + "]\r\n\r\n";
    text += "[" + std::string(key) + "]\r\n";
}
void value(std::string& text, std::string_view name, std::string_view data) {
    // The data must already be in registry file form, from regText(), dword() or hexBytes(); a
    // bare minus deletes the value. The line belongs to the last section opened, so calls must
    // follow their section().
    text += regText(name) + "=" + std::string(data) + "\r\n";
}

// MountedDevices data of an MBR partition: the disk signature, then its byte offset.
std::vector<std::uint8_t> mountData(std::uint32_t signature, std::uint64_t offset) {
    // Twelve bytes, low byte first. Signature 0x12345678 with a partition at sector 63 (byte
    // 32256, or 0x7E00) gives 78 56 34 12 00 7E 00 00 00 00 00 00. Letters are found again by
    // comparing these bytes, so a new signature or start makes a partition unknown.
    std::vector<std::uint8_t> d;
    for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(signature >> (8 * i)));
    for (int i = 0; i < 8; ++i) d.push_back(std::uint8_t(offset >> (8 * i)));
    return d;
}

std::string volumeGuidOf(std::uint32_t signature, std::uint64_t offset) {
    // Built from signature and offset alone, so a partition keeps its volume name across boots and
    // moves of its letter.
    const std::uint32_t h = hashOf(hex(signature, 8) + std::to_string(offset));
    return "{" + hex(signature, 8) + "-" + hex(h >> 16, 4) + "-11d0-" + hex(h & 0xFFFF, 4) + "-806d6172696f}";
}

// ---- what was synced ----

struct Synced {
    std::uint32_t boots = 0;
    std::uint64_t generation = 0;
    struct Present {
        std::string name;
        bool mounted = false;           // its volumes mounted when it arrived
        std::uint32_t powerCycles = 0;  // as it arrived: another count means it left and came back
    };
    std::vector<Present> disks;
};

std::optional<Synced> readSynced(const std::filesystem::path& file) {
    std::ifstream in(file);
    Synced s;
    // Without a readable first line there is no earlier state, and catchUp() treats that like a
    // boot. A damaged disk line further down ends the list at that point.
    if (!(in >> s.boots >> s.generation)) return std::nullopt;
    Synced::Present d;
    int mounted = 0;
    while (in >> d.name >> mounted >> d.powerCycles) {
        d.mounted = mounted != 0;
        s.disks.push_back(d);
    }
    return s;
}

bool writeSynced(const std::filesystem::path& file, const Synced& s) {
    // The text goes to a second file which is then renamed over the real one, so a reader finds
    // the old state or the new one and not a part. The inner block closes the stream before the
    // rename.
    const std::filesystem::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << s.boots << ' ' << s.generation << '\n';
        for (const auto& d : s.disks) out << d.name << ' ' << (d.mounted ? 1 : 0) << ' ' << d.powerCycles << '\n';
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    return !ec;
}

std::vector<PresentDisk> describe(const machine::Profile& p, const Synced& s) {
    std::vector<PresentDisk> out;
    // Buses with a port of their own are numbered first, in profile order, then each USB or IEEE
    // 1394 disk takes the next number in arrival order. With buses IDE, USB and SCSI, IDE is port
    // 0, SCSI is port 1, and two USB disks get 2 and 3.
    std::uint8_t nextPort = 0;
    std::vector<std::pair<std::string, std::uint8_t>> busPorts;
    for (const machine::Bus& b : p.buses)
        if (ownPort(b)) busPorts.emplace_back(b.name, nextPort++);
    for (const auto& present : s.disks) {
        const machine::Disk* d = p.disk(present.name);
        const machine::Bus* b = d ? p.bus(d->bus) : nullptr;
        // A disk the profile no longer has, or whose bus is gone, drops out here, so the result
        // may be shorter than the synced list.
        if (!b) continue;
        PresentDisk pd;
        pd.name = d->name;
        pd.instanceId = instanceIdOf(*d, *b);
        pd.interfacePath = interfacePathOf(pd.instanceId);
        // A disk with a port to itself is target 0 there; on a shared port its place on the bus
        // tells it from its neighbours.
        pd.target = ownPort(*b) ? d->place : 0;
        pd.port = nextPort;
        for (const auto& [bus, port] : busPorts)
            if (bus == b->name) pd.port = port;
        if (!ownPort(*b)) ++nextPort;
        pd.removable = machine::scsiIdentity(*d, b->type).removable;
        pd.sectors = d->sectors;
        out.push_back(std::move(pd));
    }
    return out;
}

// The registry text that brings Windows' keys to the present disks, with the
// MountedDevices values written now.
std::string registryText(const machine::Profile& p, const std::vector<PresentDisk>& disks,
                         const std::string& mountedDevices) {
    std::string text = std::string(kRegFileHeader) + "\r\n\r\n";

    // Value names 0, 1 and so on follow the arrival order of the list, and Count must agree with
    // them. The key is replaced as a whole, so a shorter list leaves no old numbers behind.
    section(text, kDiskEnum, true);
    for (std::size_t i = 0; i < disks.size(); ++i) value(text, std::to_string(i), regText(disks[i].instanceId));
    value(text, "Count", dword(std::uint32_t(disks.size())));
    value(text, "NextInstance", dword(std::uint32_t(disks.size())));
    text += "\r\n";

    section(text, kAtapiEnum, true);
    // Channels and cards share one run of numbers: two IDE buses and one PCMCIA disk give values
    // 0, 1 and 2 and a Count of 3.
    std::uint32_t atapi = 0;
    int channel = 0;
    for (const machine::Bus& b : p.buses)
        if (b.type == machine::BusType::Ide)
            value(text, std::to_string(atapi++),
                  regText("PCIIDE\\IDEChannel\\4&" + hex(hashOf(b.name), 8) + "&0&" + std::to_string(channel++)));
    for (const PresentDisk& pd : disks) {
        // The lookups are not checked for null: the list must come from describe() with this same
        // profile, which has already dropped disks without an entry or a bus.
        const machine::Disk* d = p.disk(pd.name);
        const machine::Bus* b = p.bus(d->bus);
        if (b->type != machine::BusType::Pcmcia) continue;
        const std::string card =
            d->cardManufacturer + "-" + d->cardProduct + "-" + hex(hashOf(d->name) & 0xFFFF, 4, true);
        value(text, std::to_string(atapi++), regText("PCMCIA\\" + card + "\\1"));
    }
    value(text, "Count", dword(atapi));
    value(text, "NextInstance", dword(atapi));
    text += "\r\n";

    // This key is added to, not replaced, because it also remembers the letters of disks that are
    // absent now and may come back.
    section(text, kMountedDevices, false);
    text += mountedDevices + "\r\n";

    section(text, kScsiMap, true);
    text += "\r\n";
    // Counts the shared ports again in the same order as describe() did. The two loops must stay
    // alike, or disks would be listed under another bus's port.
    std::uint8_t port = 0;
    auto units = [&](std::uint8_t number, const std::string& driver, auto&& each) {
        const std::string key = std::string(kScsiMap) + "\\Scsi Port " + std::to_string(number);
        section(text, key, false);
        value(text, "Driver", regText(driver));
        text += "\r\n";
        section(text, key + "\\Scsi Bus 0", false);
        text += "\r\n";
        section(text, key + "\\Scsi Bus 0\\Initiator Id 255", false);
        text += "\r\n";
        // The caller adds its units only after the port and bus keys have been written, since
        // values go to the section opened last.
        each(key + "\\Scsi Bus 0");
    };
    auto unit = [&](const std::string& busKey, const PresentDisk& pd) {
        const machine::Disk* d = p.disk(pd.name);
        const std::string key = busKey + "\\Target Id " + std::to_string(pd.target) + "\\Logical Unit Id 0";
        section(text, key, false);
        value(text, "Identifier", regText(identifierOf(*d, *p.bus(d->bus))));
        value(text, "Type", regText("DiskPeripheral"));
        text += "\r\n";
    };
    for (const machine::Bus& b : p.buses) {
        if (!ownPort(b)) continue;
        units(port, portDriverOf(b), [&](const std::string& busKey) {
            // A shared port is listed even when no present disk is on it; the keys then simply
            // have no units below them.
            for (const PresentDisk& pd : disks)
                if (pd.port == port) unit(busKey, pd);
        });
        ++port;
    }
    for (const PresentDisk& pd : disks) {
        const machine::Disk* d = p.disk(pd.name);
        const machine::Bus* b = p.bus(d->bus);
        if (ownPort(*b)) continue;
        units(pd.port, portDriverOf(*b), [&](const std::string& busKey) { unit(busKey, pd); });
    }
    return text;
}

// ---- letters ----

const machine::Volume* volumeAt(const machine::Profile& p, char letter) { return letter ? p.volume(letter) : nullptr; }

// Whether a volume lies on a partition of some disk (it then comes and goes with the disk).
bool onDisk(const machine::Profile& p, const machine::Volume& v) {
    // Volumes are compared by address, so v must be an element of p itself; a copy of the volume
    // would not be found.
    for (const machine::Disk& d : p.disks)
        for (const machine::Partition& part : d.partitions)
            if (volumeAt(p, part.volume) == &v) return true;
    return false;
}

std::string dosDevice(char letter) { return std::string("\\DosDevices\\") + letter + ":"; }

// Mounting a disk's volumes on its arrival, as the mount manager does: each
// takes the letter its MountedDevices value remembers when that is free,
// else the first free letter from C. `remembered` holds the values as they
// stand and takes the new ones.
class Mounter {
public:
    Mounter(const machine::Profile& p, machine::LetterTable& table, std::vector<RegValue> remembered)
        : p_(p), table_(table), remembered_(std::move(remembered)) {}

    // The values a machine as installed holds: every partition's letter in the profile.
    void seed() {
        // This makes letterFor() find the profile's letter for a partition unless that letter is
        // taken. Values are replaced by letter, so seeding overrides what the registry remembered
        // for the same letters.
        for (const machine::Disk& d : p_.disks)
            for (const machine::Partition& part : d.partitions)
                if (volumeAt(p_, part.volume))
                    remember(part.volume, mountData(d.signature, std::uint64_t(part.start) * 512));
    }

    // `preferred`: the letter the user assigned the disk's first volume (Windows 9x), 0 for none.
    void mount(const machine::Disk& d, char preferred = 0) {
        for (const machine::Partition& part : d.partitions) {
            const machine::Volume* v = volumeAt(p_, part.volume);
            if (!v) continue;  // raw, or no volume the machine knows
            const auto data = mountData(d.signature, std::uint64_t(part.start) * 512);
            // The preferred letter serves the first volume only and is dropped after it, taken or
            // not; the later ones go through letterFor().
            const char letter = preferred && free(preferred) ? preferred : letterFor(data);
            preferred = 0;
            // With no letter left the volume stays unmounted and nothing is remembered for it.
            if (!letter) continue;
            table_.volume[letter - 'A'] = v->path;
            remember(letter, data);
            value(text_, "\\??\\Volume" + volumeGuidOf(d.signature, std::uint64_t(part.start) * 512), hexBytes(data));
        }
    }

    void unmount(const machine::Disk& d) {
        // Entries are matched by the volume's path, so a volume is found even when it was moved to
        // another letter. The remembered values stay, which lets the disk get its letters back
        // when it returns.
        for (const machine::Partition& part : d.partitions)
            if (const machine::Volume* v = volumeAt(p_, part.volume))
                for (std::string& shown : table_.volume)
                    if (shown == v->path) shown.clear();
    }

    const std::string& text() const { return text_; }

private:
    char letterFor(const std::vector<std::uint8_t>& data) const {
        for (const RegValue& r : remembered_) {
            const std::string_view name = r.name;
            // The full name is 14 characters: 12 for the prefix, the letter at index 12 and the
            // colon at index 13. Other values of the key, such as the volume names, are passed
            // over.
            if (name.size() != 14 || !startsWithNoCase(name, "\\DosDevices\\") || name[13] != ':') continue;
            const char letter = toUpperAscii(name[12]);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data.data());
            if (letter >= 'A' && letter <= 'Z' && std::vector<std::uint8_t>(bytes, bytes + r.data.size()) == data &&
                free(letter))
                return letter;
        }
        // No remembered letter fits or is free. The search starts at C, so A and B are given only
        // when a remembered value names them.
        for (char letter = 'C'; letter <= 'Z'; ++letter)
            if (free(letter)) return letter;
        return 0;
    }

    // Neither in the table nor the letter of a volume that belongs to no disk.
    bool free(char letter) const {
        // An entry in the table takes a letter, and so does a profile volume that lies on no disk,
        // even while the table does not show it. The letter of an absent disk's volume may be
        // given away.
        if (!table_.volume[letter - 'A'].empty()) return false;
        const machine::Volume* v = p_.volume(letter);
        return !v || onDisk(p_, *v);
    }

    void remember(char letter, const std::vector<std::uint8_t>& data) {
        const std::string name = dosDevice(letter);
        // One value per letter: the new owner replaces the old one without regard to case, so a
        // later search in the same pass cannot match the old partition.
        std::erase_if(remembered_, [&](const RegValue& r) { return equalsNoCase(r.name, name); });
        RegValue r;
        r.name = name;
        r.type = REG_BINARY;
        for (std::uint8_t b : data) r.data.push_back(std::byte{b});
        remembered_.push_back(std::move(r));
        value(text_, name, hexBytes(data));
    }

    const machine::Profile& p_;
    machine::LetterTable& table_;
    std::vector<RegValue> remembered_;
    std::string text_;
};

// ---- Windows 9x: the Configuration Manager's nodes ----

// The letter UserDriveLetterAssignment of the disk's node names, or 0.
char userLetterOf(const machine::Disk& d) {
    if (d.hardwareKeys.empty()) return 0;
    auto key = openKey(HKEY_LOCAL_MACHINE, "Enum\\" + d.hardwareKeys.front());
    if (!key) return 0;
    char assignment[2] = {};
    if (!key->queryValue("UserDriveLetterAssignment", std::as_writable_bytes(std::span(assignment)))) return 0;
    // Anything outside C to Z, an empty value included, counts as no preference.
    const char letter = toUpperAscii(assignment[0]);
    return letter >= 'C' && letter <= 'Z' ? letter : 0;
}

// One node per hardware key of each present disk, in arrival order; the
// disk's own node has its letters now, one that is gone has none.
std::string configManagerText(const machine::Profile& p, const std::vector<PresentDisk>& present,
                              const machine::LetterTable& letters) {
    std::string text = std::string(kRegFileHeader) + "\r\n\r\n";
    section(text, kConfigManagerEnum, true);
    text += "\r\n";
    std::uint32_t node = 0;
    for (const PresentDisk& pd : present)
        for (const std::string& key : p.disk(pd.name)->hardwareKeys) {
            // Node names count up in steps of 0x40 over all keys written: C1E3A000, then C1E3A040.
            // The whole tree is replaced first, so no nodes of absent disks remain.
            section(text, std::string(kConfigManagerEnum) + "\\" + hex(0xC1E3A000 + 0x40 * node++, 8, true), false);
            value(text, "HardWareKey", regText(key));
            text += "\r\n";
        }
    for (const machine::Disk& d : p.disks) {
        if (d.hardwareKeys.empty()) continue;
        const bool there =
            std::any_of(present.begin(), present.end(), [&](const auto& pd) { return pd.name == d.name; });
        std::string shown;
        // For a disk that is not present the loop does not run, and the empty result deletes its
        // letter value below. Otherwise the letters are joined in alphabetical order, such as CE
        // for volumes shown at C and E.
        for (char letter = 'A'; there && letter <= 'Z'; ++letter)
            for (const machine::Partition& part : d.partitions)
                if (const machine::Volume* v = volumeAt(p, part.volume); v && letters.volume[letter - 'A'] == v->path)
                    shown += letter;
        const std::string key = kMachineEnum + d.hardwareKeys.front();
        section(text, key, false);
        // The description is written only while the key does not exist yet, so a text already
        // stored there is left alone.
        if (!openKey(HKEY_LOCAL_MACHINE, "Enum\\" + d.hardwareKeys.front()))
            value(text, "DeviceDesc", regText("Disk drive"));
        if (shown.empty()) value(text, "CurrentDriveLetterAssignment", "-");
        else value(text, "CurrentDriveLetterAssignment", regText(shown));
        text += "\r\n";
    }
    return text;
}

std::vector<RegValue> mountedDevicesNow() {
    auto key = openKey(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
    // A missing or unreadable key counts as nothing remembered; letters then come from the seeded
    // values or the first free ones.
    if (!key) return {};
    auto values = key->values();
    return values ? std::move(*values) : std::vector<RegValue>{};
}

// An exclusive flock on a lock file of the state folder while in scope.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // A signal can interrupt the wait, in which case it is taken up again. Each StateLock
        // opens the file anew and flock ties the lock to that opening, so a second one in the same
        // thread would wait for the first without end.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~StateLock() {
        // Closing the descriptor also releases the lock, so no separate unlock is needed.
        if (fd_ >= 0) ::close(fd_);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_;
};

// The disk list as of one hardware generation. The folder is compared along with the address
// because a later Machine object may be created where an earlier one was.
struct Cache {
    const machine::Machine* machine = nullptr;
    std::string folder;
    std::uint64_t generation = 0;
    std::vector<PresentDisk> disks;
};
// Guards gCache and is held only to read or replace it. The long part of catchUp() runs under
// StateLock instead, which holds back other threads as well as other processes.
std::mutex gCacheMutex;
Cache gCache;

// Compares three states: this process's cache, the synced file and the hardware. If the file
// already matches the hardware, another process has done the work and the list is just described
// again; otherwise letters, registry and file are brought up to date in that pass. The list is
// handed out on success only.
Status catchUp(machine::Machine& m, std::vector<PresentDisk>* present) {
    machine::Hardware& hw = m.hardware();
    {
        std::lock_guard guard(gCacheMutex);
        // A reboot power-cycles the disks, which moves the generation too.
        if (gCache.machine == &m && gCache.folder == m.folder().native() && gCache.generation == hw.generation()) {
            if (present) *present = gCache.disks;
            return ok();
        }
    }
    StateLock lock(m.stateDir() / "devices.lock");
    // Boot count and generation are read under the lock, and so is the file, so the comparison
    // below cannot meet another process halfway through its update.
    Synced now;
    now.boots = hw.boots();
    now.generation = hw.generation();
    const std::vector<machine::DiskState> states = hw.disks();
    const std::filesystem::path file = m.stateDir() / "devices.sync";
    const std::optional<Synced> before = readSynced(file);

    // The letters another process gave since this one opened the machine.
    auto fresh = machine::Machine::open(m.folder());
    // p may refer to data owned by fresh, and Mounter keeps a reference to it, so fresh has to
    // live until the end of the function.
    const machine::Profile& p = fresh.machine ? fresh.machine->profile() : m.profile();

    std::vector<PresentDisk> disks;
    if (before && before->boots == now.boots && before->generation == now.generation) {
        disks = describe(p, *before);
    } else {
        // Still there since the last look: attached, and not power-cycled by a detach and attach.
        auto stayed = [&](const Synced::Present& d) {
            return std::any_of(states.begin(), states.end(), [&](const machine::DiskState& s) {
                return s.name == d.name && s.attached && s.powerCycles == d.powerCycles;
            });
        };
        // A boot enumerates afresh and mounts every disk again; otherwise
        // those still there keep their places and letters, and arrivals follow.
        const std::optional<machine::LetterTable> table = m.letters().read();
        // A missing state file or letter table is handled like a boot, as there is nothing to
        // carry over: letters start empty and now.disks has no entries, so the loop below treats
        // each attached disk it knows as an arrival.
        const bool boot = !before || before->boots != now.boots || !table;
        machine::LetterTable letters = boot ? machine::LetterTable{} : *table;
        Mounter mounter(p, letters, mountedDevicesNow());
        // Windows 9x remembers no letters in MountedDevices: its volumes come back at the profile's.
        if (!before || !p.windows.isNt()) mounter.seed();
        if (boot) {
            // Volumes on no disk have no arrival that would mount them, so a boot puts them at
            // their profile letters here, before disks are given theirs.
            for (const machine::Volume& v : p.volumes)
                if (!onDisk(p, v) && v.letter >= 'A' && v.letter <= 'Z') letters.volume[v.letter - 'A'] = v.path;
        } else {
            // A disk synced at count 5 and found attached at 6 was away in between. It is
            // unmounted here, left out of the list, and mounted again by the next loop, so it
            // moves to the end of the order.
            for (const auto& entry : before->disks) {
                if (stayed(entry)) {
                    now.disks.push_back(entry);
                } else if (const machine::Disk* d = p.disk(entry.name)) {
                    mounter.unmount(*d);
                }
            }
        }
        for (const machine::DiskState& s : states) {
            const bool listed =
                std::any_of(now.disks.begin(), now.disks.end(), [&](const auto& e) { return e.name == s.name; });
            const machine::Disk* d = p.disk(s.name);
            // Disks carried over from the earlier state are skipped, or they would be listed and
            // mounted twice. A disk the profile does not know cannot be described.
            if (!s.attached || listed || !d) continue;
            // A locked disk is enumerated but mounts nothing until it arrives again.
            now.disks.push_back({s.name, !s.security.locked, s.powerCycles});
            if (!s.security.locked) mounter.mount(*d, p.windows.isNt() ? 0 : userLetterOf(*d));
        }
        disks = describe(p, now);
        // Windows 9x keeps none of these keys: its Configuration Manager has nodes of its own.
        if (p.windows.isNt()) {
            if (Status st = importRegistry(registryText(p, disks, mounter.text())); !st) return st;
        } else if (Status st = importRegistry(configManagerText(p, disks, letters)); !st) {
            return st;
        }
        // The whole table is replaced by the one worked out above. Moving and removing letters
        // take the same lock file, so their changes do not fall in between.
        m.letters().modify([&](machine::LetterTable& t) { t = letters; });
        // The state file comes last. If the registry import fails before it, the file still has
        // the old generation, and the next call does the whole pass again instead of taking it as
        // done.
        if (!writeSynced(file, now)) return fail(ERROR_CANTWRITE);
    }
    std::lock_guard guard(gCacheMutex);
    // The generation stored is the one read at the start. If the hardware changed meanwhile, the
    // next call sees a different number and catches up again.
    gCache = Cache{&m, m.folder().native(), now.generation, disks};
    if (present) *present = disks;
    return ok();
}

// ---- mounting after a new layout ----

// Sectors of a disk through its own target, as the disk class driver reads them.
SectorIo hardwareSectors(machine::Machine& m, const std::string& disk, std::uint64_t sectors) {
    // Holds the machine by reference and the disk's name by value: the SectorIo may outlive the
    // caller's string but not the machine. The command is for one sector, and a disk that was not
    // reached or answered with an error status counts as a failure.
    auto transfer = [&m, disk](std::uint64_t lba, std::uint8_t* sector, bool in) {
        const std::uint8_t cdb[10] = {std::uint8_t(in ? 0x28 : 0x2A),
                                      0,
                                      std::uint8_t(lba >> 24),
                                      std::uint8_t(lba >> 16),
                                      std::uint8_t(lba >> 8),
                                      std::uint8_t(lba),
                                      0,
                                      0,
                                      1,
                                      0};
        auto r = m.hardware().scsi(disk, cdb, in, std::span(sector, 512));
        return r.reached && r.status == 0;
    };
    SectorIo io;
    io.read = [transfer](std::uint64_t lba, std::uint8_t* s) { return transfer(lba, s, true); };
    io.write = [transfer](std::uint64_t lba, const std::uint8_t* s) {
        std::uint8_t copy[512];
        std::copy(s, s + 512, copy);
        return transfer(lba, copy, false);
    };
    io.sectors = sectors;
    return io;
}

// The file system a partition's boot sector shows: "FAT32", "FAT" or "RAW".
std::string fileSystemAt(SectorIo& io, std::uint64_t start, std::uint32_t* serial) {
    std::uint8_t boot[512];
    *serial = 0;
    // A sector that cannot be read or lacks the 55 AA mark is no boot sector; the serial number
    // stays 0 then.
    if (!io.read(start, boot) || boot[510] != 0x55 || boot[511] != 0xAA) return "RAW";
    const auto serialAt = [&](int at) {
        return std::uint32_t(boot[at]) | std::uint32_t(boot[at + 1]) << 8 | std::uint32_t(boot[at + 2]) << 16 |
               std::uint32_t(boot[at + 3]) << 24;
    };
    // FAT32 has its type text at byte 82, the smaller FAT kinds at byte 54, and the serial number
    // sits 15 bytes before it in both: 67 and 39. FAT12 and FAT16 both match the three letters
    // below and are reported as FAT.
    if (std::string_view(reinterpret_cast<const char*>(boot + 82), 5) == "FAT32") {
        *serial = serialAt(67);
        return "FAT32";
    }
    if (std::string_view(reinterpret_cast<const char*>(boot + 54), 3) == "FAT") {
        *serial = serialAt(39);
        return "FAT";
    }
    return "RAW";
}

std::uint64_t sectorsOf(const machine::Profile& p, const std::string& disk) {
    const machine::Disk* d = p.disk(disk);
    return d ? d->sectors : 0;
}

}  // namespace

Status remountDisk(machine::Machine& m, const std::string& diskName) {
    // Absent or new disks are settled first, so the letter table read below is current. This has
    // to happen before the next line, because catchUp() takes the same lock.
    if (Status s = catchUp(m, nullptr); !s) return s;
    StateLock lock(m.stateDir() / "devices.lock");
    auto fresh = machine::Machine::open(m.folder());
    // A copy, so the changes below stay private until saveProfile(). The disk pointer goes into
    // this copy and holds because p.disks is not resized.
    machine::Profile p = fresh.machine ? fresh.machine->profile() : m.profile();
    machine::Disk* disk = nullptr;
    for (machine::Disk& d : p.disks)
        if (d.name == diskName) disk = &d;
    if (!disk) return fail(ERROR_FILE_NOT_FOUND);
    SectorIo io = hardwareSectors(m, diskName, sectorsOf(p, diskName));
    std::uint32_t signature = 0;
    std::vector<LayoutEntry> found;
    for (const LayoutEntry& e : readLayout(io, &signature))
        if (e.recognized && found.size() < 4) found.push_back(e);

    machine::LetterTable table = m.letters().read().value_or(machine::LetterTable{});
    std::vector<machine::Partition> kept;
    std::vector<std::string> gone;
    for (const machine::Partition& part : disk->partitions) {
        // A partition keeps its volume, letter and files only if start, length and type are all
        // unchanged. A change in any one of them makes it a new partition with an empty folder.
        const bool stays = std::any_of(found.begin(), found.end(), [&](const LayoutEntry& e) {
            return e.start == part.start && e.length == part.length && e.type == part.type;
        });
        if (stays) {
            kept.push_back(part);
        } else if (const machine::Volume* v = part.volume ? p.volume(part.volume) : nullptr) {
            // The path and letter are copied before the erase, which removes the volume v points
            // at.
            gone.push_back(v->path);
            const char letter = part.volume;
            std::erase_if(p.volumes, [letter](const machine::Volume& x) { return x.letter == letter; });
        }
    }
    for (std::string& shown : table.volume)
        if (std::find(gone.begin(), gone.end(), shown) != gone.end()) shown.clear();

    auto remembered = mountedDevicesNow();
    // Stricter than Mounter: here a letter is taken by any volume in the profile, including one on
    // a disk that is absent now, since a new volume must not share its letter with another entry.
    const auto freeLetter = [&](char letter) { return table.volume[letter - 'A'].empty() && !p.volume(letter); };
    // One above the highest number in use; the prefix is 22 characters long, so HarddiskVolume3
    // makes the next one 4.
    int nextVolume = 1;
    for (const machine::Volume& v : p.volumes)
        if (startsWithNoCase(v.ntDevice, "\\Device\\HarddiskVolume"))
            nextVolume = std::max(nextVolume, std::atoi(v.ntDevice.c_str() + 22) + 1);
    std::string text = std::string(kRegFileHeader) + "\r\n\r\n";
    section(text, kMountedDevices, false);
    std::vector<machine::Partition> partitions;
    for (const LayoutEntry& e : found) {
        auto same =
            std::find_if(kept.begin(), kept.end(), [&](const machine::Partition& k) { return k.start == e.start; });
        if (same != kept.end()) {
            // The entry is carried over as it is; its letter, path and registry values need no
            // change.
            partitions.push_back(*same);
            continue;
        }
        const auto data = mountData(signature, e.start * 512);
        char letter = 0;
        // The loop does not stop at a match, so if several free letters are remembered for the
        // same partition, the last one wins.
        for (const RegValue& r : remembered) {
            const std::string_view name = r.name;
            if (name.size() != 14 || !startsWithNoCase(name, "\\DosDevices\\") || name[13] != ':') continue;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data.data());
            const char l = toUpperAscii(name[12]);
            if (l >= 'C' && l <= 'Z' && std::vector<std::uint8_t>(bytes, bytes + r.data.size()) == data &&
                freeLetter(l))
                letter = l;
        }
        for (char l = 'C'; !letter && l <= 'Z'; ++l)
            if (freeLetter(l)) letter = l;
        // With no free letter the partition is left out of the profile, though it is still in the
        // table on the disk.
        if (!letter) continue;
        // A new partition is a new, empty volume.
        machine::Volume v;
        v.letter = letter;
        // The folder is named after the disk and the start sector, for example volumes/hd0-2048. A
        // partition recreated at the same start gets the same name, which is why old contents are
        // removed first.
        v.path = "volumes/" + diskName + "-" + std::to_string(e.start);
        std::error_code ec;
        std::filesystem::remove_all(m.folder() / v.path, ec);
        std::filesystem::create_directories(m.folder() / v.path, ec);
        // Taken from the partition's first sector as it is now: RAW with serial 0 when no FAT boot
        // sector is found there. remountVolume() repeats this look later.
        v.fileSystem = fileSystemAt(io, e.start, &v.serial);
        v.ntDevice = "\\Device\\HarddiskVolume" + std::to_string(nextVolume++);
        v.capacity = e.length * 512;
        p.volumes.push_back(v);
        // Marks the letter as taken for the next partition in this loop, as freeLetter() looks at
        // both this table and p.volumes.
        table.volume[letter - 'A'] = v.path;
        machine::Partition part;
        part.start = std::uint32_t(e.start);
        part.length = std::uint32_t(e.length);
        part.type = e.type;
        part.volume = letter;
        part.volumePath = v.path;
        partitions.push_back(part);
        value(text, dosDevice(letter), hexBytes(data));
        value(text, "\\??\\Volume" + volumeGuidOf(signature, e.start * 512), hexBytes(data));
        // The letter's old value goes with the letter's new owner.
        std::erase_if(remembered, [&](const RegValue& r) { return equalsNoCase(r.name, dosDevice(letter)); });
    }
    disk->partitions = partitions;
    disk->signature = signature;
    // The profile is saved before the letter table and the registry, so if saving fails, neither
    // of them names volumes the profile does not have.
    if (!m.saveProfile(p)) return fail(ERROR_CANTWRITE);
    m.letters().modify([&](machine::LetterTable& t) { t = table; });
    return importRegistry(text + "\r\n");
}

// Looks at the boot sector again and stores the file system and serial number found there. The
// letter is the one the profile gives the partition, compared exactly, and not one the volume was
// moved to in the letter table.
Status remountVolume(machine::Machine& m, char letter) {
    auto fresh = machine::Machine::open(m.folder());
    machine::Profile p = fresh.machine ? fresh.machine->profile() : m.profile();
    for (const machine::Disk& d : p.disks)
        for (const machine::Partition& part : d.partitions) {
            if (part.volume != letter) continue;
            machine::Volume* v = nullptr;
            for (machine::Volume& x : p.volumes)
                if (x.letter == letter) v = &x;
            // The partition names a letter, but no volume in the profile has it, so there is
            // nothing to update.
            if (!v) return fail(ERROR_FILE_NOT_FOUND);
            SectorIo io = hardwareSectors(m, d.name, d.sectors);
            v->fileSystem = fileSystemAt(io, part.start, &v->serial);
            return m.saveProfile(p) ? ok() : fail(ERROR_CANTWRITE);
        }
    return fail(ERROR_FILE_NOT_FOUND);
}

// If catching up fails the list comes back empty, since catchUp() fills it only when it succeeds.
// Callers cannot tell that from a machine without disks.
std::vector<PresentDisk> presentDisks(machine::Machine& m) {
    std::vector<PresentDisk> disks;
    (void)catchUp(m, &disks);
    return disks;
}

}  // namespace win::devices_detail

namespace win {

std::vector<std::string> diskInterfacePaths() {
    std::vector<std::string> paths;
    // Without a current machine the result is an empty list, not an error. The paths are in
    // arrival order.
    if (machine::Machine* m = machine::current())
        for (const auto& d : devices_detail::presentDisks(*m)) paths.push_back(d.interfacePath);
    return paths;
}

Status catchUpHardware() {
    machine::Machine* m = machine::current();
    if (!m) return fail(ERROR_CANTOPEN);
    return devices_detail::catchUp(*m, nullptr);
}

Status moveDriveLetter(char from, char to) {
    from = toUpperAscii(from);
    to = toUpperAscii(to);
    machine::Machine* m = machine::current();
    if (!m) return fail(ERROR_CANTOPEN);
    // The range check comes before the letters are used as table indexes. Moving a letter to
    // itself is refused rather than treated as done.
    if (from < 'A' || from > 'Z' || to < 'A' || to > 'Z' || from == to) return fail(ERROR_INVALID_PARAMETER);
    if (Status s = devices_detail::catchUp(*m, nullptr); !s) return s;
    devices_detail::StateLock lock(m->stateDir() / "devices.lock");  // no catch-up writes the table meanwhile
    Status result;
    // Both entries are checked and changed inside one modify() call. The target must be free; the
    // path then moves over and the source is left empty. The MountedDevices values are not touched
    // here.
    m->letters().modify([&](machine::LetterTable& t) {
        std::string& source = t.volume[from - 'A'];
        std::string& target = t.volume[to - 'A'];
        if (source.empty()) result = fail(ERROR_FILE_NOT_FOUND);
        else if (!target.empty()) result = fail(ERROR_ALREADY_EXISTS);
        else target = std::exchange(source, std::string());
    });
    return result;
}

Status removeDriveLetter(char letter) {
    letter = toUpperAscii(letter);
    machine::Machine* m = machine::current();
    if (!m) return fail(ERROR_CANTOPEN);
    if (letter < 'A' || letter > 'Z') return fail(ERROR_INVALID_PARAMETER);
    if (Status s = devices_detail::catchUp(*m, nullptr); !s) return s;
    devices_detail::StateLock lock(m->stateDir() / "devices.lock");
    Status result;
    // Only the table entry is cleared; the volume, its files and its remembered letter stay as
    // they are. Removing a letter that shows nothing reports an error and leaves the entry empty.
    m->letters().modify([&](machine::LetterTable& t) {
        if (t.volume[letter - 'A'].empty()) result = fail(ERROR_FILE_NOT_FOUND);
        t.volume[letter - 'A'].clear();
    });
    return result;
}

}  // namespace win
