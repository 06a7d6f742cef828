#pragma once
// Internal: the message box the core shows without an owner window.
//
// The one place the core reaches the dialog framework for a message box
// (win/ui/dialog.h: its MB_ flags and ID results).

#include "win/ui/dialog.h"

// MessageBox(NULL, text, caption, flags): the button the user chose, 0 when
// no box could be shown.
int ShowSuiteMessageBox(const char* text, const char* caption, unsigned flags);
