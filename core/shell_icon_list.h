#pragma once
// The process's pair of icon lists for the file and set lists: the system's
// small and large image lists with the suite's own icons added to both.
//
// Thirteen slots, each an index that is the same in both lists, or -1 when
// the two lists gave different indexes:
//   1-4   resource icons 8644, 8645, 8646, 8647
//   5     resource icon 1602          6  resource icon 3612
//   7     resource icon 1602 again    8, 9  resource icons 2682, 2683
//   10-13 shell32.dll icons by index (which ones depends on the Windows version)
// The lists themselves belong to the system: freeing the list removes only
// the icons it added, highest index first, so no other icon moves under it.
//
//   CShellIconList* icons = GetShellIconList();           // made and loaded once
//   listView.setImageList(icons->GetSmallList(), win::LVSIL_SMALL);
//   int folder = icons->IconIndex(5);
//   FreeShellIconList();                                  // at exit

#include "win/ui/graphics.h"

inline constexpr int kShellIconSlots = 13;

class CShellIconList {
public:
    CShellIconList();
    virtual ~CShellIconList();
    CShellIconList(const CShellIconList&) = delete;
    CShellIconList& operator=(const CShellIconList&) = delete;

    // Attaches the system lists and adds the slots' icons to both.
    void LoadIcons();
    win::HIMAGELIST GetSmallList() const { return SmallList; }
    win::HIMAGELIST GetLargeList() const { return LargeList; }
    // The index of a slot (1 to 13) in both lists, or -1.
    int IconIndex(int slot) const;

    win::HIMAGELIST SmallList = nullptr;
    win::HIMAGELIST LargeList = nullptr;
    int Icons[kShellIconSlots];
};

// The process's list, made and loaded on first use (std::bad_alloc when it
// cannot be made).
CShellIconList* GetShellIconList();
// Deletes the process's list if there is one.
void FreeShellIconList();
