// Modal loops on screen: the menu bar, the property sheet's tabs and
// buttons, message boxes and a tracked popup menu, driven by XTest from
// steps that run inside the loops; the thread's timers and other programs'
// messages keep flowing meanwhile.
#include <wx/defs.h>

#include <algorithm>
#include <filesystem>

#include "process.h"
#include "support.h"
#include "win/msg/peer/peer_protocol.h"
#include "win/ui/controls.h"
#include "win/ui/property_sheet.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/window_ex.h"

namespace win::screen::testing {
namespace {

bool contains(const std::vector<std::string>& log, const std::string& line) {
    // Whole lines are compared: "apply 980" is not found in a longer line that merely begins with
    // it.
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The first open dialog of type D that is visible, or null. Steps call it repeatedly while a
// dialog is on its way, so one that exists but is still hidden counts as not there.
template <typename D>
D* openDialogOf() {
    for (Dialog* d : openDialogs())
        if (auto* found = dynamic_cast<D*>(d); found && isWindowVisible(d->hwnd())) return found;
    return nullptr;
}

// Like openDialogOf, but a message box is told from other dialogs by its messageBoxInfo, not by
// its C++ type.
Dialog* openMessageBox() {
    for (Dialog* d : openDialogs())
        if (messageBoxInfo(*d) && isWindowVisible(d->hwnd())) return d;
    return nullptr;
}

// The click helpers return false without clicking while their target is not ready, so a step can
// return their result directly and be tried again.
class ModalTest : public GalleryScreenTest {
protected:
    // Clicks a control of an open dialog once it is shown; false until then.
    bool clickShown(HWND control) {
        // An empty rectangle stands for a control with no place on screen yet. Clicking then, or
        // on a disabled control, would use up the step without any effect.
        const Widget w = shown(control);
        if (isRectEmpty(w.rect) || !w.shown || !w.enabled) return false;
        clickCentre(w.rect);
        return true;
    }
    bool clickMenuItem(UINT command) {
        // There is a rectangle only while a menu holding this command is open.
        const auto r = screen->openMenuItemRect(command);
        if (r) clickCentre(*r);
        return bool(r);
    }
};

TEST_F(ModalTest, TheMenuBarOpensTheSheetWhosePagesAreMadeWhenFirstShown) {
    // Filled in by the third step and used by the later ones. The steps capture it by reference,
    // so it is declared before them and outlives them.
    GallerySheet* sheet = nullptr;
    Steps steps;
    steps
        .then("open the File menu",
              [&] {
                  const auto r = screen->menuBarItemRect(gallery.hwnd(), 0);
                  if (r) clickCentre(*r);
                  return bool(r);
              })
        .then("choose Sheet...", [&] { return clickMenuItem(kShowSheet); })
        .then("the sheet shows its first page",
              [&] {
                  sheet = openDialogOf<GallerySheet>();
                  // The sheet may be open before its widgets match the model; false leaves the
                  // step to be tried again, and the picture is taken only once they agree.
                  if (!sheet || !showsModelNow(sheet->hwnd())) return false;
                  scene("sheet-first-page", sheet->hwnd());
                  return true;
              })
        .then("click the second tab",
              [&] {
                  const auto r = screen->itemRect(sheet->item(kSheetTabId), 1);
                  if (r) clickCentre(*r);
                  return bool(r);
              })
        .then("the second page is made and shown",
              [&] { return sheet->activeIndex() == 1 && sheet->page(1)->hwnd() && showsModelNow(sheet->hwnd()); })
        .then("F1 asks for help",
              [&] {
                  // The key is pressed once and the step is done; its effect is awaited by the
                  // next step, so that a retry does not press F1 again.
                  key(WXK_F1);
                  return true;
              })
        .then("the sheet gives help",
              [&] {
                  // rfind from position 0 matches only at the start, so any line beginning with
                  // "help" will do, whatever follows.
                  return std::any_of(sheet->log.begin(), sheet->log.end(),
                                     [](const std::string& l) { return l.rfind("help", 0) == 0; });
              })
        .then("back to the first tab",
              [&] {
                  // The tab may change some time after the click, so the Modify step first waits
                  // for activeIndex to be 0.
                  const auto r = screen->itemRect(sheet->item(kSheetTabId), 0);
                  if (r) clickCentre(*r);
                  return bool(r);
              })
        .then("Modify", [&] { return sheet->activeIndex() == 0 && clickShown(sheet->page(0)->item(kPageModify)); })
        .then("Apply", [&] { return clickShown(sheet->item(ID_APPLY_NOW)); })
        .then("applied",
              [&] {
                  // Apply leaves the sheet open, so its own log can still be read here; after OK
                  // the checks turn to the gallery's log.
                  if (!contains(sheet->log, "apply 980") || !showsModelNow(sheet->hwnd())) return false;
                  scene("sheet-applied", sheet->hwnd());
                  return true;
              })
        .then("OK", [&] { return clickShown(sheet->item(IDOK)); });
    steps.start();
    // The second condition ends the wait early when the steps are done and the sheet is gone
    // without "sheet 1"; the checks below then report what is missing.
    ASSERT_TRUE(
        waitUntil([&] { return logged("sheet 1") || (steps.finished() && !openDialogOf<GallerySheet>()); }, 60'000));
    EXPECT_TRUE(steps.finished());
    EXPECT_TRUE(logged("init 980"));
    EXPECT_TRUE(logged("init 983"));
    EXPECT_FALSE(logged("init 985"));  // never shown, never made
    // The second page is applied too, though the steps press Modify only on the first.
    EXPECT_TRUE(logged("apply 983"));
    EXPECT_TRUE(logged("sheet 1"));
}

TEST_F(ModalTest, MessageBoxesShowTheirKindsIconAndTakeTheClickedButtonWhileTheOwnerTakesNothing) {
    struct Case {
        int command;
        const char* icon;
        int button;
        const char* scene;
    };
    // The question is answered with No, so the result must follow the click: IDNO is 7 and gives
    // "box 7", where the IDOK cases give "box 1".
    const Case cases[] = {{kStopBox, "stock IDI_HAND", IDOK, "message-box-stop"},
                          {kQuestionBox, "stock IDI_QUESTION", IDNO, "message-box-question"},
                          {kExclamationBox, "stock IDI_EXCLAMATION", IDOK, "message-box-exclamation"},
                          {kInformationBox, "stock IDI_ASTERISK", IDOK, "message-box-information"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        // Several cases end with "box 1"; a line left from an earlier round would end the wait
        // before this round's box was answered.
        gallery.log.clear();
        Dialog* box = nullptr;
        Steps steps;
        steps
            .then("the box is shown with its icon",
                  [&] {
                      box = openMessageBox();
                      if (!box || !showsModelNow(box->hwnd())) return false;
                      // Every line of its text inside the text's control (the question's wraps).
                      EXPECT_EQ(screen->unfitTexts(box->hwnd()), std::vector<std::string>{});
                      const auto widgets = screen->widgets(box->hwnd());
                      const auto picture = std::find_if(widgets.begin(), widgets.end(),
                                                        [](const Widget& w) { return w.kind == "picture"; });
                      // EXPECT does not stop the step, so the end iterator is guarded against
                      // below. ASSERT would not compile here, as it returns void from a lambda
                      // that returns bool.
                      EXPECT_NE(picture, widgets.end());
                      if (picture != widgets.end()) {
                          EXPECT_EQ(picture->image, c.icon);
                      }
                      scene(c.scene, box->hwnd());
                      return true;
                  })
            .then("a click on the owner, disabled under the box",
                  [&] {
                      (void)clickShown(gallery.item(kPushButton));
                      // Done whether or not a click was made; what counts is that no "command 911
                      // 0" is in the log at the end.
                      return true;
                  })
            .then("the box's button", [&] { return clickShown(box->item(c.button)); });
        steps.start();
        // Posted, not sent: a sent command would not return until the box closed, and the wait
        // below would start too late.
        ASSERT_TRUE(postMessage(gallery.hwnd(), WM_COMMAND, MAKEWPARAM(WORD(c.command), 0), 0));
        ASSERT_TRUE(waitUntil([&] { return logged("box " + std::to_string(c.button)); }, 30'000));
        EXPECT_TRUE(steps.finished());
        EXPECT_FALSE(logged("command 911 0"));
    }
}

// A tracked popup menu is the toolkit's, served by the thread's pump: a
// timer ticks and another program's sent message is answered while it is
// open; the item chosen comes back to the program.
TEST_F(ModalTest, APopupMenuLetsTimersAndOtherProgramsMessagesThroughAndReturnsTheChoice) {
    int ticks = 0;
    bool sent = false;
    (void)registerClass({"PopupWitness", {}});
    // The window procedure writes to ticks and sent by reference, so the window is destroyed
    // before they go out of scope.
    auto witness =
        createWindow({.className = "PopupWitness", .proc = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                          if (m == WM_TIMER) ++ticks;
                          if (m == WM_USER + 7) sent = true;
                          // 42 is the answer to the peer's message; everything else, the timer
                          // included, goes on to defWindowProc.
                          return m == WM_USER + 7 ? 42 : defWindowProc(h, m, w, l);
                      }});
    ASSERT_TRUE(witness);
    const auto log = std::filesystem::path(pc.folder()) / "peer.log";
    // The destructor ends the peer even when a failed ASSERT leaves the test early.
    Child peer({QUILLET_MSG_PEER, "--class", "PopupPeer", "--log", log.string()});
    ASSERT_TRUE(peer.running());
    HWND peerWindow{};
    // The peer needs time to make its window; the assignment inside the condition keeps the handle
    // for the popup step.
    ASSERT_TRUE(waitUntil([&] { return bool(peerWindow = findWindow("PopupPeer", std::nullopt)); }));

    Steps steps;
    steps
        .then("the popup is open",
              [&] {
                  // The timer and the peer's message are started only once the menu is open, so
                  // ticks and sent can only come from the time after it opened.
                  if (!screen->popupOpen()) return false;
                  (void)setTimer(*witness, 1, 30);
                  // The peer sends to us while the menu is up.
                  (void)postMessage(peerWindow, peer::kSendBack, WM_USER + 7, LPARAM(witness->value));
                  return true;
              })
        .then("a timer and a sent message were handled", [&] { return sent && ticks >= 2; })
        .then("choose an item", [&] {
            // The picture comes first, because choosing an item closes the menu.
            scene("popup-menu");
            return clickMenuItem(kShowSheetFromTray);
        });
    steps.start();
    ASSERT_TRUE(postMessage(gallery.hwnd(), WM_COMMAND, MAKEWPARAM(WORD(kShowPopup), 0), 0));
    ASSERT_TRUE(waitUntil([&] { return logged("popup " + std::to_string(kShowSheetFromTray)); }, 30'000));
    EXPECT_TRUE(steps.finished());
    EXPECT_TRUE(sent);
    EXPECT_GE(ticks, 2);
    (void)killTimer(*witness, 1);
    (void)destroyWindow(*witness);
}

}  // namespace
}  // namespace win::screen::testing
