// Dialog units and pixels, and the faces templates are shown with.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "win/ui/screen/screen.h"

namespace win::screen {

namespace {

// MulDiv: rounded half away from zero.
int mulDiv(int value, int numerator, int denominator) {
    const std::int64_t product = std::int64_t(value) * numerator;
    const std::int64_t half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// One coordinate; per is 4 horizontally and 8 vertically (dialog units per base unit).
int scaled(int px, int from, int to, int per) {
    if (from == to) return px;
    const int units = mulDiv(px, per, from);
    if (mulDiv(units, from, per) == px) return mulDiv(units, to, per);
    return mulDiv(px, to, from);
}

}  // namespace

BaseUnits modelBaseUnits(int points) {
    const int p = std::max(points, 1);
    return {(6 * p + 4) / 8, (13 * p + 4) / 8};
}

RECT mapDialogRect(const RECT& r, BaseUnits u) {
    return {mulDiv(r.left, u.cx, 4), mulDiv(r.top, u.cy, 8), mulDiv(r.right, u.cx, 4), mulDiv(r.bottom, u.cy, 8)};
}

int toScreenX(int px, BaseUnits model, BaseUnits real) { return scaled(px, model.cx, real.cx, 4); }
int toScreenY(int px, BaseUnits model, BaseUnits real) { return scaled(px, model.cy, real.cy, 8); }

RECT toScreen(const RECT& r, BaseUnits model, BaseUnits real) {
    return {toScreenX(r.left, model, real), toScreenY(r.top, model, real), toScreenX(r.right, model, real),
            toScreenY(r.bottom, model, real)};
}

POINT toModel(POINT p, BaseUnits model, BaseUnits real) {
    return {scaled(p.x, real.cx, model.cx, 4), scaled(p.y, real.cy, model.cy, 8)};
}

std::string screenFace(std::string_view face) {
    std::string lower(face);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Windows' dialog faces: a condensed sans has their metrics (6 by 13 at 8 points).
    for (const char* dialogFace :
         {"ms sans serif", "ms shell dlg", "ms shell dlg 2", "microsoft sans serif", "tahoma", "system", "helv", ""})
        if (lower == dialogFace) return "DejaVu Sans Condensed";
    return std::string(face);
}

}  // namespace win::screen
