#include "VQReplyLines.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_set>

namespace orvel {

namespace vqreply {

std::string_view LineAt(const TStringList& lines, size_t index, const char* section) {
    if (index >= lines.Size())
        throw EListError(std::string("The reply ends inside its ") + section + " section: line " +
                         std::to_string(index) + " is missing (the reply has " + std::to_string(lines.Size()) +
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

size_t FindLine(const TStringList& lines, const std::string& marker, size_t from) {
    for (size_t i = from; i < lines.Size(); ++i)
        if (lines[i] == marker) return i;
    return std::string::npos;
}

bool IsMarkerLine(std::string_view line) {
    static constexpr std::string_view kMarkers[] = {
        "[BEGIN_xqDATA]", "[END_xqDATA]", "[BEGIN_xqERRORS]", "[END_xqERRORS]", "[BEGIN_xqHELP]", "[END_xqHELP]",
        "[Misc]",         "BEGIN_IDVALUES", "END_IDVALUES",   "BEGIN_IXVALUES", "END_IXVALUES", "BEGIN_IENs",
        "END_IENs",       "BEGIN_WIDVALUES", "END_WIDVALUES"};
    if (line.size() < 6 || (line[0] != '[' && line[0] != 'B' && line[0] != 'E')) return false;
    for (std::string_view m : kMarkers)
        if (line == m) return true;
    return false;
}

void ExpectEachIENOnce(const std::vector<std::string_view>& iens, size_t firstLine) {
    std::vector<uint64_t> keys(iens.size());
    for (size_t j = 0; j < iens.size(); ++j) keys[j] = IENHash(iens[j]);
    ExpectEachIENOnce(std::move(keys), [&](size_t j) { return iens[j]; }, firstLine);
}

uint64_t IENHash(std::string_view ien) { return std::hash<std::string_view>{}(ien); }

void ExpectEachIENOnce(std::vector<uint64_t> keys, const std::function<std::string_view(size_t)>& ienAt,
                       size_t firstLine) {
    if (keys.size() < 2) return;
    const size_t count = keys.size();
    // Sorts the hashes of the entries (radix sort, a byte a pass) and looks for equal
    // neighbours; only then are the entries themselves compared.
    std::vector<uint64_t> spare(keys.size());
    for (int shift = 0; shift < 64; shift += 8) {
        size_t start[257] = {};
        for (uint64_t k : keys) ++start[((k >> shift) & 255) + 1];
        for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (uint64_t k : keys) spare[start[(k >> shift) & 255]++] = k;
        keys.swap(spare);
    }
    if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) return;
    keys = {};
    spare = {};
    std::unordered_set<std::string_view> seen;
    for (size_t j = 0; j < count; ++j)
        if (!seen.insert(ienAt(j)).second)
            throw EListError("Reply line " + std::to_string(firstLine + j) + ": entry " + std::string(ienAt(j)) +
                             " is listed twice");
}

bool IsIEN(std::string_view text) {
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

void SectionNeverEnds(const TStringList& lines, size_t begin, const std::string& endMarker, size_t at) {
    const std::string section = begin < lines.Size() ? lines.Strings(static_cast<int>(begin)) : std::string("data");
    throw EListError("The " + section + " section that begins on reply line " + std::to_string(begin) +
                     " does not end: " +
                     (at >= lines.Size() ? "the reply ends"
                                         : "line " + std::to_string(at) + " is " + std::string(lines[at])) +
                     " before " + endMarker);
}

size_t SectionEnd(const TStringList& lines, size_t begin, const std::string& endMarker, size_t from) {
    for (size_t i = std::max(from, begin + 1); i < lines.Size(); ++i) {
        if (lines[i] == endMarker) return i;
        if (IsMarkerLine(lines[i])) SectionNeverEnds(lines, begin, endMarker, i);
    }
    SectionNeverEnds(lines, begin, endMarker, lines.Size());
}

} // namespace vqreply

}  // namespace orvel
