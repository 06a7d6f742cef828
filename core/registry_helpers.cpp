// The registry helpers, the product registry root and the program folder.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "core/security_library.h"
#include "win/base/strings.h"
#include "win/files/files.h"

namespace {

constexpr win::DWORD kSubkeyNameSize = 260;
// The installer's first subkey: at most 64 characters.
constexpr std::size_t kFirstSubkeySize = 65;
constexpr int kProductTries = 5;

std::string_view textOrEmpty(const char* s) { return s ? std::string_view(s) : std::string_view(); }

int result(const win::Status& s) {
    if (!s) win::setLastError(s.error());
    return s ? 1 : 0;
}

// The maker's name: the resource library's, else the program's own.
bool makerName(const win::Resources& library, const win::Resources& own, char (&maker)[64]) {
    return library.loadString(IDS_MAKER_NAME, maker, sizeof maker) > 0 ||
           own.loadString(IDS_OWN_MAKER_NAME, maker, sizeof maker) > 0;
}

// The product name of one try: the resource library's, else the program's
// own edition name of that number.
bool productName(const win::Resources& library, const win::Resources& own, int attempt, char (&product)[64]) {
    return library.loadString(IDS_PRODUCT_NAME, product, sizeof product) > 0 ||
           own.loadString(IDS_OWN_PRODUCT_NAME_1 + unsigned(attempt), product, sizeof product) > 0;
}

void clear(char* out, std::size_t outSize) {
    if (out && outSize) out[0] = 0;
}

// What one try of the edition search found: a result, nothing (next try), or
// an answer that ends the search empty-handed.
struct Found {
    enum { Next, Result, Stop } what = Next;
    std::string text;
};

// The maker and up to five product names (the resource library's, else the
// program's own editions), each tried until one gives a result or stops.
template <typename Try>
int searchEditions(win::HMODULE resources, char* out, std::size_t outSize, Try attempt) {
    clear(out, outSize);
    if (!out || !outSize) return 0;
    const win::Resources library = ResourcesOf(resources);
    const win::Resources own = ResourcesOf(win::getModuleHandle());
    char maker[64];
    if (!makerName(library, own, maker)) return 0;
    for (int edition = 0; edition < kProductTries; ++edition) {
        char product[64];
        if (!productName(library, own, edition, product)) continue;
        const Found found = attempt(std::string_view(maker), std::string_view(product));
        if (found.what == Found::Next) continue;
        if (found.what == Found::Stop || !win::copyBounded(out, outSize, found.text)) break;
        return 1;
    }
    clear(out, outSize);
    return 0;
}

}  // namespace

int WriteRegistryValue(win::HKEY root, const char* subkey, const char* valueName, win::DWORD type, const void* data,
                       win::DWORD size) {
    if (!data && size) return 0;
    auto key = win::createKey(root, textOrEmpty(subkey));
    if (!key) return result(win::Status::of(key));
    const auto bytes = std::span(static_cast<const std::byte*>(data), size);
    return result(key->setValue(textOrEmpty(valueName), type, bytes));
}

int ReadRegistryValue(win::HKEY root, const char* subkey, const char* valueName, void* buffer, win::DWORD size) {
    if (!buffer && size) return 0;
    auto key = win::openKey(root, textOrEmpty(subkey));
    if (!key) return result(win::Status::of(key));
    return result(key->queryValue(textOrEmpty(valueName), std::span(static_cast<std::byte*>(buffer), size)));
}

int DeleteRegistryValue(win::HKEY root, const char* subkey, const char* valueName) {
    auto key = win::openKey(root, textOrEmpty(subkey));
    if (!key) return result(win::Status::of(key));
    return result(key->deleteValue(textOrEmpty(valueName)));
}

int EnumRegistrySubkey(win::HKEY root, char* nameOut, const char* subkey, win::DWORD index) {
    if (!nameOut) return 0;
    auto key = win::openKey(root, textOrEmpty(subkey));
    if (!key) return result(win::Status::of(key));
    return result(key->enumKey(index, std::span(nameOut, kSubkeyNameSize)));
}

int DeleteRegistryTree(win::HKEY root, const char* subkey, int withDeviceNameChange) {
    // An empty subkey would be the predefined key itself: everything below it.
    if (!subkey || !*subkey) return 0;
    if (withDeviceNameChange) SecurityChangeDeviceName(SecurityByName(), root, subkey);
    char child[kSubkeyNameSize];
    // Index 0 each time: the subkeys move up as each one goes.
    while (EnumRegistrySubkey(root, child, subkey, 0)) {
        const std::string path = std::string(subkey) + "\\" + child;
        if (!DeleteRegistryTree(root, path.c_str(), withDeviceNameChange)) return 0;
    }
    return result(win::deleteKey(root, subkey));
}

bool ReadYesNo(win::HKEY root, const char* subkey, const char* valueName, YesNoRule rule) {
    // At least 4 bytes, so a value of the whole width still ends in a zero for the tests.
    std::string text(std::max<win::DWORD>(rule.width, 4), '\0');
    if (!ReadRegistryValue(root, subkey, valueName, text.data(), rule.width)) return false;
    switch (rule.test) {
        case YesNoRule::TextIsYes: return std::memcmp(text.data(), kYesText, sizeof kYesText) == 0;
        case YesNoRule::BeginsWithYes: return text.starts_with(kYesText);
        case YesNoRule::TextIsNo: return std::memcmp(text.data(), kNoText, sizeof kNoText) == 0;
    }
    return false;
}

bool ReadYesNoExact(win::HKEY root, const char* subkey, const char* valueName) {
    return ReadYesNo(root, subkey, valueName, {YesNoRule::TextIsYes, 4});
}

bool ReadYesNoPrefix(win::HKEY root, const char* subkey, const char* valueName, win::DWORD width) {
    return ReadYesNo(root, subkey, valueName, {YesNoRule::BeginsWithYes, width});
}

int WriteYesNo(win::HKEY root, const char* subkey, const char* valueName, bool yes) {
    const char* text = yes ? kYesText : kNoText;
    return WriteRegistryValue(root, subkey, valueName, win::REG_SZ, text, win::DWORD(std::strlen(text)));
}

int GetRegistryRoot(win::HMODULE resources, char* out, std::size_t outSize) {
    return searchEditions(resources, out, outSize, [](std::string_view maker, std::string_view product) {
        const std::string productKey = "Software\\" + std::string(maker) + "\\" + std::string(product);
        auto key = win::openKey(win::HKEY_CURRENT_USER, productKey);
        if (!key) return Found{};
        char first[kFirstSubkeySize];
        if (!key->enumKey(0, first)) return Found{Found::Stop, {}};
        return Found{Found::Result, productKey + "\\" + first};
    });
}

int GetProgramFolder(win::HMODULE resources, char* out, std::size_t outSize) {
    return searchEditions(resources, out, outSize, [](std::string_view maker, std::string_view product) {
        char programFiles[win::MAX_PATH + 1] = {};
        if (!ReadRegistryValue(win::HKEY_LOCAL_MACHINE, kWindowsCurrentVersionKey, kProgramFilesDirValue, programFiles,
                               win::MAX_PATH))
            return Found{};
        const std::string folder =
            std::string(programFiles) + "\\" + std::string(maker) + "\\" + std::string(product) + "\\";
        if (win::getFileAttributes(folder).valueOr(win::INVALID_FILE_ATTRIBUTES) == win::INVALID_FILE_ATTRIBUTES)
            return Found{};
        return Found{Found::Result, folder};
    });
}
