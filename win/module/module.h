#pragma once
// Loadable modules: LoadLibrary, GetProcAddress, FreeLibrary,
// GetModuleHandle(NULL) and GetModuleFileName.
//
// A library file on a machine volume is a shared object, or a pointer to a
// built one (win/process). A bare name ("Unitor.dll", "resources.dll",
// "security": ".dll" is added when the name has no extension) is found as
// Windows finds it: a loaded module of that file name, else the program
// folder, the system folder, the Windows folder; never the current folder.
// A full path is loaded as it stands. Loading a module again hands out the
// same handle and counts a reference; FreeLibrary unloads at the last one.
//
// The running program is a module too: GetModuleFileName gives its Windows
// path, and loading that path returns the program itself, whose exports are
// the callbacks it declares (see README: quillet_program_exports).
//
//   win::HMODULE unitor = win::loadLibrary("Unitor.dll").valueOr(nullptr);
//   auto* isPresent = win::getProc<int(CYRTOptions*, int)>(unitor, "IS_YRT_PRESENT");
//   if (isPresent) isPresent(options, 1);
//   win::freeLibrary(unitor);
//
// Where ours differs: exports are found by name only (no ordinals); a name
// counts as an export of a module only when that module defines it, never
// when one of its dependencies does.

#include <string>
#include <string_view>
#include <utility>

#include "win/base/error.h"

namespace win {

struct ModuleRecord;
using HMODULE = ModuleRecord*;

// ERROR_MOD_NOT_FOUND when no file of that name is found (or a library it
// needs is missing); ERROR_BAD_EXE_FORMAT when the file is no library;
// ERROR_ACCESS_DENIED for a pointer outside the trusted roots.
Result<HMODULE> loadLibrary(std::string_view name);
// ERROR_INVALID_HANDLE for a handle that is not loaded.
Status freeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND when the module does not export the name.
Result<void*> getProcAddress(HMODULE module, std::string_view name);

// The export as a typed function pointer; null (and the last error set)
// when it is missing.
template <typename F>
F* getProc(HMODULE module, std::string_view name) {
    auto p = getProcAddress(module, name);
    if (!p) {
        setLastError(p.error());
        return nullptr;
    }
    return reinterpret_cast<F*>(*p);
}

// The running program's own module (GetModuleHandle(NULL)).
HMODULE getModuleHandle();
// Its Windows path; null means the running program.
Result<std::string> getModuleFileName(HMODULE module);

// One reference to a loaded module, freed with the object.
class Library {
public:
    Library() = default;
    static Result<Library> load(std::string_view name);
    ~Library();
    Library(Library&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    Library& operator=(Library&& other) noexcept;

    HMODULE handle() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }
    // The export, or null when the module lacks it.
    template <typename F>
    F* get(std::string_view name) const {
        return getProc<F>(module_, name);
    }

private:
    explicit Library(HMODULE m) : module_(m) {}
    HMODULE module_ = nullptr;
};

}  // namespace win
