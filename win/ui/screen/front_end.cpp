// The on-screen front end: the toolkit started once on the calling thread,
// the renderer fed from the model's changes, popups, the tray, the
// transcript and screenshots.
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/cursor.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "win/msg/loop.h"
#include "win/ui/dialog.h"
#include "win/ui/screen/menus.h"
#include "win/ui/screen/pump.h"
#include "win/ui/screen/renderer.h"
#include "win/ui/screen/tray.h"
#include "win/ui/screen/views.h"
#include "win/ui/window_ex.h"

namespace win::screen {

namespace {

using Clock = std::chrono::steady_clock;

// While windows are shown, the model's cursor is looked at this often.
constexpr int kCursorPollMs = 250;

// Windows' controls are denser than the toolkit's defaults: the same
// geometry needs less padding and no minimum heights. The default push
// button wears Windows' black frame.
constexpr const char* kCss = R"(
button { padding: 0 4px; min-height: 0; min-width: 0; }
button.quillet-default { border-color: #000000; box-shadow: inset 0 0 0 1px #000000; }
checkbutton, radiobutton { padding: 0; min-height: 0; }
check, radio { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; }
entry { padding: 0 3px; min-height: 0; }
combobox button, combobox entry { padding: 0 3px; min-height: 0; min-width: 0; }
notebook > header > tabs > tab { padding: 2px 6px; min-height: 0; min-width: 0; }
progressbar trough, progressbar progress { min-height: 6px; min-width: 6px; }
menubar > menuitem { padding: 2px 6px; min-height: 0; }
menu menuitem { padding: 2px 10px; min-height: 0; }
scrollbar slider { min-width: 6px; min-height: 6px; }
scrollbar button { min-width: 0; min-height: 0; padding: 0; }
treeview.view { padding: 0 2px; }
)";

// The base class's OnInit would parse the command line; this one just reports success, since
// windows are made later.
class App final : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Prints the failed assertion to stderr and returns, so the program goes on without the toolkit's
// own assertion dialog.
void assertHandler(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    std::fprintf(stderr, "[ui] toolkit assertion %s at %s:%d (%s): %s\n", cond.utf8_str().data(),
                 file.utf8_str().data(), line, func.utf8_str().data(), msg.utf8_str().data());
}

// Brings up the toolkit on the calling thread and writes *why only when the display can't be
// opened. The environment comes first because GTK reads it while starting; the final 0 keeps a
// value that is already set. Settings and style sheet come last, as they need the open display.
bool startToolkit(std::string* why) {
    // No accessibility bus: nothing here talks to one, and looking for it starts D-Bus.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    ::setenv("GDK_BACKEND", "x11", 0);
    wxSetAssertHandler(assertHandler);
    wxApp::SetInstance(new App);
    // Static, so that the arguments outlive this call if the toolkit keeps pointers to them.
    static int argc = 1;
    static char name[] = "quillet";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) {
        const char* display = std::getenv("DISPLAY");
        *why = std::string("no display answers (DISPLAY=") + (display ? display : "") + ")";
        return false;
    }
    (void)wxTheApp->CallOnInit();
    // Windows come and go while the program runs, so closing the last one must not end the
    // toolkit.
    wxTheApp->SetExitOnFrameDelete(false);
    // SetActiveTarget hands back the former target, which then belongs to the caller. Log messages
    // now go to stderr rather than into message boxes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    // The model decides what an edit selects when it takes the focus.
    g_object_set(gtk_settings_get_default(), "gtk-font-name", "DejaVu Sans Condensed 8", "gtk-enable-animations", FALSE,
                 "gtk-cursor-blink", FALSE, "gtk-entry-select-on-focus", FALSE, nullptr);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the local one can go.
    g_object_unref(css);
    return true;
}

// An id not listed here falls back to the arrow.
wxStockCursor stockCursor(int id) {
    switch (id) {
        case IDC_WAIT: return wxCURSOR_WAIT;
        case IDC_APPSTARTING: return wxCURSOR_ARROWWAIT;
        case IDC_IBEAM: return wxCURSOR_IBEAM;
        case IDC_CROSS: return wxCURSOR_CROSS;
        case IDC_SIZEWE: return wxCURSOR_SIZEWE;
        case IDC_SIZENS: return wxCURSOR_SIZENS;
        default: return wxCURSOR_ARROW;
    }
}

// Works byte by byte and cuts at 40: "Save As..." becomes "Save-As---".
std::string fileSafe(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return text.substr(0, 40);
}

// Joins the model to the toolkit. Changes in the model arrive in changed(), which only notes them;
// the pump then calls turn(), which brings the screen up to date. The transcript is left to
// recorder_. Toolkit work belongs to the thread that built this object, so the entry points that
// other threads may use test onThread() first or just raise a flag and wake the pump.
class ScreenFrontEnd final : public Screen {
public:
    // The order matters: the renderer's notice and changed() both call the pump, so the pump is
    // made before the notice is set, and listening to the model starts last. An empty screenshot
    // folder counts as none.
    ScreenFrontEnd() : thread_(std::this_thread::get_id()), recorder_(recorderOptions()) {
        const wxSize screen = wxGetDisplaySize();
        setScreenSize(screen.x, screen.y);
        if (const char* folder = std::getenv("QUILLET_UI_SCREENSHOTS"); folder && *folder) screenshots_ = folder;
        pump_ = std::make_unique<Pump>([this] { return turn(); });
        renderer_.setNotice([this] { pump_->wake(); });
        pump_->install();
        addModelListener(this);
    }

    // ---- FrontEnd ----

    void dialogShown(Dialog& d) override {
        recorder_.dialogShown(d);
        // Only queued here, since the window may not be on the display yet; capture() takes the
        // picture in a later turn.
        if (!screenshots_.empty() && onThread())
            captures_.push_back({d.hwnd(), std::to_string(d.templateId()) + "-" + fileSafe(d.text())});
    }
    void dialogEnded(Dialog& d, int result, bool shown) override { recorder_.dialogEnded(d, result, shown); }
    // The help window of its own is for later: the transcript says what it would show.
    void helpShown(const HelpTopic& topic) override { recorder_.helpShown(topic); }

    // Shows the menu and blocks until it closes, then returns the chosen command. The result is 0
    // when called from another thread or when the menu can't be shown.
    UINT choosePopupItem(HMENU menu, HWND) override {
        if (!onThread()) return 0;
        // Changes still waiting in the model reach the screen before the menu opens over it.
        flush();
        Popup popup(menu, [this] { pump_->wake(); });
        if (!popup.show()) return 0;
        // The menu is the toolkit's; its turns come from this loop, which
        // also runs timers and other programs' messages until it closes.
        MessageLoop loop;
        // A popup may be opened while another is running its loop. The outer pair is kept on this
        // stack frame and put back afterwards, so popup_ never points at a Popup that is gone.
        Popup* outerPopup = std::exchange(popup_, &popup);
        MessageLoop* outerLoop = std::exchange(popupLoop_, &loop);
        // Ending the loop depends on turn(), which looks whether the popup has closed, so a turn
        // is asked for at once.
        pump_->wake();
        (void)loop.run();
        popup_ = outerPopup;
        popupLoop_ = outerLoop;
        return popup.chosen();
    }

    bool trayRequest(DWORD message, const TrayIcon& icon) override {
        // Removing an icon is accepted even with no tray to show it. Other requests need a tray:
        // the toolkit's thread asks afresh, while another thread gets the last cached answer,
        // which is false until a first check has been made.
        if (message != NIM_DELETE && !(onThread() ? refreshTrayAvailable() : trayAvailable_.load())) return false;
        (void)recorder_.trayRequest(message, icon);
        return true;
    }

    // ---- ModelListener ----

    void changed(HWND window, Change what) override {
        if (what == Change::Tray) {
            // Raised before the wake, so that the turn it causes finds the flag set. Being atomic,
            // it can be set from any thread.
            trayDirty_ = true;
            pump_->wake();
            return;
        }
        if (onThread()) renderer_.changed(window, what);  // only this thread's windows are shown
    }

    // ---- Screen ----

    void flush() override {
        if (onThread()) (void)turn();
    }

    // Returns once the display shows the model's present state: one turn, a forced paint of each
    // mapped window, then a round trip to the display server. Each after-paint signal lowers
    // wait.left, and the loop runs the toolkit's events until it reaches 0 or two seconds have
    // passed.
    void settle() override {
        flush();
        // Every mapped window of the toolkit paints once more; then the
        // display has what they drew.
        struct Wait {
            int left = 0;
        } wait;
        std::vector<std::pair<GdkFrameClock*, gulong>> hooks;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            // An unmapped window would never report a paint, so it is not waited for.
            GdkFrameClock* clock = gtk_widget_get_mapped(w) ? gtk_widget_get_frame_clock(w) : nullptr;
            if (!clock) continue;
            ++wait.left;
            hooks.emplace_back(
                clock, g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](Wait* s) { --s->left; }), &wait));
            gtk_widget_queue_draw(w);
            gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
        }
        // Frees the list alone; the windows in it stay with the toolkit.
        g_list_free(tops);
        // A window whose paint never comes must not hang the caller, so the wait has an end.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (wait.left > 0 && Clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
        // The handlers hold a pointer to wait, which lives on this stack frame, so they must be
        // gone before the function returns.
        for (auto& [clock, id] : hooks) g_signal_handler_disconnect(clock, id);
        // Waits until the display server has handled the requests sent so far; the loop after it
        // takes in the events this brought.
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::vector<Widget> widgets(HWND top) override { return renderer_.widgets(top); }
    std::vector<std::string> unfitTexts(HWND top) override { return renderer_.unfitTexts(top); }
    std::vector<TrayWidget> tray() override { return tray_.widgets(); }
    bool trayAvailable() override { return refreshTrayAvailable(); }
    bool windowManagerRunning() override { return screen::windowManagerRunning(); }
    BaseUnits baseUnitsOf(HWND window) override {
        const Node* n = renderer_.node(window);
        // A window the renderer doesn't know gets default base units rather than an error.
        return n ? n->real : BaseUnits{};
    }

    std::optional<RECT> menuBarItemRect(HWND top, int position) override {
        auto* frame = renderer_.viewOf<FrameView>(top);
        return frame ? gtkScreenRect(frame->menuBar().titleWidget(position)) : std::nullopt;
    }

    std::optional<RECT> openMenuItemRect(UINT command) override {
        // An open popup hides the menu bars from this search, even when it lacks the command.
        // Otherwise the first window whose menu bar yields a rectangle wins.
        if (popup_ && !popup_->closed()) return gtkScreenRect(popup_->itemWidget(command));
        for (HWND top : renderer_.tops())
            if (auto* frame = renderer_.viewOf<FrameView>(top))
                if (auto r = gtkScreenRect(frame->menuBar().itemWidget(command))) return r;
        return std::nullopt;
    }

    std::optional<RECT> itemRect(HWND control, int index) override {
        Node* n = renderer_.node(control);
        return n ? n->view->itemRect(index) : std::nullopt;
    }

    bool popupOpen() override { return popup_ && !popup_->closed(); }

    // Copies pixels from the root window, so whatever covers the window is in the picture too.
    // With no window given, the whole screen is saved. Returns false when the window has no
    // extents yet, lies wholly off the screen, or the file can't be written.
    bool saveScreenshot(const std::string& path, HWND window) override {
        settle();
        GdkWindow* root = gdk_get_default_root_window();
        wxRect area(0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        if (window) {
            auto* frame = renderer_.viewOf<FrameView>(window);
            const auto extents = frame ? frame->frameExtents() : std::nullopt;
            if (!extents) return false;
            // Clipped to the screen: a window at x -10 and 100 wide gives a picture 90 wide,
            // starting at 0.
            area = extents->Intersect(area);
        }
        if (area.IsEmpty()) return false;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
        if (!shot) return false;
        std::error_code ec;
        // An error here is not looked at, because the save below then fails and reports it.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return saved;
    }

private:
    static HeadlessFrontEnd::Options recorderOptions() {
        HeadlessFrontEnd::Options o = HeadlessFrontEnd::fromEnvironment();
        // A person answers, unless a delay for answering was asked for.
        const char* delay = std::getenv("QUILLET_UI_ANSWER_MS");
        o.answers = delay && *delay;
        return o;
    }

    bool onThread() const { return std::this_thread::get_id() == thread_; }

    // Asks the tray and caches the answer for trayRequest() calls from other threads.
    bool refreshTrayAvailable() {
        trayAvailable_ = tray_.available();
        return trayAvailable_;
    }

    // One round of keeping the screen in step with the model; windows are synced first, because
    // the cursor and the screenshots need them in place. Returns how many milliseconds may pass
    // before the next look: 250 while windows are shown, -1 when there are none.
    int turn() {
        // Pending events, or a screenshot that settles the display, can lead back here. The inner
        // call leaves the work to the round already under way.
        if (turning_) return 0;
        turning_ = true;
        wxTheApp->ProcessPendingEvents();
        const bool did = renderer_.sync();
        // The flag is cleared before the sync, so a change that arrives during it stays noted for
        // the next turn.
        if (trayDirty_.exchange(false)) tray_.sync();
        if (did) (void)wxTheApp->ProcessIdle();  // deletes the windows the model destroyed
        showCursor();
        // The popup's loop runs inside choosePopupItem(); ending it here lets that call return the
        // choice.
        if (popup_ && popup_->closed() && popupLoop_) popupLoop_->exit(0);
        capture();
        turning_ = false;
        // While icons are shown, the cached answer is renewed at most every half second, for
        // threads that can't ask the tray themselves.
        if (std::chrono::steady_clock::now() > nextTrayCheck_ && !tray_.widgets().empty()) {
            nextTrayCheck_ = Clock::now() + std::chrono::milliseconds(500);
            (void)refreshTrayAvailable();
        }
        return renderer_.tops().empty() ? -1 : kCursorPollMs;
    }

    // The model's cursor (the wait cursor above all) over every window shown;
    // the windows' own parts take it from their top-level window.
    void showCursor() {
        const HCURSOR cursor = getCursor();
        const std::vector<HWND> tops = renderer_.tops();
        // The window list is compared as well as the cursor, since a newly shown window has not
        // been given the shape yet.
        if (cursor == cursor_ && tops == cursorTops_) return;
        cursor_ = cursor;
        cursorTops_ = tops;
        // For the arrow or no cursor, shape_ stays invalid and a null GdkCursor is set, which
        // makes the window use its parent's cursor.
        shape_ = cursor.id != IDC_ARROW && cursor.id != 0 ? wxCursor(stockCursor(cursor.id)) : wxCursor();
        GdkCursor* shape = shape_.IsOk() ? shape_.GetCursor() : nullptr;
        for (HWND top : tops)
            if (wxFrame* frame = renderer_.frameOf(top))
                if (GdkWindow* w = gtk_widget_get_window(frame->m_widget)) gdk_window_set_cursor(w, shape);
    }

    // Every dialog shown, once it is on screen, when a folder asks for them.
    void capture() {
        for (auto it = captures_.begin(); it != captures_.end();) {
            auto* frame = renderer_.viewOf<FrameView>(it->first);
            if (!frame) {
                // A dialog without a view may still get one, so it stays queued while the model
                // knows the window and is dropped once it is destroyed.
                if (!isWindow(it->first)) it = captures_.erase(it);
                else ++it;
                continue;
            }
            // Without extents the window isn't on screen yet; a later turn tries again.
            if (!frame->frameExtents()) {
                ++it;
                continue;
            }
            // A copy, because erase destroys the entry while its window and name are still needed
            // below.
            const auto [window, name] = *it;
            it = captures_.erase(it);
            // Several programs (or tests) may write to one folder at once.
            char number[32];
            // The process id keeps programs apart and the counter keeps pictures apart. Process
            // 4711's third picture, of template 12 titled "Save As", becomes
            // dialogs/4711-003-12-Save-As.png.
            std::snprintf(number, sizeof number, "%d-%03d", int(::getpid()), ++captured_);
            (void)saveScreenshot(
                (std::filesystem::path(screenshots_) / "dialogs" / (std::string(number) + "-" + name + ".png"))
                    .string(),
                window);
        }
    }

    std::thread::id thread_;
    HeadlessFrontEnd recorder_;
    Renderer renderer_;
    Tray tray_;
    std::unique_ptr<Pump> pump_;
    std::atomic<bool> trayDirty_{false};
    std::atomic<bool> trayAvailable_{false};
    Clock::time_point nextTrayCheck_{};
    // Points at the Popup on the stack of choosePopupItem(), and is null while none runs.
    // popupLoop_ is set and restored along with it.
    Popup* popup_ = nullptr;
    MessageLoop* popupLoop_ = nullptr;
    HCURSOR cursor_{IDC_ARROW};
    std::vector<HWND> cursorTops_;
    wxCursor shape_;
    bool turning_ = false;
    std::string screenshots_;
    std::vector<std::pair<HWND, std::string>> captures_;
    int captured_ = 0;
};

// Guards the single start and the instance pointer. As a local static it is built on first use,
// whatever the order in which other statics are set up.
std::mutex& startLock() {
    static std::mutex mu;
    return mu;
}
ScreenFrontEnd*& instance() {
    static ScreenFrontEnd* s = nullptr;
    return s;
}

}  // namespace

// The toolkit is tried once per process. The first caller's thread becomes the toolkit's thread,
// and a failure is remembered, so later calls return null with the same reason. The instance is
// not deleted, and why may be null.
Screen* Screen::start(std::string* why) {
    std::lock_guard lock(startLock());
    static bool tried = false;
    static std::string failure;
    if (!tried) {
        tried = true;
        if (startToolkit(&failure)) instance() = new ScreenFrontEnd();
    }
    if (!instance() && why) *why = failure;
    return instance();
}

// Null until a start has succeeded; it never starts anything itself.
Screen* Screen::running() {
    std::lock_guard lock(startLock());
    return instance();
}

}  // namespace win::screen

// C linkage keeps the name unmangled, so it can be looked up or declared without the Screen class.
extern "C" win::FrontEnd* QuilletScreenFrontEnd(std::string* why) { return win::screen::Screen::start(why); }
