#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace orvel {

size_t Utf8Sequence(const char* p, const char* end, char32_t& code, bool& cut) {
    const auto c = static_cast<unsigned char>(*p);
    size_t more = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    cut = false;
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        code = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        code = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t k = 1; k <= more; ++k) {
        if (end - p <= static_cast<std::ptrdiff_t>(k)) {
            cut = true;
            return 0;
        }
        const auto n = static_cast<unsigned char>(p[k]);
        if (n < (k == 1 ? lo : 0x80) || n > (k == 1 ? hi : 0xBF)) return 0;
        code = code << 6 | (n & 0x3F);
    }
    return more + 1;
}

bool IsUtf8(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            // ASCII eight bytes at a time, up to the next byte with its high bit set
            for (uint64_t word; end - p >= 8; p += 8) {
                std::memcpy(&word, p, 8);
                if (word & 0x8080808080808080u) break;
            }
            continue;
        }
        char32_t code = 0;
        bool cut = false;
        const size_t length = Utf8Sequence(p, end, code, cut);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

}  // namespace orvel
