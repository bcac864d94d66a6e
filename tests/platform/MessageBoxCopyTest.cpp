// The platform's message box: Ctrl+C copies its caption, text and buttons to the clipboard.
#include "MessageBox.h"
#include "WidgetPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvel;

TEST(MessageBoxCopy, CtrlCCopiesCaptionTextAndButtons) {
    InstallWidgetPlatform();
    QGuiApplication::clipboard()->clear();
    QString copied;
    QTimer timer;
    timer.setInterval(5);
    // ShowMessageBox does not return until the box is answered, so this callback does the work
    // from inside the call. Each tick returns until a QMessageBox is the active modal widget, then
    // stops the timer so the steps run once.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer.stop();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
        QCoreApplication::sendEvent(box, &press);
        // sendEvent delivers the key before it returns, so the copy is done by now.
        copied = QGuiApplication::clipboard()->text();
        box->button(QMessageBox::Cancel)->click();
    });
    timer.start();
    const int answer = ShowMessageBox("First line\r\nsecond line", "The Caption", mbOKCancel, TMsgKind::Error);
    EXPECT_EQ(answer, mrCancel);
    const QString line = "---------------------------\n";
    // The text's own \r\n comes through unchanged, while the lines around it end in \n alone.
    EXPECT_EQ(copied, line + "The Caption\n" + line + "First line\r\nsecond line\n" + line + "OK   Cancel\n" + line);
}
