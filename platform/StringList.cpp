#include "StringList.h"

#include <algorithm>
#include <cstring>

std::vector<std::string> TStringList::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    const char* p = text.data();
    const size_t n = text.size();
    if (n == 0) return lines;

    // Large texts (whole replies) are split often: find the breaks with memchr and size the
    // list once (line feeds counted; lines ended by a lone CR only make it grow).
    size_t breaks = 1;
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', n - static_cast<size_t>(q - p)))); ++q)
        ++breaks;
    lines.reserve(breaks);

    const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    size_t start = 0;
    while (start < n) {
        if (cr && cr < p + start) cr = static_cast<const char*>(std::memchr(p + start, '\r', n - start));
        if (lf && lf < p + start) lf = static_cast<const char*>(std::memchr(p + start, '\n', n - start));
        const char* end = !cr ? lf : !lf ? cr : std::min(cr, lf);
        size_t i = end ? static_cast<size_t>(end - p) : n;
        lines.emplace_back(p + start, i - start);
        if (i == n) break;
        i += (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    return lines;
}

std::string TStringList::Text() const {
    std::string out;
    for (const auto& l : Lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}
