#include "HelpFile.h"

#include "MessageBox.h"
#include "ShellOpen.h"
#include "WidgetPlatform.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace orvel {

std::string HelpFilePath(const std::string& helpFile) {
    std::string path = helpFile;
#ifndef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

bool ShowHelpFile(const std::string& helpFile, int /*topic*/) {
    if (helpFile.empty()) {
        ShowMessageBox("No help is available: the program has no help file.", "", mbOK, TMsgKind::Information);
        return false;
    }
    const std::string path = HelpFilePath(helpFile);
#ifdef _WIN32
    const QFileInfo file(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));  // UTF-8 there
#else
    const QFileInfo file(QFile::decodeName(path.c_str()));
#endif
    if (!file.isFile()) {
        ShowMessageBox("No help is available: the help file \"" + path + "\" cannot be found.", "", mbOK,
                       TMsgKind::Information);
        return false;
    }
    if (ShellOpen(QUrl::fromLocalFile(file.absoluteFilePath()), QApplication::activeWindow())) return true;
    ShowMessageBox("The help file \"" + path + "\" cannot be opened.", "", mbOK, TMsgKind::Warning);
    return false;
}

}  // namespace orvel
