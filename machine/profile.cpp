/*
 * Turns the JSON of machine.json into a checked Profile and back. Reader fetches typed fields and
 * throws Invalid with the field's name at the first problem; parseProfile turns that into a
 * ProfileError, so callers get a whole profile or a message. Volumes are read before hardware and
 * disks before ASPI, because each later step is given the earlier result. toJson writes the same
 * field names, and Machine::saveProfile parses its output again before storing it, so the two
 * directions must change together.
 */
#include "machine/profile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string_view>

#include "win/base/paths.h"
#include "win/base/strings.h"

namespace machine {

using nlohmann::json;

Personality Volume::personality() const {
    Personality p;
    // The prefix covers both FAT and FAT32. Write times then move in steps of two seconds and a
    // file holds at most 4 GiB less one byte. File systems not named here keep Personality's
    // defaults.
    if (win::startsWithNoCase(fileSystem, "FAT")) {
        p.security = false;
        p.writeTimeTicks = 2 * win::kTicksPerSecond;
        p.maxFileSize = 0xFFFFFFFFULL;
    } else if (win::equalsNoCase(fileSystem, "CDFS")) {
        p.security = false;
    }
    return p;
}

const Disk* Profile::biosDisk(std::uint8_t drive) const {
    const std::vector<const Disk*> numbered = biosDisks(buses, disks);
    // The lower bound is tested first because the subtraction would go negative below it.
    // kFirstBiosDrive itself is index 0 of the numbered disks.
    if (drive < kFirstBiosDrive || std::size_t(drive - kFirstBiosDrive) >= numbered.size()) return nullptr;
    return numbered[drive - kFirstBiosDrive];
}

std::string Profile::systemFolder() const { return windows.isNt() ? "system32" : "system"; }

const Volume* Profile::volume(char letter) const {
    // readVolume stores letters in upper case, so raising the argument is enough for "c" to find
    // C:. The pointer leads into `volumes` and lasts only until that vector changes.
    letter = win::toUpperAscii(letter);
    for (const Volume& v : volumes)
        if (v.letter == letter) return &v;
    return nullptr;
}

const Disk* Profile::disk(std::string_view name) const {
    for (const Disk& d : disks)
        if (win::equalsNoCase(d.name, name)) return &d;
    return nullptr;
}

const Bus* Profile::bus(std::string_view name) const {
    for (const Bus& b : buses)
        if (win::equalsNoCase(b.name, name)) return &b;
    return nullptr;
}

std::string formatSerial(std::uint32_t serial) {
    char buf[16];
    // Leading zeros are kept, so 0x0012ABCD gives "0012-ABCD", the nine characters readVolume asks
    // for.
    std::snprintf(buf, sizeof buf, "%04X-%04X", unsigned(serial >> 16), unsigned(serial & 0xFFFF));
    return buf;
}

namespace {

// Thrown by the readers below and caught in parseProfile; it does not leave this file.
struct Invalid {
    std::string message;
};

// Small typed readers that name the field they fail on.
class Reader {
public:
    // The JSON is held by reference and must outlive the Reader. An empty `where` is the top
    // level, whose fields are named without a prefix.
    Reader(const json& j, std::string where) : j_(j), where_(std::move(where)) {
        if (!j_.is_object()) fail("", "expected an object");
    }

    [[noreturn]] void fail(const std::string& field, const std::string& what) const {
        // Field "major" in "windows" is reported as "windows.major"; an empty field name blames
        // the object itself.
        std::string name = where_;
        if (!field.empty()) name += (name.empty() ? "" : ".") + field;
        throw Invalid{name + ": " + what};
    }
    std::string fieldName(const std::string& field) const { return where_.empty() ? field : where_ + "." + field; }
    // A null value counts as missing, so it takes the fallback or fails as a required field.
    bool has(const char* field) const { return j_.contains(field) && !j_.at(field).is_null(); }
    // Throws when the field is absent, so callers test has() first.
    const json& raw(const char* field) const { return j_.at(field); }

    // Without a fallback the field is required. A value of the wrong type fails even when there is
    // a fallback.
    std::string text(const char* field, std::optional<std::string> fallback = std::nullopt) const {
        if (!has(field)) {
            if (fallback) return *fallback;
            fail(field, "missing");
        }
        if (!j_.at(field).is_string()) fail(field, "expected text");
        return j_.at(field).get<std::string>();
    }
    std::uint64_t number(const char* field, std::optional<std::uint64_t> fallback = std::nullopt,
                         std::uint64_t max = ~0ULL) const {
        if (!has(field)) {
            if (fallback) return *fallback;
            fail(field, "missing");
        }
        const json& v = j_.at(field);
        // Numbers parsed from text arrive as unsigned, but those built in code from an int, such
        // as the format number in toJson, are signed. saveProfile parses such JSON directly, so
        // signed values of 0 or more must pass too.
        if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
            fail(field, "expected a whole number of 0 or more");
        const std::uint64_t n = v.get<std::uint64_t>();
        if (n > max) fail(field, "at most " + std::to_string(max));
        return n;
    }
    bool flag(const char* field, bool fallback) const {
        if (!has(field)) return fallback;
        if (!j_.at(field).is_boolean()) fail(field, "expected true or false");
        return j_.at(field).get<bool>();
    }

private:
    const json& j_;
    std::string where_;
};

// Lists and objects nested in a field: deep enough for any profile, and a
// bound for the code that copies and writes them (which recurses).
constexpr std::size_t kMaxNesting = 64;

// How deeply j nests, counted without recursion; stops once past limit.
std::size_t nesting(const json& j, std::size_t limit) {
    // A plain value counts 0, a list or object 1, and [[5]] counts 2.
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending{{&j, 1}};
    // Ends once the limit is passed, so the result is then limit + 1 and not the true depth; that
    // is enough for the caller's comparison.
    while (!pending.empty() && deepest <= limit) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const json& child : *v) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

bool forbiddenInName(char c) {
    // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would be
    // negative and pass for control characters.
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

// "C:\folder\sub": a drive, then names a Windows volume can hold. No "." or
// ".." part, so the folder stays on its volume.
void requireWindowsPath(const Reader& r, const char* field, const std::string& path) {
    // The length is tested before path[2] is read. "C:\" alone is accepted, as the loop below then
    // has nothing to check.
    if (win::driveLetter(path) == 0 || path.size() < 3 || path[2] != '\\')
        r.fail(field, "expected a Windows path like C:\\folder");
    for (std::string_view rest = std::string_view(path).substr(3); !rest.empty();) {
        const std::string_view part = rest.substr(0, rest.find('\\'));
        if (part == "." || part == "..")
            r.fail(field, "\"" + path + "\": no . or .. parts: the folder stays on its volume");
        // An empty part comes from a doubled backslash, as in "C:\a\\b". A single one at the end
        // leaves no further part and is accepted.
        if (part.empty() || std::any_of(part.begin(), part.end(), forbiddenInName))
            r.fail(field, "\"" + path + "\": expected a Windows path like C:\\folder");
        // Drops the part and its backslash; the last part has none, so the count is held to what
        // is left.
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    }
}

// "S-1-<authority>-<subauthority>...", as ConvertStringSidToSid reads it:
// up to 15 subauthorities, each a 32-bit number; the authority may be written
// in hex as 0x and 12 digits.
bool isSid(std::string_view sid) {
    if (sid.size() < 4 || win::toUpperAscii(sid[0]) != 'S' || sid.substr(1, 3) != "-1-") return false;
    sid.remove_prefix(4);
    // Index 0 is the authority and 1 to 15 are the subauthorities, so an index of 16 is one too
    // many.
    for (std::size_t index = 0;; ++index) {
        const std::string_view part = sid.substr(0, sid.find('-'));
        const bool hex = index == 0 && part.size() == 14 && part.substr(0, 2) == "0x";
        const std::string_view digits = hex ? part.substr(2) : part;
        std::uint64_t v = 0;
        // from_chars takes no blanks or plus sign and stops at the first character it cannot use,
        // so a part is good only when the end it returns is the end of the digits.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            (!hex && v > 0xFFFFFFFFULL) || index > 15)
            return false;
        // The last part has no dash after it and so spans all that is left. A trailing dash leaves
        // an empty part, which the test above refuses.
        if (part.size() == sid.size()) return true;
        sid.remove_prefix(part.size() + 1);
    }
}

// A host folder given relative to the machine folder stays inside it.
void requireFolderInside(const Reader& r, const char* field, const std::string& path) {
    // Judges the text alone; where links lead is checked later by Machine::volumeProblem, which
    // has the real folder.
    const std::filesystem::path p(path);
    if (p.is_absolute()) return;
    for (const auto& part : p)
        if (part == "." || part == "..")
            r.fail(field, "\"" + path +
                              "\": a folder inside the machine folder has no . or .. parts "
                              "(give a folder elsewhere as an absolute path)");
}

WindowsVersion readWindows(const json& j) {
    Reader r(j, "windows");
    WindowsVersion w;
    w.name = r.text("name");
    w.platformId = std::uint32_t(r.number("platformId", std::nullopt, 2));
    // The maximum of 2 has already refused larger numbers, so this catches 0.
    if (w.platformId != 1 && w.platformId != 2) r.fail("platformId", "1 (Windows 9x) or 2 (NT)");
    w.major = std::uint32_t(r.number("major", std::nullopt, 255));
    w.minor = std::uint32_t(r.number("minor", std::nullopt, 255));
    const std::uint64_t build = r.number("build", std::nullopt, 0xFFFF);
    // 9x kept the version in the build number's high word.
    w.buildNumber = w.platformId == 1 ? std::uint32_t((w.major << 24) | (w.minor << 16) | build) : std::uint32_t(build);
    w.servicePack = r.text("servicePack", "");
    if (w.servicePack.size() > 127) r.fail("servicePack", "at most 127 characters");
    return w;
}

Volume readVolume(const json& j, std::size_t index) {
    Reader r(j, "volumes[" + std::to_string(index) + "]");
    Volume v;
    const std::string letter = r.text("letter");
    // The length is tested first, so letter[0] exists when it is read.
    if (letter.size() != 1 || win::toUpperAscii(letter[0]) < 'A' || win::toUpperAscii(letter[0]) > 'Z')
        r.fail("letter", "expected a single letter A-Z");
    v.letter = win::toUpperAscii(letter[0]);
    v.path = r.text("path");
    if (v.path.empty()) r.fail("path", "must not be empty");
    requireFolderInside(r, "path", v.path);
    v.label = r.text("label", "");
    if (v.label.size() > 32) r.fail("label", "at most 32 characters");
    const std::string serial = r.text("serial", "0000-0000");
    unsigned hi = 0, lo = 0;
    char extra = 0;
    // Exactly two conversions are wanted: "12-345678" also has nine characters, but its leftover 7
    // fills `extra`, the count becomes 3 and it is refused.
    if (serial.size() != 9 || std::sscanf(serial.c_str(), "%4x-%4x%c", &hi, &lo, &extra) != 2)
        r.fail("serial", "expected XXXX-XXXX in hexadecimal");
    v.serial = (hi << 16) | lo;
    v.fileSystem = r.text("fileSystem", "NTFS");
    // Compared without regard to case; the profile keeps the spelling it was given, so later
    // comparisons must ignore case as well.
    static const std::set<std::string, win::LessNoCase> kFileSystems{"NTFS", "FAT32", "FAT", "CDFS", "RAW"};
    if (!kFileSystems.count(v.fileSystem)) r.fail("fileSystem", "one of NTFS, FAT32, FAT, CDFS, RAW");
    const std::string type = r.text("type", "fixed");
    if (type == "fixed") v.type = DriveType::Fixed;
    else if (type == "removable") v.type = DriveType::Removable;
    else if (type == "cdrom") v.type = DriveType::CdRom;
    else if (type == "remote") v.type = DriveType::Remote;
    else r.fail("type", "one of fixed, removable, cdrom, remote");
    // The default counts from 1, so volumes[0] is HarddiskVolume1. It depends on the place in the
    // list, so reordering volumes that name no device changes their defaults.
    v.ntDevice = r.text("ntDevice", "\\Device\\HarddiskVolume" + std::to_string(index + 1));
    if (!win::startsWithNoCase(v.ntDevice, "\\Device\\")) r.fail("ntDevice", "expected \\Device\\...");
    // Left unset when missing, and toJson then leaves it out again.
    if (r.has("capacity")) v.capacity = r.number("capacity");
    return v;
}

// In the order of Taskbar::Edge: readTaskbar casts an index here to the enum and toJson casts it
// back, so both must change together.
constexpr const char* kEdgeNames[] = {"left", "top", "right", "bottom"};

Taskbar readTaskbar(const json& j) {
    Reader r(j, "taskbar");
    Taskbar t;
    const std::string edge = r.text("edge", "bottom");
    const auto* at = std::find(std::begin(kEdgeNames), std::end(kEdgeNames), edge);
    if (at == std::end(kEdgeNames)) r.fail("edge", "one of left, top, right, bottom");
    t.edge = Taskbar::Edge(at - std::begin(kEdgeNames));
    t.size = std::uint32_t(r.number("size", 30, 1000));
    return t;
}

Profile readProfile(const json& j) {
    Reader r(j, "");
    // Runs before any field is used, and over fields this program does not know, since the whole
    // JSON is later handed to the hardware and ASPI readers. Each field's value is counted from 1,
    // so the limit holds per field.
    for (const auto& [field, value] : j.items())
        if (nesting(value, kMaxNesting) > kMaxNesting)
            r.fail(field, "nested deeper than " + std::to_string(kMaxNesting) + " levels");
    // A profile without a format number is taken as format 1.
    if (r.number("format", 1) != 1) r.fail("format", "this program reads format 1");
    Profile p;
    if (!r.has("windows")) r.fail("windows", "missing");
    p.windows = readWindows(r.raw("windows"));
    p.windowsFolder = r.text("windowsFolder");
    requireWindowsPath(r, "windowsFolder", p.windowsFolder);
    p.programFilesFolder = r.text("programFilesFolder");
    requireWindowsPath(r, "programFilesFolder", p.programFilesFolder);
    p.computerName = r.text("computerName");
    if (p.computerName.empty() || p.computerName.size() > 15) r.fail("computerName", "1 to 15 characters");
    p.registeredOwner = r.text("registeredOwner", "");
    p.registeredOrganization = r.text("registeredOrganization", "");

    if (!r.has("user")) r.fail("user", "missing");
    Reader u(r.raw("user"), "user");
    p.user.name = u.text("name");
    if (p.user.name.empty()) u.fail("name", "must not be empty");
    // Windows 9x keeps the user's registry key under this name.
    const auto notInLogonName = [](char c) {
        return forbiddenInName(c) || std::string_view("[];=,+").find(c) != std::string_view::npos;
    };
    if (std::any_of(p.user.name.begin(), p.user.name.end(), notInLogonName))
        u.fail("name", "a logon name holds none of \" / \\ [ ] : ; | = , + * ? < > and no control character");
    p.user.profileFolder = u.text("profileFolder");
    requireWindowsPath(u, "profileFolder", p.user.profileFolder);
    p.user.sid = u.text("sid", "S-1-5-21-1004336348-1177238915-682003330-1003");
    if (!isSid(p.user.sid)) u.fail("sid", "\"" + p.user.sid + "\": expected a SID like S-1-5-21-...");
    p.user.admin = u.flag("admin", true);

    p.timeZoneName = r.text("timeZone", "UTC");
    auto tz = win::findTimeZone(p.timeZoneName);
    // findTimeZone knows no such name, so there are no rules to store. Both the name and the rules
    // are kept: toJson writes the name, and the rules are looked up again at the next parse.
    if (!tz) r.fail("timeZone", "unknown time zone \"" + p.timeZoneName + "\"");
    p.timeZone = *tz;

    if (!r.has("volumes") || !r.raw("volumes").is_array()) r.fail("volumes", "expected a list");
    std::set<char> letters;
    for (std::size_t i = 0; i < r.raw("volumes").size(); ++i) {
        Volume v = readVolume(r.raw("volumes")[i], i);
        // Letters are already in upper case, so volumes given as "e" and "E" clash here.
        if (!letters.insert(v.letter).second)
            throw Invalid{"volumes[" + std::to_string(i) + "].letter: " + std::string(1, v.letter) + ": used twice"};
        p.volumes.push_back(std::move(v));
    }
    // Must follow the volume loop. requireWindowsPath has made sure the path starts with a drive
    // letter, and Machine::volumeProblem uses the same lookup to find the system volume.
    if (!p.volume(p.windowsFolder[0])) r.fail("windowsFolder", "its drive has no volume");

    if (r.has("components")) {
        Reader c(r.raw("components"), "components");
        // These fallbacks apply to flags missing from a components object that is present; without
        // the object, p.components keeps the defaults of its type.
        p.components.securityDll = c.flag("security.dll", true);
        p.components.wnaspi32 = c.flag("WNASPI32.DLL", false);
        p.components.yrt16 = c.flag("YRT16.DLL", false);
        p.components.portDriver = c.flag("portDriver", false);
        p.components.orvinq = c.flag("ORVINQ", false);
        p.components.restora = c.flag("Restora.exe", false);
        p.components.drivetest = c.flag("Drivetest.exe", false);
        p.components.remindo = c.flag("Remindo.exe", false);
    }
    if (r.has("taskbar")) p.taskbar = readTaskbar(r.raw("taskbar"));
    // These readers return a message instead of throwing; rethrowing it as Invalid gives
    // parseProfile one kind of failure. readHardware fills p.disks, which readAspi then takes.
    if (auto bad = readHardware(j, p.volumes, p.buses, p.disks)) throw Invalid{*bad};
    if (auto bad = readAspi(j, p.disks, p.aspi)) throw Invalid{*bad};
    return p;
}

const char* typeName(DriveType t) {
    // The names must match those readVolume accepts, or a saved profile could not be read back.
    switch (t) {
        case DriveType::Removable: return "removable";
        case DriveType::Fixed: return "fixed";
        case DriveType::Remote: return "remote";
        case DriveType::CdRom: return "cdrom";
    }
    return "fixed";
}

}  // namespace

std::variant<Profile, ProfileError> parseProfile(const json& j) {
    try {
        return readProfile(j);
    } catch (const Invalid& e) {
        // The half-filled profile is dropped during the throw, so the caller never sees part of
        // one.
        return ProfileError{e.message};
    } catch (const json::exception& e) {
        return ProfileError{e.what()};
    }
}

// Writes defaulted fields out in full, so a profile that left out "timeZone" or "label" has them
// after its first save. Fields that Profile does not hold are lost in the round trip.
json toJson(const Profile& p) {
    json volumes = json::array();
    for (const Volume& v : p.volumes) {
        json jv = {{"letter", std::string(1, v.letter)},
                   {"path", v.path},
                   {"label", v.label},
                   {"serial", formatSerial(v.serial)},
                   {"fileSystem", v.fileSystem},
                   {"type", typeName(v.type)},
                   {"ntDevice", v.ntDevice}};
        if (v.capacity) jv["capacity"] = *v.capacity;
        volumes.push_back(std::move(jv));
    }
    json out{
        {"format", 1},
        {"windows",
         {{"name", p.windows.name},
          {"platformId", p.windows.platformId},
          {"major", p.windows.major},
          {"minor", p.windows.minor},
          {"build", p.windows.build()},
          {"servicePack", p.windows.servicePack}}},
        {"windowsFolder", p.windowsFolder},
        {"programFilesFolder", p.programFilesFolder},
        {"computerName", p.computerName},
        {"registeredOwner", p.registeredOwner},
        {"registeredOrganization", p.registeredOrganization},
        {"user",
         {{"name", p.user.name},
          {"profileFolder", p.user.profileFolder},
          {"sid", p.user.sid},
          {"admin", p.user.admin}}},
        {"timeZone", p.timeZoneName},
        {"volumes", std::move(volumes)},
        {"components",
         {{"security.dll", p.components.securityDll},
          {"WNASPI32.DLL", p.components.wnaspi32},
          {"YRT16.DLL", p.components.yrt16},
          {"portDriver", p.components.portDriver},
          {"ORVINQ", p.components.orvinq},
          {"Restora.exe", p.components.restora},
          {"Drivetest.exe", p.components.drivetest},
          {"Remindo.exe", p.components.remindo}}},
        {"taskbar", {{"edge", kEdgeNames[std::size_t(p.taskbar.edge)]}, {"size", p.taskbar.size}}},
    };
    // Both calls add their fields to the finished object, matching readHardware and readAspi,
    // which take the whole profile JSON and not one field of it.
    writeHardware(out, p.buses, p.disks, p.volumes);
    writeAspi(out, p.aspi);
    return out;
}

}  // namespace machine
