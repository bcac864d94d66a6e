// The one reading of a port number that comes from outside the program (a command line, a
// setting, a server-list entry, a typed entry): decimal digits only, 1 to 65535. No larger
// number is ever cut down to 16 bits.
#pragma once
#include <string_view>

namespace orvel {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

// True with port set when text is a port number; false otherwise (port untouched).
bool ParsePortNumber(std::string_view text, int& port);
bool IsPortNumber(std::string_view text);
// The port number text holds. Otherwise throws EConvertError: "'x' is not a valid integer value"
// for a text that is no number, "'x' is not a valid port number (1-65535)" for a number outside.
int StrToPort(std::string_view text);

}  // namespace orvel
