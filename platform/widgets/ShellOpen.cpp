#include "ShellOpen.h"

#include <QDir>
#include <QUrl>
#include <QWidget>

#ifdef _WIN32
#include "Utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <QDesktopServices>
#endif

namespace orvel {

bool ShellOpen(const QUrl& target, QWidget* parent) {
#ifdef _WIN32
    const QString text = target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile())
                                              : target.toString(QUrl::FullyEncoded);
    const std::wstring file = text.toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
#else
    (void)parent;
    return QDesktopServices::openUrl(target);
#endif
}

}  // namespace orvel
