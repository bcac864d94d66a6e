// Steps that the sign-on tests take through the broker's windows.
#pragma once
#include <QString>

#include <string>

namespace orvel {
class TfrmSignon;
}  // namespace orvel

// Types the codes into the sign-on window, ticks "Change Verify Code" when asked, presses OK.
void SignOn(orvel::TfrmSignon* w, const QString& access, const QString& verify, bool changeVC = false);
// When the next error window comes up: keeps its text in *text (and its caption in *caption)
// and closes it with OK.
void CloseNextErrorWindow(std::string* text, std::string* caption = nullptr);
