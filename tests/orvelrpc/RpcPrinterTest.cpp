// orvel-rpc's output of a reply that arrives in pieces: the same text as the whole reply gives,
// however it is cut, and a failed reply never ended as if it were whole.
#include "CliRun.h"
#include "RpcOutput.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace orvel;

namespace {

// What line mode wrote for a whole reply before it was streamed.
std::string HeldLines(const std::string& text) {
    std::string out;
    for (const auto& line : TerminalLines(text)) out += line + "\n";
    return out;
}

std::string Printed(const std::string& text, size_t piece, bool raw, const EBrokerError* failure = nullptr) {
    std::ostringstream out;
    TReplyPrinter printer(out, raw);
    for (size_t at = 0; at < text.size(); at += piece) printer.Data(std::string_view(text).substr(at, piece));
    printer.End(failure);
    return out.str();
}

TEST(ReplyPrinter, AnyPiecesPrintAsTheWholeReplyDid) {
    std::string mixed;
    for (int i = 0; i < 3000; ++i) mixed += std::string(1 + i % 40, static_cast<char>('a' + i % 26)) + "\r\n";
    // Letters beyond ASCII, hidden characters and bytes of no character, in long runs and short.
    std::string beyond;
    const char* const kinds[] = {"\xc3\xa9", "\xc2\x9b", "\xe2\x80\xae", "\xf0\x9f\x98\x80", "\x9b", "\xe9", "\xe2\x80"};
    for (int i = 0; i < 2000; ++i) beyond += std::string(i % 23, 'x') + kinds[i % 7] + (i % 5 ? "" : "\r\n");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"lines ended by CR LF", "one\r\ntwo\r\n"},
        {"no line end at the end", "one\r\ntwo"},
        {"LF, CR, CR CR LF, LF CR", "a\nb\rc\r\r\nd\n\re"},
        {"empty lines only", "\r\n\n\r\r\n"},
        {"control bytes, tab and DEL", std::string("t\tab\x01\x1b[2J\x7f\0z\r\n", 14)},
        {"8-bit bytes", "\xe9t\xe9\xff\r\n\x80"},
        {"UTF-8 letters, C1 in UTF-8 and a direction override", "caf\xc3\xa9 \xc2\x9b x\xe2\x80\xaey \xf0\x9f\x98\x80\r\n"},
        {"a character cut off by the end of the reply", "ab\xe2\x80"},
        {"a beginning of a character before a line end", "\xe2\r\n\xc3\x9b\xe2\x80\x80\xae"},
        {"long runs beyond ASCII", beyond},
        {"long and many lines", mixed + std::string(100, '\x02') + "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {size_t(1), size_t(2), size_t(15), size_t(16), size_t(17), size_t(33), size_t(4096),
                             c.text.size() + 1}) {
            EXPECT_EQ(Printed(c.text, piece, false), HeldLines(c.text)) << "pieces of " << piece;
            EXPECT_EQ(Printed(c.text, piece, true), c.text) << "pieces of " << piece;
        }
    }
}

TEST(ReplyPrinter, AFailedReplyGetsNoLineEndAfterItsLastBytes) {
    const EBrokerError lost("Error encountered.", "connection lost", 0, "");
    EXPECT_EQ(Printed("one\r\ntw", 3, false, &lost), "one\ntw");
    EXPECT_EQ(Printed("one\r\ntw", 3, false), "one\ntw\n");
    EXPECT_EQ(Printed("one\r\ntw", 3, true, &lost), "one\r\ntw");
}

// A reply of several pieces through the program's own run, in both modes.
TEST(ReplyPrinter, ALargeReplyFromTheServer) {
    MServer server{ParseFixture("{}"), ProcedureGroups()};
    server.Start(0);
    const std::string bytes = std::to_string(5 * 1024 * 1024 + 3);
    const CliResult raw = RunCli(server, {"--raw", "ZZ BYTES", "literal:" + bytes, "literal:12"});
    ASSERT_EQ(raw.rc, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), 5u * 1024 * 1024 + 3);
    EXPECT_EQ(raw.out.substr(0, 24), "AAAAAAAAAA\r\nBBBBBBBBBB\r\n");
    const CliResult lines = RunCli(server, {"ZZ BYTES", "literal:" + bytes, "literal:12"});
    ASSERT_EQ(lines.rc, 0) << lines.err;
    EXPECT_EQ(lines.out, HeldLines(raw.out));
    server.Stop();
}

}  // namespace
