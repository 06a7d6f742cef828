/*
 * Paints a list of recorded drawing operations onto a wxWidgets device context. The loop takes
 * them in recorded order, since later ones cover earlier ones, converts each rectangle from model
 * to screen pixels and picks a helper by the operation's kind. Pen, brush, font and text colour
 * stay on the context as last set; nothing is restored for the caller.
 */
#include "win/ui/screen/draw.h"

#include <cairo.h>
#include <wx/graphics.h>

#include <algorithm>

#include "win/ui/screen/images.h"

namespace win::screen {

namespace {

// COLORREF keeps red in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
wxColour colour(COLORREF c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Puts the corners in order: left 50, right 20 becomes x 20, width 30.
wxRect rectOf(const RECT& r) {
    return wxRect(std::min(r.left, r.right), std::min(r.top, r.bottom), std::abs(width(r)), std::abs(height(r)));
}

// DSTINVERT: the difference with white is the inverse of what lies below.
void invert(wxDC& dc, const wxRect& r) {
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    auto* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
    if (!cr) return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

void drawImage(wxDC& dc, const DrawOp& op, const wxRect& at) {
    Picture p = drawnPicture(op);
    wxBitmap b = p.bitmap;
    if (b.GetWidth() != at.width || b.GetHeight() != at.height) {
        // Scale needs a positive size, so an empty target draws nothing.
        if (at.width <= 0 || at.height <= 0) return;
        b = wxBitmap(b.ConvertToImage().Scale(at.width, at.height));
    }
    if (op.transparent) {
        // Set after scaling so that the mask has the bitmap's final size; the bitmap takes
        // ownership of it.
        b.SetMask(new wxMask(b, colour(*op.transparent)));
        dc.DrawBitmap(b, at.x, at.y, true);
        return;
    }
    dc.DrawBitmap(b, at.x, at.y, true);
}

void drawText(wxDC& dc, const DrawOp& op, const wxRect& at) {
    dc.SetTextForeground(colour(op.color));
    if (op.rect.left == op.rect.right && op.rect.top == op.rect.bottom) {  // textOut: a point
        dc.DrawText(wxString::FromUTF8(op.text), at.x, at.y);
        return;
    }
    int align = wxALIGN_LEFT;
    if (op.format & DT_CENTER) align = wxALIGN_CENTER_HORIZONTAL;
    else if (op.format & DT_RIGHT) align = wxALIGN_RIGHT;
    align |= (op.format & DT_VCENTER) && (op.format & DT_SINGLELINE) ? wxALIGN_CENTER_VERTICAL : wxALIGN_TOP;
    wxString text = wxString::FromUTF8(op.text);
    int mnemonic = -1;
    if (!(op.format & DT_NOPREFIX)) {
        // "&&" is an ampersand; a single "&" underlines the next letter.
        wxString shown;
        for (std::size_t i = 0; i < text.length(); ++i) {
            if (text[i] == '&' && i + 1 < text.length()) {
                ++i;
                // Only the first mnemonic counts, as an index into the stripped text: "Save &&
                // &Quit" becomes "Save & Quit" with mnemonic 7. A lone "&" at the very end is
                // kept.
                if (text[i] != '&' && mnemonic < 0) mnemonic = int(shown.length());
            }
            shown += text[i];
        }
        text = shown;
    }
    dc.DrawLabel(text, at, align, mnemonic);
}

}  // namespace

void replay(wxDC& dc, const std::vector<DrawOp>& ops, BaseUnits model, BaseUnits real, const wxFont& font) {
    dc.SetFont(font);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    for (const DrawOp& op : ops) {
        const RECT shown = toScreen(op.rect, model, real);
        const wxRect at = rectOf(shown);
        switch (op.kind) {
            case DrawOp::Kind::Fill:
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(colour(op.color)));
                dc.DrawRectangle(at);
                break;
            case DrawOp::Kind::Invert: invert(dc, at); break;
            case DrawOp::Kind::Line:
                dc.SetPen(wxPen(colour(op.color), 1));
                // Takes the unordered corners, because at has lost which way the line slants.
                dc.DrawLine(shown.left, shown.top, shown.right, shown.bottom);
                break;
            case DrawOp::Kind::Bitmap:
            case DrawOp::Kind::Icon: drawImage(dc, op, at); break;
            case DrawOp::Kind::Text: drawText(dc, op, at); break;
        }
    }
}

}  // namespace win::screen
