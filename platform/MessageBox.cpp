/*
 * Passes each message to the installed handler, or prints it to standard error and picks an answer
 * from the offered buttons, so that a program without windows never waits.
 */
#include "MessageBox.h"

#include <cstdio>

namespace orvel {

namespace {
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

int DefaultAnswer(int buttons) {
    // The first match wins: mbYesNoCancel gives mrYes, mbOKCancel gives mrOk, and mbNo alone falls
    // through to mrCancel.
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    if (buttons & mbIgnore) return mrIgnore;
    return mrCancel;
}
} // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, int buttons, TMsgKind kind) {
    MessageBoxRequest req{text, caption, buttons, kind};
    if (Handler()) return Handler()(req);
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    return DefaultAnswer(buttons);
}

void ShowMessage(const std::string& text) { ShowMessageBox(text); }

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

}  // namespace orvel
