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
    if (!ParsePortNumber(text, port))
        throw EConvertError("'" + std::string(text) + "' is not a valid port number (1-65535)");
    return port;
}

}  // namespace orvel
