#include "PortNumber.h"

#include "Exceptions.h"

#include <string>

namespace orvel {

bool ParsePortNumber(std::string_view text, int& port) {
    if (text.empty()) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > kHighestPort) return false;  // stops before any overflow, whatever the length
    }
    if (value < kLowestPort) return false;
    port = value;
    return true;
}

bool IsPortNumber(std::string_view text) {
    int port = 0;
    return ParsePortNumber(text, port);
}

int StrToPort(std::string_view text) {
    int port = 0;
    if (ParsePortNumber(text, port)) return port;
    // A number outside the range says so; any other text is no number at all.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits) StrToInt(text);  // no number: throws "'x' is not a valid integer value"
    throw EConvertError("'" + std::string(text) + "' is not a valid port number (1-65535)");
}

}  // namespace orvel
