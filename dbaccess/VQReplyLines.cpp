/*
 * Supplies the low-level steps for reading a reply: fetching a line, cutting it at carets,
 * checking a count, finding where a section closes and proving that no entry is repeated.
 * SectionEnd gives the bound up to which records may be read, SplitPieces or PieceOf cuts each
 * one, and ExpectEachIENOnce then checks the collected entry numbers as a whole. No state is kept
 * between calls. Views handed out point into the caller's text, so they last only while those
 * lines stay unchanged.
 */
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

// Text of ten or more characters is refused before the loop, which then runs over an empty view.
// "042" gives 42; "-1", "+1" and " 1" fail on their first character.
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

// Steps over n - 1 carets, then cuts at the next one or at the line's end. For "a^b^c" and n = 2,
// start is 2 and end is 3, giving "b". A missing piece and an empty piece look the same to the
// caller.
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

// Empty pieces keep their place, so positions stay meaningful: "a^^b^" gives "a", "", "b" and "".
// The caller's vector is cleared first and can be reused from line to line.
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
    // The shortest marker, "[Misc]", has six characters, and each starts with one of these three
    // letters, so most data lines skip the table. A new marker must fit this test as well as the
    // table.
    if (line.size() < 6 || (line[0] != '[' && line[0] != 'B' && line[0] != 'E')) return false;
    for (std::string_view m : kMarkers)
        if (line == m) return true;
    return false;
}

uint64_t IENHash(std::string_view ien) { return std::hash<std::string_view>{}(ien); }

namespace {

// a < b as the numbers two entry numbers (IsIEN) write.
bool IENBefore(std::string_view a, std::string_view b) {
    // Cuts the digits before the point off ien and returns them without leading zeros, leaving the
    // fraction in ien. That cut also keeps the zero stripping below away from whole numbers such
    // as "100".
    auto whole = [](std::string_view& ien) {
        std::string_view w = ien.substr(0, std::min(ien.find('.'), ien.size()));
        ien.remove_prefix(w.size());
        while (w.size() > 1 && w[0] == '0') w.remove_prefix(1);
        return w;
    };
    const std::string_view wa = whole(a), wb = whole(b);
    // With leading zeros gone, more digits means a larger number: "9" comes before "10", which a
    // plain text comparison would reverse.
    if (wa.size() != wb.size()) return wa.size() < wb.size();
    if (wa != wb) return wa < wb;
    // The same whole part: the fractions (".5" < ".51"; no fraction before any fraction), with
    // trailing zeros not counted.
    while (!a.empty() && (a.back() == '0' || a.back() == '.')) a.remove_suffix(1);
    while (!b.empty() && (b.back() == '0' || b.back() == '.')) b.remove_suffix(1);
    return a < b;
}

} // namespace

// A strictly ascending list cannot hold an entry twice, so the first loop settles that case
// without allocating. Entries count as repeated by their text, so "5" and "5.0" are different
// entries here.
void ExpectEachIENOnce(size_t count, const std::function<std::string_view(size_t)>& ienAt, size_t firstLine) {
    if (count < 2) return;
    // Entries in ascending order (as a list by entry number comes) are each there once.
    size_t j = 1;
    while (j < count && IENBefore(ienAt(j - 1), ienAt(j))) ++j;
    if (j == count) return;
    std::vector<uint64_t> keys(count);
    for (size_t k = 0; k < count; ++k) keys[k] = IENHash(ienAt(k));
    // Parts the hashes of the entries by their top bits (one counting pass, one pass that puts
    // each into its part), about 256 to a part, then sorts each part (small enough to stay in
    // the cache) and looks for equal neighbours; only then are the entries themselves compared.
    int bits = 0;
    while (bits < 16 && (count >> bits) > 256) ++bits;
    std::vector<uint64_t> parted(count);
    std::vector<size_t> start((size_t{1} << bits) + 1);
    const int shift = 64 - bits;
    // With bits 0 the shift would be 64, which is undefined for a 64-bit value, hence the separate
    // case. For 1000 entries bits is 2, giving four parts chosen by the top two bits.
    auto part = [shift, bits](uint64_t k) { return bits == 0 ? size_t{0} : static_cast<size_t>(k >> shift); };
    // Counts go one slot late, so the running sum turns start[p] into the first index of part p
    // and the last element into count.
    for (uint64_t k : keys) ++start[part(k) + 1];
    for (size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    {
        // A copy advances as the parts fill, because start is still needed below as the part
        // bounds.
        std::vector<size_t> at(start.begin(), start.end() - 1);
        for (uint64_t k : keys) parted[at[part(k)]++] = k;
    }
    bool repeated = false;
    for (size_t p = 0; p + 1 < start.size() && !repeated; ++p) {
        const auto first = parted.begin() + static_cast<std::ptrdiff_t>(start[p]);
        const auto last = parted.begin() + static_cast<std::ptrdiff_t>(start[p + 1]);
        std::sort(first, last);
        // Equal hashes share their top bits and so fall into the same part; comparing neighbours
        // within each part finds them all.
        repeated = std::adjacent_find(first, last) != last;
    }
    if (!repeated) return;
    keys = {};
    parted = {};
    // Two different entries may share a hash, so only this set of the texts decides. It can finish
    // without raising.
    std::unordered_set<std::string_view> seen;
    for (size_t j = 0; j < count; ++j)
        if (!seen.insert(ienAt(j)).second)
            throw EListError("Reply line " + std::to_string(firstLine + j) + ": entry " + std::string(ienAt(j)) +
                             " is listed twice");
}

// Needs at least one digit, so "" and "." fail, while ".5" and "5." pass.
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
    // The search starts after the begin marker, which would otherwise count as a foreign marker
    // itself. The end marker is tested first for the same reason.
    for (size_t i = std::max(from, begin + 1); i < lines.Size(); ++i) {
        if (lines[i] == endMarker) return i;
        if (IsMarkerLine(lines[i])) SectionNeverEnds(lines, begin, endMarker, i);
    }
    SectionNeverEnds(lines, begin, endMarker, lines.Size());
}

} // namespace vqreply

}  // namespace orvel
