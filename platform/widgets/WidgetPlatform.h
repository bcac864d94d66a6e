// Connects the platform layer to Qt Widgets: message boxes become QMessageBox, the hourglass
// becomes the override cursor, and the application's main window is the one registered here.
#pragma once
class QWidget;

// Call once after the QApplication exists (the programs' main, the tests' main).
void InstallWidgetPlatform();
// The application's main window (the one that the platform's Application().MainWindow describes).
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// Latin-1 bytes of the system <-> Qt text.
#include <QString>
#include <string>
inline QString QStr(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string StdStr(const QString& s) { return s.toLatin1().toStdString(); }
