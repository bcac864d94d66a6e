// Windows only: the program's text is UTF-8, the Windows API's UTF-16. Invalid UTF-8 becomes
// U+FFFD, an unpaired surrogate the same.
#pragma once
#ifdef _WIN32
#include <string>
#include <string_view>

namespace orvel {

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

}  // namespace orvel
#endif
