/*
 * Installs the built suite on the current machine by following a manifest of files. installSuite
 * reads the manifest and loads the resource library under a temporary name, because the maker and
 * product names in it decide the folder that everything else goes into. It then places the files
 * whose component the profile has, writes the product key and the uninstall entry, and sets up the
 * port driver's device if there is one. The first checked failure ends the run with a message in
 * the result's error; files placed before it stay where they are and remain listed.
 */
#include "testbed/suite_install.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "driver/installation.h"
#include "machine/machine.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/module/module.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/res/resources.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

// These two are string ids in the resource library, and both strings have to be there for an
// install to go ahead.
constexpr unsigned kProductName = 1005;
constexpr unsigned kMakerName = 11001;
constexpr char kResourceLibrary[] = "resources.dll";
constexpr char kSecurityComponent[] = "security.dll";
constexpr char kAspiComponent[] = "WNASPI32.DLL";
constexpr char kInt13Component[] = "YRT16.DLL";

struct Entry {
    std::string name;       // a file name, or "#<string id>"
    std::string component;  // "-" when always placed
    fs::path binary;
};

// Splits each line at its first two tabs: in "resources.dll<tab>-<tab>/b/r.so" they stand at 13
// and 15, which gives the name, the component "-" and the binary from 16 on. One malformed line
// rejects the whole manifest. Unlike fail in the machine setup, this writes through error without
// a check, so it must not be null.
std::optional<std::vector<Entry>> readManifest(const fs::path& file, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = file.string() + ": cannot read the suite manifest";
        return std::nullopt;
    }
    std::vector<Entry> entries;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Blank lines are skipped but still counted, so the number in an error matches the file.
        if (line.empty()) continue;
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) {
            *error = file.string() + ":" + std::to_string(number) + ": expected name, component and binary";
            return std::nullopt;
        }
        entries.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return entries;
}

// The built resource library, loaded as the suite loads it, for the names the
// installer reads from it. They name the program folder, so the library is
// first placed under a name of its own beside it (as an installer unpacks
// before it installs) and removed again when done.
class StagedResources {
public:
    // The process id in the name keeps installs running in separate processes from using the same
    // file.
    StagedResources(const std::string& folder, const fs::path& binary)
        : path_(folder + "\\~quillet-setup-" + std::to_string(win::currentProcessId()) + ".dll") {
        if (win::Status placed = win::writeProgramPointer(path_, binary); !placed) {
            error_ = placed.error();
            return;
        }
        // Set before the load, so that the destructor also removes the file when loading fails.
        placed_ = true;
        auto loaded = win::Library::load(path_);
        if (!loaded) {
            error_ = loaded.error();
            return;
        }
        library_ = std::move(*loaded);
        resources_ = win::Resources::fromModule(library_.handle());
    }
    ~StagedResources() {
        // The library is let go before its file is deleted, since Windows refuses to delete a
        // library that is still loaded.
        library_ = win::Library();
        if (placed_) (void)win::deleteFile(path_);
    }
    // A copy would delete the same staged file a second time.
    StagedResources(const StagedResources&) = delete;
    StagedResources& operator=(const StagedResources&) = delete;

    win::DWORD error() const { return error_; }
    // Of use only when error() is 0; after a failure these are still the default-constructed
    // resources.
    const win::Resources& get() const { return resources_; }

private:
    std::string path_;
    bool placed_ = false;
    win::DWORD error_ = 0;
    win::Library library_;
    win::Resources resources_;
};

bool componentInstalled(const Profile& p, const std::string& component) {
    if (component == "-") return true;
    if (win::equalsNoCase(component, kSecurityComponent)) return p.components.securityDll;
    if (win::equalsNoCase(component, kAspiComponent)) return p.components.wnaspi32;
    if (win::equalsNoCase(component, kInt13Component)) return p.components.yrt16;
    if (win::equalsNoCase(component, "Restora.exe")) return p.components.restora;
    if (win::equalsNoCase(component, "Drivetest.exe")) return p.components.drivetest;
    if (win::equalsNoCase(component, "Remindo.exe")) return p.components.remindo;
    // A component not known here counts as absent, so its file is left out without an error. A new
    // component in the manifest needs a line above.
    return false;
}

// REG_SZ as Windows' own tools store it: with its terminating zero.
win::Status setText(const win::RegKey& key, std::string_view name, std::string value) {
    value += '\0';
    return key.setValue(name, win::REG_SZ, win::bytesOf(value));
}

bool isHostImage(const fs::path& file) {
    char magic[4] = {};
    std::ifstream in(file, std::ios::binary);
    // A file shorter than four bytes fails the read and so counts as data. The literal is split
    // because a hex escape takes every hex digit that follows, and the E of ELF would become part
    // of it.
    return in.read(magic, sizeof magic) && std::string_view(magic, 4) ==
                                               "\x7f"
                                               "ELF";
}

// A program or library gets a pointer to the build's binary; anything else
// (the help file) is copied, as the installer copies its data files.
win::Status placeFile(const std::string& path, const fs::path& built) {
    if (isHostImage(built)) return win::writeProgramPointer(path, built);
    std::ifstream in(built, std::ios::binary);
    if (!in) return win::fail(win::ERROR_FILE_NOT_FOUND);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // CREATE_ALWAYS empties a file that is already there, so installing again leaves no tail of a
    // longer old copy.
    auto out = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    if (!out) return win::Status::of(out);
    if (auto written = out->write(bytes.data(), bytes.size()); !written) return win::Status::of(written);
    return win::ok();
}

std::string programFilesFolder(const Profile& p) {
    // The registry of the machine comes before its profile, so a changed ProgramFilesDir is
    // followed. A missing or empty value falls back to the profile.
    if (auto key = win::openKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"))
        if (auto v = key->readValue("ProgramFilesDir")) {
            std::string text(win::textOf(v->data));
            // The stored text carries its terminating zero, which would otherwise end up inside
            // every path built from it: C:\Program Files is read as 17 characters and cut to 16.
            if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            if (!text.empty()) return text;
        }
    return p.programFilesFolder;
}

}  // namespace

fs::path suiteManifest() {
#ifdef QUILLET_SUITE_MANIFEST
    return QUILLET_SUITE_MANIFEST;
#else
    return {};
#endif
}

SuiteInstallResult installSuite(const SuiteInstallOptions& options) {
    SuiteInstallResult r;
    const Machine* m = current();
    if (!m) {
        r.error = "no machine: " + currentError();
        return r;
    }
    // Without a manifest built in, suiteManifest gives an empty path, and readManifest then fails
    // with its message.
    const fs::path manifestFile = options.manifest.empty() ? suiteManifest() : options.manifest;
    auto entries = readManifest(manifestFile, &r.error);
    if (!entries) return r;

    const Entry* resources = nullptr;
    // The pointer refers into entries, which must not change while it is in use. If the name
    // appears twice, the last entry wins.
    for (const Entry& e : *entries)
        if (win::equalsNoCase(e.name, kResourceLibrary)) resources = &e;
    if (!resources) {
        r.error = manifestFile.string() + ": no " + kResourceLibrary;
        return r;
    }
    const std::string programFiles = programFilesFolder(m->profile());
    // Lives until the function returns, because the loop below still looks up file names in it.
    // Its destructor also removes the staged file on each early return.
    const StagedResources library(programFiles, resources->binary);
    if (library.error()) {
        r.error = resources->binary.string() + ": " + win::errorName(library.error());
        return r;
    }
    auto maker = library.get().string(kMakerName);
    auto product = library.get().string(kProductName);
    if (!maker || !product) {
        r.error = resources->binary.string() + ": no maker or product name";
        return r;
    }
    r.maker = *maker;
    r.product = *product;
    r.programFolder = programFiles + "\\" + r.maker + "\\" + r.product + "\\";

    for (const Entry& e : *entries) {
        // An absent component is passed over before its name is looked up, so a missing string
        // matters only for files that get placed.
        if (!componentInstalled(m->profile(), e.component)) continue;
        std::string name = e.name;
        if (name.starts_with("#")) {
            // The digits after the # are a decimal string id: "#1005" looks up string 1005. The
            // suite thus takes its file names from the library, not from the manifest.
            auto text = library.get().string(unsigned(std::stoul(name.substr(1))));
            if (!text) {
                r.error = "no string " + name.substr(1) + " names " + e.binary.string();
                return r;
            }
            name = *text;
        }
        // ASPI is Windows' own: it lives in the system folder.
        const std::string folder = win::equalsNoCase(e.component, kAspiComponent)
                                       ? m->profile().windowsFolder + "\\" + m->profile().systemFolder() + "\\"
                                       : r.programFolder;
        const std::string path = folder + name;
        if (win::Status s = placeFile(path, e.binary); !s) {
            r.error = path + ": " + win::errorName(s.error());
            return r;
        }
        r.placed.push_back(path);
    }

    r.productKey = "Software\\" + r.maker + "\\" + r.product + "\\" + options.subkey;
    auto key = win::createKey(win::HKEY_CURRENT_USER, r.productKey);
    if (!key) {
        r.error = r.productKey + ": " + win::errorName(key.error());
        return r;
    }
    // With an empty status the value isn't written, and one left by an earlier install stays.
    if (!options.status.empty()) (void)setText(*key, "Status", options.status);

    auto uninstall = win::createKey(win::HKEY_LOCAL_MACHINE, kUninstallEntryKey);
    if (!uninstall) {
        r.error = std::string(kUninstallEntryKey) + ": " + win::errorName(uninstall.error());
        return r;
    }
    (void)setText(*uninstall, "DisplayName", r.product);
    // The outside installer's own remover; the settings program later saves
    // this as "YRT Uninstall" and puts the suite's uninstaller in its place.
    (void)setText(*uninstall, "UninstallString",
                  "\"" + m->profile().windowsFolder + "\\QUninst.exe\" -remove \"" + r.product + "\"");

    // The port driver with its device, where the machine takes it.
    if (m->profile().components.portDriver) {
        // writeWindowsRegistry makes the same call when a machine is created, so the device may
        // already exist at this point.
        if (win::Status s = win::installRootDevice(*m, tessioInstallation()); !s) {
            r.error = "the port driver's device: " + win::errorName(s.error());
            return r;
        }
        r.device = win::rootDeviceInstance(kTessioDevice);
    }
    return r;
}

}  // namespace machine
