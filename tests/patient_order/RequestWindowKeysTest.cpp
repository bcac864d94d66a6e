// The keyboard in the eligibility request window: Tab and Shift+Tab leave the Comments box like
// every other control, and Ctrl+Tab types a tab into it.
#include "CopyUtil.h"
#include "ModalDriver.h"
#include "Trpcb.h"
#include "fRPCBErrMsg.h"
#include "uR3Elig.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

using namespace orvel;

namespace {
// Both events go straight to the widget and are handled before the call returns, so the release
// still reaches the box after the press has moved the focus away. Tab carries its character as
// text, Backtab carries none.
void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QString text = key == Qt::Key_Tab ? QStringLiteral("\t") : QString();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(w, &release);
}

// A widget reports hasFocus only while its window is active, so the window is shown and activated
// and the pending events are handled before a test sets the focus.
void Activate(QWidget* window) {
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
}
} // namespace

TEST(MultiLineBoxes, TabAndShiftTabLeaveAndCtrlTabTypesATab) {
    TfMemoForm memo;
    TZUZIrezav broker(nullptr);
    TfR3Elig request("DOE,JOHN", "123456789", memo, [] {}, broker);
    TfrmErrMsg error;
    error.AddLine("some text");
    struct Case {
        const char* what;
        QWidget* window;
        QPlainTextEdit* box;
        bool editable;
    } cases[] = {{"the request window's text", &request, request.Memo1, true},
                 {"the error window's text, read only", &error, error.mmoErrorMessage, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Activate(c.window);
        const QString before = c.box->toPlainText();
        c.box->setFocus();
        ASSERT_TRUE(c.box->hasFocus());
        Key(c.box, Qt::Key_Tab);
        EXPECT_FALSE(c.box->hasFocus()) << "Tab stayed in the box";
        EXPECT_EQ(c.box->toPlainText(), before);

        // The Tab above took the focus away, so it has to be set again before the next key.
        c.box->setFocus();
        Key(c.box, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_FALSE(c.box->hasFocus()) << "Shift+Tab stayed in the box";

        c.box->setFocus();
        // With the cursor at the end the typed tab lands after the old text, which makes before +
        // "\t" the expected result. The read-only box keeps its focus too, but its text must not
        // change.
        c.box->moveCursor(QTextCursor::End);
        Key(c.box, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_TRUE(c.box->hasFocus());
        EXPECT_EQ(c.box->toPlainText(), c.editable ? before + "\t" : before);
        c.window->hide();
    }
}
