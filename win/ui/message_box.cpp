// MessageBox as a modal dialog built in memory: an icon, the text (control
// 0xFFFF, as on Windows) and the buttons of its type.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "win/ui/dialog.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win {

namespace {

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;

struct ButtonSpec {
    int id;
    const char* text;
};

std::vector<ButtonSpec> buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
        case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
        case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
        default: return {{IDOK, "OK"}};
    }
}

// The system's icons, known by their Windows names.
HICON systemIcon(UINT type) {
    static std::once_flag once;
    static HICON icons[4];
    std::call_once(once, [] {
        icons[0] = createIcon("IDI_HAND");
        icons[1] = createIcon("IDI_QUESTION");
        icons[2] = createIcon("IDI_EXCLAMATION");
        icons[3] = createIcon("IDI_ASTERISK");
    });
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return icons[0];
        case MB_ICONQUESTION: return icons[1];
        case MB_ICONEXCLAMATION: return icons[2];
        case MB_ICONASTERISK: return icons[3];
        default: return nullptr;
    }
}

// The text's lines once wrapped at words to kMaxTextChars, as Windows wraps a
// box's text at the widest its text may be; a word longer than that breaks
// where the line is full. Widths are counted in characters of the template
// font's mean width, the measure the base units come from.
constexpr int kCharWidth = 4;  // dialog units
constexpr int kMaxTextChars = 75;
constexpr int kLineHeight = 8;

std::vector<std::string_view> wrappedLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view paragraph = text.substr(0, end);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
        do {
            std::size_t cut = paragraph.size();
            std::size_t next = cut;
            if (paragraph.size() > std::size_t(kMaxTextChars)) {
                const std::size_t space = paragraph.rfind(' ', kMaxTextChars);
                cut = space == std::string_view::npos || space == 0 ? std::size_t(kMaxTextChars) : space;
                next = cut;
                while (next < paragraph.size() && paragraph[next] == ' ') ++next;
            }
            lines.push_back(paragraph.substr(0, cut));
            paragraph.remove_prefix(next);
        } while (!paragraph.empty());
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

DialogTemplate layout(std::string_view text, std::string_view caption, UINT type) {
    const auto buttons = buttonsOf(type);
    const std::vector<std::string_view> lines = wrappedLines(text);
    std::size_t longest = 0;
    for (std::string_view line : lines) longest = std::max(longest, line.size());
    const bool icon = systemIcon(type) != nullptr;
    const int textX = icon ? 40 : 10;
    const int textWidth = std::clamp(int(longest) * kCharWidth, 60, kMaxTextChars * kCharWidth);
    const int textHeight = int(lines.size()) * kLineHeight;
    const int buttonsWidth = int(buttons.size()) * 54 - 4;
    const int cx = std::max(textX + textWidth + 10, buttonsWidth + 20);
    const int buttonsY = std::max(textHeight, icon ? 20 : 0) + 20;

    DialogTemplate t;
    t.id = 0;
    t.caption = caption;
    t.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | ((type & MB_SYSTEMMODAL) ? DS_SYSMODAL : 0);
    if (type & MB_TOPMOST) t.exStyle |= WS_EX_TOPMOST;
    t.rect = {0, 0, cx, buttonsY + 14 + 7};
    if (icon) {
        ControlTemplate c;
        c.id = kIconId;
        c.kind = ControlKind::Picture;
        c.style = WS_CHILD | WS_VISIBLE | SS_ICON;
        c.rect = {10, 10, 20, 20};
        t.controls.push_back(c);
    }
    ControlTemplate label;
    label.id = kTextId;
    label.kind = ControlKind::Text;
    label.style = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX;
    label.rect = {textX, 10, textWidth, textHeight};
    label.text = text;
    t.controls.push_back(label);
    std::size_t def = (type & MB_DEFMASK) >> 8;
    if (def >= buttons.size()) def = 0;  // a default beyond the buttons means the first
    int x = (cx - buttonsWidth) / 2;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        ControlTemplate b;
        b.id = buttons[i].id;
        b.kind = i == def ? ControlKind::DefaultPushButton : ControlKind::PushButton;
        b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                  (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        b.rect = {x, buttonsY, 50, 14};
        b.text = buttons[i].text;
        t.controls.push_back(b);
        x += 54;
    }
    return t;
}

class MessageBoxDialog final : public Dialog {
public:
    MessageBoxDialog(HWND owner, std::string_view text, std::string_view caption, UINT type)
        : Dialog(layout(text, caption, type), owner), info_{owner, std::string(text), std::string(caption), type} {}

    const MessageBoxInfo& info() const { return info_; }

protected:
    bool onInitDialog() override {
        if (const HICON icon = systemIcon(info_.type))
            (void)sendItemMessage(kIconId, STM_SETIMAGE, IMAGE_ICON, LPARAM(reinterpret_cast<std::uintptr_t>(icon)));
        if (info_.type & (MB_SETFOREGROUND | MB_SYSTEMMODAL)) (void)setForegroundWindow(hwnd());
        gotoItem(defaultId());
        return false;
    }

    bool onCommand(int id, int, HWND) override {
        const auto buttons = buttonsOf(info_.type);
        if (id == IDCANCEL) {
            onCancel();
        } else if (std::any_of(buttons.begin(), buttons.end(), [&](const ButtonSpec& b) { return b.id == id; })) {
            endDialog(id);
        }
        return true;
    }

    void onCancel() override {
        const UINT kind = info_.type & MB_TYPEMASK;
        if (kind == MB_OKCANCEL || kind == MB_YESNOCANCEL || kind == MB_RETRYCANCEL) endDialog(IDCANCEL);
        else if (kind == MB_OK) endDialog(IDOK);
    }

private:
    MessageBoxInfo info_;
};

}  // namespace

int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    MessageBoxDialog box(owner, text, caption.empty() ? std::string_view("Error") : caption, type);
    const int result = box.doModal();
    if (result >= 0) return result;
    // No window (no machine): say what could not be shown rather than nothing.
    std::fprintf(stderr, "[ui] message box \"%.*s\" could not be shown (error %u): %.*s\n", int(caption.size()),
                 caption.data(), unsigned(lastError()), int(text.size()), text.data());
    return 0;
}

const MessageBoxInfo* messageBoxInfo(const Dialog& dialog) {
    const auto* box = dynamic_cast<const MessageBoxDialog*>(&dialog);
    return box ? &box->info() : nullptr;
}

}  // namespace win
