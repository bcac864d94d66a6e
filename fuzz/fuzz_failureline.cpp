// The failure log's line from texts of outside (a server's error, a file, a setting): one line,
// with no control character (C0, DEL, C1 as a byte or in UTF-8), no bidirectional embedding,
// override or isolate, and no bare quote inside a field; made in time linear in the texts. The
// characters are read by the C library's own UTF-8 decoder, as a terminal would read them.
#include "FailureLog.h"
#include "FuzzBudget.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

using namespace orvel;

namespace {
bool Hidden(wchar_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    if (!utf8) std::abort();
    TFuzzBudget budget;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t third = size / 3;
    const TFailureRecord record{text.substr(0, third), 9200, text.substr(0, third), 0, text.substr(third, third), text, 1};
    const std::string line = FormatFailureLine(0, "JOVR3", record);
    std::mbstate_t state{};
    for (size_t i = 0; i < line.size();) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, line.data() + i, line.size() - i, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // A byte of no character: as Latin-1 it must be no C1 control either.
            if (static_cast<unsigned char>(line[i]) <= 0x9f) std::abort();
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        if (n == 0 || Hidden(c)) std::abort();
        i += n;
    }
    // server, action, mnemonic, text: two quotes each, the ones inside escaped.
    int quotes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') ++i;
        else if (line[i] == '"') ++quotes;
    }
    if (quotes != 8) std::abort();
    return 0;
}
