#pragma once
// The answer file of the headless front end (QUILLET_UI_ANSWERS): what a
// person would answer to another process's dialogs, written down before the
// program runs. One rule a line, taken in turn: a modal dialog, box or popup takes
// the first rule not yet used that matches it, and uses it up.
//
//   # comment
//   1506: type 1629 "pw"; type 1631 "pw"; click IDOK     # a dialog by template id
//   box "Quillet Maxiro": IDYES                          # a message box by caption
//   popup: 40600                                         # a tracked popup menu's command
//
// A dialog's actions are DialogView's: click ID, double-click ID, type ID
// "text", select ID N (a combo box's item), list ID N (a list box's item),
// row ID N, double-click-row ID N, tab N, menu COMMAND, enter, escape,
// close. An id is a number or IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE,
// IDYES, IDNO, IDCLOSE, IDHELP. Texts are in double quotes; a backslash
// before a quote or a backslash takes it as it stands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/ui/dialog_view.h"

namespace win {

struct AnswerAction {
    std::string verb;
    int id = 0;     // the control, tab or menu command
    int index = 0;  // an item or row
    std::string text;
};

struct AnswerRule {
    enum Kind { DialogRule, BoxRule, PopupRule } kind = DialogRule;
    int line = 0;
    int templateId = 0;                 // DialogRule
    std::string caption;                // BoxRule
    int result = 0;                     // BoxRule: the button
    UINT command = 0;                   // PopupRule
    std::vector<AnswerAction> actions;  // DialogRule
    bool used = false;
};

// The rules of a file's text, or the first malformed line ("line 3: ...").
struct ParsedAnswers {
    std::vector<AnswerRule> rules;
    std::string error;  // empty when the whole text was understood
};
ParsedAnswers parseAnswers(std::string_view text);
// The rules of a file: a regular file of at most maxBytes, else refused with why ("is a folder").
ParsedAnswers readAnswers(const std::string& file, std::size_t maxBytes);

// Does the action to the dialog as a person would; false (with the view's
// refusal) when a person could not. shown: the action as the transcript shows
// it, a password edit's text as asterisks.
bool runAnswerAction(DialogView& view, const AnswerAction& action, std::string* shown);

}  // namespace win
