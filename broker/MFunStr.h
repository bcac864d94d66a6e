// Text functions for server data: "^"-pieces and character translation.
#pragma once
#include <string>
#include <string_view>

namespace orvel {

// Pieces piece1 to piece2 (piece2 0 or omitted: piece1 alone) of x, fields separated by del,
// joined by del. Pieces are numbered from 1; the delimiter match is exact.
std::string Piece(std::string_view x, std::string_view del, int piece1, int piece2 = 0);

// Each character of text found in identifier (first position k) becomes the k-th character of
// associator, or is dropped when associator is shorter; other characters are copied.
std::string Translate(const std::string& text, const std::string& identifier, const std::string& associator);

}  // namespace orvel
