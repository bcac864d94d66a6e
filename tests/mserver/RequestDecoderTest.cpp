// The simulated server's request decoder against byte tables of both formats.
#include "MRequest.h"

#include "RawClient.h"

#include <gtest/gtest.h>

using R = TMRequestDecoder::TResult;

namespace {

// Builds one raw byte, including 0, which a plain string literal would treat as its end.
std::string B(int byte) { return std::string(1, static_cast<char>(byte)); }

// A callback request around a packed-call content, with a correct size field.
std::string CbWrap(const std::string& packed) {
    // The size field counts from the bar to the end. A packed part of 26 bytes gives 1 + 2 + 5 +
    // 26 = 34, written 00034. With the outer lengths right, a malformed case built here fails only
    // for what is inside packed.
    const std::string body = "|" + raw::B1("0") + raw::L5(packed);
    char d[8];
    snprintf(d, sizeof d, "%05zu", body.size());
    return "{PZK}" + std::string(d) + body;
}
// The three digits count the seven characters after them, so the header takes ten bytes.
const std::string kHeader = "007PZK;;;;";

TMParam Lit(const std::string& v) { return {TMParamType::Literal, v, {}}; }
TMParam ListP(std::vector<std::pair<std::string, std::string>> e, const std::string& v = "") {
    return {TMParamType::List, v, std::move(e)};
}

// Requires exactly one whole request with no byte left over. The checks are EXPECT because gtest's
// ASSERT macros cannot return from a function with a result; after a failure the caller still gets
// r as far as it was filled.
TMRequest MustDecode(const std::string& bytes) {
    TMRequest r;
    std::string error;
    size_t consumed = 0;
    EXPECT_EQ(DecodeRequest(bytes, r, &error, &consumed), R::Complete) << error;
    EXPECT_EQ(consumed, bytes.size());
    return r;
}

// The worked example: "LUMQ ELIG MSG", version "0", a literal "7" and a list 1->A, 2->B.
const std::string kSingleExample = std::string("[PZK]") + "11" + "3" + "0" + "2" + B(1) + "0" + B(13) +
                                   "LUMQ ELIG MSG" + "5" + "0" + "001" + "7" + "f" + "2" + "001" + "1" + "001" +
                                   "A" + "t" + "001" + "2" + "001" + "B" + "f" + B(4);
// The lengths nest: the items take 5 + 6 = 11 bytes, the call 1 + 13 + 1 + 5 + 11 = 31, the packed
// part 10 + 5 + 31 = 46. The list entries follow outside those 46 bytes, 16 bytes and the closing
// 000, but the size field includes them: 1 + 2 + 5 + 46 + 19 = 73.
const std::string kCallbackExample = std::string("{PZK}") + "00073" + B(124) + B(1) + "0" + "00046" + "007" + "PZK" +
                                     ";;;;" + "00031" + "1" + "LUMQ ELIG MSG" + "^" + "00011" + "002" + "0" + "7" +
                                     "003" + "2" + ".x" + "001" + "1" + "001" + "A" + "001" + "2" + "001" + "B" +
                                     "000";

} // namespace

TEST(RequestDecoder, WorkedExamplesOfBothFormats) {
    struct Case {
        const char* what;
        const std::string& bytes;
        TMFormat format;
        std::string listValue;  // the callback format marks list parameters ".x"
    } cases[] = {{"single connection", kSingleExample, TMFormat::Single, ""},
                 {"callback", kCallbackExample, TMFormat::Callback, ".x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TMRequest r = MustDecode(c.bytes);
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.kind, TMRequestKind::Call);
        EXPECT_EQ(r.rpcVersion, "0");
        EXPECT_EQ(r.name, "LUMQ ELIG MSG");
        ASSERT_EQ(r.params.size(), 2u);
        EXPECT_EQ(r.params[0], Lit("7"));
        EXPECT_EQ(r.params[1], ListP({{"1", "A"}, {"2", "B"}}, c.listValue));
    }
}

TEST(RequestDecoder, ByteByByteFeedingGivesTheSameRequest) {
    for (const std::string& bytes : {kSingleExample, kCallbackExample}) {
        TMRequestDecoder d;
        TMRequest r;
        // Stops one byte short, so every proper prefix must ask for more. A decoder that refuses
        // or completes early fails with the index of the byte.
        for (size_t i = 0; i + 1 < bytes.size(); ++i) {
            d.Feed(&bytes[i], 1);
            ASSERT_EQ(d.Next(r), R::NeedMore) << "after byte " << i;
        }
        d.Feed(&bytes.back(), 1);
        ASSERT_EQ(d.Next(r), R::Complete);
        EXPECT_EQ(r.params.size(), 2u);
        EXPECT_EQ(r.params[1].entries.size(), 2u);
        EXPECT_EQ(d.Buffered(), 0u);
    }
}

TEST(RequestDecoder, PipelinedRequestsComeOneAfterTheOther) {
    TMRequestDecoder d;
    // The bare prefix at the end is an unfinished third request. Its five bytes must stay
    // buffered, which shows that each Next takes only its own request.
    d.Feed(kSingleExample + kCallbackExample + "[PZK]");
    TMRequest a, b, c;
    ASSERT_EQ(d.Next(a), R::Complete);
    ASSERT_EQ(d.Next(b), R::Complete);
    EXPECT_EQ(a.format, TMFormat::Single);
    EXPECT_EQ(b.format, TMFormat::Callback);
    EXPECT_EQ(d.Next(c), R::NeedMore);
    EXPECT_EQ(d.Buffered(), 5u);
}

struct CallCase {
    const char* what;
    std::string bytes;
    std::string name;
    std::vector<TMParam> params;
};

TEST(RequestDecoder, CallEdgeCases) {
    // In the single format a digit gives the type: 0 literal, 1 reference, 2 list, 3 global, 4
    // empty, 5 stream. The part opens with 5, so "54f" is an opened part holding one lone empty
    // item, which counts as no parameters; the same "4f" between other items yields an Empty
    // parameter. In the callback case with two lists, the literal between them uses up no entry
    // run: a=b goes to the first list and c=d to the third parameter. 999 is the largest length
    // three digits can hold.
    const std::vector<CallCase> cases = {
        {"no parameters, single", "[PZK]11302" + B(1) + "0" + B(4) + "ZZ X" + "54f" + B(4), "ZZ X", {}},
        {"no parameters, callback", raw::CallbackCall("ZZ X", "", false), "ZZ X", {}},
        {"empty literal, single", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "50000f" + B(4), "P", {Lit("")}},
        {"empty literal, callback", raw::CallbackCall("P", raw::L3("0"), false), "P", {Lit("")}},
        {"list without entries, single", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "52000f" + B(4), "P", {ListP({})}},
        {"list without entries, callback", raw::CallbackCall("P", raw::L3("2.x"), true, "000"), "P", {ListP({}, ".x")}},
        {"entry with the byte 1 as value", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "52001a001" + B(1) + "f" + B(4), "P",
         {ListP({{"a", B(1)}})}},
        {"reference, global, empty, stream, single",
         "[PZK]11302" + B(1) + "0" + B(1) + "P" + "5" + "1003^XYf" + "3001s001vf" + "4f" + "5002abf" + B(4), "P",
         {{TMParamType::Reference, "^XY", {}},
          {TMParamType::Global, "", {{"s", "v"}}},
          {TMParamType::Empty, "", {}},
          {TMParamType::Stream, "ab", {}}}},
        {"two lists, callback: entry runs in parameter order",
         raw::CallbackCall("P", raw::L3("2.x") + raw::L3("01") + raw::L3("2.x"), true, "001a001b000001c001d000"), "P",
         {ListP({{"a", "b"}}, ".x"), Lit("1"), ListP({{"c", "d"}}, ".x")}},
        {"value of 999 bytes, single", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "50999" + std::string(999, 'v') + "f" + B(4),
         "P", {Lit(std::string(999, 'v'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TMRequest r = MustDecode(c.bytes);
        EXPECT_EQ(r.kind, TMRequestKind::Call);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.params, c.params);
    }
}

TEST(RequestDecoder, ConnectionAndClosingRequests) {
    // "TCPconnect^10.1.2.3^1234^WS1^" is 29 bytes: the size field reads 00041.
    const std::string cbConnect = "{PZK}00041" + B(124) + B(5) + "1.108" + "00029" + "TCPconnect^10.1.2.3^1234^WS1^";
    // The 41 is the bar (1), the version with its length byte (6), five length digits and the 29
    // bytes of text.
    TMRequest r = MustDecode(cbConnect);
    EXPECT_EQ(r.kind, TMRequestKind::Connect);
    EXPECT_EQ(r.format, TMFormat::Callback);
    EXPECT_EQ(r.rpcVersion, "1.108");
    EXPECT_EQ(r.clientAddress, "10.1.2.3");
    EXPECT_EQ(r.clientPort, 1234);
    EXPECT_EQ(r.clientHost, "WS1");

    // Here the name is spelled TCPConnect and the address, a 0 and the host come as three
    // literals; the callback format writes TCPconnect and parts its fields with carets.
    r = MustDecode("[PZK]10304" + B(10) + "TCPConnect" + "5" + "0009127.0.0.1f" + "00010f" + "0003WS1f" + B(4));
    EXPECT_EQ(r.kind, TMRequestKind::Connect);
    EXPECT_EQ(r.format, TMFormat::Single);
    EXPECT_EQ(r.clientAddress, "127.0.0.1");
    EXPECT_EQ(r.clientHost, "WS1");

    r = MustDecode("[PZK]10304" + B(5) + "#BYE#" + B(4));
    EXPECT_EQ(r.kind, TMRequestKind::Close);
    EXPECT_EQ(r.format, TMFormat::Single);

    // The closing request has no bar and no version: its size of 10 is the five length digits plus
    // the five bytes of #BYE#.
    const std::string cbBye = "{PZK}0001000005#BYE#";
    ASSERT_EQ(cbBye.size(), 20u);
    r = MustDecode(cbBye);
    EXPECT_EQ(r.kind, TMRequestKind::Close);
    EXPECT_EQ(r.format, TMFormat::Callback);
}

TEST(RequestDecoder, MalformedRequests) {
    // Each entry must be refused outright, not answered with a wait for more bytes. "[PZ!" is
    // refused at its fourth byte, before a whole prefix is there. The wrong size field replaces
    // the first ten bytes (prefix and size) of a good request, and the short call part claims 12
    // bytes where 11 follow.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown prefix", "GET / HTTP/1.1\r\n"},
        {"prefix broken after three bytes", "[PZ!"},
        {"length digits not digits", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "50x01f" + B(4)},
        {"literal not ended by f", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "50001ag" + B(4)},
        {"unknown parameter type", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "59" + B(4)},
        {"parameter part without 5", "[PZK]11302" + B(1) + "0" + B(1) + "P" + "4f" + B(4)},
        {"unknown command", "[PZK]10304" + B(4) + "HELO" + B(4)},
        {"callback size field wrong", "{PZK}00099" + raw::CallbackCall("ZZ X", "", false).substr(10)},
        {"callback list flag without list", raw::CallbackCall("ZZ X", "", true)},
        {"callback list entries missing their end", raw::CallbackCall("P", raw::L3("2.x"), true, "001a001bxyz")},
        {"callback call part shorter than its length", CbWrap(kHeader + "00012" + "0ZZ X^00000")},
        {"callback name without caret", CbWrap(kHeader + raw::L5("0ZZX00000"))},
        {"callback unknown item type", CbWrap(kHeader + raw::L5("0P^" + raw::L5(raw::L3("7ab"))))},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        TMRequest r;
        std::string error;
        EXPECT_EQ(DecodeRequest(bytes, r, &error), R::Malformed);
        EXPECT_FALSE(error.empty());
    }
}

TEST(RequestDecoder, RequestsBeyondTheSizeLimitAreMalformed) {
    TMRequestDecoder d;
    TMRequest r;
    // An endless list is cut at the limit.
    d.Feed("[PZK]11302" + B(1) + "0" + B(1) + "P" + "52");
    // One entry is 3 + 999 + 3 + 999 + 1 = 2005 bytes. It ends in t, which announces another
    // entry, so the list never closes and only the size limit can stop it.
    const std::string entry = "999" + std::string(999, 's') + "999" + std::string(999, 'v') + "t";
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += entry;
    R res = R::NeedMore;
    // The bound lets the input pass the limit by about a chunk; a decoder that never refuses ends
    // the loop with NeedMore and fails the check below instead of running on.
    for (size_t fed = 0; fed <= TMRequestDecoder::MaxRequestSize + chunk.size() && res == R::NeedMore; fed += chunk.size()) {
        d.Feed(chunk);
        res = d.Next(r);
    }
    EXPECT_EQ(res, R::Malformed);
}

// Both segments carry a length byte before their text. In the second reply the first byte 4 is the
// length of U411 and the last one is the end byte. A segment of 300 bytes is cut to 255, the most
// one length byte can express.
TEST(ReplyEncoder, SegmentsDataAndEndByte) {
    EXPECT_EQ(EncodeReply("", "", "accept"), B(0) + B(0) + "accept" + B(4));
    EXPECT_EQ(EncodeReply("No", "U411", ""), B(2) + "No" + B(4) + "U411" + B(4));
    EXPECT_EQ(EncodeReply(std::string(300, 's'), "", "").size(), 1 + 255 + 1 + 1u);
}
