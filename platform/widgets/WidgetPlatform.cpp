#include "WidgetPlatform.h"

#include "Application.h"
#include "Cursor.h"
#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace orvel {

namespace {
QPointer<QWidget>& MainWidget() {
    static QPointer<QWidget> w;
    return w;
}

// Ctrl+C copies the box's caption, text and buttons to the clipboard, as the message boxes of
// Windows do (Qt does it there itself).
//
// A box without a Cancel or No button is not answered by Escape or by its window's close button:
// Qt would report its only button (OK) then; here the box reports that it was closed otherwise.
class TCopyableMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool ClosedOtherwise() const { return closedOtherwise_; }
    // The text as the program gave it (its line breaks as given): what Ctrl+C copies.
    QString GivenText;

protected:
    bool HasRejectButton() const {
        return (standardButtons() & (QMessageBox::Cancel | QMessageBox::No | QMessageBox::Abort)) != 0;
    }
    void closeEvent(QCloseEvent* e) override {
        if (!HasRejectButton() && !clickedButton()) {
            closedOtherwise_ = true;
            QDialog::closeEvent(e);
            return;
        }
        QMessageBox::closeEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && !HasRejectButton()) {
            closedOtherwise_ = true;
            QDialog::reject();
            return;
        }
#if !defined(Q_OS_WIN) && QT_CONFIG(clipboard)
        if (e->matches(QKeySequence::Copy)) {
            const QString line = QStringLiteral("---------------------------\n");
            QString copied = line + windowTitle() + "\n" + line + GivenText + "\n" + line;
            QStringList names;
            for (QAbstractButton* b : buttons()) names << b->text().remove('&');
            copied += names.join("   ") + "\n" + line;
            QGuiApplication::clipboard()->setText(copied);
            return;
        }
#endif
        QMessageBox::keyPressEvent(e);
    }

private:
    bool closedOtherwise_ = false;
};

} // namespace

int ShowWidgetMessageBox(const MessageBoxRequest& req) {
    // Owned by the window being answered; made on the heap, as its owner may go while it is up.
    TOwnedWindow<TCopyableMessageBox> owned(AnsweringWindow());
    TCopyableMessageBox& box = *owned;
    const QString caption = QStr(req.Caption.empty() ? Application().Title : req.Caption);
    box.setWindowTitle(caption);
    box.GivenText = QStr(req.Text);
    box.setText(LineBreaks(box.GivenText));
    box.setTextFormat(Qt::PlainText);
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
    // Wide enough for its caption: the box sizes itself from its text and buttons only.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(CaptionFitWidth(caption) - 2 * grid->contentsMargins().left(), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    const int pressed = box.exec();
    if (!owned.Get() || owned->ClosedOtherwise()) return mrCancel;
    for (const auto& p : pairs)
        if (pressed == p.qb) return p.mr;
    return mrCancel;
}

int CaptionFitWidth(const QString& caption, int minimum) {
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int iconAndButtons = 4 * 26 + 24;
    return std::max(minimum, QFontMetrics(titleFont).horizontalAdvance(caption) + iconAndButtons);
}

QString LineBreaks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QWidget* AnsweringWindow() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return MainWidget().data();
}

void SetMainWindow(QWidget* window) { MainWidget() = window; }
QWidget* MainWindow() { return MainWidget().data(); }

void InstallWidgetPlatform() {
    SetMessageBoxHandler(ShowWidgetMessageBox);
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

}  // namespace orvel
