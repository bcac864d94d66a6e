// Connects the platform layer to Qt Widgets: message boxes become QMessageBox, the hourglass
// becomes the override cursor, and the application's main window is the one registered here.
#pragma once
class QWidget;
struct MessageBoxRequest;

// Call once after the QApplication exists (the programs' main, the tests' main).
void InstallWidgetPlatform();
// Shows the message in a real message box and returns the button pressed (a TModalResult);
// mrCancel when a box without Cancel or No was closed with Escape or its close button.
int ShowWidgetMessageBox(const MessageBoxRequest& req);
// The application's main window (the one that the platform's Application().MainWindow describes).
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// Latin-1 bytes of the system <-> Qt text.
#include <QString>
#include <string>
inline QString QStr(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string StdStr(const QString& s) { return s.toLatin1().toStdString(); }
