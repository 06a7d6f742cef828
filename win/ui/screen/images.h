#pragma once
// Private: the pictures image handles show. Bitmaps and icons of the
// resource library are decoded from its bytes; of icons known only by name,
// the shell's are drawn as win/shell draws them, the system's (IDI_*), other
// modules' and paths' are stock art; anything else is a visible placeholder,
// never nothing.

#include <wx/bitmap.h>

#include <string>

#include "win/ui/graphics.h"

namespace win::screen {

struct Picture {
    wxBitmap bitmap;
    std::string description;  // "bitmap 1670", "icon 2682", "stock IDI_HAND", "placeholder <name>"
};

Picture bitmapPicture(HBITMAP bitmap);
// An icon at about this size (an .ico file's nearest image).
Picture iconPicture(HICON icon, int size);
// The picture a recorded bitmap or icon draws.
Picture drawnPicture(const DrawOp& op);

}  // namespace win::screen
