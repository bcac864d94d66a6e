// The one escaper of text shown on a terminal or written to a log: what a hostile server or file
// could do to a terminal or a log line (move the cursor, start an escape sequence with the one-byte
// CSI, end the line, turn the text around) is written as an escape; letters stay as they are.
#include "TextEscape.h"

#include <gtest/gtest.h>

using namespace orvel;

TEST(TextEscape, ControlCharactersAndDirectionOverridesBecomeEscapes) {
    struct Case {
        const char* what;
        std::string text, line, quoted;
    } cases[] = {
        {"plain ASCII", "DOE,JOHN A", "DOE,JOHN A", "DOE,JOHN A"},
        {"an ANSI sequence", "red \x1b[31mtext", "red \\x1b[31mtext", "red \\x1b[31mtext"},
        {"line ends and tab", "a\r\nb\tc", "a\\x0d\\x0ab\tc", "a\\r\\nb\\tc"},
        {"NUL, bell and DEL", std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f", "a\\x00b\\x07\\x7f"},
        {"quote and backslash", "say \"C:\\x\"", "say \"C:\\x\"", "say \\\"C:\\\\x\\\""},
        {"C1 CSI as a byte of its own", "\x9b" "31m", "\\x9b31m", "\\x9b31m"},
        {"C1 CSI in UTF-8", "\xc2\x9b" "31m", "\\u009b31m", "\\u009b31m"},
        {"C1 NEL in UTF-8", "a\xc2\x85" "b", "a\\u0085b", "a\\u0085b"},
        {"right-to-left override", "exe.\xe2\x80\xaetxt", "exe.\\u202etxt", "exe.\\u202etxt"},
        {"every embedding and override", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"the isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"letters in UTF-8 stay", "M\xc3\x9cLLER caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "M\xc3\x9cLLER caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "M\xc3\x9cLLER caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a UTF-8 letter whose second byte is 0x9B stays", "\xc3\x9b", "\xc3\x9b", "\xc3\x9b"},
        {"Latin-1 letters stay", "JOS\xc9 caf\xe9", "JOS\xc9 caf\xe9", "JOS\xc9 caf\xe9"},
        {"a sequence cut short: its bytes, C1 among them escaped", "\xe2\x80", "\xe2\\x80", "\xe2\\x80"},
        {"an overlong form is no character", "\xc0\x9b", "\xc0\\x9b", "\xc0\\x9b"},
        {"a surrogate is no character", "\xed\xa0\x80", "\xed\xa0\\x80", "\xed\xa0\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EscapeText(c.text, TEscapeStyle::Line), c.line);
        EXPECT_EQ(EscapeText(c.text, TEscapeStyle::Quoted), c.quoted);
    }
}

TEST(TextEscape, NoByteOfTheResultControlsATerminal) {
    // Every byte value, alone and after each lead byte of UTF-8.
    for (int lead = 0; lead < 256; ++lead) {
        for (int b = 0; b < 256; ++b) {
            const std::string text{static_cast<char>(lead), static_cast<char>(b), 'x'};
            for (TEscapeStyle style : {TEscapeStyle::Line, TEscapeStyle::Quoted}) {
                const std::string out = EscapeText(text, style);
                for (size_t i = 0; i < out.size(); ++i) {
                    const auto c = static_cast<unsigned char>(out[i]);
                    const auto next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
                    const bool c0 = (c < 0x20 && (c != '\t' || style == TEscapeStyle::Quoted)) || c == 0x7f;
                    const bool c1 = (c >= 0x80 && c <= 0x9f) && (i == 0 || static_cast<unsigned char>(out[i - 1]) < 0xc0);
                    const bool c1Utf8 = c == 0xc2 && next >= 0x80 && next <= 0x9f;
                    const bool bareQuote = style == TEscapeStyle::Quoted && c == '"' && (i == 0 || out[i - 1] != '\\');
                    ASSERT_FALSE(c0 || c1 || c1Utf8 || bareQuote) << lead << " " << b << ": " << out;
                }
            }
        }
    }
}
