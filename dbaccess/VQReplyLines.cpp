#include "VQReplyLines.h"

#include "Exceptions.h"

namespace vqreply {

const std::string& LineAt(const std::vector<std::string>& lines, size_t index, const char* section) {
    if (index >= lines.size())
        throw EListError(std::string("The reply ends inside its ") + section + " section: line " +
                         std::to_string(index) + " is missing (the reply has " + std::to_string(lines.size()) +
                         " lines)");
    return lines[index];
}

long long Count(std::string_view text, size_t lineIndex, bool emptyIsZero) {
    if (text.empty() && emptyIsZero) return 0;
    long long value = 0;
    // At most 9 digits: any larger count is more than a reply holds, and cannot overflow.
    bool ok = !text.empty() && text.size() <= 9;
    for (char c : ok ? text : std::string_view()) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!ok)
        throw EConvertError("Reply line " + std::to_string(lineIndex) + ": '" + std::string(text) +
                            "' is not a valid count");
    return value;
}

std::string_view PieceOf(std::string_view line, int n) {
    if (n < 1) return {};
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        size_t p = line.find('^', start);
        if (p == std::string_view::npos) return {};
        start = p + 1;
    }
    size_t end = line.find('^', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

void SplitPieces(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t p = line.find('^', start);
        if (p == std::string_view::npos) {
            out.push_back(line.substr(start));
            return;
        }
        out.push_back(line.substr(start, p - start));
        start = p + 1;
    }
}

size_t FindLine(const std::vector<std::string>& lines, const std::string& marker, size_t from) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == marker) return i;
    return std::string::npos;
}

} // namespace vqreply
