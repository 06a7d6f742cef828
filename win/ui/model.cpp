#include "win/ui/model.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "win/ui/dialog.h"
#include "win/ui/window_ex.h"

namespace win::uidetail {

namespace {

struct Store {
    std::mutex mu;
    std::unordered_map<HWND, std::shared_ptr<UiWindow>> windows;
    std::size_t purgeAt = 256;
    std::vector<ModelListener*> listeners;
};

Store& store() {
    static Store* s = new Store;  // windows may outlive static destructors
    return *s;
}

bool liveHere(HWND h) { return h && windowProcessId(h) == DWORD(::getpid()); }

// Windows made by other code than ours leave no word when destroyed; their
// entries go when the store has grown.
void purge(Store& s) {
    std::vector<HWND> gone;
    for (const auto& [h, w] : s.windows)
        if (!liveHere(h)) gone.push_back(h);
    for (HWND h : gone) s.windows.erase(h);
    s.purgeAt = std::max<std::size_t>(256, s.windows.size() * 2);
}

}  // namespace

std::shared_ptr<UiWindow> find(HWND window) {
    Store& s = store();
    std::lock_guard lock(s.mu);
    const auto it = s.windows.find(window);
    return it == s.windows.end() ? nullptr : it->second;
}

std::shared_ptr<UiWindow> ensure(HWND window) {
    if (auto w = find(window)) return w;
    if (!liveHere(window)) return nullptr;
    auto w = std::make_shared<UiWindow>();
    w->hwnd = window;
    w->style = getWindowStyle(window) & ~(WS_VISIBLE | WS_DISABLED);
    Store& s = store();
    std::lock_guard lock(s.mu);
    if (s.windows.size() >= s.purgeAt) purge(s);
    return s.windows.emplace(window, w).first->second;
}

std::shared_ptr<UiWindow> fresh(HWND window) {
    dropInput(window);
    {
        Store& s = store();
        std::lock_guard lock(s.mu);
        s.windows.erase(window);
    }
    return ensure(window);
}

void forget(HWND window) {
    std::shared_ptr<UiWindow> w;
    {
        Store& s = store();
        std::lock_guard lock(s.mu);
        const auto it = s.windows.find(window);
        if (it == s.windows.end()) return;
        w = it->second;
        s.windows.erase(it);
    }
    dropInput(window);
    if (w->parent)
        if (auto p = find(w->parent)) std::erase(p->children, window);
    if (w->menu) (void)destroyMenu(w->menu);  // a window's menu bar goes with it
}

RECT frameOf(const UiWindow& w) {
    RECT f{};
    int edge = 0;
    if (w.style & WS_CHILD) {
        if (w.style & WS_BORDER) edge += getSystemMetrics(SM_CXBORDER);
    } else if (w.style & WS_THICKFRAME) {
        edge += getSystemMetrics(SM_CXFRAME);
    } else if ((w.style & WS_DLGFRAME) || (w.style & DS_MODALFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME)) {
        edge += getSystemMetrics(SM_CXDLGFRAME);
    } else if (w.style & WS_BORDER) {
        edge += getSystemMetrics(SM_CXBORDER);
    }
    if (w.exStyle & WS_EX_CLIENTEDGE) edge += getSystemMetrics(SM_CXEDGE);
    if (w.exStyle & WS_EX_STATICEDGE) edge += getSystemMetrics(SM_CXBORDER);
    f = {edge, edge, edge, edge};
    if (!(w.style & WS_CHILD) && (w.style & WS_CAPTION) == WS_CAPTION) f.top += getSystemMetrics(SM_CYCAPTION);
    if (w.menu) f.top += getSystemMetrics(SM_CYMENU);
    return f;
}

void notify(HWND window, Change what) {
    std::vector<ModelListener*> listeners;
    {
        Store& s = store();
        std::lock_guard lock(s.mu);
        listeners = s.listeners;
    }
    for (ModelListener* l : listeners) l->changed(window, what);
}

LRESULT sendCommand(HWND control, WORD code) {
    const HWND parent = getParent(control);
    if (!parent) return 0;
    return sendMessage(parent, WM_COMMAND, MAKEWPARAM(WORD(getDlgCtrlID(control)), code), LPARAM(control.value));
}

LRESULT sendNotify(HWND control, NMHDR& header) {
    header.hwndFrom = control;
    header.idFrom = getDlgCtrlID(control);
    const HWND parent = getParent(control);
    if (!parent) return 0;
    return sendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

Dialog* dialogOf(HWND window) {
    for (HWND h = window; h; h = (getWindowStyle(h) & WS_CHILD) ? getParent(h) : HWND{}) {
        if (auto w = find(h); w && w->dialog) return w->dialog;
    }
    return nullptr;
}

std::vector<Dialog*>& threadDialogs() {
    thread_local std::vector<Dialog*> dialogs;
    return dialogs;
}

}  // namespace win::uidetail

namespace win {

void addModelListener(ModelListener* listener) {
    auto& s = uidetail::store();
    std::lock_guard lock(s.mu);
    s.listeners.push_back(listener);
}

void removeModelListener(ModelListener* listener) {
    auto& s = uidetail::store();
    std::lock_guard lock(s.mu);
    std::erase(s.listeners, listener);
}

}  // namespace win
