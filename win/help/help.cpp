#include "win/help/help.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/help/help_file.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/ui/frontend.h"
#include "win/ui/window_ex.h"

namespace win {

namespace {

constexpr char kHelpWindowClass[] = "HH Parent";
constexpr std::size_t kRecordedCalls = 256;
constexpr DWORD kFirstCookie = 0x48480001;  // "HH" and a count

// "file>type", "file::/page#anchor>type": what a file text names.
struct Topic {
    std::string file;
    std::string page;
    std::string anchor;
    std::string windowType;
};

Topic parseTopic(std::string_view text) {
    Topic t;
    if (const std::size_t gt = text.rfind('>'); gt != std::string_view::npos) {
        t.windowType = std::string(text.substr(gt + 1));
        text = text.substr(0, gt);
    }
    const std::size_t colons = text.find("::");
    t.file = std::string(text.substr(0, colons));
    if (colons == std::string_view::npos) return t;
    std::string_view rest = text.substr(colons + 2);
    if (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
    const std::size_t hash = rest.find('#');
    t.page = std::string(rest.substr(0, hash));
    if (hash != std::string_view::npos) t.anchor = std::string(rest.substr(hash + 1));
    return t;
}

bool isFile(const std::string& path) {
    const DWORD a = getFileAttributes(path).valueOr(INVALID_FILE_ATTRIBUTES);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The help file's full path: as given when it has a drive or a root, else
// from the program's folder, then the current directory. Trailing blanks
// and dots go, as Windows drops them from a path.
std::optional<std::string> resolveHelpFile(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::vector<std::string> candidates;
    if (driveLetter(name) || isSeparator(name.front())) {
        candidates.emplace_back(name);
    } else {
        const std::string program = moduleFileName();
        if (driveLetter(program)) candidates.push_back(joinPath(parentPath(program), name));
        candidates.push_back(joinPath(getCurrentDirectory(), name));
    }
    for (const std::string& c : candidates) {
        auto full = getFullPathName(c);
        if (full && isFile(*full)) return *full;
    }
    return std::nullopt;
}

std::optional<HelpFile> readHelpFile(const std::string& path) {
    auto f = createFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!f) return std::nullopt;
    const auto size = f->size();
    if (!size || *size > kHelpFileLimit) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = f->read(bytes.data() + done, bytes.size() - done);
        if (!n || *n == 0) return std::nullopt;
        done += *n;
    }
    return HelpFile::open(std::move(bytes));
}

// A window type is kept per help file (its full path) and name.
using TypeKey = std::pair<std::string, std::string>;
struct LessTypeKey {
    bool operator()(const TypeKey& a, const TypeKey& b) const {
        const LessNoCase less;
        if (less(a.first, b.first)) return true;
        if (less(b.first, a.first)) return false;
        return less(a.second, b.second);
    }
};

struct State {
    std::mutex mu;
    std::set<DWORD> cookies;
    DWORD nextCookie = kFirstCookie;
    std::map<TypeKey, std::unique_ptr<HH_WINTYPE>, LessTypeKey> types;
    std::map<TypeKey, HWND, LessTypeKey> windows;
    std::deque<HelpCall> calls;
    bool classRegistered = false;
};

State& state() {
    static State* s = new State;
    return *s;
}

void record(HelpCall call) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.calls.push_back(std::move(call));
    if (s.calls.size() > kRecordedCalls) s.calls.pop_front();
}

// The key a file text gives its window types: the help file's full path when
// it exists, else the text itself.
std::string typeFileKey(std::string_view file) {
    if (auto path = resolveHelpFile(file)) return *path;
    return std::string(file);
}

HH_WINTYPE* findType(const TypeKey& key) {
    State& s = state();
    std::lock_guard lock(s.mu);
    const auto it = s.types.find(key);
    return it == s.types.end() ? nullptr : it->second.get();
}

HH_WINTYPE* storeType(const TypeKey& key, const HH_WINTYPE& type) {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto& slot = s.types[key];
    if (slot) *slot = type;
    else slot = std::make_unique<HH_WINTYPE>(type);
    return slot.get();
}

HWND getWinType(HelpCall& call, DWORD_PTR data) {
    auto** out = reinterpret_cast<HH_WINTYPE**>(data);
    if (out) *out = nullptr;
    const Topic topic = parseTopic(call.file);
    const TypeKey key{typeFileKey(topic.file), topic.windowType};
    HH_WINTYPE* type = findType(key);
    if (!type) {
        const auto path = resolveHelpFile(topic.file);
        const auto help = path ? readHelpFile(*path) : std::nullopt;
        const auto defined = help ? help->windowType(topic.windowType) : std::nullopt;
        if (defined) type = storeType(key, *defined);
    }
    if (!type) return {};
    call.helpFile = key.first;
    call.windowType = *type;
    call.done = true;
    if (out) *out = type;
    State& s = state();
    std::lock_guard lock(s.mu);
    const auto window = s.windows.find(key);
    return window != s.windows.end() && isWindow(window->second) ? window->second : HWND{};
}

void setWinType(HelpCall& call, DWORD_PTR data) {
    const auto* type = reinterpret_cast<const HH_WINTYPE*>(data);
    if (!type || type->pszType.empty()) return;
    const TypeKey key{typeFileKey(parseTopic(call.file).file), type->pszType};
    (void)storeType(key, *type);
    call.helpFile = key.first;
    call.windowType = *type;
    call.done = true;
}

RECT defaultPosition() {
    const int cx = getSystemMetrics(SM_CXSCREEN), cy = getSystemMetrics(SM_CYSCREEN);
    const int w = std::min(cx, 800), h = std::min(cy, 600);
    return {(cx - w) / 2, (cy - h) / 2, (cx - w) / 2 + w, (cy - h) / 2 + h};
}

// The help file's window of that type: the one it had, or a new one.
HWND helpWindow(const TypeKey& key, const HH_WINTYPE& type, HWND caller) {
    State& s = state();
    {
        std::lock_guard lock(s.mu);
        if (const auto it = s.windows.find(key); it != s.windows.end() && isWindow(it->second)) return it->second;
        if (!s.classRegistered) s.classRegistered = bool(registerClass({kHelpWindowClass, {}}));
    }
    const RECT r = width(type.rcWindowPos) > 0 && height(type.rcWindowPos) > 0 ? type.rcWindowPos : defaultPosition();
    const HWND owner = caller == getDesktopWindow() ? HWND{} : caller;
    auto window = createWindowEx(0, kHelpWindowClass, type.pszCaption,
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE, r.left, r.top,
                                 width(r), height(r), owner, 0);
    if (!window) return {};
    std::lock_guard lock(s.mu);
    s.windows[key] = *window;
    return *window;
}

HWND displayTopic(HelpCall& call) {
    const Topic topic = parseTopic(call.file);
    call.page = topic.page;
    call.anchor = topic.anchor;
    const auto path = resolveHelpFile(topic.file);
    if (!path) return {};
    call.helpFile = *path;
    auto help = readHelpFile(*path);
    if (!help) return {};
    const std::string asked = topic.page.empty() ? help->defaultPage() : topic.page;
    const auto page = help->pageName(asked);
    const auto html = page ? help->page(*page) : std::nullopt;
    if (!html || (!topic.anchor.empty() && !anchorsOf(*html).contains(topic.anchor))) return {};

    const TypeKey key{*path, topic.windowType};
    HH_WINTYPE type;
    if (const HH_WINTYPE* stored = findType(key)) type = *stored;
    else if (auto defined = help->windowType(topic.windowType)) type = *defined;
    if (type.pszCaption.empty()) type.pszCaption = help->title();
    const HWND window = helpWindow(key, type, call.caller);
    if (!window) return {};

    auto shared = std::make_shared<HelpFile>(std::move(*help));
    HelpTopic shown;
    shown.window = window;
    shown.helpFile = *path;
    shown.title = shared->title();
    shown.page = *page;
    shown.anchor = topic.anchor;
    shown.html = *html;
    shown.readPage = [shared](std::string_view name) { return shared->page(name); };
    frontEnd().helpShown(shown);
    call.window = window;
    call.done = true;
    return window;
}

void closeHelpWindows() {
    std::map<TypeKey, HWND, LessTypeKey> windows;
    {
        State& s = state();
        std::lock_guard lock(s.mu);
        windows.swap(s.windows);
        s.types.clear();
    }
    for (const auto& [key, window] : windows)
        if (isWindow(window)) (void)destroyWindow(window);
}

}  // namespace

HWND htmlHelp(HWND caller, std::string_view file, UINT command, DWORD_PTR data) {
    HelpCall call;
    call.command = command;
    call.caller = caller;
    call.file = std::string(file);
    HWND result{};
    switch (command) {
        case HH_INITIALIZE: {
            State& s = state();
            {
                std::lock_guard lock(s.mu);
                call.cookie = s.nextCookie++;
                s.cookies.insert(call.cookie);
            }
            if (auto* out = reinterpret_cast<DWORD*>(data)) *out = call.cookie;
            call.done = true;
            break;
        }
        case HH_UNINITIALIZE: {
            call.cookie = DWORD(data);
            bool last = false;
            {
                State& s = state();
                std::lock_guard lock(s.mu);
                call.done = s.cookies.erase(call.cookie) > 0;
                last = call.done && s.cookies.empty();
            }
            if (last) closeHelpWindows();
            break;
        }
        case HH_GET_WIN_TYPE: result = getWinType(call, data); break;
        case HH_SET_WIN_TYPE: setWinType(call, data); break;
        case HH_DISPLAY_TOPIC: result = displayTopic(call); break;
        default: break;
    }
    record(std::move(call));
    return result;
}

std::vector<HelpCall> helpCalls() {
    State& s = state();
    std::lock_guard lock(s.mu);
    return {s.calls.begin(), s.calls.end()};
}

void clearHelpCalls() {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.calls.clear();
}

}  // namespace win
