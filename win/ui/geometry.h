#pragma once
// Rectangles and points in pixels, as Windows keeps them: right and bottom
// lie just outside the rectangle.
//
//   win::RECT r{10, 10, 110, 40};
//   if (win::ptInRect(r, {20, 20})) ...;          // width(r) == 100

#include <algorithm>

#include "win/msg/messages.h"

namespace win {

struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const RECT&, const RECT&) = default;
};

struct SIZE {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const SIZE&, const SIZE&) = default;
};

constexpr int width(const RECT& r) { return r.right - r.left; }
constexpr int height(const RECT& r) { return r.bottom - r.top; }
constexpr bool isRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
constexpr bool ptInRect(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
constexpr RECT offsetRect(RECT r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }
// The common part, or an empty rectangle at 0.
constexpr RECT intersectRect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return isRectEmpty(r) ? RECT{} : r;
}

}  // namespace win
