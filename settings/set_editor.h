#pragma once
// The set editor: one backup set's name, items, options, kind and schedule.
// It always edits the working set, the last set of the list, which it
// appends itself (a new set, or a copy of the set to edit); the caller
// keeps or discards it after IDOK or IDCANCEL. OK checks the set against
// what protects the drive's layout and the stored versions, and asks every
// question before anything is deleted.
//
//   int changed = 0;
//   CSetEditorDlg editor(CSetEditorDlg::kModeEdit, 2, 0, &changed, page.hwnd());
//   if (editor.doModal() == win::IDOK) ReplaceSetWithLast(2); else DeleteBackupSet(GetSetCount());

#include <cstdint>
#include <memory>

#include "settings/set_model.h"
#include "win/ui/dialog.h"

class CItemListController;

class CSetEditorDlg : public win::Dialog {
public:
    enum : std::uint8_t { kModeNew = 0, kModeEdit = 1 };

    CSetEditorDlg(std::uint8_t mode, int setNumber, int nameNumber, int* pathsChanged, win::HWND parent);
    ~CSetEditorDlg() override;

    // n: a set to copy to the end first, or -1 for the editor's working set.
    // 1 when the schedule editor was confirmed.
    int EditSchedule(int n);

    virtual void OnHelp();
    virtual void OnItemsClick();
    void OnAddItem();
    void OnEditItem();
    void OnDeleteItem();
    void OnUnattended();
    void OnNormalKind();
    void OnSchedule();
    void ShowScheduleText();
    void UpdateItemButtons();
    // Refuses a synchronised, background or versioned set with a whole Windows drive.
    bool CheckWholeSystemDrive();
    // Asks 2055; true when the versions were deleted.
    bool ConfirmDeleteVersions(std::uint32_t versionNumber);

    const CSetSchedule& Schedule() const { return schedule_; }

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    bool onCommand(int id, int code, win::HWND control) override;
    win::LRESULT onNotify(int id, win::NMHDR& header) override;
    bool onHelp(const win::HELPINFO& info) override;

private:
    CBackupSet* working() const;
    void reselect(int row);
    // The checks of the kind; false keeps the dialog open.
    bool applyKind(CBackupSet* set, bool& corrected);

    std::uint8_t mode_;
    int setNumber_;
    int nameNumber_;
    int* pathsChanged_;
    int itemsChanged_ = 0;
    std::uint8_t initialVerify_ = 0, initialUnattended_ = 0, initialShutdown_ = 0;
    int initialKind_ = 0;  // the kind radio checked at set-up
    CSetSchedule schedule_{0};
    std::unique_ptr<CItemListController> items_;
};
