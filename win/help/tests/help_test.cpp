// HTML Help calls on a machine whose program folder holds the built help file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/help/help.h"
#include "win/msg/window.h"
#include "win/ui/frontend.h"
#include "win/ui/window_ex.h"

namespace win {
namespace {

constexpr char kFolder[] = "C:\\Program Files\\Varnlee\\Quillet Maxiro";
constexpr char kHelpPath[] = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\Quillet.chm";

// What a front end was asked to show.
class RecordingFrontEnd : public FrontEnd {
public:
    // Appends in call order, so tests read the newest topic with back() and count displays by
    // size().
    void helpShown(const HelpTopic& topic) override { shown.push_back(topic); }
    std::vector<HelpTopic> shown;
};

// Each test starts with the built help file in the program's folder, a recording front end and one
// open cookie. The destructor gives the cookie back, so a test that closes it must open another.
class HelpTest : public ::testing::Test {
protected:
    HelpTest() {
        std::ifstream in(QUILLET_HELP_FILE, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The parent folder is made first, then the program's own folder inside it.
        EXPECT_TRUE(createDirectory("C:\\Program Files\\Varnlee"));
        EXPECT_TRUE(createDirectory(kFolder));
        auto f = createFile(kHelpPath, GENERIC_WRITE, 0, CREATE_NEW);
        EXPECT_TRUE(f && f->write(bytes.data(), bytes.size()));
        ::setenv("QUILLET_MODULE_PATH", (std::string(kFolder) + "\\Settavo.exe").c_str(), 1);
        previous_ = setFrontEnd(&ui);
        // Cleared just before the initialize call, so that call is record 0 in a test that does
        // not clear again.
        clearHelpCalls();
        EXPECT_TRUE(htmlHelp({}, "", HH_INITIALIZE, DWORD_PTR(&cookie)) == HWND{});
    }
    ~HelpTest() override {
        (void)htmlHelp({}, "", HH_UNINITIALIZE, cookie);
        // The earlier front end is put back while ui still exists, since members are destroyed
        // after this body.
        setFrontEnd(previous_);
        ::unsetenv("QUILLET_MODULE_PATH");
    }
    static HWND display(std::string_view topic) { return htmlHelp(getDesktopWindow(), topic, HH_DISPLAY_TOPIC, 0); }

    // Declared first, so the machine is there before the other members and the constructor's file
    // calls, and goes away last.
    machine::testing::TempMachine pc;
    RecordingFrontEnd ui;
    DWORD cookie = 0;

private:
    FrontEnd* previous_ = nullptr;
};

// The settings program's opener: the type of "<path> >NavBar" placed on the
// desktop, stored back under "<path> ", then the topic by file name alone.
TEST_F(HelpTest, TheOpenersCallsAreRecordedInOrderWithTheirArguments) {
    // The path holds spaces of its own and the calls add one more before ">" or at the end; the
    // records must keep that text while helpFile gives the plain path.
    const std::string path = kHelpPath;
    HH_WINTYPE* type = nullptr;
    (void)htmlHelp(getDesktopWindow(), path + " >NavBar", HH_GET_WIN_TYPE, DWORD_PTR(&type));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->pszCaption, "Quillet Maxiro Help");
    type->rcWindowPos = {128, 0, 896, 738};
    // The exclusive or flips this bit, whereas the next line sets its bit whatever it was before.
    type->fsWinProperties ^= HHWIN_PROP_USER_POS;
    type->fsWinProperties |= HHWIN_PROP_AUTO_SYNC;
    type->fNotExpanded = 1;
    type->iNavWidth = 256;
    (void)htmlHelp(getDesktopWindow(), path + " ", HH_SET_WIN_TYPE, DWORD_PTR(type));
    // Names the file without a folder; it is found because QUILLET_MODULE_PATH points to a program
    // in the same folder.
    const HWND window = display("Quillet.chm::/Chapter3.htm#b33>NavBar");
    ASSERT_TRUE(window);

    const auto calls = helpCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].command, UINT(HH_INITIALIZE));
    EXPECT_EQ(calls[0].cookie, cookie);
    EXPECT_EQ(calls[1].command, UINT(HH_GET_WIN_TYPE));
    EXPECT_EQ(calls[1].file, path + " >NavBar");
    EXPECT_EQ(calls[1].caller, getDesktopWindow());
    EXPECT_EQ(calls[2].command, UINT(HH_SET_WIN_TYPE));
    EXPECT_EQ(calls[2].file, path + " ");
    ASSERT_TRUE(calls[2].windowType);
    // The record must hold the type as changed above, not as it was first handed out.
    EXPECT_EQ(*calls[2].windowType, *type);
    EXPECT_EQ(calls[3].command, UINT(HH_DISPLAY_TOPIC));
    EXPECT_EQ(calls[3].file, "Quillet.chm::/Chapter3.htm#b33>NavBar");
    EXPECT_EQ(calls[3].page, "Chapter3.htm");
    EXPECT_EQ(calls[3].anchor, "b33");
    EXPECT_EQ(calls[3].window, window);
    for (const HelpCall& c : calls) EXPECT_TRUE(c.done) << c.command;
    // Starts at 1 because the initialize call names no help file.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].helpFile, path) << i;

    // The window sits where the stored type says, and the front end shows the page.
    EXPECT_EQ(getClassName(window).valueOr(""), "HH Parent");
    EXPECT_EQ(getWindowText(window).valueOr(""), "Quillet Maxiro Help");
    // These are edges, not sizes: left 128 and right 896 make a window 768 wide. They come from
    // the type stored above, which the topic's ">NavBar" selects.
    EXPECT_EQ(getWindowRect(window), (RECT{128, 0, 896, 738}));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].window, window);
    EXPECT_EQ(ui.shown[0].helpFile, path);
    EXPECT_EQ(ui.shown[0].page, "Chapter3.htm");
    EXPECT_EQ(ui.shown[0].anchor, "b33");
    EXPECT_NE(ui.shown[0].html.find("id=\"b33\""), std::string::npos);
    // The topic carries a reader for further pages of the same file, and it refuses names that
    // lead out of them.
    EXPECT_TRUE(ui.shown[0].readPage("Chapter5.htm"));
    EXPECT_FALSE(ui.shown[0].readPage("..\\Chapter5.htm"));
}

// A missing file, page or anchor, or a page outside the help file's pages:
// no window, nothing shown, nothing said.
TEST_F(HelpTest, WhatIsMissingOrOutsideOpensNothing) {
    const char* topics[] = {
        "Missing.chm::/Chapter3.htm#b33>NavBar",
        "Quillet.chm::/Chapter9.htm#b33>NavBar",
        "Quillet.chm::/Chapter3.htm#b99>NavBar",
        "Quillet.chm::/Chapter3.htm#B33>NavBar",  // anchors keep their case
        "Quillet.chm::/..\\Quillet.chm#b33>NavBar",
        "Quillet.chm::/sub\\..\\Chapter3.htm#b33>NavBar",
        "Quillet.chm::/\\Chapter3.htm#b33>NavBar",
        "Quillet.chm::/C:\\WINDOWS\\win.ini>NavBar",
        "Quillet.chm::/help.json>NavBar",
        "C:\\Program Files\\Varnlee\\Quillet Maxiro\\Settavo.exe::/Chapter3.htm#b33",  // no help
                                                                                       // file
        "C:\\Program Files\\Varnlee::/Chapter3.htm#b33",                               // a folder
        "",
    };
    for (const char* topic : topics) {
        SCOPED_TRACE(topic);
        // Cleared on each round, so record 0 belongs to this topic. A refused call is still
        // recorded, but with done false.
        clearHelpCalls();
        EXPECT_FALSE(display(topic));
        ASSERT_EQ(helpCalls().size(), 1u);
        EXPECT_FALSE(helpCalls()[0].done);
    }
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_FALSE(findWindow("HH Parent", {}));
}

TEST_F(HelpTest, PagesAreFoundWithoutCaseAndTheFileByPathBesideTheProgramOrInTheCurrentFolder) {
    // Both the file and the page are spelled in another case; the front end gets the page as the
    // archive stores it.
    ASSERT_TRUE(display("QUILLET.CHM::/chapter5.HTM#b53>NavBar"));
    EXPECT_EQ(ui.shown.back().page, "Chapter5.htm");
    ASSERT_TRUE(display("Quillet.chm"));  // no page: the default one, in the file's own window
    EXPECT_EQ(ui.shown.back().page, "index.htm");
    EXPECT_EQ(ui.shown.back().anchor, "");
    // The slash after "::" may be left out.
    ASSERT_TRUE(display(std::string(kHelpPath) + "::Chapter7.htm#b71"));

    ::setenv("QUILLET_MODULE_PATH", "C:\\WINDOWS\\notepad.exe",
             1);  // another program: not beside it
    // The program's folder is now C:\WINDOWS and the current folder has not been set yet, so the
    // bare name is found in neither place.
    EXPECT_FALSE(display("Quillet.chm::/Chapter7.htm#b71"));
    ASSERT_TRUE(setCurrentDirectory(kFolder));
    EXPECT_TRUE(display("Quillet.chm::/Chapter7.htm#b71"));
    // Chapter5, index and Chapter7 twice make four; the failed call adds nothing.
    EXPECT_EQ(ui.shown.size(), 4u);
}

TEST_F(HelpTest, HelpWindowsAreReusedByTypeAndCloseWithTheLastCookie) {
    DWORD second = 0;
    (void)htmlHelp({}, "", HH_INITIALIZE, DWORD_PTR(&second));
    EXPECT_NE(second, cookie);
    const HWND window = display("Quillet.chm::/Chapter3.htm#b33>NavBar");
    ASSERT_TRUE(window);
    // The same type gives the same window, even for another anchor.
    EXPECT_EQ(display("Quillet.chm::/Chapter3.htm#b36>NavBar"), window);
    // Without a type name the topic opens in a window of its own, apart from NavBar's.
    const HWND other = display("Quillet.chm::/Chapter3.htm#b36");
    EXPECT_TRUE(other);
    EXPECT_NE(other, window);
    HH_WINTYPE* type = nullptr;
    (void)htmlHelp({}, std::string(kHelpPath) + ">NavBar", HH_GET_WIN_TYPE, DWORD_PTR(&type));
    ASSERT_NE(type, nullptr);

    // Leaves just the three uninitialize calls below in the record: the unknown cookie fails, the
    // two real ones succeed.
    clearHelpCalls();
    (void)htmlHelp({}, "", HH_UNINITIALIZE, 12345);  // no such cookie
    (void)htmlHelp({}, "", HH_UNINITIALIZE, second);
    // One cookie is still open, so the windows stay until that one is given back too.
    EXPECT_TRUE(isWindow(window));
    (void)htmlHelp({}, "", HH_UNINITIALIZE, cookie);
    EXPECT_FALSE(isWindow(window));
    EXPECT_FALSE(isWindow(other));
    const auto calls = helpCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].done);
    EXPECT_TRUE(calls[1].done);
    EXPECT_TRUE(calls[2].done);
    (void)htmlHelp({}, "", HH_INITIALIZE, DWORD_PTR(&cookie));  // for the fixture to end
}

TEST_F(HelpTest, AWindowTypeIsFoundOnlyWhenTheFileDefinesOrWasGivenIt) {
    const std::string path = kHelpPath;
    // Starts as a non-null value that must not be followed, so a null afterwards proves the call
    // wrote to it.
    HH_WINTYPE* type = reinterpret_cast<HH_WINTYPE*>(1);
    (void)htmlHelp({}, path + ">Wide", HH_GET_WIN_TYPE, DWORD_PTR(&type));
    EXPECT_EQ(type, nullptr);
    (void)htmlHelp({}, "Missing.chm>NavBar", HH_GET_WIN_TYPE, DWORD_PTR(&type));
    EXPECT_EQ(type, nullptr);
    // help.json need not define this type: setting it for the file is enough, and ">wide" then
    // finds "Wide" without case.
    HH_WINTYPE wide;
    wide.pszType = "Wide";
    wide.rcWindowPos = {0, 0, 1024, 700};
    (void)htmlHelp({}, "Quillet.chm", HH_SET_WIN_TYPE, DWORD_PTR(&wide));  // the same file, by name
    (void)htmlHelp({}, path + ">wide", HH_GET_WIN_TYPE, DWORD_PTR(&type));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->rcWindowPos, wide.rcWindowPos);
    const HWND window = display("Quillet.chm::/Chapter5.htm#b53>Wide");
    // The display call names the type too, so the window takes the rectangle given above.
    EXPECT_EQ(getWindowRect(window), wide.rcWindowPos);
    EXPECT_EQ(getWindowText(window).valueOr(""),
              "Quillet Maxiro Help");  // no caption: the file's title
}

TEST_F(HelpTest, TheRecordKeepsTheLatestCalls) {
    for (DWORD unknown = 1; unknown <= 300; ++unknown) (void)htmlHelp({}, "", HH_UNINITIALIZE, unknown);
    const auto calls = helpCalls();
    ASSERT_EQ(calls.size(), 256u);
    // The fixture's initialize call and these 300 make 301 records. Keeping 256 drops the oldest
    // 45, the initialize call and cookies 1 to 44, so 45 is now first.
    EXPECT_EQ(calls.front().cookie, 45u);
    EXPECT_EQ(calls.back().cookie, 300u);
}

TEST_F(HelpTest, TheHeadlessTranscriptNamesThePageAndAnchor) {
    std::vector<std::string> lines;
    HeadlessFrontEnd headless({.answerDelayMs = 0, .transcript = [&](std::string_view l) { lines.emplace_back(l); }});
    // Replaces the fixture's front end for these two calls; ui is put back before headless goes
    // out of scope.
    setFrontEnd(&headless);
    ASSERT_TRUE(display("Quillet.chm::/Chapter3.htm#bSetOptions>NavBar"));
    EXPECT_FALSE(display("Quillet.chm::/Chapter3.htm#nothing>NavBar"));
    setFrontEnd(&ui);
    // One line for two calls: the missing anchor leaves no trace. The quoted path shows each
    // backslash doubled in the transcript itself, which takes four in this literal.
    EXPECT_EQ(lines, (std::vector<std::string>{"[ui] help \"C:\\\\Program Files\\\\Varnlee\\\\Quillet "
                                               "Maxiro\\\\Quillet.chm\": Chapter3.htm#bSetOptions"}));
}

}  // namespace
}  // namespace win
