#include "win/ui/testing/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "win/base/clock.h"
#include "win/ui/window_ex.h"

namespace win::testing {

namespace {

constexpr UINT_PTR kGuardTimer = 0x7FFF0002;

std::string describe(Dialog& d) {
    if (const MessageBoxInfo* box = messageBoxInfo(d)) return "message box \"" + box->caption + "\": " + box->text;
    return "dialog " + std::to_string(d.templateId()) + " \"" + d.text() + "\"";
}

Dialog* innermostModal() {
    const auto& loops = MessageLoop::stack();
    if (loops.empty()) return nullptr;
    for (Dialog* d : openDialogs())
        if (d->loop() == loops.back()) return d;
    return nullptr;
}

}  // namespace

// ---- DialogView ----

void DialogView::refused(const std::string& why) const {
    win::DialogView::refused(why);
    ADD_FAILURE() << why;
}

// ---- UiDriver ----

UiDriver::UiDriver() {
    previousFrontEnd_ = setFrontEnd(this);
    previousHook_ = setIdleHook([this] { return onIdle(); });
}

UiDriver::~UiDriver() {
    (void)setIdleHook(previousHook_);
    (void)setFrontEnd(previousFrontEnd_);
    if (!allowUnanswered_)
        for (const std::string& u : unanswered_) ADD_FAILURE() << "nobody answered " << u;
}

void UiDriver::on(int templateId, Script script) { scripts_.emplace_back(templateId, std::move(script)); }

void UiDriver::answerMessageBoxes(std::initializer_list<int> answers) { answers_.insert(answers_.end(), answers); }

void UiDriver::onMessageBox(std::function<int(const MessageBoxRecord&)> answer) { answerCallback_ = std::move(answer); }

void UiDriver::choosePopupItems(std::initializer_list<UINT> commands) {
    popupChoices_.insert(popupChoices_.end(), commands);
}

void UiDriver::pump(DWORD milliseconds) {
    const std::uint64_t deadline = clock().tickCount64() + milliseconds;
    for (;;) {
        MSG m;
        while (peekMessage(m, {}, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                postQuitMessage(int(m.wParam));  // for the loop that owns it
                return;
            }
            if (!preTranslateMessage(m)) {
                (void)translateMessage(m);
                (void)dispatchMessage(m);
            }
        }
        const std::uint64_t now = clock().tickCount64();
        if (now >= deadline) return;
        (void)msgWaitForInput(DWORD(deadline - now));
    }
}

DialogView UiDriver::waitForDialog(int templateId, DWORD timeoutMs) {
    const std::uint64_t deadline = clock().tickCount64() + timeoutMs;
    for (;;) {
        const auto open = openDialogs();
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            Dialog* d = *it;
            if (d->templateId() != templateId || !isWindowVisible(d->hwnd())) continue;
            std::erase_if(pending_, [&](const Pending& p) { return p.dialog == d; });  // the test acts itself
            return DialogView(d);
        }
        const std::uint64_t now = clock().tickCount64();
        if (now >= deadline) {
            ADD_FAILURE() << "dialog " << templateId << " did not open within " << timeoutMs << " ms";
            return {};
        }
        MSG m;
        if (peekMessage(m, {}, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                postQuitMessage(int(m.wParam));
                ADD_FAILURE() << "the thread quit while waiting for dialog " << templateId;
                return {};
            }
            if (!preTranslateMessage(m)) (void)dispatchMessage(m);
            continue;
        }
        (void)msgWaitForInput(DWORD(deadline - now));
    }
}

DialogView UiDriver::top() const {
    if (Dialog* d = innermostModal()) return DialogView(d);
    const auto open = openDialogs();
    return open.empty() ? DialogView() : DialogView(open.back());
}

bool UiDriver::clickTrayIcon(HWND owner, UINT id, UINT mouseMessage) {
    for (const TrayIcon& icon : trayIcons()) {
        if (icon.owner != owner || icon.id != id) continue;
        (void)postMessage(owner, icon.callbackMessage, id, LPARAM(mouseMessage));
        pump(0);
        return true;
    }
    ADD_FAILURE() << "no tray icon " << id << " of that window";
    return false;
}

void UiDriver::dialogShown(Dialog& d) {
    pending_.push_back({&d, d.hwnd()});
    if (const MessageBoxInfo* box = messageBoxInfo(d)) {
        openBoxes_.emplace_back(&d, messageBoxes_.size());
        messageBoxes_.push_back({box->owner, box->text, box->caption, box->type, 0});
        return;
    }
    if (!d.isModal()) return;
    // A modal dialog that stays open past the delay (no script, or a script
    // that left it open) takes its default button, then its close box, then
    // Cancel, so a test never hangs on it.
    auto attempts = std::make_shared<int>(0);
    const HWND h = d.hwnd();
    (void)setTimer(h, kGuardTimer, unscriptedDelay_, [this, h, attempts](HWND, UINT, UINT_PTR, DWORD) {
        Dialog* dialog = dialogFromWindow(h);
        if (!dialog || dialog->hwnd() != h) return;
        const int attempt = (*attempts)++;
        if (attempt == 0) {
            unanswered_.push_back(describe(*dialog) + " (still open after " + std::to_string(unscriptedDelay_) +
                                  " ms)");
            (void)pressDefaultButton(*dialog);
        } else if (attempt == 1) {
            (void)sendMessage(h, WM_CLOSE, 0, 0);
        } else {
            dialog->endDialog(IDCANCEL);
        }
    });
}

void UiDriver::dialogEnded(Dialog& d, int result, bool shown) {
    std::erase_if(pending_, [&](const Pending& p) { return p.dialog == &d; });
    const auto box = std::find_if(openBoxes_.begin(), openBoxes_.end(), [&](const auto& b) { return b.first == &d; });
    if (box != openBoxes_.end()) {
        messageBoxes_[box->second].result = result;
        openBoxes_.erase(box);
        return;
    }
    if (messageBoxInfo(d)) return;
    dialogs_.push_back({d.templateId(), d.text(), d.isModal(), shown, result});
}

UINT UiDriver::choosePopupItem(HMENU menu, HWND) {
    PopupRecord record{menuItems(menu), 0};
    if (!popupChoices_.empty()) {
        record.chosen = popupChoices_.front();
        popupChoices_.pop_front();
    }
    popups_.push_back(record);
    return record.chosen;
}

bool UiDriver::trayRequest(DWORD, const TrayIcon&) {
    if (trayRefusals_ <= 0) return true;
    --trayRefusals_;
    return false;
}

bool UiDriver::onIdle() {
    Dialog* modal = innermostModal();
    for (std::size_t i = pending_.size(); i-- > 0;) {
        const Pending p = pending_[i];
        if (dialogFromWindow(p.hwnd) != p.dialog) {
            pending_.erase(pending_.begin() + std::ptrdiff_t(i));
            continue;
        }
        if (p.dialog->isModal() && p.dialog != modal) continue;  // it waits below another dialog
        pending_.erase(pending_.begin() + std::ptrdiff_t(i));
        if (act(*p.dialog)) return true;
    }
    return previousHook_ ? previousHook_() : false;
}

bool UiDriver::act(Dialog& d) {
    if (messageBoxInfo(d)) {
        answer(d);
        return true;
    }
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
        if (it->first != d.templateId()) continue;
        DialogView view(&d);
        const Script script = it->second;  // it may register others
        script(view);
        return true;
    }
    return false;
}

void UiDriver::answer(Dialog& d) {
    const auto box = std::find_if(openBoxes_.begin(), openBoxes_.end(), [&](const auto& b) { return b.first == &d; });
    const MessageBoxRecord record = box != openBoxes_.end() ? messageBoxes_[box->second] : MessageBoxRecord{};
    std::optional<int> chosen;
    if (!answers_.empty()) {
        chosen = answers_.front();
        answers_.pop_front();
    } else if (answerCallback_) {
        chosen = answerCallback_(record);
        if (d.result()) return;  // it acted on the box itself
    }
    if (!chosen) {
        unanswered_.push_back(describe(d));
        (void)pressDefaultButton(d);
        return;
    }
    const HWND button = d.item(*chosen);
    if (!button) {
        ADD_FAILURE() << describe(d) << " has no button " << *chosen << "; its default button is taken";
        (void)pressDefaultButton(d);
        return;
    }
    (void)sendMessage(d.hwnd(), WM_COMMAND, MAKEWPARAM(WORD(*chosen), BN_CLICKED), LPARAM(button.value));
}

}  // namespace win::testing
