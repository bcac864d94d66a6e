// The read-only text view: plain text only, web links detected and opened on a click.
#include "ModalDriver.h"
#include "PZKRich20.h"
#include "WidgetPlatform.h"

#include <QMouseEvent>
#include <QUrl>

using namespace orvel;

namespace {
// Takes the place of the real opener, so a click in a test starts no browser; returning true
// reports the link as opened. The lambda keeps the address of this object, so do not copy or move
// a recorder while it is installed. The destructor puts the former opener back.
struct OpenerRecorder {
    std::vector<QUrl> opened;
    TUrlOpener old;
    OpenerRecorder() {
        old = SetUrlOpener([this](const QUrl& u) {
            opened.push_back(u);
            return true;
        });
    }
    ~OpenerRecorder() { SetUrlOpener(std::move(old)); }
};

// Mouse events of a scroll area arrive at its viewport, so the point is in viewport coordinates.
// The release names the left button as its cause but has no button held down, as in a real click.
void LeftPress(TPZKRichEdit& view, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &release);
}

std::vector<QString> LinkTexts(const TPZKRichEdit& v) {
    std::vector<QString> t;
    for (const auto& l : v.Links()) t.push_back(l.Text);
    return t;
}
} // namespace

// Markup must come back character for character, neither shown as HTML nor read as RTF. An empty
// last line still counts, and clearing gives 0 lines even though a text document itself keeps one
// empty block.
TEST(RichView, KeepsTheServersTextAsPlainText) {
    TPZKRichEdit view;
    view.SetURLDetect(true);
    view.SetLines({"<b>not bold</b> &amp;", "{\\rtf1 not rtf}", ""});
    EXPECT_EQ(view.Lines(), (std::vector<std::string>{"<b>not bold</b> &amp;", "{\\rtf1 not rtf}", ""}));
    EXPECT_EQ(view.LineCount(), 3);
    EXPECT_TRUE(view.isReadOnly());
    view.AddLine("more");
    EXPECT_EQ(view.LineCount(), 4);
    EXPECT_EQ(view.Lines().back(), "more");
    view.ClearLines();
    EXPECT_EQ(view.LineCount(), 0);
}

TEST(RichView, DetectsWebLinksOnly) {
    TPZKRichEdit view;
    view.SetURLDetect(true);
    // A no-break space (Latin-1 0xA0) ends a link as any blank does.
    view.SetLines({"See http://example.org/a?b=1, https://h.test/x.", "ftp://files.test/f and www.site.test",
                   "mail mailto:help@site.test; not javascript:alert(1) file:///etc/passwd telnet://h.test",
                   "www.nbsp.test\xA0" "and more"});
    EXPECT_EQ(LinkTexts(view), (std::vector<QString>{"http://example.org/a?b=1", "https://h.test/x", "ftp://files.test/f",
                                                     "www.site.test", "mailto:help@site.test", "www.nbsp.test"}));
    // Switching detection off and on works on the text already there: the six links return without
    // SetLines being called again.
    view.SetURLDetect(false);
    EXPECT_TRUE(view.Links().empty());
    view.SetURLDetect(true);
    EXPECT_EQ(view.Links().size(), 6u);
}

TEST(RichView, AClickOnALinkOpensItAndAClickElsewhereDoesNot) {
    OpenerRecorder rec;
    TPZKRichEdit view;
    view.resize(600, 200);
    view.SetURLDetect(true);
    view.SetLines({"Plain words here at the start of the line", "Go to www.site.test now", "or https://h.test/p?q=1"});
    view.show();
    ASSERT_EQ(view.Links().size(), 2u);

    LeftPress(view, QPoint(6, view.LinkPoint(0).y() - (view.LinkPoint(1).y() - view.LinkPoint(0).y())));  // line 0: plain words
    EXPECT_TRUE(rec.opened.empty());

    LeftPress(view, view.LinkPoint(0));
    ASSERT_EQ(rec.opened.size(), 1u);
    EXPECT_EQ(rec.opened[0], QUrl("http://www.site.test"));
    EXPECT_EQ(view.textCursor().selectedText(), "www.site.test");

    LeftPress(view, view.LinkPoint(1));
    ASSERT_EQ(rec.opened.size(), 2u);
    EXPECT_EQ(rec.opened[1], QUrl("https://h.test/p?q=1"));
}

// Detection is not switched on here, so this also checks the default. The click falls near the
// start of the text that would be a link with detection on.
TEST(RichView, NoLinksAreOpenedWithoutDetection) {
    OpenerRecorder rec;
    TPZKRichEdit view;
    view.resize(600, 200);
    view.SetLines({"www.site.test"});
    view.show();
    LeftPress(view, QPoint(5, 8));
    EXPECT_TRUE(rec.opened.empty());
}
