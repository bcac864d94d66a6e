// Reading reply lines safely: a line that is not there, or a count that is not a whole number
// of 0 or more, ends the reading with a clear exception instead of a read past the end.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vqreply {

// lines[index]; an index at or beyond the end raises EListError naming the section that
// asked for the line.
const std::string& LineAt(const std::vector<std::string>& lines, size_t index, const char* section);

// A count field: a decimal whole number of 0 or more; empty text is 0 when emptyIsZero.
// Anything else raises EConvertError naming the line.
long long Count(std::string_view text, size_t lineIndex, bool emptyIsZero);

// The n-th "^"-piece of line (from 1), empty when the line has fewer pieces.
std::string_view PieceOf(std::string_view line, int n);
// Every "^"-piece of line, in order (an empty line is one empty piece).
void SplitPieces(std::string_view line, std::vector<std::string_view>& out);

// The first line at or after from that equals marker, or npos.
size_t FindLine(const std::vector<std::string>& lines, const std::string& marker, size_t from = 0);

} // namespace vqreply
