// Every message box of the system goes through ShowMessageBox. The widgets layer installs a
// handler that shows a real QMessageBox; tests install an answerer that records the text and
// returns a chosen button. Without any handler the text goes to standard error and the
// default button is the answer.
#pragma once
#include <functional>
#include <string>

namespace orvel {

// Buttons (may be combined) and results, with the platform's numbers.
enum TMsgButton : int { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8, mbIgnore = 16, mbAbort = 32, mbRetry = 64 };
constexpr int mbOKCancel = mbOK | mbCancel;
constexpr int mbYesNo = mbYes | mbNo;
constexpr int mbYesNoCancel = mbYes | mbNo | mbCancel;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

enum class TMsgKind { Information, Warning, Error, Confirmation, Plain };

struct MessageBoxRequest {
    std::string Text;
    std::string Caption;   // empty: the application's title
    int Buttons = mbOK;
    TMsgKind Kind = TMsgKind::Plain;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Shows the message modally and returns the button pressed (a TModalResult).
int ShowMessageBox(const std::string& text, const std::string& caption = "", int buttons = mbOK,
                   TMsgKind kind = TMsgKind::Plain);
// A message with one OK button.
void ShowMessage(const std::string& text);

// Installs a handler and returns the one it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace orvel
