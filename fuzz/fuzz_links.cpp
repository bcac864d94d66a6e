// The finding of web links in the server's texts that the windows show (the greeting, the
// introductory text), over Latin-1 text as it arrives: links in order, without overlap, inside
// the text, each a link that may be opened, found in time linear in the text.
#include "FuzzBudget.h"
#include "TextLinks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    TFuzzBudget budget;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qsizetype end = 0;
    for (const TTextLink& link : FindTextLinks(text)) {
        if (link.Start < end || link.Length <= 0 || link.Start + link.Length > text.size()) std::abort();
        end = link.Start + link.Length;
        const QString linkText = text.mid(link.Start, link.Length);
        const QUrl url = TextLinkUrl(linkText);
        if (!url.isValid()) std::abort();
        const QString scheme = url.scheme().toLower();
        if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "mailto") std::abort();
        for (const QChar c : linkText)
            if (c.isSpace() || c == '<' || c == '>' || c == '"' || c == '\'') std::abort();
    }
    return 0;
}
