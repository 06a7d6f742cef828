#include "core/shell_icon_list.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/resource_library.h"
#include "win/files/volumes.h"
#include "win/res/resource_handle.h"
#include "win/shell/shell.h"

namespace {

CShellIconList* gShellIconList = nullptr;

constexpr int kResourceSlots[] = {8644, 8645, 8646, 8647, 1602, 3612, 1602, 2682, 2683};
constexpr int kOSTypeNine = 1;
constexpr int kOSTypeNT5 = 3;
constexpr int kOSVersionXP = 48;

// From whichever module holds the id: the resource library first.
win::HICON resourceIcon(int id) {
    if (const win::HICON icon = win::loadIcon(win::currentResources(), id)) return icon;
    return win::loadIcon(ResourcesOf(win::getModuleHandle()), id);
}

// An icon of shell32.dll in the system folder, by index.
win::HICON shellIcon(int osType, int index) {
    const std::string shell32 =
        win::getWindowsDirectory() + (osType == kOSTypeNine ? "\\system\\shell32.dll" : "\\system32\\shell32.dll");
    return win::extractIcon(shell32, win::UINT(index));
}

// The system list the shell hands out with the file information of "C:\".
win::HIMAGELIST systemList(bool small) {
    win::SHFILEINFO info;
    const win::UINT size = small ? win::SHGFI_SMALLICON : win::SHGFI_LARGEICON;
    return reinterpret_cast<win::HIMAGELIST>(win::shGetFileInfo("C:\\", 0, &info, win::SHGFI_SYSICONINDEX | size));
}

}  // namespace

CShellIconList::CShellIconList() { std::fill(std::begin(Icons), std::end(Icons), -1); }

CShellIconList::~CShellIconList() {
    // Highest first: removing an icon moves every later one down by one.
    std::vector<int> added;
    for (int index : Icons)
        if (index >= 0) added.push_back(index);
    std::sort(added.begin(), added.end(), std::greater<>());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    for (int index : added) {
        win::imageListRemove(SmallList, index);
        win::imageListRemove(LargeList, index);
    }
    SmallList = LargeList = nullptr;  // detached; the system's lists stay
    if (gShellIconList == this) gShellIconList = nullptr;
}

int CShellIconList::IconIndex(int slot) const { return slot >= 1 && slot <= kShellIconSlots ? Icons[slot - 1] : -1; }

void CShellIconList::LoadIcons() {
    SmallList = systemList(true);
    LargeList = systemList(false);
    int osType = 0, osVersion = 0;
    GetWindowsVersion(&osType, &osVersion);
    std::vector<win::HICON> icons;
    for (int id : kResourceSlots) icons.push_back(resourceIcon(id));
    const bool xp = osVersion == kOSVersionXP;
    icons.push_back(shellIcon(osType, xp ? 109 : 43));
    icons.push_back(shellIcon(osType, osType == kOSTypeNT5 ? 47 : 44));
    icons.push_back(shellIcon(osType, xp ? 199 : 44));
    icons.push_back(shellIcon(osType, xp ? 10 : 44));
    for (int slot = 0; slot < kShellIconSlots; ++slot) {
        const int small = win::imageListAddIcon(SmallList, icons[std::size_t(slot)]);
        const int large = win::imageListAddIcon(LargeList, icons[std::size_t(slot)]);
        Icons[slot] = small == large ? small : -1;
    }
}

CShellIconList* GetShellIconList() {
    if (!gShellIconList) {
        gShellIconList = new CShellIconList;
        gShellIconList->LoadIcons();
    }
    return gShellIconList;
}

void FreeShellIconList() { delete gShellIconList; }
