/*
 * Turns the "buses", "disks" and "aspi" lists of a JSON machine profile into checked records, and
 * writes such records back in a form the readers take again. Data flows in one order: buses first,
 * then disks, which name a bus and may name volumes, then ASPI adapters, whose targets may name
 * disks. Each JSON object is read through Fields, which throws Bad at the first wrong value. The
 * public readers catch Bad and return its message, or nullopt when the list was good, so callers
 * use the output only after nullopt. Names match without regard to case on reading but are stored
 * in the spelling of their owner, which later exact comparisons rely on.
 */
#include "machine/disk_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "machine/profile.h"
#include "win/base/strings.h"

namespace machine {

using nlohmann::json;

namespace {

// Thrown by the readers and caught in readDiskKnobs, readAspi and readHardware; the message is
// complete, with the path of the field at fault.
struct Bad {
    std::string message;
};

// One object of the hardware lists, read field by field; failures name the field.
class Fields {
public:
    // Keeps a reference to `j`, so the JSON value must outlive this object. A list element that is
    // a number, text or null is refused here, before a field is asked for.
    Fields(const json& j, std::string where) : j_(j), where_(std::move(where)) {
        if (!j_.is_object()) fail("", "expected an object");
    }
    // With `where` "disks[2]" and field "bus" the message begins "disks[2].bus: "; an empty field
    // leaves out the dot and names the object itself.
    [[noreturn]] void fail(std::string_view field, const std::string& what) const {
        throw Bad{where_ + (field.empty() ? "" : "." + std::string(field)) + ": " + what};
    }
    // A null field counts as absent, so it takes the fallback or is reported missing. Ask this
    // before at(), which on an absent field throws the JSON library's own exception, and the
    // handlers here catch only Bad.
    bool has(const char* field) const { return j_.contains(field) && !j_.at(field).is_null(); }
    const json& at(const char* field) const { return j_.at(field); }

    // Without a fallback the field is required. A fallback is returned as it is, past the checks
    // below. Empty text passes, so a caller that needs content has to test for it.
    std::string text(const char* field, std::size_t maxLength, std::optional<std::string> fallback = {}) const {
        if (!has(field)) {
            if (fallback) return *fallback;
            fail(field, "missing");
        }
        if (!at(field).is_string()) fail(field, "expected text");
        std::string s = at(field).get<std::string>();
        if (s.size() > maxLength) fail(field, "at most " + std::to_string(maxLength) + " characters");
        // Works byte by byte, so control characters, DEL (0x7F) and the bytes of non-ASCII UTF-8
        // fail.
        for (unsigned char c : s)
            if (c < 0x20 || c > 0x7E) fail(field, "printable ASCII only");
        return s;
    }
    // A whole number, or text "0x..." in hexadecimal (ports, types).
    std::uint64_t number(const char* field, std::uint64_t max, std::optional<std::uint64_t> fallback = {}) const {
        // `max` is inclusive and applies to values from the profile, not to the fallback. Callers
        // cast the result to narrower types, so their `max` has to fit the destination, as 0xFF
        // does for a std::uint8_t.
        if (!has(field)) {
            if (fallback) return *fallback;
            fail(field, "missing");
        }
        const json& v = at(field);
        std::uint64_t n = 0;
        // A JSON value built in code from a signed int is held as a signed integer, hence the
        // second test. Floating-point values are refused, even 5.0.
        if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
            n = v.get<std::uint64_t>();
        } else if (v.is_string()) {
            const std::string s = v.get<std::string>();
            unsigned long long parsed = 0;
            char extra = 0;
            // The extra %c catches trailing characters: "0x1F0" converts one item and gives 496,
            // while "0x1F0z" converts two and fails. The length test refuses a bare "0x".
            if (s.size() < 3 || !win::startsWithNoCase(s, "0x") ||
                std::sscanf(s.c_str() + 2, "%llx%c", &parsed, &extra) != 1)
                fail(field, "expected a number or \"0x...\"");
            n = parsed;
        } else {
            fail(field, "expected a whole number of 0 or more");
        }
        if (n > max) fail(field, "at most " + std::to_string(max));
        return n;
    }
    // Takes JSON true or false only; 1 or "true" is an error, not a conversion.
    bool flag(const char* field, bool fallback) const {
        if (!has(field)) return fallback;
        if (!at(field).is_boolean()) fail(field, "expected true or false");
        return at(field).get<bool>();
    }

private:
    // A reference, not a copy: the parsed profile stays the owner.
    const json& j_;
    std::string where_;
};

// Used in both directions, by readBuses from text and by busTypeName to text. The match on reading
// is exact, so "IDE" is refused. A new row also needs its name in the error text of readBuses.
constexpr struct {
    BusType type;
    const char* name;
} kBusTypes[] = {{BusType::Ide, "ide"},
                 {BusType::Pcmcia, "pcmcia"},
                 {BusType::Scsi, "scsi"},
                 {BusType::Usb, "usb"},
                 {BusType::Ieee1394, "1394"}};

// Read by readDisks and written by buttonKindName; the error text in readDisks repeats these names
// and has to follow a change here.
constexpr struct {
    ButtonKind kind;
    const char* name;
} kButtons[] = {{ButtonKind::None, "none"}, {ButtonKind::Yes, "yes"}, {ButtonKind::NoLogic, "no-logic"}};

// Gives the "0x..." form that Fields::number reads back. The longest result, 16 digits with prefix
// and terminator, takes 19 of the 24 bytes.
std::string hex(std::uint64_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(n));
    return buf;
}

// Allows no dot, slash or space, so a disk name can stand in an image file name. The cast matters
// because isalnum is undefined for negative char values.
bool validName(const std::string& s) {
    if (s.empty() || s.size() > 31) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// A disk's default signature: stable per name, never 0 (Windows writes one when 0).
std::uint32_t signatureOf(const std::string& name) {
    // 32-bit FNV-1a, with multiplication wrapping modulo 2^32: the name "a" gives 0xE40C292C. Case
    // counts, so "A" gets another signature.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h ? h : 1;
}

// Keeps the order of the list. A name may not be repeated in another case either, since disks look
// up their bus without regard to case.
std::vector<Bus> readBuses(const json& list) {
    std::vector<Bus> buses;
    std::set<std::string, win::LessNoCase> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Fields f(list[i], "buses[" + std::to_string(i) + "]");
        Bus b;
        b.name = f.text("name", 31);
        if (!validName(b.name)) f.fail("name", "letters, digits, - and _ only");
        if (!names.insert(b.name).second) f.fail("name", b.name + ": used twice");
        const std::string type = f.text("type", 16);
        bool known = false;
        for (const auto& e : kBusTypes)
            if (type == e.name) b.type = e.type, known = true;
        if (!known) f.fail("type", "one of ide, pcmcia, scsi, usb, 1394");
        if (b.hasPorts()) {
            // The bus takes eight ports, base to base + 7, so 0xFFF8 is the last base whose block
            // still ends at 0xFFFF.
            b.base = std::uint32_t(f.number("base", 0xFFF8));
            b.alt = std::uint32_t(f.number("alt", 0xFFFF, 0x200));
            if (b.controlPort() > 0xFFFF) f.fail("alt", "the control port lies past 0xFFFF");
            // `buses` holds only the entries read before this one, so each pair is compared once
            // and the later bus gets the error.
            for (const Bus& o : buses) {
                if (!o.hasPorts()) continue;
                // Blocks are of equal length, so two overlap exactly when an end of one lies in
                // the other. With o.base 0x1F0, a base of 0x1F4 fails and 0x1F8 is clear of the
                // block. The control ports are then held against the other bus's block and against
                // each other.
                auto inBlock = [](const Bus& x, std::uint32_t p) { return p >= x.base && p <= x.base + 7; };
                if (inBlock(o, b.base) || inBlock(o, b.base + 7) || inBlock(b, o.base) || inBlock(o, b.controlPort()) ||
                    inBlock(b, o.controlPort()) || o.controlPort() == b.controlPort())
                    f.fail("base", "its ports overlap those of " + o.name);
            }
        } else if (f.has("base") || f.has("alt")) {
            f.fail("base", "only ide and pcmcia buses have ports");
        }
        // A SCSI bus has to name its driver and an IDE bus falls back to "atapi"; for the other
        // types the field is not read.
        if (b.type == BusType::Scsi) b.driver = f.text("driver", 31);
        else if (b.type == BusType::Ide) b.driver = f.text("driver", 31, "atapi");
        buses.push_back(std::move(b));
    }
    // Counted after the loop, so an error within a single bus is reported before this one. The
    // cast matches the signed result of count_if.
    if (std::count_if(buses.begin(), buses.end(), [](const Bus& b) { return b.hasPorts(); }) >
        std::ptrdiff_t(kMaxPortChannels))
        throw Bad{"buses: at most " + std::to_string(kMaxPortChannels) + " ide and pcmcia buses"};
    return buses;
}

// Needs d.sectors to be set already. `usedVolumes` is shared by the disks of one profile, so a
// volume lies in at most one partition of the machine. The order is kept, because masterBootRecord
// writes partition i into table entry i.
std::vector<Partition> readPartitions(const Fields& disk, const std::string& where, const Disk& d,
                                      const std::vector<Volume>& volumes, std::set<char>& usedVolumes) {
    std::vector<Partition> out;
    if (!disk.has("partitions")) return out;
    if (!disk.at("partitions").is_array()) disk.fail("partitions", "expected a list");
    const json& list = disk.at("partitions");
    if (list.size() > 4) disk.fail("partitions", "at most 4 (the master boot record's entries)");
    for (std::size_t i = 0; i < list.size(); ++i) {
        Fields f(list[i], where + ".partitions[" + std::to_string(i) + "]");
        Partition p;
        p.start = std::uint32_t(f.number("start", 0xFFFFFFFF));
        if (p.start == 0) f.fail("start", "sector 0 holds the master boot record");
        p.length = std::uint32_t(f.number("length", 0xFFFFFFFF));
        if (p.length == 0) f.fail("length", "must not be 0");
        // Added in 64 bits: start 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits. As
        // d.sectors is at most 0xFFFFFFFF, passing this also keeps the 32-bit sums of the overlap
        // test from wrapping, so it has to come first.
        if (std::uint64_t(p.start) + p.length > d.sectors) f.fail("length", "runs past the end of the disk");
        // Ranges are half open: a partition at 63 with length 1000 ends before 1063, and the next
        // may start at 1063.
        for (const Partition& o : out)
            if (p.start < o.start + o.length && o.start < p.start + p.length)
                f.fail("start", "overlaps an earlier partition");
        std::uint8_t byFileSystem = 0x07;  // the type Windows' format would write for the volume
        if (f.has("volume")) {
            const std::string letter = f.text("volume", 1);
            const Volume* v = nullptr;
            // The typed letter is raised to upper case, so "c" finds volume C. The length test
            // guards letter[0], as text() lets empty text through.
            for (const Volume& e : volumes)
                if (letter.size() == 1 && e.letter == win::toUpperAscii(letter[0])) v = &e;
            if (!v) f.fail("volume", "no volume " + letter + " in the profile");
            // Records the volume's own letter, not the typed one, so "c" and "C" count as the same
            // volume.
            if (!usedVolumes.insert(v->letter).second) f.fail("volume", letter + ": held by another partition");
            // Capacity is in bytes and length in sectors: 2048 sectors hold 1,048,576 bytes. A
            // volume without a capacity is not compared.
            if (v->capacity && *v->capacity > std::uint64_t(p.length) * 512)
                f.fail("length", "smaller than the capacity of volume " + letter);
            // The path is kept beside the letter so that writeHardware can still find the volume
            // after its letter has changed.
            p.volume = v->letter;
            p.volumePath = v->path;
            byFileSystem = win::equalsNoCase(v->fileSystem, "FAT32") ? 0x0C
                           : win::equalsNoCase(v->fileSystem, "FAT") ? 0x06
                                                                     : 0x07;
        }
        // A type given in the profile wins over the one derived from the file system; a partition
        // with neither type nor volume gets 0x07.
        p.type = std::uint8_t(f.number("type", 0xFF, byFileSystem));
        if (p.type == 0) f.fail("type", "0 marks an unused entry");
        out.push_back(p);
    }
    return out;
}

// Turns the message readDiskKnobs returns back into Bad, so a wrong knob ends readHardware like a
// wrong field does. Without "knobs" the disk has the defaults of DiskKnobs.
DiskKnobs readKnobs(const Fields& disk, const std::string& where) {
    DiskKnobs k;
    if (!disk.has("knobs")) return k;
    if (auto error = readDiskKnobs(disk.at("knobs"), where + ".knobs", k)) throw Bad{*error};
    return k;
}

// The three sets live across the whole list: disk names, places on a bus and volumes are each
// checked against the earlier disks. Within a disk the order counts too: the bus decides which
// fields are allowed, and sectors must be known before the partitions are read.
std::vector<Disk> readDisks(const json& list, const std::vector<Bus>& buses, const std::vector<Volume>& volumes) {
    std::vector<Disk> disks;
    if (list.size() > kMaxDisks) throw Bad{"disks: at most " + std::to_string(kMaxDisks)};
    std::set<std::string, win::LessNoCase> names;
    std::set<std::pair<std::string, int>> places;
    std::set<char> usedVolumes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "disks[" + std::to_string(i) + "]";
        Fields f(list[i], where);
        Disk d;
        d.name = f.text("name", 31);
        if (!validName(d.name)) f.fail("name", "letters, digits, - and _ only");
        if (!names.insert(d.name).second) f.fail("name", d.name + ": used twice");
        d.bus = f.text("bus", 31);
        const Bus* bus = nullptr;
        for (const Bus& b : buses)
            if (win::equalsNoCase(b.name, d.bus)) bus = &b;
        if (!bus) f.fail("bus", "no bus " + d.bus);
        // Takes the bus's own spelling, because biosDisks and writeHardware compare the names with
        // ==.
        d.bus = bus->name;
        // `place` is the drive on an ATA channel and the target on a SCSI port. The field of the
        // other kind is refused rather than ignored.
        if (bus->hasPorts()) {
            d.place = std::uint8_t(f.number("drive", 1, 0));
            if (f.has("target")) f.fail("target", "a disk on an ATA channel has a drive (0 or 1)");
        } else if (bus->type == BusType::Scsi) {
            d.place = std::uint8_t(f.number("target", 6, 0));
            if (f.has("drive")) f.fail("drive", "a disk on a SCSI port has a target");
        } else if (f.has("drive") || f.has("target")) {
            f.fail(f.has("drive") ? "drive" : "target", "each disk on this bus has its own bridge");
        }
        // USB and 1394 disks are left out because no place is read for them: the second one on a
        // bus would collide with the first. For the rest, a bus and place pair may occur once.
        if (bus->type != BusType::Usb && bus->type != BusType::Ieee1394 && !places.insert({bus->name, d.place}).second)
            f.fail(bus->hasPorts() ? "drive" : "target", "taken by another disk on " + bus->name);
        d.attached = f.flag("attached", true);
        d.sectors = f.number("sectors", 0xFFFFFFFFULL);
        if (d.sectors < 64) f.fail("sectors", "at least 64");
        // Only the default avoids 0; a 0 written in the profile is kept.
        d.signature = std::uint32_t(f.number("signature", 0xFFFFFFFF, signatureOf(d.name)));
        d.model = f.text("model", 40);
        d.firmware = f.text("firmware", 8, "");
        d.serial = f.text("serial", 20, "");
        // The geometry fallbacks are the values Disk starts with, so those defaults are changed
        // there.
        d.cylinders = std::uint16_t(f.number("cylinders", 0xFFFF, d.cylinders));
        d.heads = std::uint16_t(f.number("heads", 0xFFFF, d.heads));
        d.sectorsPerTrack = std::uint16_t(f.number("sectorsPerTrack", 0xFFFF, d.sectorsPerTrack));
        d.currentSectorsPerTrack = std::uint16_t(f.number("currentSectorsPerTrack", 0xFFFF, d.currentSectorsPerTrack));
        const std::string button = f.text("button", 16, "none");
        bool known = false;
        for (const auto& e : kButtons)
            if (button == e.name) d.button = e.kind, known = true;
        if (!known) f.fail("button", "one of none, yes, no-logic");
        // These texts are required on their own kind of bus and not read on another. They may be
        // empty, but not missing.
        if (bus->type == BusType::Ieee1394) {
            d.bridgeVendor = f.text("bridgeVendor", 32);
            d.bridgeProduct = f.text("bridgeProduct", 32);
        }
        if (bus->type == BusType::Pcmcia) {
            d.cardManufacturer = f.text("cardManufacturer", 64);
            d.cardProduct = f.text("cardProduct", 64);
        }
        d.masterPassword = f.text("masterPassword", 32, "");
        d.knobs = readKnobs(f, where);
        d.partitions = readPartitions(f, where, d, volumes, usedVolumes);
        if (f.has("hardwareKeys")) {
            const json& keys = f.at("hardwareKeys");
            if (!keys.is_array()) f.fail("hardwareKeys", "expected a list");
            if (keys.size() > kMaxHardwareKeys) f.fail("hardwareKeys", "at most " + std::to_string(kMaxHardwareKeys));
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const std::string field = "hardwareKeys[" + std::to_string(k) + "]";
                // The bare list element is wrapped in an object with one field, so text() can
                // check it and name it, as in "disks[0].hardwareKeys[2]: missing" for a null
                // element.
                const json one = {{field, keys[k]}};
                const std::string key = Fields(one, where).text(field.c_str(), kMaxHardwareKeyLength);
                if (key.empty()) f.fail(field, "must not be empty");
                d.hardwareKeys.push_back(key);
            }
        }
        disks.push_back(std::move(d));
    }
    return disks;
}

}  // namespace

// "?" stands for a value outside the table; readBuses would refuse it as a type.
const char* busTypeName(BusType t) {
    for (const auto& e : kBusTypes)
        if (e.type == t) return e.name;
    return "?";
}

const char* buttonKindName(ButtonKind k) {
    for (const auto& e : kButtons)
        if (e.kind == k) return e.name;
    return "?";
}

// Every knob: its name, and how it is read and written.
constexpr const char* kKnobNames[] = {"lenient",   "refuseBeforeData",   "inquiryClearsLatch",
                                      "frozen",    "busyReads",          "resetBusyReads",
                                      "rootDelay", "volumeInfoFailures", "aspiDelay"};

// Updates `knobs` in place: a knob that is absent or null keeps its current value, so a caller can
// change one and leave the rest.
std::optional<std::string> readDiskKnobs(const json& j, const std::string& where, DiskKnobs& knobs) {
    try {
        Fields f(j, where);
        // Refuses unknown names, since a misspelt knob would otherwise do nothing without a word.
        // A new knob needs its name in kKnobNames, a read below and an entry in diskKnobsJson.
        for (const auto& [name, value] : j.items())
            if (std::find_if(std::begin(kKnobNames), std::end(kKnobNames), [&](const char* k) { return name == k; }) ==
                std::end(kKnobNames))
                f.fail(name, "no such knob");
        // Works on a copy, assigned back only after the last read, so a failure leaves the
        // caller's knobs as they were.
        DiskKnobs k = knobs;
        k.lenient = f.flag("lenient", k.lenient);
        k.refuseBeforeData = f.flag("refuseBeforeData", k.refuseBeforeData);
        k.inquiryClearsLatch = f.flag("inquiryClearsLatch", k.inquiryClearsLatch);
        k.frozen = f.flag("frozen", k.frozen);
        k.busyReads = std::uint16_t(f.number("busyReads", 999, k.busyReads));
        k.resetBusyReads = std::uint16_t(f.number("resetBusyReads", 999, k.resetBusyReads));
        k.rootDelay = std::uint32_t(f.number("rootDelay", 3'600'000, k.rootDelay));
        k.volumeInfoFailures = std::uint16_t(f.number("volumeInfoFailures", 999, k.volumeInfoFailures));
        k.aspiDelay = std::uint32_t(f.number("aspiDelay", 3'600'000, k.aspiDelay));
        knobs = k;
    } catch (const Bad& e) {
        return e.message;
    }
    return std::nullopt;
}

// Writes defaults too. The keys have to match kKnobNames, or readDiskKnobs would refuse what was
// written here.
json diskKnobsJson(const DiskKnobs& k) {
    return {{"lenient", k.lenient},
            {"refuseBeforeData", k.refuseBeforeData},
            {"inquiryClearsLatch", k.inquiryClearsLatch},
            {"frozen", k.frozen},
            {"busyReads", k.busyReads},
            {"resetBusyReads", k.resetBusyReads},
            {"rootDelay", k.rootDelay},
            {"volumeInfoFailures", k.volumeInfoFailures},
            {"aspiDelay", k.aspiDelay}};
}

// Needs the disks from readHardware. An absent or null "aspi" is no error and leaves `adapters`
// empty. On failure `adapters` may hold the entries before the faulty one.
std::optional<std::string> readAspi(const json& profile, const std::vector<Disk>& disks,
                                    std::vector<AspiAdapter>& adapters) {
    adapters.clear();
    if (!profile.contains("aspi") || profile.at("aspi").is_null()) return std::nullopt;
    try {
        const json& list = profile.at("aspi");
        if (!list.is_array()) throw Bad{"aspi: expected a list"};
        if (list.size() > kMaxAspiAdapters)
            throw Bad{"aspi: at most " + std::to_string(kMaxAspiAdapters) + " adapters"};
        // Spans the adapters, so a disk is listed once in the whole machine; `places` below starts
        // anew for each adapter, so two adapters may both have a target 0.
        std::set<std::string, win::LessNoCase> used;
        for (std::size_t a = 0; a < list.size(); ++a) {
            const std::string where = "aspi[" + std::to_string(a) + "]";
            Fields adapter(list[a], where);
            AspiAdapter out;
            if (adapter.has("targets")) {
                const json& targets = adapter.at("targets");
                if (!targets.is_array()) adapter.fail("targets", "expected a list");
                std::set<int> places;
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    Fields f(targets[t], where + ".targets[" + std::to_string(t) + "]");
                    AspiTarget target;
                    target.target = std::uint8_t(f.number("target", 7));
                    if (!places.insert(target.target).second) f.fail("target", "taken by another device");
                    // A target is either one of the profile's disks or another device known by its
                    // type, never both.
                    if (f.has("disk")) {
                        target.disk = f.text("disk", 31);
                        const auto d = std::find_if(disks.begin(), disks.end(), [&](const Disk& x) {
                            return win::equalsNoCase(x.name, target.disk);
                        });
                        if (d == disks.end()) f.fail("disk", "no disk " + target.disk);
                        if (!used.insert(d->name).second) f.fail("disk", d->name + ": listed twice");
                        // Stores the disk's own spelling in place of the one typed in the list.
                        target.disk = d->name;
                        if (f.has("type")) f.fail("type", "a disk is a direct-access device");
                    } else {
                        target.type = std::uint8_t(f.number("type", 0x1F));
                        // Type 0 is SCSI's direct-access device, which has to be given through
                        // "disk"; a CD-ROM drive, type 5, passes.
                        if (target.type == 0) f.fail("type", "a direct-access device is one of the disks");
                    }
                    out.targets.push_back(std::move(target));
                }
            }
            // An adapter without targets is kept too, so the later ones do not change their
            // position.
            adapters.push_back(std::move(out));
        }
    } catch (const Bad& e) {
        return e.message;
    }
    return std::nullopt;
}

// With no adapters it returns before touching the profile.
void writeAspi(json& profile, const std::vector<AspiAdapter>& adapters) {
    if (adapters.empty()) return;
    json list = json::array();
    for (const AspiAdapter& a : adapters) {
        json targets = json::array();
        for (const AspiTarget& t : a.targets) {
            // Writes "disk" or "type", not both, because readAspi refuses an entry that has both.
            json j = {{"target", t.target}};
            if (t.disk.empty()) j["type"] = hex(t.type);
            else j["disk"] = t.disk;
            targets.push_back(std::move(j));
        }
        list.push_back({{"targets", std::move(targets)}});
    }
    profile["aspi"] = std::move(list);
}

// Lists the disks on IDE and SCSI buses in the order of `disks`, detached ones included: disks on
// IDE, USB and SCSI give the first and third, at positions 0 and 1. The pointers go into `disks`,
// so they last only while that vector is neither changed nor destroyed.
std::vector<const Disk*> biosDisks(const std::vector<Bus>& buses, const std::vector<Disk>& disks) {
    std::vector<const Disk*> out;
    for (const Disk& d : disks)
        for (const Bus& b : buses)
            if (b.name == d.bus && (b.type == BusType::Ide || b.type == BusType::Scsi)) out.push_back(&d);
    return out;
}

// Buses are stored before the disks are read, as each disk looks up its bus there. If a disk then
// fails, `buses` already has its new content while `disks` keeps the old.
std::optional<std::string> readHardware(const json& profile, const std::vector<Volume>& volumes,
                                        std::vector<Bus>& buses, std::vector<Disk>& disks) {
    // The lambda returns a reference, so the empty list it gives for an absent or null field has
    // to live out here.
    const json empty = json::array();
    auto list = [&](const char* field) -> const json& {
        if (!profile.contains(field) || profile.at(field).is_null()) return empty;
        if (!profile.at(field).is_array()) throw Bad{std::string(field) + ": expected a list"};
        return profile.at(field);
    };
    try {
        buses = readBuses(list("buses"));
        disks = readDisks(list("disks"), buses, volumes);
    } catch (const Bad& e) {
        return e.message;
    }
    return std::nullopt;
}

void writeHardware(json& profile, const std::vector<Bus>& buses, const std::vector<Disk>& disks,
                   const std::vector<Volume>& volumes) {
    // The letter a partition's volume has now: found by its host path, which a letter change keeps.
    auto letterOf = [&](const Partition& p) -> char {
        // A partition without a path is matched by its letter. One read as C whose volume is now D
        // at the same path gives D. With no match the result is 0 and "volume" is left out below.
        for (const Volume& v : volumes)
            if (p.volumePath.empty() ? v.letter == p.volume : v.path == p.volumePath) return v.letter;
        return 0;
    };
    json jb = json::array();
    for (const Bus& b : buses) {
        json j = {{"name", b.name}, {"type", busTypeName(b.type)}};
        // Written only for buses with ports, because readBuses refuses these fields on the others.
        if (b.hasPorts()) j["base"] = hex(b.base), j["alt"] = hex(b.alt);
        if (!b.driver.empty()) j["driver"] = b.driver;
        jb.push_back(std::move(j));
    }
    json jd = json::array();
    for (const Disk& d : disks) {
        json j = {{"name", d.name}, {"bus", d.bus}};
        // Picks the field readDisks expects for the bus; a USB or 1394 disk gets neither, as
        // reading it back would fail.
        for (const Bus& b : buses)
            if (b.name == d.bus && b.type == BusType::Scsi) j["target"] = d.place;
            else if (b.name == d.bus && b.hasPorts()) j["drive"] = d.place;
        j["attached"] = d.attached;
        j["sectors"] = d.sectors;
        // Written even when it was derived from the name, so a disk renamed in the profile later
        // keeps its signature.
        j["signature"] = hex(d.signature);
        j["model"] = d.model;
        j["firmware"] = d.firmware;
        j["serial"] = d.serial;
        j["cylinders"] = d.cylinders;
        j["heads"] = d.heads;
        j["sectorsPerTrack"] = d.sectorsPerTrack;
        j["currentSectorsPerTrack"] = d.currentSectorsPerTrack;
        j["button"] = buttonKindName(d.button);
        // Written as a pair, because readDisks demands both on a 1394 bus; if one is empty it
        // still appears and is accepted.
        if (!d.bridgeVendor.empty() || !d.bridgeProduct.empty())
            j["bridgeVendor"] = d.bridgeVendor, j["bridgeProduct"] = d.bridgeProduct;
        if (!d.cardManufacturer.empty() || !d.cardProduct.empty())
            j["cardManufacturer"] = d.cardManufacturer, j["cardProduct"] = d.cardProduct;
        if (!d.masterPassword.empty()) j["masterPassword"] = d.masterPassword;
        j["knobs"] = diskKnobsJson(d.knobs);
        json parts = json::array();
        for (const Partition& p : d.partitions) {
            // The type is written out, so on the next read it is not derived again from a file
            // system that may have changed.
            json jp = {{"start", p.start}, {"length", p.length}, {"type", hex(p.type)}};
            // Made into a string because the JSON library would store a plain char as a number.
            if (const char letter = letterOf(p)) jp["volume"] = std::string(1, letter);
            parts.push_back(std::move(jp));
        }
        j["partitions"] = std::move(parts);
        if (!d.hardwareKeys.empty()) j["hardwareKeys"] = d.hardwareKeys;
        jd.push_back(std::move(j));
    }
    // Replaces both lists whole once they are built; other keys of the profile stay as they are.
    profile["buses"] = std::move(jb);
    profile["disks"] = std::move(jd);
}

}  // namespace machine
