// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once
#include <cstddef>
#include <string_view>

namespace orvel {

// The length of the well-formed UTF-8 sequence at p (a byte of 0x80 or above), with its
// character in code; 0 when the bytes there are no such sequence. cut: they would be one, but end
// comes first.
size_t Utf8Sequence(const char* p, const char* end, char32_t& code, bool& cut);

// Whether all of s is well-formed UTF-8 (ASCII included).
bool IsUtf8(std::string_view s);

}  // namespace orvel
