#include "support.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

using MessageBoxTest = UiTest;

TEST_F(MessageBoxTest, QueuedAnswersAreTakenInOrderAndEveryBoxIsRecorded) {
    ui.answerMessageBoxes({IDYES, IDNO, IDRETRY});
    EXPECT_EQ(messageBox({}, "First?", "Caption", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(messageBox({}, "Second?", "Caption", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(messageBox({}, "Third", "", MB_RETRYCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL), IDRETRY);
    ASSERT_EQ(ui.messageBoxes().size(), 3u);
    const MessageBoxRecord& third = ui.messageBoxes()[2];
    EXPECT_EQ(third.text, "Third");
    EXPECT_EQ(third.caption, "Error") << "an empty caption reads as Windows shows it";
    EXPECT_EQ(third.type, UINT(MB_RETRYCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL));
    EXPECT_EQ(third.result, IDRETRY);
}

TEST_F(MessageBoxTest, CallbackAnswersWhenTheQueueIsEmpty) {
    ui.answerMessageBoxes({IDOK});
    ui.onMessageBox([](const MessageBoxRecord& box) { return box.text == "Go on?" ? IDYES : IDNO; });
    EXPECT_EQ(messageBox({}, "Queued", "C", MB_OKCANCEL), IDOK);
    EXPECT_EQ(messageBox({}, "Go on?", "C", MB_YESNO), IDYES);
    EXPECT_EQ(messageBox({}, "Stop?", "C", MB_YESNO), IDNO);
}

TEST_F(MessageBoxTest, UnansweredBoxTakesItsDefaultButton) {
    ui.allowUnanswered();
    struct Case {
        UINT type;
        int expected;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // beyond its buttons: the first
    };
    for (const Case& c : cases) EXPECT_EQ(messageBox({}, "?", "C", c.type), c.expected) << c.type;
    EXPECT_EQ(ui.unanswered().size(), std::size(cases));
}

TEST_F(MessageBoxTest, EscapeAndCloseAnswerOnlyWhenTheBoxHasCancelOrOkAlone) {
    struct Case {
        UINT type;
        int escaped;  // 0: nothing happens
    };
    const Case cases[] = {
        {MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}, {MB_YESNO, 0}, {MB_ABORTRETRYIGNORE, 0}};
    constexpr int kFallback = 0x100;  // not a button: shows that the key did nothing
    for (const bool escape : {true, false}) {
        for (const Case& c : cases) {
            ui.onMessageBox([&](const MessageBoxRecord&) {
                DialogView box = ui.top();
                escape ? box.pressEscape() : box.close();
                if (box.ended()) return 0;
                box.dialog()->endDialog(kFallback);
                return 0;
            });
            EXPECT_EQ(messageBox({}, "Escape me", "Keys", c.type), c.escaped ? c.escaped : kFallback)
                << c.type << (escape ? " escape" : " close");
        }
    }
}

TEST_F(MessageBoxTest, OwnerIsDisabledWhileTheBoxIsOpenAndAChildOwnerMeansItsDialog) {
    TestDialog host(150);
    bool ownerEnabledDuringBox = true;
    ui.on(150, [&](DialogView& d) {
        ui.onMessageBox([&](const MessageBoxRecord& box) {
            EXPECT_EQ(box.owner, d.item(152));
            ownerEnabledDuringBox = isWindowEnabled(d.hwnd());
            return IDOK;
        });
        (void)messageBox(d.item(152), "Owned by a control", "C", MB_OK | MB_ICONINFORMATION);
        EXPECT_TRUE(isWindowEnabled(d.hwnd()));
        d.click(IDOK);
    });
    (void)host.doModal();
    EXPECT_FALSE(ownerEnabledDuringBox);
}

TEST_F(MessageBoxTest, BoxShowsItsTextAsAStaticAndItsButtons) {
    ui.onMessageBox([&](const MessageBoxRecord&) {
        DialogView box = ui.top();
        EXPECT_EQ(box.caption(), "Caption");
        EXPECT_EQ(box.text(-1), "Line one\nLine two");
        EXPECT_TRUE(box.visible(IDYES));
        EXPECT_TRUE(box.visible(IDNO));
        EXPECT_FALSE(box.item(IDOK));
        EXPECT_EQ(box.defaultId(), IDNO);
        EXPECT_EQ(box.focusedId(), IDNO);
        EXPECT_EQ(getForegroundWindow(), box.hwnd()) << "MB_SETFOREGROUND";
        box.click(IDNO);
        return 0;  // already answered by the click
    });
    EXPECT_EQ(messageBox({}, "Line one\nLine two", "Caption", MB_YESNO | MB_DEFBUTTON2 | MB_SETFOREGROUND), IDNO);
}

// A long line wraps at words within the widest a box's text may be (75 mean
// characters, 300 dialog units); its text control is as tall as the lines.
TEST_F(MessageBoxTest, LongLinesWrapAtWordsAndTheTextControlHoldsEveryLine) {
    const std::string question =
        "Are you sure you want to delete these 3 files from the backup drive? Files deleted from the drive cannot "
        "be brought back.";
    struct Case {
        std::string text;
        int lines;
        int widthDu;  // of the text control
    };
    const Case cases[] = {
        {"Short", 1, 60},
        {std::string(75, 'x'), 1, 300},
        {question, 2, 4 * 74},                          // broken at the last space within 75
        {question + "\nSecond paragraph.", 3, 4 * 74},  // a line end keeps its own line
        {std::string(160, 'w'), 3, 300},                // one long word breaks where the line is full
        {"a\n\nb", 3, 60},                              // an empty line counts
    };
    for (const Case& c : cases) {
        RECT rect{};
        ui.onMessageBox([&](const MessageBoxRecord&) {
            DialogView box = ui.top();
            rect = getWindowRect(box.item(0xFFFF));
            EXPECT_EQ(box.text(0xFFFF), c.text) << "the text itself is unchanged";
            return IDOK;
        });
        (void)messageBox({}, c.text, "Wrap", MB_OK | MB_ICONQUESTION);
        // Model pixels: 6 by 13 per 4 by 8 dialog units.
        EXPECT_EQ(rect.bottom - rect.top, c.lines * 13) << c.text;
        EXPECT_EQ(rect.right - rect.left, c.widthDu * 6 / 4) << c.text;
    }
}

}  // namespace
}  // namespace win::testing
