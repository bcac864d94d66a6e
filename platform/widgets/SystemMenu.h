// A window's own commands in its system menu (the menu of the window's icon and Alt+Space), as
// the system puts them on Windows. Elsewhere the window manager owns that menu, so a window shows
// its commands itself (a Menu button, its context menu).
#pragma once
#include <QString>

#include <utility>
#include <vector>

class QWidget;

namespace orvel {

// Appends the commands (a number from 1 to 0xEFFF each, and its text with "&" before the
// mnemonic) to the window's system menu, after a separator. False where windows have no system
// menu of their own (not Windows).
bool AddToSystemMenu(QWidget* window, const std::vector<std::pair<int, QString>>& commands);

// The command of a native message (QWidget::nativeEvent) that chose one of the window's own
// system-menu commands, else 0.
int SystemMenuCommand(const void* message);

}  // namespace orvel
