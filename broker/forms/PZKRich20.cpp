#include "PZKRich20.h"

#include "FormSupport.h"
#include "WidgetPlatform.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QRegularExpression>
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

const QRegularExpression& LinkPattern() {
    static const QRegularExpression re(
        R"((?:\b(?:https?|ftp)://|\bmailto:|\bwww\.)[^\s<>"']+)", QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Punctuation that ends a sentence rather than a link.
int TrimTrailing(const QString& text, int start, int length) {
    while (length > 0) {
        const QChar c = text.at(start + length - 1);
        if (QString(".,;:!?)]}").contains(c)) --length;
        else break;
    }
    return length;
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
    QTextCursor c(document());
    c.beginEditBlock();
    bool first = true;
    for (const auto& line : lines) {
        if (!first) c.insertBlock();
        c.insertText(QStr(line), QTextCharFormat());
        first = false;
    }
    c.endEditBlock();
    FHasLines = !lines.empty();
    MarkLinks();
}

void TPZKRichEdit::AddLine(const std::string& line) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    if (FHasLines) c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.insertText(QStr(line), QTextCharFormat());
    FHasLines = true;
    MarkLinks();
}

void TPZKRichEdit::ClearLines() {
    document()->clear();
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

void TPZKRichEdit::MarkLinks() {
    FLinks.clear();
    // Start from plain characters everywhere, then mark what is a link.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.setCharFormat(QTextCharFormat());
    if (!FURLDetect) return;
    const QString text = document()->toPlainText();
    auto it = LinkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const int start = static_cast<int>(m.capturedStart());
        const int length = TrimTrailing(text, start, static_cast<int>(m.capturedLength()));
        const QString linkText = text.mid(start, length);
        if (!LinkUrl(linkText).isValid()) continue;
        FLinks.push_back({start, length, linkText});
        QTextCursor c(document());
        c.setPosition(start);
        c.setPosition(start + length, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorHref(linkText);
        f.setForeground(QColor(Qt::blue));
        f.setFontUnderline(true);
        c.mergeCharFormat(f);
    }
}

QUrl TPZKRichEdit::LinkUrl(const QString& linkText) {
    QString t = linkText;
    if (t.startsWith("www.", Qt::CaseInsensitive)) t = "http://" + t;
    QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !(scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto"))
        return QUrl();
    if (scheme != "mailto" && url.host().isEmpty()) return QUrl();
    return url;
}

int TPZKRichEdit::LinkAt(const QPoint& viewportPos) const {
    if (FLinks.empty()) return -1;
    const QPoint docPos = viewportPos + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int pos = document()->documentLayout()->hitTest(docPos, Qt::ExactHit);
    if (pos < 0) return -1;
    for (size_t i = 0; i < FLinks.size(); ++i)
        if (pos >= FLinks[i].Start && pos < FLinks[i].Start + FLinks[i].Length) return static_cast<int>(i);
    return -1;
}

QPoint TPZKRichEdit::LinkPoint(int i) const {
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
    else QDesktopServices::openUrl(url);
}

void TPZKRichEdit::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const int i = LinkAt(e->position().toPoint());
        if (i >= 0) {
            OpenLink(i);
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
