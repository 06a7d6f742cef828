// The answer file: rules taken in turn by the headless front end, what the
// transcript shows of them, and a malformed file refused whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support.h"
#include "testbed/testing/temp_machine.h"
#include "win/ui/answers.h"
#include "win/ui/frontend.h"
#include "win/ui/menu.h"

namespace win::testing {
namespace {

class Answers : public TranscriptTest {
protected:
    // A headless front end with this answer file, as QUILLET_UI_ANSWERS would name it.
    void answerWith(const std::string& text) {
        const auto file = pc.folder() / "answers.txt";
        std::ofstream(file) << text;
        answerFrom(file);
    }
    void answerFrom(const std::filesystem::path& file) {
        if (headless_) setFrontEnd(previous_);
        headless_.reset();
        headless_.emplace(
            HeadlessFrontEnd::Options{.answerDelayMs = 5000,
                                      .transcript = [this](std::string_view line) { lines.emplace_back(line); },
                                      .answersFile = file.string()});
        previous_ = setFrontEnd(&*headless_);
    }
    ~Answers() override {
        if (headless_) setFrontEnd(previous_);
    }

private:
    std::optional<HeadlessFrontEnd> headless_;
    FrontEnd* previous_ = nullptr;
};

TEST_F(Answers, RulesAnswerInTurnAsAPersonWouldAndPasswordsStayHidden) {
    answerWith(
        "# a person's answers\n"
        "100: type 103 \"pw; \\\"x\\\"\"; type 102 \"abc\"; click 104; select 109 1; click IDOK\n"
        "box \"Quillet\": IDYES\n"
        "\n"
        "box \"Quillet\": IDNO\n"
        "popup: 401\n"
        "150: click IDCANCEL\n");
    TestDialog every(100);
    every.init = [](TestDialog& d) {
        ComboBox(d.item(109)).addString("first");
        ComboBox(d.item(109)).addString("second");
        return true;
    };
    std::string password, typed;
    UINT checked = 0;
    int chosen = -1;
    every.ok = [&](TestDialog& d) {
        password = d.itemText(103);
        typed = d.itemText(102);
        checked = d.isChecked(104);
        chosen = ComboBox(d.item(109)).curSel();
        d.endDialog(IDOK);
    };
    EXPECT_EQ(every.doModal(), IDOK);
    EXPECT_EQ(password, "pw; \"x\"");
    EXPECT_EQ(typed, "abc");
    EXPECT_EQ(checked, UINT(BST_CHECKED));
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(shows("dialog 100 \"Every Control\": type 103 \"*******\" (answers, line 2)")) << transcript();
    EXPECT_TRUE(shows("dialog 100 \"Every Control\": type 102 \"abc\" (answers, line 2)")) << transcript();
    EXPECT_TRUE(shows("dialog 100 \"Every Control\" -> IDOK (answers, line 2)")) << transcript();
    EXPECT_FALSE(shows("pw")) << transcript();

    // Boxes by caption, in turn; a box without a rule left takes its default.
    EXPECT_EQ(messageBox({}, "Other?", "Another", MB_YESNO), IDYES);
    EXPECT_EQ(messageBox({}, "One?", "Quillet", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(messageBox({}, "Two?", "Quillet", MB_YESNO), IDNO);
    EXPECT_EQ(messageBox({}, "Three?", "Quillet", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_TRUE(shows("message box \"Quillet\" -> IDYES (answers, line 3)")) << transcript();
    EXPECT_TRUE(shows("message box \"Quillet\" -> IDNO (answers, line 5)")) << transcript();
    EXPECT_EQ(lines.back(), "[ui] message box \"Quillet\" -> IDNO (unattended)");

    TestDialog owner(150);
    ASSERT_TRUE(owner.create());
    const HMENU menu = loadMenu(400);
    EXPECT_EQ(trackPopupMenu(getSubMenu(menu, 0), TPM_RETURNCMD, 0, 0, owner.hwnd()), 401u);
    EXPECT_EQ(trackPopupMenu(getSubMenu(menu, 0), TPM_RETURNCMD, 0, 0, owner.hwnd()), 0u);
    EXPECT_TRUE(shows("-> 401 (answers, line 6)")) << transcript();
    EXPECT_TRUE(destroyMenu(menu));

    TestDialog small(150), again(150);
    EXPECT_EQ(small.doModal(), IDCANCEL);
    EXPECT_EQ(again.doModal(), IDOK);  // its rule is used up: the policy's default after the delay
    EXPECT_EQ(lines.back(), "[ui] dialog 150 \"Small\" -> IDOK (unattended)");
}

TEST_F(Answers, AnActionAPersonCouldNotDoLeavesTheDialogToThePolicy) {
    answerWith("150: click 999; click IDCANCEL\n100: click 108; click IDOK\nbox \"Quillet\": IDRETRY\n");
    TestDialog small(150);
    EXPECT_EQ(small.doModal(), IDOK);
    EXPECT_TRUE(
        shows("dialog 150 \"Small\": click 999 (answers, line 1) refused: dialog 150 \"Small\" has no control "
              "999; the unattended policy answers it"))
        << transcript();
    EXPECT_EQ(lines.back(), "[ui] dialog 150 \"Small\" -> IDOK (unattended)");

    TestDialog disabled(100);
    disabled.init = [](TestDialog& d) {
        d.enableItem(108, false);
        return true;
    };
    EXPECT_EQ(disabled.doModal(), IDOK);
    EXPECT_TRUE(
        shows("click 108 (answers, line 2) refused: control 108 of dialog 100 \"Every Control\" cannot be "
              "used: disabled"))
        << transcript();

    EXPECT_EQ(messageBox({}, "Go?", "Quillet", MB_YESNO), IDYES);
    EXPECT_TRUE(shows("message box \"Quillet\": IDRETRY (answers, line 3) refused")) << transcript();
}

TEST_F(Answers, AMalformedFileIsRefusedWholeWithItsLineNamed) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"box \"Quillet\": IDYES\n1506 type 1629 \"x\"\n", "line 2: a rule is ID: ACTIONS"},
        {"1506: type 1629 pw\n", "line 1: type: the text goes in double quotes"},
        {"1506: type 1629 \"pw\n", "line 1: a text without its closing quote"},
        {"1506: press IDOK\n", "line 1: \"press\" is no action"},
        {"1506: click IDMAYBE\n", "line 1: click: \"IDMAYBE\" is no control id"},
        {"1506: click IDOK;\n", "line 1: more was expected"},
        {"1506: enter IDOK\n", "line 1: enter: more than it takes"},
        {"dialog: click IDOK\n", "line 1: \"dialog\" is no dialog template id"},
        {"# fine\n\nbox Quillet: IDYES\n", "line 3: box \"CAPTION\": BUTTON expected"},
        {"box \"Quillet\": yes\n", "line 1: box \"CAPTION\": BUTTON expected"},
        {"popup: open\n", "line 1: popup: COMMAND expected"},
        {"row 5: row 201 x\n", "line 1: \"row 5\" is no dialog template id"},
        {"200: row 201 x\n", "line 1: row: \"x\" is no number"},
    };
    for (const Case& c : cases) {
        const ParsedAnswers parsed = parseAnswers(c.text);
        EXPECT_EQ(parsed.error.substr(0, std::string(c.error).size()), c.error) << c.text;
        EXPECT_TRUE(parsed.rules.empty()) << c.text;
    }

    // Nothing is answered from it, not even its good lines; the transcript says why.
    answerWith("box \"Quillet\": IDYES\n1506: press IDOK\n");
    EXPECT_TRUE(shows("answers.txt: line 2: \"press\" is no action")) << transcript();
    EXPECT_TRUE(shows("refused, no answer is taken from it: the unattended policy answers")) << transcript();
    EXPECT_EQ(messageBox({}, "Go?", "Quillet", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(lines.back(), "[ui] message box \"Quillet\" -> IDNO (unattended)");
}

// Only a regular file of bounded size is read: a FIFO would hold the program
// at its start, a device feed it without end.
TEST_F(Answers, WhatIsNoRegularFileOfBoundedSizeIsRefusedAsAMalformedFileIs) {
    const auto fifo = pc.folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = pc.folder() / "big.txt";
    std::ofstream(big) << std::string(HeadlessFrontEnd::kMaxAnswersBytes, '#') << "\nbox \"Quillet\": IDYES\n";
    struct Case {
        std::filesystem::path file;
        const char* why;
    };
    const Case cases[] = {
        {fifo, "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {pc.folder(), "is a folder"},
        {big, "is too large"},
        {pc.folder() / "missing.txt", "No such file or directory"},
    };
    for (const Case& c : cases) {
        lines.clear();
        answerFrom(c.file);
        EXPECT_TRUE(shows("answers " + c.file.string() + ": " + c.why +
                          "; refused, no answer is taken from it: the unattended policy answers"))
            << c.file << "\n"
            << transcript();
        EXPECT_EQ(messageBox({}, "Go?", "Quillet", MB_YESNO | MB_DEFBUTTON2), IDNO) << c.file;
    }
}

TEST(AnswersOptions, TheEnvironmentNamesTheAnswerFile) {
    ::setenv("QUILLET_UI_ANSWERS", "/tmp/answers.txt", 1);
    EXPECT_EQ(HeadlessFrontEnd::fromEnvironment().answersFile, "/tmp/answers.txt");
    ::unsetenv("QUILLET_UI_ANSWERS");
    EXPECT_EQ(HeadlessFrontEnd::fromEnvironment().answersFile, "");
}

}  // namespace
}  // namespace win::testing
