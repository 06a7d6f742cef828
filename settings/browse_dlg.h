#pragma once
// The settings program's browser of drives, folders and files: one level at
// a time, opened by double click, up with a button, filtered by a mask. It
// gives back the folder that was open and the chosen entries relative to it.
//
//   CBrowseDlg browse(0, 0, 0, 1, LoadText(IDS_BROWSE_SOURCE), parent);
//   if (browse.doModal() == win::IDOK)
//       for (int i = 0; i < browse.ResultCount(); ++i) add(browse.ResultFolder + browse.Results[i]);
//
// Drive entries keep their letter apart from the label they show, so a
// label holding "(X:)" or a colon never changes which drive is opened.
// Results are not limited in number.

#include <cstdint>
#include <string>
#include <vector>

#include "win/ui/dialog.h"

struct BrowseEntry {
    std::uint8_t Kind = 0;  // 1 drive or folder, 0 file
    std::string Name;       // a drive shows "<label> (X:)"
    char Drive = 0;         // a drive's letter, 0 for folders and files
};

class CBrowseDlg : public win::Dialog {
public:
    CBrowseDlg(std::uint32_t foldersOnly, std::uint32_t includeFloppies, std::uint32_t destinationMode,
               std::uint32_t showMask, std::string title, win::HWND parent);
    ~CBrowseDlg() override;

    void OnUp();
    void OnMaskFocus();
    void FillList();
    void AddEntries(bool foldersOnly);
    static bool CompareEntries(const BrowseEntry& a, const BrowseEntry& b);

    int ResultCount() const { return int(Results.size()); }
    std::string ResultFolder;
    std::vector<std::string> Results;

    const std::string& OpenFolder() const { return folder_; }

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    bool onCommand(int id, int code, win::HWND control) override;
    win::LRESULT onNotify(int id, win::NMHDR& header) override;

private:
    // "X:" of a drive entry, or the entry's name.
    std::string entryName(const BrowseEntry& entry) const;
    std::string readEdit() const;
    void freeEntries();

    std::uint32_t foldersOnly_, includeFloppies_, destinationMode_, showMask_;
    std::string title_;
    std::string folder_;  // "" for the drive list, else ends in a backslash
    std::string mask_ = "*.*";
    std::vector<BrowseEntry> entries_;  // the list's rows point into it
};
