// Opening a web address or a file with the program the desktop has for it (a link clicked in
// the server's text, the help file).
#pragma once
class QUrl;
class QWidget;

namespace orvel {

// On Windows the shell's "open" (ShellExecuteExW) in a normally shown window, owned by parent's
// window; elsewhere the desktop's opener (QDesktopServices::openUrl). True when it was handed
// over.
bool ShellOpen(const QUrl& target, QWidget* parent);

}  // namespace orvel
