// The headless front end outside tests: who answers for nobody, and the
// transcript of what a person would have seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support.h"
#include "testbed/testing/temp_machine.h"
#include "win/ui/frontend.h"
#include "win/ui/menu.h"
#include "win/ui/tray.h"

namespace win::testing {
namespace {

class Headless : public TranscriptTest {
protected:
    Headless()
        : headless_({.answerDelayMs = 5000, .transcript = [this](std::string_view line) { lines.emplace_back(line); }}),
          previous_(setFrontEnd(&headless_)) {}
    ~Headless() override { setFrontEnd(previous_); }

private:
    HeadlessFrontEnd headless_;
    FrontEnd* previous_;
};

TEST_F(Headless, MessageBoxTakesItsDefaultButtonAtOnceAndIsTranscribed) {
    const auto start = pc.clock().tickCount64();
    EXPECT_EQ(
        messageBox({}, "Delete the set?\nIts versions stay.", "Quillet", MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2),
        IDNO);
    EXPECT_EQ(pc.clock().tickCount64(), start);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ui] message box \"Quillet\" (exclamation)",
                         "[ui]   Delete the set?",
                         "[ui]   Its versions stay.",
                         "[ui]   [Yes] [No]*",
                         "[ui] message box \"Quillet\" -> IDNO (unattended)",
                     }));
}

TEST_F(Headless, DialogTakesItsDefaultButtonAfterTheDelayAndHidesPasswords) {
    TestDialog dlg(100);
    dlg.init = [](TestDialog& d) {
        d.setItemText(101, "Type the drive's password");
        d.setItemText(103, "secret");
        d.check(104, BST_CHECKED);
        return true;
    };
    const auto start = pc.clock().tickCount64();
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(pc.clock().tickCount64() - start, 5000u);
    EXPECT_TRUE(shows("[ui] dialog 100 \"Every Control\" (modal)")) << transcript();
    EXPECT_TRUE(shows("101 \"Type the drive's password\"")) << transcript();
    EXPECT_TRUE(shows("103 edit: \"******\"")) << transcript();
    EXPECT_TRUE(shows("104 [x] \"Check\"")) << transcript();
    EXPECT_TRUE(shows("105 ( ) \"One\"")) << transcript();
    EXPECT_TRUE(shows("[Push] [Drawn] [OK]* [Cancel]")) << transcript();
    EXPECT_TRUE(shows("no answer after 5000 ms")) << transcript();
    EXPECT_EQ(lines.back(), "[ui] dialog 100 \"Every Control\" -> IDOK (unattended)");
    EXPECT_FALSE(shows("secret"));
}

// A quoted text reads back as it was: a backslash is escaped as well as a
// line end and a quote, so a folder's trailing backslash before a line end
// cannot be taken for an escaped line end.
TEST_F(Headless, QuotedTextsEscapeBackslashesLineEndsAndQuotes) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"E:\\My Backup\\\n", R"("E:\\My Backup\\\n")"},
        {"E:\\My Backup\\n", R"("E:\\My Backup\\n")"},
        {"say \"hi\"\r\nC:\\", R"("say \"hi\"\nC:\\")"},
    };
    for (const Case& c : cases) {
        lines.clear();
        TestDialog dlg(100);
        dlg.init = [&](TestDialog& d) {
            d.setItemText(101, c.text);
            return true;
        };
        EXPECT_EQ(dlg.doModal(), IDOK);
        EXPECT_TRUE(shows(std::string("101 ") + c.shown)) << transcript();
    }
}

TEST_F(Headless, DialogThatEndsItselfFirstIsNotAnswered) {
    TestDialog dlg(150);
    dlg.init = [](TestDialog& d) {
        (void)d.setTimer(12345, 3000);
        return true;
    };
    dlg.timer = [](TestDialog& d, UINT_PTR) { d.endDialog(IDOK); };
    const auto start = pc.clock().tickCount64();
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(pc.clock().tickCount64() - start, 3000u);
    EXPECT_EQ(lines.back(), "[ui] dialog 150 \"Small\" -> IDOK");
}

TEST_F(Headless, DisabledDefaultButtonMeansTheCloseBoxAndAStubbornDialogIsCancelled) {
    TestDialog dlg(150);
    dlg.init = [](TestDialog& d) {
        d.enableItem(IDOK, false);
        return true;
    };
    EXPECT_EQ(dlg.doModal(), IDCANCEL);

    TestDialog stubborn(150);
    stubborn.command = [](TestDialog&, int, int) { return true; };  // takes every command, ends on none
    EXPECT_EQ(stubborn.doModal(), IDCANCEL);
    EXPECT_TRUE(shows("the unattended policy cancels it")) << transcript();
}

TEST_F(Headless, DialogEndingInItsInitialisationSaysItWasNeverShown) {
    TestDialog dlg(150);
    dlg.init = [](TestDialog& d) {
        d.endDialog(2);
        return true;
    };
    EXPECT_EQ(dlg.doModal(), 2);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{"[ui] dialog 150 \"Small\" -> IDCANCEL (ended in its initialisation, never shown)"}));
}

TEST_F(Headless, PopupMenusAreDismissedAndTrayChangesTranscribed) {
    TestDialog dlg(150);
    ASSERT_TRUE(dlg.create());
    const HMENU menu = loadMenu(400);
    ASSERT_TRUE(menu);
    EXPECT_EQ(trackPopupMenu(getSubMenu(menu, 0), TPM_RETURNCMD, 0, 0, dlg.hwnd()), 0u);
    EXPECT_TRUE(shows("popup menu: [Open]* [Save](disabled) [More] -> dismissed (unattended)")) << transcript();
    NOTIFYICONDATA nid;
    nid.hWnd = dlg.hwnd();
    nid.uFlags = NIF_TIP;
    std::snprintf(nid.szTip, sizeof nid.szTip, "%s", "Backing up");
    EXPECT_TRUE(shellNotifyIcon(NIM_ADD, &nid));
    EXPECT_TRUE(shows("tray icon 0 added: tip \"Backing up\"")) << transcript();
    EXPECT_TRUE(destroyMenu(menu));
}

TEST(HeadlessOptions, EnvironmentNamesTheDelayAndTheTranscriptFile) {
    machine::testing::TempMachine pc;
    const auto file = pc.folder() / "transcript.txt";
    ::setenv("QUILLET_UI_ANSWER_MS", "0", 1);
    ::setenv("QUILLET_UI_TRANSCRIPT", file.c_str(), 1);
    const HeadlessFrontEnd::Options options = HeadlessFrontEnd::fromEnvironment();
    ::unsetenv("QUILLET_UI_ANSWER_MS");
    ::unsetenv("QUILLET_UI_TRANSCRIPT");
    EXPECT_EQ(options.answerDelayMs, 0u);
    ASSERT_TRUE(options.transcript);
    options.transcript("[ui] one");
    options.transcript("[ui] two");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[ui] one\n[ui] two\n");

    ::setenv("QUILLET_UI_TRANSCRIPT", "off", 1);
    EXPECT_FALSE(HeadlessFrontEnd::fromEnvironment().transcript);
    ::unsetenv("QUILLET_UI_TRANSCRIPT");
    EXPECT_EQ(HeadlessFrontEnd::fromEnvironment().answerDelayMs, 120'000u);
}

}  // namespace
}  // namespace win::testing
