#pragma once
// The resource library: every dialog, menu, icon, bitmap and nearly every
// string of the suite's programs, by numeric id, from "resources.dll".
//
// The library is loaded by its bare name, so the module loader's search
// order applies: the program's own folder first, then the system and Windows
// folders, never the current folder. Strings are read through an explicit
// handle; a null handle (the library did not load) finds nothing.
//
//   win::HMODULE res = LoadResourceLibrary();        // null when missing
//   char product[64];
//   if (LoadResourceString(res, IDS_PRODUCT_NAME, product, sizeof product)) ...;
//   FreeResourceLibrary(res);

#include "win/module/module.h"
#include "win/res/resources.h"

// Strings with fixed roles.
enum : unsigned {
    IDS_OWN_MAKER_NAME = 100,      // a program's own table: the maker
    IDS_OWN_PRODUCT_NAME_1 = 101,  // 101 to 105: the editions' product names
    IDS_PRODUCT_NAME = 1005,
    IDS_MAKER_FULL_NAME = 11000,
    IDS_MAKER_NAME = 11001,
    IDS_BACKUP_PROGRAM_FILE = 10000,
    IDS_LOG_FILE = 10001,
    IDS_SETTINGS_PROGRAM_FILE = 10002,
    IDS_PASSWORD_PROGRAM_FILE = 10003,
    IDS_LAUNCHER_FILE = 10004,
    IDS_FORMATTER_FILE = 10005,
    IDS_UNINSTALLER_FILE = 10006,
    IDS_TRAY_TOOL_1_FILE = 10007,
    IDS_TRAY_TOOL_2_FILE = 10008,
    IDS_REMINDER_PROGRAM_FILE = 10009,
    IDS_HELP_FILE = 10010,
    IDS_DESKTOP_SHORTCUT = 10011,
    IDS_TECHNICIAN_PROGRAM_FILE = 10013,
    IDS_SETUP_INI_FILE = 10015,
    IDS_SECOND_CHANCE_LIST_FILE = 10016,
    IDS_FORMATTER_SHORTCUT = 10017,
    IDS_SETTINGS_SHORTCUT = 10018,
    IDS_PASSWORD_SHORTCUT = 10019,
};

inline constexpr char kResourceLibraryName[] = "resources.dll";

win::HMODULE LoadResourceLibrary();
void FreeResourceLibrary(win::HMODULE module);

// The resources of a loaded module (the resource library, or the program's
// own module for its small string table).
win::Resources ResourcesOf(win::HMODULE module);

// LoadString: the length copied, or 0 (and an empty text) when missing.
int LoadResourceString(win::HMODULE module, unsigned id, char* buffer, int bufferSize);

// Makes the library the source of every template, menu, string and image the
// dialog framework loads by id (null: the program's own module again).
void SetCurrentResourceHandle(win::HMODULE module);
win::HMODULE CurrentResourceHandle();
