/*
 * Looks for the help file under a name with the platform's separators and hands it to the desktop;
 * each way of failing shows a message and gives false.
 */
#include "HelpFile.h"

#include "MessageBox.h"
#include "WidgetPlatform.h"

#include <QDesktopServices>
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
    const QFileInfo file(QFile::decodeName(path.c_str()));
    // isFile refuses a folder as well as a missing name, so the desktop is not asked to open one.
    if (!file.isFile()) {
        ShowMessageBox("No help is available: the help file \"" + path + "\" cannot be found.", "", mbOK,
                       TMsgKind::Information);
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()))) return true;
    ShowMessageBox("The help file \"" + path + "\" cannot be opened.", "", mbOK, TMsgKind::Warning);
    return false;
}

}  // namespace orvel
