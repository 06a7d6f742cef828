#pragma once
// What the dialog framework's tests share: a fresh machine on a virtual
// clock with the driver in place, and a dialog whose handlers are lambdas
// and which logs what reaches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/testing/temp_machine.h"
#include "win/ui/control_messages.h"
#include "win/ui/dialog.h"
#include "win/ui/testing/driver.h"

namespace win::testing {

// A test of the headless front end: the lines its transcript received.
class TranscriptTest : public ::testing::Test {
protected:
    bool shows(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string transcript() const {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }

    machine::testing::TempMachine pc;
    std::vector<std::string> lines;
};

class UiTest : public ::testing::Test {
protected:
    machine::testing::TempMachine pc;
    UiDriver ui;
};

// A notification code as the log shows it.
inline std::string codeName(UINT code) {
    switch (code) {
        case NM_CLICK: return "NM_CLICK";
        case NM_DBLCLK: return "NM_DBLCLK";
        case NM_RCLICK: return "NM_RCLICK";
        case LVN_ITEMCHANGING: return "LVN_ITEMCHANGING";
        case LVN_ITEMCHANGED: return "LVN_ITEMCHANGED";
        case LVN_COLUMNCLICK: return "LVN_COLUMNCLICK";
        case LVN_GETDISPINFO: return "LVN_GETDISPINFO";
        case LVN_INSERTITEM: return "LVN_INSERTITEM";
        case LVN_DELETEITEM: return "LVN_DELETEITEM";
        case LVN_DELETEALLITEMS: return "LVN_DELETEALLITEMS";
        case NM_SETFOCUS: return "NM_SETFOCUS";
        case NM_KILLFOCUS: return "NM_KILLFOCUS";
        default: return std::to_string(int(code));
    }
}

class TestDialog : public Dialog {
public:
    using Dialog::Dialog;

    std::function<bool(TestDialog&)> init;
    std::function<bool(TestDialog&, int id, int code)> command;
    std::function<LRESULT(TestDialog&, int id, NMHDR&)> notifyHandler;
    std::function<void(TestDialog&, UINT_PTR)> timer;
    std::function<bool(TestDialog&, const HELPINFO&)> help;
    std::function<void(TestDialog&)> ok;
    std::function<bool(TestDialog&, int id, DRAWITEMSTRUCT&)> drawItem;
    std::vector<std::string> log;
    // Notification codes not to log (LVN_GETDISPINFO of callback texts).
    std::vector<UINT> quiet{LVN_GETDISPINFO, NM_SETFOCUS, NM_KILLFOCUS};

protected:
    bool onInitDialog() override {
        log.push_back("init");
        return init ? init(*this) : true;
    }
    void onOK() override {
        log.push_back("ok");
        if (ok) ok(*this);
        else Dialog::onOK();
    }
    void onCancel() override {
        log.push_back("cancel");
        Dialog::onCancel();
    }
    bool onCommand(int id, int code, HWND control) override {
        if (code != EN_SETFOCUS && code != EN_KILLFOCUS)
            log.push_back("command " + std::to_string(id) + " " + std::to_string(code));
        if (command && command(*this, id, code)) return true;
        return Dialog::onCommand(id, code, control);
    }
    LRESULT onNotify(int id, NMHDR& header) override {
        if (std::find(quiet.begin(), quiet.end(), header.code) == quiet.end()) {
            std::string line = "notify " + std::to_string(id) + " " + codeName(header.code);
            if (header.code == LVN_ITEMCHANGED || header.code == LVN_ITEMCHANGING) {
                const auto& nm = reinterpret_cast<const NMLISTVIEW&>(header);
                line += " row " + std::to_string(nm.iItem) + " " + std::to_string(nm.uOldState) + "->" +
                        std::to_string(nm.uNewState);
            } else if (header.code == NM_CLICK || header.code == NM_DBLCLK || header.code == NM_RCLICK) {
                line += " row " + std::to_string(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem);
            } else if (header.code == LVN_COLUMNCLICK) {
                line += " column " + std::to_string(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
            }
            log.push_back(line);
        }
        return notifyHandler ? notifyHandler(*this, id, header) : 0;
    }
    void onTimer(UINT_PTR id) override {
        if (timer) timer(*this, id);
    }
    bool onHelp(const HELPINFO& info) override {
        log.push_back("help " + std::to_string(info.iCtrlId));
        return help ? help(*this, info) : true;
    }
    bool onDrawItem(int id, DRAWITEMSTRUCT& item) override { return drawItem && drawItem(*this, id, item); }
    void onDestroy() override { log.push_back("destroy"); }
};

}  // namespace win::testing
