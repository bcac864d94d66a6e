/*
 * One regular expression proposes candidates, sentence punctuation is cut off their ends, and
 * TextLinkUrl, which also turns a link's text into its URL, decides which remain.
 */
#include "TextLinks.h"

#include <QRegularExpression>

namespace orvel {

namespace {

const QRegularExpression& LinkPattern() {
    // Built once, at the first call. The \b stops a prefix inside a longer word, as in "awww.",
    // from starting a link.
    static const QRegularExpression re(
        R"((?:\b(?:https?|ftp)://|\bmailto:|\bwww\.)[^\s<>"']+)",
        // Every white space ends a link, the no-break space of Latin-1 too.
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Punctuation that ends a sentence rather than a link.
qsizetype TrimTrailing(const QString& text, qsizetype start, qsizetype length) {
    static const QString sentenceEnd = ".,;:!?)]}";
    while (length > 0 && sentenceEnd.contains(text.at(start + length - 1))) --length;
    return length;
}

} // namespace

std::vector<TTextLink> FindTextLinks(const QString& text) {
    std::vector<TTextLink> links;
    auto it = LinkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const qsizetype start = m.capturedStart();
        const qsizetype length = TrimTrailing(text, start, m.capturedLength());
        if (length > 0 && TextLinkUrl(text.mid(start, length)).isValid()) links.push_back({start, length});
    }
    return links;
}

QUrl TextLinkUrl(const QString& linkText) {
    QString t = linkText;
    // Without a scheme QUrl would parse a relative path, and the scheme test below would refuse
    // it.
    if (t.startsWith("www.", Qt::CaseInsensitive)) t = "http://" + t;
    QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !(scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto"))
        return QUrl();
    // A mailto URL has no host, so it is exempt.
    if (scheme != "mailto" && url.host().isEmpty()) return QUrl();
    return url;
}

}  // namespace orvel
