#pragma once
// The compare run's file list and the choice that comes before it.
//
// In compare mode the engine reports every file a run would copy, and every
// backup file whose source is gone, through ADD_LIST_ITEM; the engine link's
// CFileListDlg collects them (AddListItem) and ShowFileList runs it. The user
// backs up, restores or deletes a selection there; each action runs its own
// engine calls on a local job through an engine link of its own.
//
//   CFileListDlg list(&job, &job.Stats, {});
//   engine scan ... -> list.AddListItem(...)
//   switch (list.doModal()) { case kFileListBackUpAll: copy everything; ... }
//
// Where ours differs: an entry's backup copy is only ever looked for, copied
// from or deleted strictly below its BackupRoot (BackupCopyPath); a run that
// the launcher's compare command started skips the choice dialog (the
// program's CompareRequested); the delete error shows the Windows text of
// the error number. Entries hold 8-byte pointers; nothing stores them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/backup_log.h"
#include "engine/savelane.h"
#include "win/ui/dialog.h"
#include "win/ui/menu.h"

// Kinds of a file-list entry.
enum : std::uint8_t {
    LIST_PLACEHOLDER = 0,
    LIST_CHANGED = 1,   // source and backup copy exist
    LIST_NEW = 2,       // no backup copy
    LIST_ORPHANED = 3,  // no source
};

struct FileListEntry {
    std::uint8_t Removed;
    double SourceSize;  // -1: no source
    double BackupSize;  // -1: no backup copy
    std::uint32_t Attributes;
    char SourceTimeText[18];
    char BackupTimeText[18];
    win::FILETIME SourceTime;
    win::FILETIME BackupTime;
    std::uint8_t Kind;
    std::uint32_t ItemFlags;
    std::uint32_t ItemSet;
    std::uint8_t ItemIndex;
    char* Path;
    char* ItemSource;
    char* BackupRoot;
};

// Where the entry's backup copy is: BackupRoot followed by Path without its
// drive root. "" when that would not name something strictly below
// BackupRoot (a short path, empty, "." or ".." parts, wildcards).
std::string BackupCopyPath(const FileListEntry& entry);

class CFileListDlg : public win::Dialog {
public:
    CFileListDlg(CBackupJob* job, BackupStats* stats, win::HWND parent = {});
    ~CFileListDlg() override;

    // ADD_LIST_ITEM's target: 1 go on, 0 stop (memory ran out).
    int AddListItem(const char* pathA, const char* pathB, int itemIndex, win::FILETIME* lastWrite, double* size,
                    win::DWORD attributes, int itemFlags, int itemSet);

    void FillAll(int* count);
    void FillFiltered(int* count);
    // <0, 0, >0 in the column's current direction.
    int CompareEntries(const FileListEntry* entry1, const FileListEntry* entry2, int column) const;
    void OnColumnClick(int column);
    void UpdateStatusBar(int count, double total);
    void UpdateMenu(int withFilters);
    void RemoveEntry(int item, int withChildren);
    void RemoveChildren(const std::string& prefix, int item);
    void AfterListAction();
    void OnSize(int width, int height);

    win::HWND List{};
    win::HIMAGELIST Icons = nullptr;  // the shell's, shared
    win::HWND CancelButton{};
    win::HWND RestoreButton{};
    win::HWND BackUpButton{};
    win::HWND DeleteButton{};
    win::HWND StatusBar{};
    CBackupJob* Job;
    BackupStats* Stats;
    std::vector<FileListEntry*> Entries;
    std::uint8_t Changed = 0;
    char NoBackupText[32] = {};
    char NoSourceText[32] = {};
    char VersionText[32] = {};
    char NoTimeText[32] = {};
    std::int16_t Filter = 0;  // 0 all, 1 new, 2 orphaned, 3 changed
    int Count = 0;
    std::uint8_t Closing = 0;
    CBackupLog Log;
    std::uint8_t Sorted = 0;

protected:
    bool onInitDialog() override;
    void onCancel() override;
    bool onCommand(int id, int code, win::HWND control) override;
    win::LRESULT onNotify(int id, win::NMHDR& header) override;
    win::LRESULT windowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    void OnFilter(int command);
    // The shown rows afresh: every entry left, or only the Filter's kind.
    void Fill(int* count, bool filtered);
    // Takes an entry off the list and its counters (ListedBytes too).
    void Forget(FileListEntry* entry, int row);
    void SelectShown(bool invert);
    void OnBackUpSelected();
    void OnRestoreSelected();
    void OnDeleteSelected();
    // Every shown row, and whether it is selected.
    std::vector<int> SelectedRows() const;
    FileListEntry* EntryAt(int row) const;
    void ShowEntry(FileListEntry* entry);
    void SortBy(int column);
    // One transfer of the selection (back up or restore) on a local job.
    void RunSelection(bool restore);

    std::uint8_t Ascending_[7] = {};
    win::HMENU Menu_ = nullptr;
};

class CListChoiceDlg : public win::Dialog {
public:
    CListChoiceDlg(BackupStats* stats, win::HWND parent = {});

    win::HWND DontAsk{};
    int EntryCount;
    double Bytes;
    std::uint8_t CheckLive = 0;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    bool onCommand(int id, int code, win::HWND control) override;

private:
    void End(int result);
};
