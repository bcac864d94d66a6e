#include "TextEscape.h"

#include "Utf8.h"

#include <cstddef>

namespace orvel {

namespace {

const char* const kHex = "0123456789abcdef";

bool IsHidden(char32_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

void AppendByte(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

} // namespace

size_t EscapeHigh(const char* p, const char* end, bool final, char*& o) {
    char32_t code = 0;
    bool cut = false;
    const size_t length = Utf8Sequence(p, end, code, cut);
    if (length == 0) {
        if (cut && !final) return 0;
        // A byte of no UTF-8 character: a C1 control of its own is escaped, Latin-1 text stays.
        const auto c = static_cast<unsigned char>(*p);
        if (c <= 0x9F) {
            *o++ = '\\';
            *o++ = 'x';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 15];
        } else {
            *o++ = *p;
        }
        return 1;
    }
    if (IsHidden(code)) {
        *o++ = '\\';
        *o++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4) *o++ = kHex[(code >> shift) & 15];
    } else {
        for (size_t k = 0; k < length; ++k) *o++ = p[k];
    }
    return length;
}

std::string EscapeText(std::string_view text, TEscapeStyle style) {
    const bool quoted = style == TEscapeStyle::Quoted;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            char form[8];
            char* o = form;
            i += EscapeHigh(text.data() + i, text.data() + text.size(), true, o) - 1;
            out.append(form, static_cast<size_t>(o - form));
            continue;
        }
        if (quoted && (ch == '\\' || ch == '"')) {
            out += '\\';
            out += ch;
        } else if (quoted && (ch == '\r' || ch == '\n' || ch == '\t')) {
            out += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : "\\t";
        } else if ((c < 0x20 && ch != '\t') || c == 0x7F) {
            AppendByte(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace orvel
