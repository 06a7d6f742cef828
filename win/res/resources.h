#pragma once
// Resources by numeric id: strings, dialog templates, menus, icons, bitmaps.
//
// A Windows program loads its texts and templates from a module by id
// (LoadString, FindResource, LoadMenu, LoadIcon, LoadBitmap), usually from a
// resource-only library it loaded itself, and a program may carry a small
// string table of its own. Here a module's resources are a table compiled
// into it by quillet-rc (table.h); `Resources` reads one. A `Resources` made
// from nothing (the library did not load) answers every lookup with a
// failure, so callers behave as with a null module handle.
//
//   win::Resources res = win::Resources::fromModule(win::loadLibrary("resources.dll").valueOr(nullptr));
//   char maker[64];
//   if (res.loadString(11001, maker, sizeof maker) == 0) ...;   // missing
//   win::Result<win::DialogTemplate> t = res.dialog(1506);
//
// Lookups copy out of the module, so what they return outlives it. Dialog
// sizes and positions are in dialog units; the dialog framework converts.

#include <cstdint>
#include <string>
#include <vector>

#include "win/base/error.h"
#include "win/res/images.h"
#include "win/res/styles.h"

namespace win {

struct ModuleRecord;
using HMODULE = ModuleRecord*;  // win/module's handle

namespace res {
struct Table;
}

// One window class per kind; the style word says the rest.
enum class ControlKind : std::uint8_t {
    Text,               // Static, SS_LEFT/CENTER/RIGHT
    Picture,            // Static, SS_BITMAP or SS_ICON showing imageId
    GroupBox,           // Button, BS_GROUPBOX
    PushButton,         // Button, BS_PUSHBUTTON
    DefaultPushButton,  // Button, BS_DEFPUSHBUTTON
    CheckBox,           // Button, BS_(AUTO)CHECKBOX or BS_(AUTO)3STATE
    RadioButton,        // Button, BS_(AUTO)RADIOBUTTON; WS_GROUP starts a group
    OwnerDrawnButton,   // Button, BS_OWNERDRAW
    Edit,
    ComboBox,
    ListBox,
    ProgressBar,
    StatusBar,
    ListView,
    TreeView,
    TabControl,
};

// The Windows class name of a kind: "Static", "Button", "SysListView32", ...
const char* controlClassName(ControlKind kind);

struct DialogRect {
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    friend bool operator==(const DialogRect&, const DialogRect&) = default;
};

struct ControlTemplate {
    int id = 0;  // IDC_STATIC (-1) only for statics the program never addresses
    ControlKind kind = ControlKind::Text;
    DWORD style = 0;  // WS_ bits and the class's own (styles.h), WS_CHILD included
    DWORD exStyle = 0;
    DialogRect rect;
    std::string text;
    int imageId = 0;    // Picture: the bitmap (SS_BITMAP) or icon (SS_ICON) shown
    int textLimit = 0;  // Edit: most characters the user may type; 0 = no limit of ours

    bool visible() const { return style & WS_VISIBLE; }
    bool enabled() const { return !(style & WS_DISABLED); }
    bool groupStart() const { return style & WS_GROUP; }
    bool tabStop() const { return style & WS_TABSTOP; }
    friend bool operator==(const ControlTemplate&, const ControlTemplate&) = default;
};

struct DialogTemplate {
    int id = 0;
    std::string caption;  // a property page's caption is its tab's title
    DWORD style = 0;      // WS_POPUP or WS_CHILD (pages), DS_ bits
    DWORD exStyle = 0;
    DialogRect rect;
    int fontPoints = 8;
    std::string fontFace = "MS Sans Serif";
    std::vector<ControlTemplate> controls;  // in tab (and z) order

    // The first control with this id, or null.
    const ControlTemplate* control(int controlId) const;
    friend bool operator==(const DialogTemplate&, const DialogTemplate&) = default;
};

struct MenuItemTemplate {
    enum class Type : std::uint8_t { Command, Separator, Popup };
    Type type = Type::Command;
    int id = 0;  // commands only; sent as WM_COMMAND when chosen
    std::string text;
    bool checked = false;
    bool grayed = false;                  // shown grey and not choosable (MF_GRAYED)
    bool disabled = false;                // not choosable, drawn normally (MF_DISABLED)
    bool isDefault = false;               // drawn bold; the tray's double-click choice
    std::vector<MenuItemTemplate> items;  // a popup's items

    friend bool operator==(const MenuItemTemplate&, const MenuItemTemplate&) = default;
};

// A menu bar or a popup container: the suite shows popups as the loaded
// menu's sub-menu at position 0 (or n), as Windows programs do.
struct MenuTemplate {
    int id = 0;
    std::vector<MenuItemTemplate> items;

    // The first command item with this id at any depth, or null.
    const MenuItemTemplate* command(int commandId) const;
    friend bool operator==(const MenuTemplate&, const MenuTemplate&) = default;
};

struct Bitmap {
    int id = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::vector<std::uint8_t> bytes;  // the whole .bmp file
};

struct Icon {
    int id = 0;
    ImageFormat format = ImageFormat::Ico;
    std::vector<ImageSize> sizes;     // every image of the icon
    std::vector<std::uint8_t> bytes;  // the whole .ico or .png file
};

class Resources {
public:
    // Nothing loaded: every lookup fails with ERROR_RESOURCE_DATA_NOT_FOUND.
    Resources() = default;
    // A table of another layout version counts as nothing loaded.
    explicit Resources(const res::Table* table);

    // The table a loaded module exports (win::loadLibrary, or
    // win::getModuleHandle() for the program's own), or nothing when the
    // handle is null or not loaded, or the module exports none.
    static Resources fromModule(HMODULE module);

    bool loaded() const { return table_ != nullptr; }
    // The table read (its address tells two libraries apart), or null.
    const res::Table* table() const { return table_; }

    // LoadStringA: copies at most bufferSize - 1 bytes and a terminating zero
    // and returns the number of bytes copied. A missing string, no table or
    // no room returns 0 and leaves an empty text when there is a byte of room;
    // the last error says why (ERROR_RESOURCE_NAME_NOT_FOUND,
    // ERROR_RESOURCE_DATA_NOT_FOUND).
    int loadString(unsigned id, char* buffer, int bufferSize) const;
    Result<std::string> string(unsigned id) const;

    Result<DialogTemplate> dialog(int id) const;
    Result<MenuTemplate> menu(int id) const;
    Result<Icon> icon(int id) const;
    Result<Bitmap> bitmap(int id) const;

private:
    const res::Table* table_ = nullptr;
};

}  // namespace win
