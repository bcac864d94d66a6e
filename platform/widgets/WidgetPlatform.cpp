#include "WidgetPlatform.h"

#include "Application.h"
#include "Cursor.h"
#include "MessageBox.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget>& MainWidget() {
    static QPointer<QWidget> w;
    return w;
}

int ShowQtMessageBox(const MessageBoxRequest& req) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QStr(req.Caption.empty() ? Application().Title : req.Caption));
    box.setText(QStr(req.Text));
    switch (req.Kind) {
    case TMsgKind::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case TMsgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    case TMsgKind::Plain: break;
    }
    struct Pair { int mb; QMessageBox::StandardButton qb; int mr; };
    const Pair pairs[] = {{mbOK, QMessageBox::Ok, mrOk},         {mbYes, QMessageBox::Yes, mrYes},
                          {mbNo, QMessageBox::No, mrNo},         {mbCancel, QMessageBox::Cancel, mrCancel},
                          {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
                          {mbIgnore, QMessageBox::Ignore, mrIgnore}};
    QMessageBox::StandardButtons buttons;
    for (const auto& p : pairs)
        if (req.Buttons & p.mb) buttons |= p.qb;
    if (!buttons) buttons = QMessageBox::Ok;
    box.setStandardButtons(buttons);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int pressed = box.exec();
    for (const auto& p : pairs)
        if (pressed == p.qb) return p.mr;
    return mrCancel;
}
} // namespace

void SetMainWindow(QWidget* window) { MainWidget() = window; }
QWidget* MainWindow() { return MainWidget().data(); }

void InstallWidgetPlatform() {
    SetMessageBoxHandler(ShowQtMessageBox);
    SetCursorHooks(CursorHooks{
        [] { return QGuiApplication::overrideCursor() == nullptr; },
        [] { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); },
        [] { QGuiApplication::restoreOverrideCursor(); },
        [] {
            while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        }});
    auto& mw = Application().MainWindow;
    mw.Exists = [] { return MainWidget() != nullptr; };
    mw.Visible = [] { return MainWidget() && MainWidget()->isVisible(); };
    mw.Minimized = [] { return MainWidget() && MainWidget()->isMinimized(); };
    mw.Restore = [] {
        if (!MainWidget()) return false;
        MainWidget()->showNormal();
        return true;
    };
    mw.Show = [] {
        if (MainWidget()) MainWidget()->show();
    };
}
