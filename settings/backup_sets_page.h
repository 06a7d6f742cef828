#pragma once
// The Backup Sets page: the sets in one list, the selected set's items in a
// second one beside it with a splitter between them; buttons (and the page
// menu's items of the same ids) to make, edit, delete, switch on or off,
// schedule and run a set. OK and Apply write the whole list, the lists'
// geometry under \Misc, and tell the launcher to reload. Nothing reaches
// the registry before OK, Apply or Run now.

#include <memory>

#include "win/ui/geometry.h"
#include "win/ui/graphics.h"
#include "win/ui/property_sheet.h"

class CSetListController;

// \Misc: the lists' windows as the splitter left them.
inline constexpr char kSetWinLeftValue[] = "SetWinLeft";
inline constexpr char kSetWinLengthValue[] = "SetWinLength";
inline constexpr char kItemWinLeftValue[] = "ItemWinLeft";
inline constexpr char kItemWinLengthValue[] = "ItemWinLength";

class CBackupSetsPage : public win::PropertyPage {
public:
    CBackupSetsPage();
    ~CBackupSetsPage() override;

    virtual void OnSetsClick();
    void UpdateSetButtons();
    void OnNew();
    void OnEdit();
    void OnDelete();
    void OnToggleEnable();
    void OnSchedule();
    void OnRunNow();

    // The first selected row of the sets list, -1 for none.
    int SelectedRow() const;
    CSetListController* Controller() const { return controller_.get(); }
    int PathsChanged = 0;
    int SetWinLeft = 0, SetWinLength = 0, ItemWinLeft = 0, ItemWinLength = 0;

protected:
    bool onInitDialog() override;
    bool onSetActive() override;
    bool onApply() override;
    void onOK() override;
    bool onCommand(int id, int code, win::HWND control) override;
    win::LRESULT onNotify(int id, win::NMHDR& header) override;
    win::LRESULT windowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    void selectRow(int row);
    void setRowIcon(int row);
    void onLButtonDown(win::POINT at);
    void onMouseMove(win::POINT at);
    void onLButtonUp();
    bool inBar(win::POINT at) const;
    void invertBar();

    std::unique_ptr<CSetListController> controller_;
    std::unique_ptr<win::Canvas> dragContext_;
    win::RECT setsClient_{};
    win::RECT setsWindow_{};   // screen
    win::RECT itemsWindow_{};  // screen
    int setsHeight_ = 0;       // H of the splitter
    int barWidth_ = 5;
    int leftOffset_ = 13;
    int top_ = 22;
    int edge_ = 0;
};
