/*
 * Converts between text and whole numbers; both StrToInt variants share one parser and differ only
 * in how they treat a failure.
 */
#include "Exceptions.h"

#include <charconv>

namespace orvel {

namespace {
bool ParseInt(std::string_view text, int& out) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but no plus, so "+5" is parsed as "5", while "+" alone fails
    // below.
    if (*first == '+') ++first;
    if (first == last) return false;
    auto [ptr, ec] = std::from_chars(first, last, out);
    // The pointer test refuses trailing characters as in "12a"; a number too large for int sets
    // ec.
    return ec == std::errc() && ptr == last;
}
} // namespace

int StrToInt(std::string_view text) {
    int value = 0;
    if (!ParseInt(text, value)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

int StrToIntDef(std::string_view text, int fallback) {
    int value = 0;
    return ParseInt(text, value) ? value : fallback;
}

std::string IntToStr(long long value) { return std::to_string(value); }

}  // namespace orvel
