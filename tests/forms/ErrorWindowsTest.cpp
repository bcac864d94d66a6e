// The broker's error window and debug information window.
#include "ModalDriver.h"
#include "fRPCBErrMsg.h"
#include "Exceptions.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace orvel;

namespace {
// Copies of what the window showed, taken while it was up, because the tests compare them after it
// has closed and its widgets can no longer be read.
struct Seen {
    QString caption;
    QString text;
    int blocks = 0;
    bool scrollable = false;
    bool stayOnTop = false;
    QRect memo, button;
    QString buttonCaption;
    bool current = false;
};

// The handler is queued before show() is called, since show() does not return until the window has
// been closed. It fills the local by reference, which is fine because the handler runs within that
// call.
Seen ShowAndClose(const std::function<void()>& show) {
    Seen seen;
    WhenModal<TfrmErrMsg>([&](TfrmErrMsg* w) {
        auto* memo = Control<QPlainTextEdit>(w, "mmoErrorMessage");
        auto* ok = Control<QPushButton>(w, "Button1");
        // The global pointer must name this very window while it is up; a test below checks that
        // it is null again afterwards.
        seen.current = (w == frmErrMsg);
        seen.caption = w->windowTitle();
        seen.text = memo->toPlainText();
        seen.blocks = memo->document()->blockCount();
        // A scroll bar with a maximum of 0 has nowhere to go, so a larger one means that the text
        // is taller than the memo.
        seen.scrollable = memo->verticalScrollBar()->maximum() > 0;
        seen.stayOnTop = w->windowFlags() & Qt::WindowStaysOnTopHint;
        seen.memo = memo->geometry();
        seen.button = ok->geometry();
        seen.buttonCaption = ok->text();
        // The click comes last because it closes the window whose widgets are read above.
        Click(ok);
    });
    show();
    return seen;
}
} // namespace

TEST(ErrorWindow, ShowsTheTextAsLinesAndClosesWithOK) {
    const Seen seen = ShowAndClose([] { RPCBShowErrMsg("first line\r\nsecond line"); });
    EXPECT_TRUE(seen.current);
    EXPECT_EQ(seen.caption, "Error Encountered");
    EXPECT_EQ(seen.text, "first line\nsecond line");
    // "\r\n" must count as one break. If the two characters each began a line, there would be an
    // empty block between the texts and the count would be 3.
    EXPECT_EQ(seen.blocks, 2);
    EXPECT_TRUE(seen.stayOnTop);
    EXPECT_EQ(seen.memo, QRect(8, 16, 345, 129));
    EXPECT_EQ(seen.button, QRect(146, 152, 75, 25));
    EXPECT_EQ(seen.buttonCaption, "OK");
    EXPECT_EQ(frmErrMsg, nullptr);
}

// Forty lines cannot fit a memo 129 pixels high, so the first window scrolls. The short text
// afterwards shows that neither the old lines nor their scroll range carry over.
TEST(ErrorWindow, EachCallIsAFreshWindowAndLongTextsScroll) {
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "line " + std::to_string(i) + "\r\n";
    const Seen first = ShowAndClose([&] { RPCBShowErrMsg(longText); });
    EXPECT_TRUE(first.scrollable);
    const Seen second = ShowAndClose([] { RPCBShowErrMsg("only this"); });
    EXPECT_EQ(second.text, "only this");
    EXPECT_FALSE(second.scrollable);
}

TEST(ErrorWindow, ShowsAnExceptionsMessage) {
    const Seen seen = ShowAndClose([] { TfrmErrMsg::RPCBShowException(EConvertError("'x' is not a valid integer value")); });
    EXPECT_EQ(seen.text, "'x' is not a valid integer value");
    EXPECT_EQ(seen.caption, "Error Encountered");
}

#include "fDebugInfo.h"
#include <QLabel>

// Works like ShowAndClose, but for the other window type: the values are copied before OK is
// clicked and compared once the call has returned. The carriage returns are gone from the label's
// text, leaving one "\n" per line.
TEST(DebugInfoWindow, ShowsTheAddressAndPort) {
    QString caption, text;
    bool isDefault = false;
    WhenModal<TfrmDebugInfo>([&](TfrmDebugInfo* w) {
        caption = w->windowTitle();
        text = Control<QLabel>(w, "lblDebugInfo")->text();
        auto* ok = Control<QPushButton>(w, "btnOK");
        isDefault = ok->isDefault();
        Click(ok);
    });
    ShowDebugInfo("Start M job D EN^PZKTCP\r\nAddr = 127.0.0.1\r\nPort = 40001");
    EXPECT_EQ(caption, "ZUZIrezav Debug Info");
    EXPECT_EQ(text, "Start M job D EN^PZKTCP\nAddr = 127.0.0.1\nPort = 40001");
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(frmDebugInfo, nullptr);
}

// After a refusal the user may type the codes again at once: they must not land in the window's
// text, and Enter must close the window.
TEST(ErrorWindow, TheTextIsReadOnlyButSelectableAndEnterPressesOK) {
    bool accepted = false;
    QString after;
    bool selectable = false;
    WhenModal<TfrmErrMsg>([&](TfrmErrMsg* w) {
        auto* memo = Control<QPlainTextEdit>(w, "mmoErrorMessage");
        QObject::connect(w, &QDialog::accepted, [&] { accepted = true; });
        selectable = memo->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard) &&
                     memo->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
        // The keys go straight to the memo, the place where codes typed too early would land. The
        // text is read again before Enter, while the window is still up.
        Type(memo, "DOC1234");
        after = memo->toPlainText();
        // Enter is sent to the memo and not to the button, so it has to get past a text field that
        // could keep the key for itself. No button is clicked here, so the accepted signal can
        // come only from that key.
        PressKey(memo, Qt::Key_Return);
    });
    RPCBShowErrMsg("Not a valid ACCESS CODE/VERIFY CODE pair.");
    EXPECT_TRUE(selectable);
    EXPECT_EQ(after, "Not a valid ACCESS CODE/VERIFY CODE pair.");
    EXPECT_TRUE(accepted);
}
