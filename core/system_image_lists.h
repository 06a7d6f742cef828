#pragma once
// The shell's system image lists: the process-wide pair of lists (small and
// large icons) that SHGetFileInfo with SHGFI_SYSICONINDEX hands out, which
// the file lists show and the suite adds its own icons to.
//
// Seam: the platform has no shell yet, so the core keeps them: created on
// first use with the shell's icons of a document, a folder, an open folder
// and a drive, and never destroyed (they are the system's, not the
// program's). Once the platform's shell hands them out, this is where to ask.
//
//   win::HIMAGELIST small = SystemImageList(true);     // 16 x 16

#include "win/ui/graphics.h"

win::HIMAGELIST SystemImageList(bool smallIcons);
