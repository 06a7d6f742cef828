#include "win/module/module.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/machine.h"
#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/process/process.h"
#include "win/process/program_file.h"

namespace win {

namespace fs = std::filesystem;

struct ModuleRecord {
    void* dl = nullptr;
    const link_map* map = nullptr;  // tells its own symbols from its dependencies'
    std::string windowsPath;        // empty for the running program: asked for each time
    fs::path image;
    int references = 0;
};

namespace {

// The loaded modules. Never destroyed, so a library freed during exit still
// finds its record.
struct Loaded {
    std::mutex mutex;
    std::vector<std::unique_ptr<ModuleRecord>> modules;
};
Loaded& loaded() {
    static auto* all = new Loaded;
    return *all;
}

const link_map* linkMapOf(void* dl) {
    link_map* map = nullptr;
    return ::dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// The running program. dlopen of its own file would fail (it is a PIE), so
// it is the global handle, which finds the program's exports first.
ModuleRecord& self() {
    static ModuleRecord* record = [] {
        auto* r = new ModuleRecord;
        r->dl = ::dlopen(nullptr, RTLD_NOW);
        r->map = linkMapOf(r->dl);
        std::error_code ec;
        r->image = fs::canonical("/proc/self/exe", ec);
        return r;
    }();
    return *record;
}

// A handle is the module's link map: one address for the whole process, so a
// handle means the same module to every copy of this layer in it (a library
// links its own), as an HMODULE is the module's base address on Windows.
HMODULE handleOf(const ModuleRecord& r) {
    return r.map ? reinterpret_cast<HMODULE>(const_cast<link_map*>(r.map)) : const_cast<ModuleRecord*>(&r);
}

// This copy's record of a handle; null when it is another copy's module.
ModuleRecord* recordOf(HMODULE m) {
    if (m == handleOf(self())) return &self();
    for (const auto& r : loaded().modules)
        if (handleOf(*r) == m) return r.get();
    return nullptr;
}

// A handle another copy of this layer gave out: a module still mapped.
const link_map* foreignMap(HMODULE m) {
    for (const link_map* map = self().map; map; map = map->l_next)
        if (reinterpret_cast<HMODULE>(const_cast<link_map*>(map)) == m) return map;
    return nullptr;
}

bool isFullPath(std::string_view p) { return p.size() >= 3 && driveLetter(p) && isSeparator(p[2]); }

// The folders a bare name is looked for in, in order.
std::vector<std::string> searchFolders() {
    std::vector<std::string> out;
    const std::string program = moduleFileName();
    if (isFullPath(program)) out.push_back(parentPath(program));
    if (const machine::Machine* m = machine::current()) {
        const machine::Profile& p = m->profile();
        out.push_back(joinPath(p.windowsFolder, p.systemFolder()));
        out.push_back(p.windowsFolder);
    }
    return out;
}

HMODULE addReference(ModuleRecord& r) {
    ++r.references;
    return handleOf(r);
}

// Loads one candidate file; ERROR_MOD_NOT_FOUND lets the search go on.
Result<HMODULE> loadFile(const std::string& windowsPath) {
    if (equalsNoCase(normalisePath(windowsPath), normalisePath(moduleFileName()))) return addReference(self());
    auto image = detail::hostImageOf(windowsPath);
    if (!image) {
        const DWORD e = image.error();
        const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
                             e == ERROR_FILENAME_EXCED_RANGE;
        return failure<HMODULE>(missing ? ERROR_MOD_NOT_FOUND : e);
    }
    if (*image == self().image) return addReference(self());
    for (const auto& r : loaded().modules)
        if (r->image == *image) return addReference(*r);

    void* dl = ::dlopen(image->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const std::string why = ::dlerror();
        return failure<HMODULE>(why.find("cannot open shared object") != std::string::npos ? ERROR_MOD_NOT_FOUND
                                                                                           : ERROR_BAD_EXE_FORMAT);
    }
    auto r = std::make_unique<ModuleRecord>();
    r->dl = dl;
    r->map = linkMapOf(dl);
    r->windowsPath = normalisePath(windowsPath);
    r->image = *image;
    r->references = 1;
    loaded().modules.push_back(std::move(r));
    return handleOf(*loaded().modules.back());
}

std::string fileNameOf(std::string_view name) {
    std::string file(name);
    if (!file.empty() && file.back() == '.') file.pop_back();  // "name." says: no extension
    else if (lastComponent(file).find('.') == std::string_view::npos) file += ".dll";
    return file;
}

}  // namespace

Result<HMODULE> loadLibrary(std::string_view name) {
    if (name.empty()) return failure<HMODULE>(ERROR_INVALID_PARAMETER);
    const std::string file = fileNameOf(name);
    std::lock_guard lock(loaded().mutex);
    if (isFullPath(file)) return loadFile(file);
    if (file.find_first_of("\\/:") != std::string::npos) return failure<HMODULE>(ERROR_MOD_NOT_FOUND);

    for (const auto& r : loaded().modules)
        if (equalsNoCase(lastComponent(r->windowsPath), file)) return addReference(*r);
    if (equalsNoCase(lastComponent(moduleFileName()), file)) return addReference(self());
    for (const std::string& folder : searchFolders()) {
        auto m = loadFile(joinPath(folder, file));
        if (m || m.error() != ERROR_MOD_NOT_FOUND) return m;
    }
    return failure<HMODULE>(ERROR_MOD_NOT_FOUND);
}

Status freeLibrary(HMODULE module) {
    std::lock_guard lock(loaded().mutex);
    ModuleRecord* r = module ? recordOf(module) : nullptr;
    if (!r) return fail(ERROR_INVALID_HANDLE);
    if (r == &self()) return ok();  // the program stays while it runs
    if (--r->references > 0) return ok();
    ::dlclose(r->dl);
    std::erase_if(loaded().modules, [r](const auto& e) { return e.get() == r; });
    return ok();
}

Result<void*> getProcAddress(HMODULE module, std::string_view name) {
    std::lock_guard lock(loaded().mutex);
    void* dl = nullptr;
    const link_map* map = nullptr;
    if (ModuleRecord* r = module ? recordOf(module) : nullptr) {
        dl = r->dl;
        map = r->map;
    } else if ((map = module ? foreignMap(module) : nullptr)) {
        dl = const_cast<link_map*>(map);  // glibc's handle of a loaded object is its link map
    } else {
        return failure<void*>(ERROR_INVALID_HANDLE);
    }
    const std::string symbol(name);
    void* address = ::dlsym(dl, symbol.c_str());
    if (!address) return failure<void*>(ERROR_PROC_NOT_FOUND);
    Dl_info info;
    link_map* owner = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != map)
        return failure<void*>(ERROR_PROC_NOT_FOUND);  // a dependency's symbol, not this module's export
    return address;
}

HMODULE getModuleHandle() { return handleOf(self()); }

Result<std::string> getModuleFileName(HMODULE module) {
    if (!module || module == handleOf(self())) return moduleFileName();
    std::lock_guard lock(loaded().mutex);
    ModuleRecord* r = recordOf(module);
    if (!r) return failure<std::string>(ERROR_INVALID_HANDLE);
    return r->windowsPath;
}

Result<Library> Library::load(std::string_view name) {
    auto m = loadLibrary(name);
    if (!m) return failure<Library>(m.error());
    return Library(*m);
}

Library::~Library() {
    if (module_) (void)freeLibrary(module_);
}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        if (module_) (void)freeLibrary(module_);
        module_ = std::exchange(other.module_, nullptr);
    }
    return *this;
}

}  // namespace win
