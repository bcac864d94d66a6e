#include "SystemMenu.h"

#include <QWidget>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace orvel {

namespace {
// The system's own commands (SC_SIZE, SC_CLOSE, ...) are 0xF000 and above.
constexpr int kLastOwnCommand = 0xEFFF;
}  // namespace

bool AddToSystemMenu(QWidget* window, const std::vector<std::pair<int, QString>>& commands) {
#ifdef _WIN32
    const HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window->winId()), FALSE);
    if (!menu) return false;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (const auto& [command, text] : commands)
        if (command > 0 && command <= kLastOwnCommand)
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), text.toStdWString().c_str());
    return true;
#else
    (void)window;
    (void)commands;
    return false;
#endif
}

int SystemMenuCommand(const void* message) {
#ifdef _WIN32
    const MSG* msg = static_cast<const MSG*>(message);
    // Commands of the window's own are passed as they were appended; the system's own have
    // their low four bits for itself.
    if (msg->message != WM_SYSCOMMAND || msg->wParam == 0 || msg->wParam > kLastOwnCommand) return 0;
    return static_cast<int>(msg->wParam);
#else
    (void)message;
    (void)kLastOwnCommand;
    return 0;
#endif
}

}  // namespace orvel
