#include "ProgramIcon.h"

#include "OrvelVersion.h"

#include <QGuiApplication>
#include <QIcon>

namespace orvel {

void SetProgramIdentity(const char* desktopFileName) {
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    // The windows' icon is the program's own, in the sizes a window manager shows: no icon theme
    // is read and no large image decoded before the first window (launchers take the installed
    // icon of the desktop entry).
    QIcon builtIn;
    for (const char* size : {"32", "64"})
        builtIn.addFile(QStringLiteral(":/orvel/orvel-%1.png").arg(QLatin1String(size)));
    QGuiApplication::setWindowIcon(builtIn);
}

}  // namespace orvel
