#pragma once
// Internal: the message box the core shows without an owner window.
//
// The one place the core reaches the dialog framework for a message box.

#include <cstdint>

enum : unsigned {
    MB_OK = 0x00000000,
    MB_YESNO = 0x00000004,
    MB_SYSTEMMODAL = 0x00001000,
    MB_SETFOREGROUND = 0x00010000,
};

// MessageBox(NULL, text, caption, flags): the button the user chose.
int ShowSuiteMessageBox(const char* text, const char* caption, unsigned flags);
