// Connects the platform layer to Qt Widgets: message boxes become QMessageBox, the hourglass
// becomes the override cursor, and the application's main window is the one registered here.
#pragma once
#include <QPointer>

#include <utility>
#include <QString>
#include <string>

class QString;
class QWidget;

namespace orvel {
struct MessageBoxRequest;

// Call once after the QApplication exists (the programs' main, the tests' main).
void InstallWidgetPlatform();
// Shows the message in a real message box and returns the button pressed (a TModalResult);
// mrCancel when a box without Cancel or No was closed with Escape or its close button.
int ShowWidgetMessageBox(const MessageBoxRequest& req);
// The window the user is answering now, the owner of a box or dialog that opens over it: the
// active modal window, else the active window, else the application's main window.
QWidget* AnsweringWindow();
// The outer width a window needs so that its title bar shows the whole caption (the caption in
// a bold title-bar font, the window icon and three title-bar buttons); at least minimum.
int CaptionFitWidth(const QString& caption, int minimum = 0);
// The text as the screen shows it: CR LF and a lone CR become line breaks.
QString LineBreaks(QString text);
// A window made for one modal run and owned by another window: when its owner goes while it is
// up, the owner takes it along (Get() is then null); otherwise it is deleted with this object.
template <class T>
class TOwnedWindow {
public:
    template <class... Args>
    explicit TOwnedWindow(Args&&... args) : window_(new T(std::forward<Args>(args)...)) {}
    ~TOwnedWindow() { delete window_.data(); }
    TOwnedWindow(const TOwnedWindow&) = delete;
    TOwnedWindow& operator=(const TOwnedWindow&) = delete;
    T* Get() const { return window_.data(); }
    T* operator->() const { return window_.data(); }
    T& operator*() const { return *window_; }

private:
    QPointer<T> window_;
};

// The application's main window (the one that the platform's Application().MainWindow describes).
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// Latin-1 bytes of the system <-> Qt text.
inline QString QStr(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string StdStr(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace orvel
