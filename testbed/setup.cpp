/*
 * Builds a machine folder on the host from a JSON template and fills in the registry values that
 * Windows itself would hold. createMachine drives the work: populate writes the folders, files and
 * machine.json into a scratch folder, that folder is opened as a machine so that
 * writeWindowsRegistry can write through the registry layer, and only then is it renamed to the
 * target. Errors travel as a false or null result with a message in the caller's string, which may
 * be null. mapVolume changes a finished machine by saving an altered copy of its profile.
 */
#include "testbed/setup.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "driver/installation.h"
#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/registry/registry.h"

#ifndef QUILLET_TEMPLATE_DIR
#error "QUILLET_TEMPLATE_DIR must name the folder of machine templates"
#endif

namespace machine {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path templateDir() {
    // The environment wins over the built-in folder, but a variable set to an empty string counts
    // as unset.
    if (const char* dir = std::getenv("QUILLET_TEMPLATE_DIR"); dir && *dir) return dir;
    return QUILLET_TEMPLATE_DIR;
}

std::vector<std::string> templateNames() {
    return {"xp", "2000", "nt4", "me", "98se", "98", "95", "m1", "m2", "m3", "m4", "m5", "m6", "m7"};
}

namespace {

// Maps a Windows path to the host by its volume: with C: at disks/c, C:\Data\a.txt becomes
// <machineDir>/disks/c/Data/a.txt. An empty result means that no volume has the drive letter, and
// populate turns that into an error.
fs::path hostPathIn(const fs::path& machineDir, const Profile& p, std::string_view windowsPath) {
    const Volume* v = p.volume(win::driveLetter(windowsPath));
    if (!v) return {};
    fs::path root = fs::path(v->path).is_absolute() ? fs::path(v->path) : machineDir / v->path;
    std::string rest = win::normalisePath(windowsPath).substr(2);
    for (char& c : rest)
        if (c == '\\') c = '/';
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    // The rest must have lost its leading slashes by now, because joining an absolute path with
    // operator/ would discard the root.
    return rest.empty() ? root : root / rest;
}

std::string scratchSuffix() {
    std::random_device rd;
    return ".creating-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000);
}

// Returns false whatever happens, so a caller can record the message and leave in one statement.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Writes everything of a machine into dir (which exists and is empty).
bool populate(const fs::path& dir, const json& tmpl, std::string* error) {
    if (!tmpl.contains("profile")) return fail(error, "template: profile: missing");
    auto parsed = parseProfile(tmpl["profile"]);
    if (auto* e = std::get_if<ProfileError>(&parsed)) return fail(error, "template: " + e->message);
    const Profile& p = std::get<Profile>(parsed);

    for (const char* sub : {"state", "run", "disks"}) fs::create_directories(dir / sub);
    // A relative volume path stays relative in the saved profile too, so it still holds after the
    // scratch folder is renamed. An absolute one names a host folder outside the machine and isn't
    // created here.
    for (const Volume& v : p.volumes)
        if (!fs::path(v.path).is_absolute()) fs::create_directories(dir / v.path);

    for (const json& f : tmpl.value("folders", json::array())) {
        fs::path host = hostPathIn(dir, p, f.get<std::string>());
        if (host.empty()) return fail(error, "template: folder on no volume: " + f.get<std::string>());
        fs::create_directories(host);
    }
    for (const json& f : tmpl.value("files", json::array())) {
        const std::string path = f.value("path", "");
        fs::path host = hostPathIn(dir, p, path);
        if (host.empty()) return fail(error, "template: file on no volume: " + path);
        fs::create_directories(host.parent_path());
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        // A file entry without text gives an empty file.
        const std::string text = f.value("text", "");
        out.write(text.data(), std::streamsize(text.size()));
        if (!out) return fail(error, host.string() + ": cannot write");
    }
    std::ofstream out(dir / "machine.json", std::ios::trunc);
    out << toJson(p).dump(2) << '\n';
    // The stream buffers what it is given, so a failed write may show only once it is flushed.
    if (!out.flush()) return fail(error, (dir / "machine.json").string() + ": cannot write");
    return true;
}

// As Windows writes it: under the Windows folder through %SystemRoot%, else
// on the system drive through %SystemDrive%.
std::string profileImagePath(const Profile& p) {
    const std::string& folder = p.user.profileFolder;
    const std::string& windows = p.windowsFolder;
    // With the Windows folder C:\WINNT, C:\WINNT\Profiles\Ann becomes %SystemRoot%\Profiles\Ann.
    // The added backslash keeps a sibling such as C:\WINNT2 from matching. This test comes first
    // because such a folder also lies on the system drive and would match the next one.
    if (win::startsWithNoCase(folder, windows + "\\")) return "%SystemRoot%" + folder.substr(windows.size());
    if (folder.size() >= 2 && win::equalsNoCase(folder.substr(0, 2), windows.substr(0, 2)))
        return "%SystemDrive%" + folder.substr(2);
    return folder;
}

}  // namespace

fs::path hostPathOf(const Machine& m, std::string_view windowsPath) {
    return hostPathIn(m.folder(), m.profile(), windowsPath);
}

std::shared_ptr<Machine> createMachine(const fs::path& dirIn, std::string_view templateName, std::string* error) {
    std::error_code ec;
    const fs::path dir = fs::absolute(dirIn, ec);
    // A target that doesn't exist or is an empty folder is accepted; a file or a folder with
    // contents is refused, so nothing of the user's gets replaced.
    if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        fail(error, dir.string() + ": exists and is not an empty folder");
        return nullptr;
    }
    const fs::path tmplFile = templateDir() / (std::string(templateName) + ".json");
    std::ifstream in(tmplFile);
    if (!in) {
        std::string known;
        for (const auto& n : templateNames()) known += (known.empty() ? "" : ", ") + n;
        fail(error, "no template \"" + std::string(templateName) + "\" (templates: " + known + ")");
        return nullptr;
    }
    // With exceptions turned off here, bad JSON comes back as a discarded value.
    json tmpl = json::parse(in, nullptr, false);
    if (tmpl.is_discarded()) {
        fail(error, tmplFile.string() + ": not valid JSON");
        return nullptr;
    }

    // For /tmp/pc this gives /tmp/pc.creating-<pid>-<number>, a sibling on the same file system,
    // which a rename needs. The process id and random number keep concurrent creates apart.
    const fs::path scratch = dir.string() + scratchSuffix();
    fs::create_directories(scratch, ec);
    if (ec) {
        fail(error, scratch.string() + ": " + ec.message());
        return nullptr;
    }
    bool ok = false;
    // JSON values of the wrong type and the throwing file system calls in populate end up here as
    // exceptions; ok then stays false and the scratch folder is removed below.
    try {
        ok = populate(scratch, tmpl, error);
    } catch (const std::exception& e) {
        fail(error, e.what());
    }
    if (ok) {
        // This machine lives only until the end of the block, so it is let go before its folder is
        // renamed. The caller gets one opened afresh at the final path.
        auto scratchMachine = Machine::open(scratch);
        ok = scratchMachine.machine ? writeWindowsRegistry(*scratchMachine.machine, error)
                                    : fail(error, scratchMachine.error);
    }
    if (ok) {
        fs::remove(dir, ec);  // an empty target folder
        // This call resets ec, so the outcome of the remove above doesn't count by itself: if the
        // target couldn't be cleared, the rename reports it.
        fs::rename(scratch, dir, ec);
        if (ec) ok = fail(error, dir.string() + ": " + ec.message());
    }
    if (!ok) {
        fs::remove_all(scratch, ec);
        return nullptr;
    }
    auto opened = Machine::open(dir);
    if (!opened.machine) fail(error, opened.error);
    return opened.machine;
}

bool writeWindowsRegistry(Machine& m, std::string* error) {
    const Profile& p = m.profile();
    const bool nt = p.windows.isNt();
    // Windows 2000 is 5.0 and gives false; XP is 5.1 and gives true, as does any major version
    // above 5.
    const bool xpOrLater = nt && (p.windows.major > 5 || (p.windows.major == 5 && p.windows.minor >= 1));
    std::string failed;
    auto check = [&](const win::Status& s, std::string_view what) {
        // Only the first failure is kept. The writes after it still run, but their errors are
        // often mere consequences and would hide the cause.
        if (!s && failed.empty()) failed = std::string(what) + ": " + win::errorName(s.error());
        return s.ok();
    };
    auto key = [&](const win::Result<win::RegKey>& root, std::string_view path) {
        // A failed root or key yields an empty RegKey, so the calls below need no checks of their
        // own; the failure is already recorded.
        if (!check(win::Status::of(root), path)) return win::RegKey();
        auto k = root->createKey(path);
        check(win::Status::of(k), path);
        return k ? std::move(*k) : win::RegKey();
    };
    // Texts as Windows stores them: with their terminating zero.
    auto text = [&](const win::RegKey& k, std::string_view name, win::DWORD type, std::string value) {
        // The zero becomes part of the stored data, so a text of 3 characters is written as 4
        // bytes.
        value += '\0';
        check(k.setValue(name, type, win::bytesOf(value)), name);
    };
    auto dword = [&](const win::RegKey& k, std::string_view name, win::DWORD value) {
        check(k.setDword(name, value), name);
    };

    const auto hklm = win::openRoot(m, win::HKEY_LOCAL_MACHINE);
    const auto users = win::openRoot(m, win::HKEY_USERS);
    check(win::Status::of(win::openRoot(m, win::HKEY_CURRENT_USER)), "HKEY_CURRENT_USER");
    key(users, ".DEFAULT");

    const win::RegKey windows = key(hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    text(windows, "ProgramFilesDir", win::REG_SZ, p.programFilesFolder);
    const win::RegKey owner = nt ? key(hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")
                                 : key(hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    text(owner, "RegisteredOwner", win::REG_SZ, p.registeredOwner);
    text(owner, "RegisteredOrganization", win::REG_SZ, p.registeredOrganization);
    key(hklm, "SYSTEM\\CurrentControlSet\\Control");

    if (nt) {
        const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
        if (xpOrLater) {
            // The system account's profile: listed first, never the logged-on one.
            const win::RegKey system = key(hklm, list + "S-1-5-18");
            text(system, "ProfileImagePath", win::REG_EXPAND_SZ, "%systemroot%\\system32\\config\\systemprofile");
            dword(system, "State", 0);
            dword(system, "RefCount", 1);
        }
        const win::RegKey user = key(hklm, list + p.user.sid);
        text(user, "ProfileImagePath", win::REG_EXPAND_SZ, profileImagePath(p));
        dword(user, "State", 1);
        dword(user, "RefCount", 1);
    }
    // The port driver's device, as setup installed it with the driver.
    if (p.components.portDriver) check(win::installRootDevice(m, tessioInstallation()), "Enum\\Root\\Vexil");
    if (!failed.empty()) return fail(error, "registry: " + failed);
    return true;
}

bool mapVolume(Machine& m, char letter, const fs::path& hostDir, std::string* error) {
    std::error_code ec;
    letter = win::toUpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return fail(error, "a drive letter is A to Z");
    const fs::path abs = fs::absolute(hostDir, ec);
    if (!fs::is_directory(abs, ec)) return fail(error, abs.string() + ": not a folder");
    // Changes go to a copy, and the machine takes them only through saveProfile.
    Profile p = m.profile();
    Volume* v = nullptr;
    for (Volume& e : p.volumes)
        if (e.letter == letter) v = &e;
    if (!v) {
        Volume nv;
        nv.letter = letter;
        nv.label = "MAPPED";
        // The number is taken before the new volume is added: with two volumes present, the third
        // becomes HarddiskVolume3.
        nv.ntDevice = "\\Device\\HarddiskVolume" + std::to_string(p.volumes.size() + 1);
        p.volumes.push_back(nv);
        // The pointer is taken after push_back, which may move the elements of the vector.
        v = &p.volumes.back();
    }
    // An absolute path is used as it stands by hostPathIn, not joined to the machine's folder.
    v->path = abs.string();
    return m.saveProfile(p, error);
}

}  // namespace machine
