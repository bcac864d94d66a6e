#include "HelpFile.h"

#include "WidgetPlatform.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

std::string HelpFilePath(const std::string& helpFile) {
    std::string path = helpFile;
#ifndef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

bool ShowHelpFile(const std::string& helpFile, int /*topic*/) {
    if (helpFile.empty()) return false;
    const QFileInfo file(QStr(HelpFilePath(helpFile)));
    if (!file.isFile()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
}
