#include "PZKRich20.h"

#include "TextLinks.h"

#include "FormSupport.h"
#include "ShellOpen.h"
#include "WidgetPlatform.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

namespace orvel {

namespace {
TUrlOpener& Opener() {
    static TUrlOpener opener;
    return opener;
}

QTextCharFormat LinkFormat(const QString& linkText) {
    QTextCharFormat f;
    f.setAnchor(true);
    f.setAnchorHref(linkText);
    f.setForeground(QColor(Qt::blue));
    f.setFontUnderline(true);
    return f;
}
} // namespace

TUrlOpener SetUrlOpener(TUrlOpener opener) {
    TUrlOpener old = std::move(Opener());
    Opener() = std::move(opener);
    return old;
}

TPZKRichEdit::TPZKRichEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Without tracking, move events arrive only while a button is held and the hand cursor would
    // not appear on hovering.
    viewport()->setMouseTracking(true);
    TabLeavesTextBox(this);
}

void TPZKRichEdit::SetURLDetect(bool value) {
    if (FURLDetect == value) return;
    FURLDetect = value;
    MarkLinks();
}

void TPZKRichEdit::SetLines(const std::vector<std::string>& lines) {
    ClearLines();
    if (lines.empty()) return;
    // Starts with one character per line for the line feeds, one more than needed: "ab" and "c"
    // reserve 5 for a text of 4.
    size_t size = lines.size();
    for (const auto& line : lines) size += line.size();
    QString text;
    text.reserve(static_cast<qsizetype>(size));
    for (const auto& line : lines) {
        // Compares addresses, not contents, so a later line equal to the first still gets its line
        // feed.
        if (&line != &lines.front()) text += QChar('\n');
        text += QStr(line);
    }
    Append(text);
}

void TPZKRichEdit::AddLine(const std::string& line) { Append(FHasLines ? QChar('\n') + QStr(line) : QStr(line)); }

void TPZKRichEdit::Append(const QString& text) {
    // One pass: the links are found once over the new text, and the text goes in as runs of
    // plain characters and links in one edit.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // Link offsets count from the start of the new text and base shifts them to document
    // positions. After a line of 5 characters, AddLine puts a line feed in front, so a link
    // opening the new line has Start 1 and lands at 6. A line feed becomes a block break, which
    // also takes one position.
    const int base = c.position();
    c.beginEditBlock();
    qsizetype at = 0;
    if (FURLDetect) {
        for (const TTextLink& link : FindTextLinks(text)) {
            // The explicit empty format stops the blue underline of the link before it from
            // running on. The links have to come in ascending order without overlap.
            c.insertText(text.mid(at, link.Start - at), QTextCharFormat());
            const QString linkText = text.mid(link.Start, link.Length);
            c.insertText(linkText, LinkFormat(linkText));
            FLinks.push_back({base + static_cast<int>(link.Start), static_cast<int>(link.Length), linkText});
            at = link.Start + link.Length;
        }
    }
    c.insertText(text.mid(at), QTextCharFormat());
    c.endEditBlock();
    FHasLines = true;
}

void TPZKRichEdit::ClearLines() {
    document()->clear();
    // A cleared document still holds one empty block, so this flag tells "no lines" from "one
    // empty line"; Lines and LineCount depend on it.
    FHasLines = false;
    FLinks.clear();
}

std::vector<std::string> TPZKRichEdit::Lines() const {
    std::vector<std::string> out;
    if (!FHasLines) return out;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) out.push_back(StdStr(b.text()));
    return out;
}

int TPZKRichEdit::LineCount() const { return FHasLines ? document()->blockCount() : 0; }

// Offsets in the plain text equal document positions, as each block break is one character, so
// they can be used for the cursor directly.
void TPZKRichEdit::MarkLinks() {
    FLinks.clear();
    // Start from plain characters everywhere, then mark what is a link.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.setCharFormat(QTextCharFormat());
    if (!FURLDetect) return;
    const QString text = document()->toPlainText();
    QTextCursor c(document());
    c.beginEditBlock();
    for (const TTextLink& link : FindTextLinks(text)) {
        const QString linkText = text.mid(link.Start, link.Length);
        FLinks.push_back({static_cast<int>(link.Start), static_cast<int>(link.Length), linkText});
        c.setPosition(static_cast<int>(link.Start));
        c.setPosition(static_cast<int>(link.Start + link.Length), QTextCursor::KeepAnchor);
        c.mergeCharFormat(LinkFormat(linkText));
    }
    c.endEditBlock();
}

QUrl TPZKRichEdit::LinkUrl(const QString& linkText) { return TextLinkUrl(linkText); }

int TPZKRichEdit::LinkAt(const QPoint& viewportPos) const {
    if (FLinks.empty()) return -1;
    // The layout works in document coordinates; the scroll offsets turn a viewport point into one.
    const QPoint docPos = viewportPos + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // An exact hit gives -1 beside the text, so a click in the empty space after a link does not
    // open it.
    const int pos = document()->documentLayout()->hitTest(docPos, Qt::ExactHit);
    if (pos < 0) return -1;
    for (size_t i = 0; i < FLinks.size(); ++i)
        if (pos >= FLinks[i].Start && pos < FLinks[i].Start + FLinks[i].Length) return static_cast<int>(i);
    return -1;
}

QPoint TPZKRichEdit::LinkPoint(int i) const {
    // at throws for an index outside the list.
    const TLink& link = FLinks.at(static_cast<size_t>(i));
    QTextCursor c(document());
    c.setPosition(link.Start + link.Length / 2);
    const QRect r = cursorRect(c);
    return QPoint(r.x() + 1, r.center().y());
}

void TPZKRichEdit::OpenLink(int i) {
    const TLink link = FLinks.at(static_cast<size_t>(i));
    QTextCursor c(document());
    c.setPosition(link.Start);
    c.setPosition(link.Start + link.Length, QTextCursor::KeepAnchor);
    setTextCursor(c);
    const QUrl url = LinkUrl(textCursor().selectedText());
    if (!url.isValid()) return;
    if (Opener()) Opener()(url);
    else ShellOpen(url, this);
}

void TPZKRichEdit::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const int i = LinkAt(e->position().toPoint());
        if (i >= 0) {
            OpenLink(i);
            // A press on a link ends here, so the base class does not start a selection from it.
            e->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(e);
}

void TPZKRichEdit::mouseMoveEvent(QMouseEvent* e) {
    if (LinkAt(e->position().toPoint()) >= 0) viewport()->setCursor(Qt::PointingHandCursor);
    else viewport()->setCursor(Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(e);
}

}  // namespace orvel
