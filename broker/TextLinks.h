// The web links in a text that a window shows (http://, https://, ftp://, mailto:, www.): found
// in one pass over the whole text, each checked to be a link that may be opened. Plain Qt Core,
// so that the finding is tested and fuzzed without windows.
#pragma once
#include <QString>
#include <QUrl>

#include <vector>

namespace orvel {

struct TTextLink {
    qsizetype Start = 0;   // in UTF-16 units of the text
    qsizetype Length = 0;
};

// The links in text, in order and without overlap. Punctuation that ends a sentence is not
// part of a link; a match that is no valid link (see TextLinkUrl) is left out.
std::vector<TTextLink> FindTextLinks(const QString& text);

// What the text of a link opens: http(s), ftp and mailto links as they are, "www." links as
// http. Anything else gives an invalid URL.
QUrl TextLinkUrl(const QString& linkText);

}  // namespace orvel
