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

}  // namespace
}  // namespace win::testing
