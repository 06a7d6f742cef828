#pragma once
// The control gallery: one dialog with every kind and style of control the
// on-screen front end shows (its template is gallery.qrc), a three-page
// sheet, a menu bar, message boxes of each icon and a popup menu, for a
// person (quillet-ui-gallery) and for the gui tests. It logs what its
// controls tell it, so a test can check the order of notifications.
//
//   win::screen::GalleryDialog gallery;
//   gallery.doModal();                       // gallery.log: "NM_CLICK 950 row 1", ...

#include <array>
#include <string>
#include <vector>

#include "win/ui/controls.h"
#include "win/ui/dialog.h"
#include "win/ui/property_sheet.h"

namespace win::screen {

// Template, control, menu and command ids of gallery.qrc.
enum : int {
    kGalleryDialog = 900,
    kSunkenText = 903,
    kNotifyText = 905,
    kBitmapPicture = 906,
    kIconPicture = 907,
    kPushButton = 911,
    kAutoCheck = 912,
    kManualCheck = 913,
    kThreeStateCheck = 914,
    kLeftTextCheck = 915,
    kRadioOne = 916,
    kRadioTwo = 917,
    kManualRadio = 918,
    kDrawnButton = 919,
    kPlainEdit = 920,
    kPasswordEdit = 921,
    kMultilineEdit = 922,
    kReadOnlyEdit = 923,
    kNumberEdit = 924,
    kUpperCaseEdit = 925,
    kLimitedEdit = 926,
    kDropDownList = 930,
    kDropDown = 931,
    kSimpleCombo = 932,
    kSortedCombo = 933,
    kSingleList = 934,
    kMultipleList = 935,
    kExtendedList = 936,
    kProgress = 940,
    kSmoothProgress = 941,
    kVerticalProgress = 942,
    kReportView = 950,
    kListView = 951,
    kTabs = 952,
    kTree = 953,
    kStatus = 954,
    kCanvas = 955,
    kFirstPage = 980,
    kPageOption = 981,
    kPageModify = 982,
    kSecondPage = 983,
    kPageName = 984,
    kThirdPage = 985,
    kPageList = 986,
    kGalleryMenu = 960,
    kTrayMenu = 970,
    kGalleryBitmap = 990,
    kGalleryIcon = 2682,
    kOtherIcon = 2683,
    // Commands.
    kShowSheet = 961,
    kStopBox = 962,
    kQuestionBox = 963,
    kExclamationBox = 964,
    kInformationBox = 965,
    kShowPopup = 966,
    kExit = 967,
    kCheckedItem = 968,
    kGrayedItem = 969,
    kShowGallery = 971,
    kShowSheetFromTray = 972,
};

// The program's own window class that draws every kind the canvas records.
inline constexpr const char* kCanvasClass = "GalleryCanvas";
void registerGalleryCanvas();

class GalleryDialog : public Dialog {
public:
    explicit GalleryDialog(HWND parent = {});

    // The report list's rows: its texts come by callback (LVN_GETDISPINFO).
    // A row named "Locked" refuses to be selected (LVN_ITEMCHANGING).
    std::vector<std::array<std::string, 3>> rows{
        {"Documents", "12 KB", "Folder"}, {"Pictures", "3 MB", "Folder"}, {"Locked", "0 KB", "File"}};
    std::vector<std::string> log;

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    LRESULT onNotify(int id, NMHDR& header) override;
    bool onDrawItem(int id, DRAWITEMSTRUCT& item) override;
};

class GalleryPage : public PropertyPage {
public:
    GalleryPage(int templateId, std::vector<std::string>& log) : PropertyPage(templateId), log_(log) {}

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    LRESULT onNotify(int id, NMHDR& header) override;
    bool onApply() override;

private:
    std::vector<std::string>& log_;
};

class GallerySheet : public PropertySheet {
public:
    explicit GallerySheet(HWND parent = {});
    std::vector<std::string> log;  // "apply 980", "help 981", ...

protected:
    bool onHelp(const HELPINFO& info) override;

private:
    GalleryPage first_{kFirstPage, log};
    GalleryPage second_{kSecondPage, log};
    GalleryPage third_{kThirdPage, log};
};

// Adds a row whose texts (every column) come by callback, or a row of text.
void addRow(const ListView& list, int row, int columns, const char* text = nullptr);

// The message box of the gallery's menu for an MB_ICON kind.
int showIconBox(HWND owner, UINT icon);

}  // namespace win::screen
