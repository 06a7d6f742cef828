#pragma once
// Private: what the model recorded a window drawing (win/ui/graphics.h),
// replayed on a device context of the toolkit.

#include <wx/dc.h>

#include <vector>

#include "win/ui/graphics.h"
#include "win/ui/screen/screen.h"

namespace win::screen {

// Model pixels become screen pixels with these base units; text is drawn in font.
void replay(wxDC& dc, const std::vector<DrawOp>& ops, BaseUnits model, BaseUnits real, const wxFont& font);

}  // namespace win::screen
