// Reading reply lines safely: a line that is not there, or a count that is not a whole number
// of 0 or more, ends the reading with a clear exception instead of a read past the end.
#pragma once
#include "StringList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

namespace vqreply {

// lines[index]; an index at or beyond the end raises EListError naming the section that
// asked for the line.
std::string_view LineAt(const TStringList& lines, size_t index, const char* section);

// A count field: a decimal whole number of 0 or more; empty text is 0 when emptyIsZero.
// Anything else raises EConvertError naming the line.
long long Count(std::string_view text, size_t lineIndex, bool emptyIsZero);

// The n-th "^"-piece of line (from 1), empty when the line has fewer pieces.
std::string_view PieceOf(std::string_view line, int n);
// Every "^"-piece of line, in order (an empty line is one empty piece).
void SplitPieces(std::string_view line, std::vector<std::string_view>& out);

// The first line at or after from that equals marker, or npos.
size_t FindLine(const TStringList& lines, const std::string& marker, size_t from = 0);

// A line that begins or ends a section of a database reply ("[BEGIN_xqDATA]", "[Misc]",
// "BEGIN_IENs", "END_WIDVALUES", ...): never a record, a field or a block of its own.
bool IsMarkerLine(std::string_view line);

// Raises EListError when an entry number appears twice among the count entries ienAt(j),
// naming the line of its second appearance (entry j is on line firstLine + j). Entries in
// ascending order pass in one pass; others through the hashes of the entries (IENHash), the
// entries themselves compared only when two hashes are equal. About linear in the number of
// entries (hashes that crowd into one part cost n log n at worst).
void ExpectEachIENOnce(size_t count, const std::function<std::string_view(size_t)>& ienAt, size_t firstLine);
uint64_t IENHash(std::string_view ien);

// An internal entry number as the server writes it: digits with at most one decimal point.
bool IsIEN(std::string_view text);

// The line of endMarker that closes the section whose begin marker is lines[begin], looked for
// from line from on (default: the line after begin). A section that reaches the end of the
// reply, or another marker line, before its end marker raises EListError naming the section
// and the line.
size_t SectionEnd(const TStringList& lines, size_t begin, const std::string& endMarker, size_t from = 0);

// Raises EListError: the section that begins on line begin does not end with endMarker, the
// reply ends or the marker line at is reached first (at == lines.Size(): the reply ends).
[[noreturn]] void SectionNeverEnds(const TStringList& lines, size_t begin, const std::string& endMarker,
                                   size_t at);

} // namespace vqreply

}  // namespace orvel
