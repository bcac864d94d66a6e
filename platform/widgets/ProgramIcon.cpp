#include "ProgramIcon.h"

#include "OrvelVersion.h"

#include <QGuiApplication>
#include <QIcon>

namespace orvel {

void SetProgramIdentity(const char* desktopFileName) {
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    QIcon builtIn;
    for (const char* size : {"32", "64", "256"})
        builtIn.addFile(QStringLiteral(":/orvel/orvel-%1.png").arg(QLatin1String(size)));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("orvel"), builtIn));
}

}  // namespace orvel
