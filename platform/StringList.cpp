#include "StringList.h"

std::vector<std::string> TStringList::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    const size_t n = text.size();
    while (start < n) {
        size_t i = text.find_first_of("\r\n", start);
        if (i == std::string::npos) i = n;
        lines.emplace_back(text, start, i - start);
        if (i == n) break;
        i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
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
