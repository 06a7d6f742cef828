#pragma once
// Private: what the dialog framework keeps for each window beside win/msg's
// state, and the per-thread input state.

#include <memory>
#include <vector>

#include "win/msg/window.h"
#include "win/ui/frontend.h"
#include "win/ui/graphics.h"
#include "win/ui/input.h"
#include "win/ui/menu.h"

namespace win::uidetail {

// A control's own state; each window class derives its own.
struct ControlState {
    virtual ~ControlState() = default;
};

struct UiWindow {
    HWND hwnd{};
    DWORD style = 0;  // without WS_VISIBLE and WS_DISABLED (win/msg's)
    DWORD exStyle = 0;
    RECT rect{};  // parent client coordinates for a child, screen otherwise
    bool placed = false;
    HWND parent{};               // a child's parent (sibling lists are kept for these)
    std::vector<HWND> children;  // z-order, first on top
    Dialog* dialog = nullptr;
    std::unique_ptr<ControlState> control;
    HMENU menu = nullptr;
    HICON icons[2] = {nullptr, nullptr};  // small, big
    std::vector<DrawOp> drawing;
};

// The entry of a window of this process; ensure() makes one for a live window.
std::shared_ptr<UiWindow> find(HWND window);
std::shared_ptr<UiWindow> ensure(HWND window);
void forget(HWND window);
// Drops the calling thread's focus and capture when they are this window.
void dropInput(HWND window);
// A new entry for a window being made, replacing any left by an earlier
// window of that handle (handles repeat on a new machine).
std::shared_ptr<UiWindow> fresh(HWND window);
// A window procedure's WM_CREATE: the entry of the window being made, with
// the style it is made with and the geometry createWindowEx was given.
std::shared_ptr<UiWindow> created(HWND window, const CREATESTRUCT& cs);

template <typename T>
T* control(HWND window) {
    const auto w = find(window);
    return w ? dynamic_cast<T*>(w->control.get()) : nullptr;
}

// The frame around the client area: left, top (caption and menu bar
// included), right, bottom.
RECT frameOf(const UiWindow& w);

// Tells every model listener.
void notify(HWND window, Change what);

// A control procedure's WM_CREATE: the window's entry with a fresh state.
template <typename T>
LRESULT createControl(HWND window, LPARAM createStruct) {
    if (auto w = created(window, *reinterpret_cast<const CREATESTRUCT*>(createStruct)))
        w->control = std::make_unique<T>();
    return 0;
}

// What every control does with text, showing, enabling and destruction.
LRESULT controlDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The fixed geometry of lists (win/ui/input.h).
inline constexpr int kHeaderHeight = kListHeaderHeight;
inline constexpr int kRowHeight = kListRowHeight;

// The window procedures of the standard controls, registered once per
// process with their Windows class names.
void registerControlClasses();

// A control's parent learns of a command or notification.
LRESULT sendCommand(HWND control, WORD code);
LRESULT sendNotify(HWND control, NMHDR& header);

// The dialog a window belongs to (itself or its nearest dialog ancestor).
Dialog* dialogOf(HWND window);
// The dialogs of this thread in creation order.
std::vector<Dialog*>& threadDialogs();

}  // namespace win::uidetail
