#pragma once
// The list views of the set model: CSetListController drives the Backup
// Sets page's sets and items lists and makes, edits and deletes whole sets
// through the set editor; CItemListController drives the set editor's item
// list and adds, replaces and deletes items through the browser. Rows keep
// their model object as item data; texts come by callback.
//
//   CSetListController sets(setsList, itemsList);   // fills, selects row 0
//   int changed = 0;
//   if (sets.Add(&changed) == 1) page.setModified();

#include <string>
#include <vector>

#include "win/ui/controls.h"

class CBackupSet;

namespace win {
struct NMLVDISPINFO;
}

// Misc values of the lists' column widths, with their defaults.
inline constexpr char kSetNameWidthValue[] = "SetNameWidth";
inline constexpr char kSetSchedWidthValue[] = "SetSchedWidth";
inline constexpr char kSetOptionWidthValue[] = "SetOptionWidth";
inline constexpr char kSetSrcWidthValue[] = "SetSrcWidth";
inline constexpr char kSetDstWidthValue[] = "SetDstWidth";
inline constexpr char kItemWidthValue[] = "ItemWidth";
inline constexpr char kItemToWidthValue[] = "ItemToWidth";

// A DWORD of the product root's \Misc key, or the default when missing.
int ReadMiscValue(const char* name, int defaultValue);
void WriteMiscValue(const char* name, int value);

// Inserts a row whose text in every column comes by callback; its index.
int InsertCallbackRow(const win::ListView& list, int row, int image, win::LPARAM data);

enum : int { LIST_DONE = 1, LIST_NOTHING = 2 };

class CListController {
public:
    CListController(win::ListView first, win::ListView second) : First(first), Second(second) {}
    virtual ~CListController() = default;
    virtual void Fill() = 0;
    virtual int Add(int* changed) = 0;
    virtual int Edit(int* changed) = 0;
    virtual int Delete() = 0;
    virtual int GetDispInfo(unsigned message, int controlId, win::NMLVDISPINFO& info) = 0;
    // The set's items in the second list, or the no-set row.
    void ShowSetItems(CBackupSet* set);

protected:
    // Copies a callback text into the notification's buffer.
    static void GiveText(win::NMLVDISPINFO& info, const std::string& text);
    win::ListView First;
    win::ListView Second;
};

class CSetListController : public CListController {
public:
    CSetListController(win::ListView sets, win::ListView items);
    void Fill() override;
    int Add(int* changed) override;
    int Edit(int* changed) override;
    int Delete() override;
    int GetDispInfo(unsigned message, int controlId, win::NMLVDISPINFO& info) override;
    // Asks 2054; true when the versions were deleted.
    bool ConfirmDeleteVersions(unsigned versionNumber);

private:
    std::string noSetText_;
    std::string noItemsText_;
};

class CItemListController : public CListController {
public:
    CItemListController(win::ListView items, win::ListView unused, int setNumber);
    void Fill() override;
    int Add(int* changed) override;
    int Edit(int* changed) override;
    int Delete() override;
    int GetDispInfo(unsigned message, int controlId, win::NMLVDISPINFO& info) override;
    bool PlaceholderShown() const { return placeholder_ != 0; }

private:
    // The source and destination browsers; false when either was cancelled.
    bool Browse(std::vector<std::string>& sources, std::string& destination);
    // One item and row per source, the last one selected.
    void AppendItems(const std::vector<std::string>& sources, const std::string& destination);
    unsigned char placeholder_ = 0;
    int setNumber_;
    int rowCount_ = 0;
    std::string placeholderText_;
};

// The names of the set's options that are on, joined by ", "; string 8040 for none.
void BuildOptionsText(const CBackupSet* set, std::string& text);
// The system small-icon index shown for an item's source path.
int GetPathIcon(const std::string& path);
