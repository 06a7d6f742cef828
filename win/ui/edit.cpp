// The "Edit" window class.
#include <algorithm>
#include <cctype>

#include "win/ui/control_messages.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win::uidetail {

namespace {

// Implements a text box whose text lives in the window itself, while EditState holds the
// selection, limit, password character and modified flag. WM_CREATE attaches that state, and until
// then messages go to controlDefault. Typing, deleting and EM_REPLACESEL meet in replaceSelection,
// which edits the text, moves the caret and tells the parent. WM_SETTEXT takes its own path and
// resets the caret and the modified flag.
constexpr UINT kMostText = 0x7FFFFFFE;  // what an edit holds without a limit

// The selection is a pair of byte offsets in either order, and equal offsets are a caret.
// replaceSelection sorts them and clamps them to the text before use.
struct EditState : ControlState {
    UINT limit = kMostText;
    char password = 0;
    bool modified = false;
    std::size_t selStart = 0;
    std::size_t selEnd = 0;
};

std::string textOf(HWND h) { return getWindowText(h).valueOr(""); }

// Stores text without the notifications of WM_SETTEXT.
void store(HWND h, const std::string& text) {
    (void)defWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    notify(h, Change::Text);
    invalidateWindow(h);
}

void announceChange(HWND h) {
    (void)sendCommand(h, EN_UPDATE);
    (void)sendCommand(h, EN_CHANGE);
}

// Replaces the selection as typing does: within the limit, caret after it.
bool replaceSelection(HWND h, EditState& s, std::string insert) {
    std::string text = textOf(h);
    const std::size_t a = std::min({s.selStart, s.selEnd, text.size()});
    const std::size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    // The room is the limit less the text that stays. With "abcdef", limit 8 and 2 to 4 selected,
    // 4 characters stay and 4 fit, so inserting "VWXYZ" gives "abVWXYef", caret 6 and a false
    // result. Text already over the limit leaves no room; subtracting there would wrap around.
    const std::size_t room = s.limit > text.size() - (b - a) ? s.limit - (text.size() - (b - a)) : 0;
    const bool truncated = insert.size() > room;
    if (truncated) insert.resize(room);
    // Nothing changes, so the parent hears nothing and the modified flag stays. The result still
    // tells whether the limit was the cause.
    if (insert.empty() && a == b) return !truncated;
    text.replace(a, b - a, insert);
    s.selStart = s.selEnd = a + insert.size();
    s.modified = true;
    // Selection and flag are set before this, so a parent that queries the edit during EN_CHANGE
    // sees the new state. store calls defWindowProc directly because the WM_SETTEXT case would
    // reset both.
    store(h, text);
    announceChange(h);
    return !truncated;
}

LRESULT editProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) {
        const auto& cs = *reinterpret_cast<const CREATESTRUCT*>(l);
        if (auto win = created(h, cs)) {
            auto state = std::make_unique<EditState>();
            if (cs.style & ES_PASSWORD) state->password = '*';
            win->control = std::move(state);
        }
        return 0;
    }
    auto* s = control<EditState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const DWORD style = getWindowStyle(h);
    switch (m) {
        case WM_SETTEXT: {
            const LRESULT r = controlDefault(h, m, w, l);
            s->selStart = s->selEnd = 0;
            s->modified = false;
            announceChange(h);  // Windows tells the parent of programmatic text too
            return r;
        }
        case WM_CHAR: {
            if (style & ES_READONLY) return 0;
            char c = char(w);
            if (c == char(VK_BACK)) {
                // With no selection, the character before the caret is selected and then removed:
                // caret 3 in "abcd" becomes 2 to 3, leaving "abd". At position 0 nothing happens.
                if (s->selStart == s->selEnd && s->selStart > 0) --s->selStart;
                (void)replaceSelection(h, *s, "");
                return 0;
            }
            if (std::uint8_t(c) < 0x20) return 0;  // Enter, Tab and Escape belong to the dialog
            // The unsigned cast matters because isdigit is undefined for negative values, which a
            // plain char may hold from 0x80 up.
            if ((style & ES_NUMBER) && !std::isdigit(std::uint8_t(c))) return 0;
            if (style & ES_UPPERCASE) c = char(std::toupper(std::uint8_t(c)));
            if (!replaceSelection(h, *s, std::string(1, c))) (void)sendCommand(h, EN_MAXTEXT);
            return 0;
        }
        case WM_KEYDOWN:
            if (w == VK_DELETE && !(style & ES_READONLY)) {
                // Delete without a selection takes in the character after the caret: caret 1 in
                // "abc" selects 1 to 2 and leaves "ac".
                if (s->selStart == s->selEnd) ++s->selEnd;
                (void)replaceSelection(h, *s, "");
            }
            return 0;
        case WM_LBUTTONDOWN:
            if (getFocus() != h) (void)setFocus(h);
            return 0;
        // Zero lifts the limit. Text that is already longer is not cut; the limit acts on later
        // insertions.
        case EM_LIMITTEXT: s->limit = w ? UINT(w) : kMostText; return 0;
        case EM_GETLIMITTEXT: return s->limit;
        case EM_SETPASSWORDCHAR:
            s->password = char(w);
            invalidateWindow(h);
            return 0;
        case EM_GETPASSWORDCHAR: return std::uint8_t(s->password);
        case EM_SETREADONLY:
            (void)setWindowStyle(h, w ? (style | ES_READONLY) : (style & ~DWORD(ES_READONLY)));
            return 1;
        case EM_GETMODIFY: return s->modified;
        case EM_SETMODIFY: s->modified = w != 0; return 0;
        case EM_SETSEL: {
            const std::size_t size = textOf(h).size();
            const auto a = std::int64_t(std::int32_t(w));
            const auto b = std::int64_t(std::int32_t(l));
            // So 0 and -1 select everything, while a start of -1 leaves a caret at the old end.
            if (a < 0) {
                s->selStart = s->selEnd;  // -1 removes the selection
            } else {
                s->selStart = std::min<std::size_t>(std::size_t(a), size);
                s->selEnd = b < 0 ? size : std::min<std::size_t>(std::size_t(b), size);
            }
            return 0;
        }
        case EM_GETSEL: {
            const auto a = DWORD(std::min(s->selStart, s->selEnd));
            const auto b = DWORD(std::max(s->selStart, s->selEnd));
            if (w) *reinterpret_cast<DWORD*>(w) = a;
            if (l) *reinterpret_cast<DWORD*>(l) = b;
            // The pointers receive full offsets, but the result has 16 bits for each: 2 to 5
            // returns 0x00050002.
            return LRESULT(MAKELPARAM(WORD(a), WORD(b)));
        }
        // Works on a read-only edit too, as only WM_CHAR and WM_KEYDOWN check that style.
        case EM_REPLACESEL: (void)replaceSelection(h, *s, l ? reinterpret_cast<const char*>(l) : ""); return 0;
        case EM_GETLINECOUNT: {
            const std::string text = textOf(h);
            // Counts line feeds, not wrapped lines, so empty text is one line.
            return 1 + std::count(text.begin(), text.end(), '\n');
        }
        case WM_SETFOCUS:
            (void)sendCommand(h, EN_SETFOCUS);
            notify(h, Change::Focus);
            return 0;
        case WM_KILLFOCUS: (void)sendCommand(h, EN_KILLFOCUS); return 0;
        case WM_GETDLGCODE:
            // DLGC_HASSETSEL is what makes DialogView::focus select the text.
            return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS |
                   ((style & ES_MULTILINE) ? LRESULT(DLGC_WANTALLKEYS) : 0);
        default: return controlDefault(h, m, w, l);
    }
}

}  // namespace

WindowProc editClassProc() { return editProc; }

}  // namespace win::uidetail
