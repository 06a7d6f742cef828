#include "win/msg/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "win/base/clock.h"
#include "win/base/strings.h"
#include "win/msg/core.h"
#include "win/msg/table.h"

namespace win {

using namespace msgdetail;

namespace {

DWORD boundFromEnvironment() {
    if (const char* e = std::getenv("QUILLET_SEND_BOUND_MS"); e && *e) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(e, &end, 10);
        if (*end == '\0' && v > 0 && v < 0xFFFFFFFFul) return DWORD(v);
    }
    return kDefaultSendBoundMs;
}

std::atomic<DWORD>& bound() {
    static std::atomic<DWORD> b{boundFromEnvironment()};
    return b;
}

Status failed(DWORD error) {
    setLastError(error);
    return fail(error);
}

template <typename T>
Result<T> failedWith(DWORD error) {
    setLastError(error);
    return failure<T>(error);
}

auto findClass(Registry& r, std::string_view name) {
    return std::find_if(r.classes.begin(), r.classes.end(),
                        [&](const ClassEntry& c) { return equalsNoCase(c.name, name); });
}

bool ownedHere(const std::shared_ptr<Window>& w) { return w && w->queue == queueIfAny(); }

// Reads one field of a window of this process under the lock.
template <typename F>
auto withLocal(HWND h, F f) -> std::optional<decltype(f(std::declval<Window&>()))> {
    const auto w = findLocal(h);
    if (!w) return std::nullopt;
    std::lock_guard lock(registry().mu);
    return f(*w);
}

Result<LRESULT> sendImpl(HWND h, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
    auto r = route(h);
    if (!r) return failedWith<LRESULT>(r.error());
    if (ownedHere(r->local)) return invoke(r->local, message, wParam, lParam, false);
    if (carriesPointer(message)) return failedWith<LRESULT>(ERROR_MESSAGE_SYNC_ONLY);
    auto result = queue().sendRemote(*r, h, message, wParam, lParam, timeoutMs);
    if (!result) setLastError(result.error());
    return result;
}

}  // namespace

bool carriesPointer(UINT message) {
    switch (message) {
        case WM_CREATE:
        case WM_NCCREATE:
        case WM_SETTEXT:
        case WM_GETTEXT:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_COPYDATA:
        case WM_NOTIFY:
        case WM_HELP:
        case WM_INITDIALOG: return true;
        default: return false;
    }
}

Status registerClass(WindowClass c) {
    if (c.name.empty()) return failed(ERROR_INVALID_PARAMETER);
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (findClass(r, c.name) != r.classes.end()) return failed(ERROR_CLASS_ALREADY_EXISTS);
    r.classes.push_back(ClassEntry{std::move(c.name), std::move(c.proc)});
    return ok();
}

Status unregisterClass(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    const auto it = findClass(r, name);
    if (it == r.classes.end()) return failed(ERROR_CLASS_DOES_NOT_EXIST);
    for (const auto& [h, w] : r.windows)
        if (equalsNoCase(w->className, name)) return failed(ERROR_CLASS_HAS_WINDOWS);
    r.classes.erase(it);
    return ok();
}

Result<HWND> createWindow(const WindowSpec& desc) {
    auto w = std::make_shared<Window>();
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        const auto it = findClass(r, desc.className);
        if (it == r.classes.end()) return failedWith<HWND>(ERROR_CANNOT_FIND_WND_CLASS);
        w->className = it->name;
        w->proc = desc.proc ? desc.proc : it->proc;
    }
    ThreadQueue& q = queue();
    if (desc.style & WS_CHILD) {
        if (!ownedHere(findLocal(desc.parent))) return failedWith<HWND>(ERROR_INVALID_WINDOW_HANDLE);
    } else if (desc.parent && !isWindow(desc.parent)) {
        return failedWith<HWND>(ERROR_INVALID_WINDOW_HANDLE);
    }
    const auto dir = msgDir();
    if (dir.empty()) return failedWith<HWND>(ERROR_PATH_NOT_FOUND);
    if (auto s = q.ensureEndpoint(dir); !s) return failedWith<HWND>(s.error());
    auto h = allocateHandle(dir);
    if (!h) return failedWith<HWND>(h.error());

    w->hwnd = *h;
    w->title = desc.title;
    w->style = desc.style & ~WS_VISIBLE;
    w->parent = desc.parent;
    w->id = desc.id;
    w->enabled = !(desc.style & WS_DISABLED);
    w->queue = &q;
    w->dir = dir;
    w->endpoint = q.endpointName();
    {
        std::lock_guard lock(registry().mu);
        registry().windows[*h] = w;
    }
    q.adopt(*h);
    if (auto s = publish(*w); !s) {
        q.release(*h);
        std::lock_guard lock(registry().mu);
        registry().windows.erase(*h);
        return failedWith<HWND>(s.error());
    }

    const std::string title(desc.title);
    CREATESTRUCT cs;
    cs.lpCreateParams = desc.createParams;
    cs.hwndParent = desc.parent;
    cs.id = desc.id;
    cs.style = desc.style;
    cs.lpszName = title.c_str();
    cs.lpszClass = w->className.c_str();
    if (invoke(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), false) == -1) {
        (void)destroyWindow(*h);
        return failedWith<HWND>(ERROR_CANCELLED);
    }
    if (desc.style & WS_VISIBLE) showWindow(*h, SW_SHOW);
    return *h;
}

Status destroyWindow(HWND h) {
    const auto w = findLocal(h);
    if (!w) return failed(isWindow(h) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    if (!ownedHere(w)) return failed(ERROR_ACCESS_DENIED);
    {
        std::lock_guard lock(registry().mu);
        if (w->destroying) return ok();  // again from its own WM_DESTROY
        w->destroying = true;
        w->visible = false;
    }
    (void)invoke(w, WM_DESTROY, 0, 0, false);
    ThreadQueue& q = queue();
    for (HWND other : q.owned())
        if (getParent(other) == h) (void)destroyWindow(other);
    q.release(h);
    {
        std::lock_guard lock(registry().mu);
        registry().windows.erase(h);
    }
    if (w->topLevel()) removeRecord(w->dir, h);
    return ok();
}

bool isWindow(HWND h) {
    if (!h) return false;
    if (findLocal(h)) return true;
    return route(h).ok();
}

namespace {
// The machine's top-level windows of live processes, newest first, that match.
std::vector<HWND> liveWindows(std::optional<std::string_view> className, std::optional<std::string_view> title,
                              bool firstOnly) {
    std::vector<HWND> found;
    const auto dir = msgDir();
    if (dir.empty()) return found;
    std::vector<std::pair<std::string, bool>> alive;
    for (const WindowRecord& rec : listRecords(dir)) {
        if (className && !equalsNoCase(rec.className, *className)) continue;
        if (title && !equalsNoCase(rec.title, *title)) continue;
        auto it = std::find_if(alive.begin(), alive.end(), [&](const auto& a) { return a.first == rec.owner; });
        if (it == alive.end()) {
            alive.emplace_back(rec.owner, ownerAlive(dir, rec.owner));
            it = alive.end() - 1;
            if (!it->second) forgetOwner(dir, rec.owner);
        }
        if (!it->second) continue;
        found.push_back(rec.hwnd);
        if (firstOnly) break;
    }
    return found;
}
}  // namespace

HWND findWindow(std::optional<std::string_view> className, std::optional<std::string_view> title) {
    const std::vector<HWND> found = liveWindows(className, title, true);
    return found.empty() ? HWND{} : found.front();
}

std::vector<HWND> topLevelWindows() { return liveWindows(std::nullopt, std::nullopt, false); }

Result<std::string> getWindowText(HWND h) {
    if (auto t = withLocal(h, [](Window& w) { return w.title; })) return *t;
    if (auto r = route(h); r && !r->local)
        if (auto rec = readRecord(r->dir, h)) return rec->title;
    return failedWith<std::string>(ERROR_INVALID_WINDOW_HANDLE);
}

Status setWindowText(HWND h, std::string_view text) {
    const auto w = findLocal(h);
    if (!w) return failed(isWindow(h) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    if (!ownedHere(w)) return failed(ERROR_ACCESS_DENIED);
    const std::string copy(text);
    (void)invoke(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()), false);
    return ok();
}

Result<std::string> getClassName(HWND h) {
    if (auto c = withLocal(h, [](Window& w) { return w.className; })) return *c;
    if (auto r = route(h); r && !r->local)
        if (auto rec = readRecord(r->dir, h)) return rec->className;
    return failedWith<std::string>(ERROR_INVALID_WINDOW_HANDLE);
}

DWORD windowProcessId(HWND h) {
    if (findLocal(h)) return DWORD(::getpid());
    if (auto r = route(h); r && !r->local)
        if (auto rec = readRecord(r->dir, h)) return rec->pid;
    return 0;
}

HWND getParent(HWND h) {
    return withLocal(h, [](Window& w) { return w.parent; }).value_or(HWND{});
}

UINT_PTR getDlgCtrlID(HWND h) {
    return withLocal(h, [](Window& w) { return w.topLevel() ? UINT_PTR(0) : w.id; }).value_or(0);
}

HWND getDlgItem(HWND parent, UINT_PTR id) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    HWND found;
    for (const auto& [h, w] : r.windows)
        if (!w->topLevel() && w->parent == parent && w->id == id && (!found || h.value < found.value)) found = h;
    return found;
}

bool showWindow(HWND h, int cmd) {
    const auto w = findLocal(h);
    if (!w) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const bool show = cmd != SW_HIDE;
    bool was = false;
    {
        std::lock_guard lock(registry().mu);
        was = w->visible;
        w->visible = show;
        if (show && !was) w->needsPaint = true;
    }
    if (was != show) {
        if (ownedHere(w)) (void)invoke(w, WM_SHOWWINDOW, show ? 1 : 0, 0, false);
        (void)publish(*w);
    }
    return was;
}

bool isWindowVisible(HWND h) {
    if (auto v = withLocal(h, [](Window& w) { return w.visible; })) return *v;
    if (auto r = route(h); r && !r->local)
        if (auto rec = readRecord(r->dir, h)) return rec->visible;
    return false;
}

bool enableWindow(HWND h, bool enable) {
    const auto w = findLocal(h);
    if (!w) return false;
    bool wasDisabled = false;
    {
        std::lock_guard lock(registry().mu);
        wasDisabled = !w->enabled;
        w->enabled = enable;
    }
    if (wasDisabled == enable && ownedHere(w)) (void)invoke(w, WM_ENABLE, enable ? 1 : 0, 0, false);
    return wasDisabled;
}

bool isWindowEnabled(HWND h) {
    if (auto e = withLocal(h, [](Window& w) { return w.enabled; })) return *e;
    return isWindow(h);
}

void invalidateWindow(HWND h) {
    (void)withLocal(h, [](Window& w) { return w.needsPaint = true; });
}
void validateWindow(HWND h) {
    (void)withLocal(h, [](Window& w) { return w.needsPaint = false; });
}

LONG_PTR setWindowData(HWND h, LONG_PTR value) {
    return withLocal(h, [&](Window& w) { return std::exchange(w.userData, value); }).value_or(0);
}

LONG_PTR windowData(HWND h) {
    return withLocal(h, [](Window& w) { return w.userData; }).value_or(0);
}

WindowProc setWindowProc(HWND h, WindowProc proc) {
    return withLocal(h, [&](Window& w) { return std::exchange(w.proc, std::move(proc)); }).value_or(WindowProc{});
}

LRESULT defWindowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: (void)destroyWindow(h); return 0;
        case WM_PAINT: validateWindow(h); return 0;
        case WM_SETTEXT: {
            const auto w = findLocal(h);
            if (!w) return 0;
            {
                std::lock_guard lock(registry().mu);
                w->title = lParam ? reinterpret_cast<const char*>(lParam) : "";
            }
            (void)publish(*w);
            return 1;
        }
        case WM_GETTEXT: {
            if (wParam == 0 || lParam == 0) return 0;
            const std::string title = withLocal(h, [](Window& w) { return w.title; }).value_or("");
            const std::size_t n = std::min<std::size_t>(title.size(), wParam - 1);
            char* out = reinterpret_cast<char*>(lParam);
            std::memcpy(out, title.data(), n);
            out[n] = '\0';
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH: return LRESULT(withLocal(h, [](Window& w) { return w.title.size(); }).value_or(0));
        case WM_HELP:
            if (const auto w = findLocal(h); w && !w->topLevel())
                return sendMessage(getParent(h), WM_HELP, wParam, lParam);
            return 0;
        default: return 0;
    }
}

LRESULT sendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    return sendImpl(h, message, wParam, lParam, sendBound()).valueOr(0);
}

Result<LRESULT> sendMessageTimeout(HWND h, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
    return sendImpl(h, message, wParam, lParam, timeoutMs);
}

Status postMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    if (carriesPointer(message)) return failed(ERROR_MESSAGE_SYNC_ONLY);
    const MSG m{h, message, wParam, lParam, clock().tickCount(), {}};
    if (!h) {
        if (auto s = queue().postLocal(m); !s) return failed(s.error());
        return ok();
    }
    auto r = route(h);
    if (!r) return failed(r.error());
    Status s = ownedHere(r->local) ? queue().postLocal(m) : queue().postRemote(*r, h, message, wParam, lParam);
    if (!s) setLastError(s.error());
    return s;
}

bool inSendMessage() { return interThreadNow(); }

DWORD sendBound() { return bound().load(); }
void setSendBound(DWORD milliseconds) { bound().store(milliseconds); }

}  // namespace win
