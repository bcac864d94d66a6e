/*
 * Checks the decoder that turns the bytes of a server's reply into a security segment, an
 * application segment and data, and the table of texts for network error codes. Bytes go in by one
 * of two ways: Feed, which reports how many it used, or a copy into ReceiveArea followed by
 * Received with the count. The decoder keeps its state between calls, asks for more until the end
 * byte or an error, and then holds that result until Reset. The data can be taken at the end or
 * handed on in pieces on the way, and the size limit covers both.
 */
#include "Wsockc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace orvel;

namespace {

// Builds a reply: a length byte and the security segment, a length byte and the application
// segment, the data, and the end byte 4. Reply("ab", "c", "data") is 1 + 2 + 1 + 1 + 4 + 1 = 10
// bytes. A segment can have at most 255 bytes, as its length must fit one byte, and the data must
// not hold a byte 4, which would end the reply early.
std::string Reply(const std::string& security, const std::string& application, const std::string& data) {
    return std::string(1, static_cast<char>(security.size())) + security +
           std::string(1, static_cast<char>(application.size())) + application + data + '\x04';
}

// What a decoder held when feeding stopped, copied out because the decoder lives only inside
// DecodeInChunks.
struct Decoded {
    bool complete = false;
    size_t consumed = 0;
    std::string security, application, data;
};

// Feeds bytes in chunks of the given size (0: all at once).
Decoded DecodeInChunks(const std::string& bytes, size_t chunk) {
    TReplyDecoder decoder;
    Decoded d;
    size_t at = 0;
    while (at < bytes.size() && !decoder.Complete()) {
        const size_t n = chunk == 0 ? bytes.size() - at : std::min(chunk, bytes.size() - at);
        size_t used = 0;
        const auto state = decoder.Feed(bytes.data() + at, n, used);
        EXPECT_LE(used, n);
        EXPECT_EQ(state == TReplyDecoder::TState::Complete, decoder.Complete());
        at += used;
        // A decoder that takes less than it was offered is done with the input. Without this stop,
        // one that used 0 bytes and was not complete would keep the loop going for ever.
        if (used < n) break;
    }
    d.complete = decoder.Complete();
    d.consumed = at;
    d.security = decoder.SecuritySegment();
    d.application = decoder.ApplicationSegment();
    d.data = decoder.Data();
    return d;
}

// Hands bytes over as the transport does: copied into the receive area, at most read bytes (and
// at most the area's size) at a time. Stops at the first state that is not NeedMore.
TReplyDecoder::TState ReadThroughArea(TReplyDecoder& decoder, const std::string& bytes, size_t read,
                                      size_t* largestArea = nullptr) {
    size_t at = 0;
    auto state = TReplyDecoder::TState::NeedMore;
    while (at < bytes.size() && state == TReplyDecoder::TState::NeedMore) {
        // The area's size and address are asked for again on each turn, as Received may change
        // both. Copying more than ReceiveSize() would write past the area.
        const size_t n = std::min({read, decoder.ReceiveSize(), bytes.size() - at});
        if (largestArea) *largestArea = std::max(*largestArea, decoder.ReceiveSize());
        std::memcpy(decoder.ReceiveArea(), bytes.data() + at, n);
        state = decoder.Received(n);
        at += n;
    }
    return state;
}

}  // namespace

TEST(ReplyDecoder, ReadsIntoItsReceiveAreaKeepEveryByte) {
    std::string data;
    // Runs through the byte values 0 to 250 but puts 0 in place of 4, the end byte. For i = 144,
    // 144 * 7 = 1008 and 1008 % 251 = 4, so a 0 is written there.
    for (size_t i = 0; data.size() < 3 * 1024 * 1024 + 17; ++i) data += static_cast<char>(i * 7 % 251 == 4 ? 0 : i * 7 % 251);
    for (const std::string& d : {std::string(), std::string("x"), std::string("\0\xff\x80\r\n", 5), data})
        for (size_t read : {size_t(1), size_t(5), size_t(4096), size_t(1) << 30}) {
            // With the largest size_t as the limit, a sum such as limit + 1 would wrap to 0, so
            // this case also guards the arithmetic around the limit.
            TReplyDecoder decoder(read == 5 ? static_cast<size_t>(-1) : kDefaultMaxReplySize);  // no limit at all too
            ASSERT_EQ(ReadThroughArea(decoder, Reply("s", "a", d), read), TReplyDecoder::TState::Complete) << read;
            EXPECT_EQ(decoder.SecuritySegment(), "s");
            EXPECT_EQ(decoder.ApplicationSegment(), "a");
            EXPECT_TRUE(decoder.Data() == d) << d.size() << " bytes in reads of " << read;
            // TakeBytes hands the data over, which leaves the decoder's own data empty.
            const TByteBuffer taken = decoder.TakeBytes();
            EXPECT_TRUE(taken.View() == d);
            EXPECT_TRUE(decoder.Data().empty());
        }
}

TEST(ReplyDecoder, TheLimitHoldsForTheDataBufferToo) {
    constexpr size_t kLimit = 200000;  // every byte but the end byte: 2 length bytes and the data
    // 199998 data bytes and the two length bytes make exactly 200000 and pass; one data byte more
    // makes 200001 and is too large.
    const std::string fits(kLimit - 2, 'd');
    const std::string over(kLimit - 1, 'd');
    for (size_t read : {size_t(7), size_t(32767), size_t(1) << 30}) {
        TReplyDecoder decoder(kLimit);
        EXPECT_EQ(ReadThroughArea(decoder, Reply("", "", fits), read), TReplyDecoder::TState::Complete) << read;
        EXPECT_EQ(decoder.Data().size(), fits.size());
        // The buffer may have room for the limit and the end byte, but must not have grown beyond
        // that, for example by doubling.
        EXPECT_LE(decoder.TakeBytes().Capacity(), kLimit + 1);

        size_t largestArea = 0;
        // The same decoder is used again after its data was taken, so Reset has to bring back a
        // state in which it can receive.
        decoder.Reset();
        EXPECT_EQ(ReadThroughArea(decoder, Reply("", "", over + std::string(1000000, 'd')), read, &largestArea),
                  TReplyDecoder::TState::TooLarge)
            << read;
        // An oversized reply must be refused without first making room for it: the area offered
        // stays within the limit and the end byte, though more than a million bytes are waiting.
        EXPECT_LE(largestArea, std::max<size_t>(kLimit + 1, 32767));
    }
}

TEST(ReplyDecoder, BytesAfterTheEndByteInTheDataAreMalformed) {
    TReplyDecoder decoder;
    const std::string first(100000, 'a');
    // The first read ends inside the data, so the second lands in the data buffer.
    const std::string bytes = Reply("", "", first) + "stray";
    EXPECT_EQ(ReadThroughArea(decoder, bytes.substr(0, 1000), 1 << 30), TReplyDecoder::TState::NeedMore);
    // The end byte and "stray" have to arrive in one read for this result, since ReadThroughArea
    // stops as soon as the state is Complete.
    EXPECT_EQ(ReadThroughArea(decoder, bytes.substr(1000), 1 << 30), TReplyDecoder::TState::Malformed);
}

TEST(ReplyDecoder, SegmentsAndDataInAnyChunking) {
    const struct {
        const char* what;
        std::string security, application, data;
    } cases[] = {
        {"data alone", "", "", "abc"},
        {"nothing", "", "", ""},
        {"a security segment", "Not allowed", "", ""},
        {"an application segment", "", "U411", ""},
        {"zero bytes in the data", "s", "a", std::string("zero\0bytes\0kept", 15)},
        {"both segments at their longest", std::string(255, 'S'), std::string(255, 'A'), std::string(3000, 'd')},
        {"an M error", "", "", "\x18M ERROR=..."},
        {"lines", "", "", "line 0\r\nline 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = Reply(c.security, c.application, c.data);
        // Chunks of 1 to 7 bytes cut between a length byte and its segment and inside the
        // segments, so the decoder must remember where it was. 0 stands for the whole reply at
        // once.
        for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(256)}) {
            const Decoded d = DecodeInChunks(bytes, chunk);
            EXPECT_TRUE(d.complete) << chunk;
            EXPECT_EQ(d.consumed, bytes.size()) << chunk;
            EXPECT_EQ(d.security, c.security) << chunk;
            EXPECT_EQ(d.application, c.application) << chunk;
            EXPECT_EQ(d.data, c.data) << chunk;
        }
    }
}

TEST(ReplyDecoder, EveryProperPrefixNeedsMore) {
    const std::string bytes = Reply("ab", "c", "data");
    // The reply has 10 bytes, so n runs from 0 to 9. No bytes at all is a valid call too, and with
    // 9 only the end byte is lacking.
    for (size_t n = 0; n < bytes.size(); ++n) {
        TReplyDecoder decoder;
        size_t used = 0;
        EXPECT_EQ(decoder.Feed(bytes.data(), n, used), TReplyDecoder::TState::NeedMore) << n;
        EXPECT_EQ(used, n);
        EXPECT_FALSE(decoder.Complete());
    }
}

TEST(ReplyDecoder, StopsAtTheFirstEndByte) {
    const std::string bytes = Reply("", "", "first") + "next reply";
    TReplyDecoder decoder;
    size_t used = 0;
    EXPECT_EQ(decoder.Feed(bytes.data(), bytes.size(), used), TReplyDecoder::TState::Complete);
    // "next reply" has 10 bytes, so 8 are used: two length bytes, "first" and the end byte. Feed
    // leaves the rest to the caller, whereas Received treats bytes after the end as malformed.
    EXPECT_EQ(used, bytes.size() - 10);
    EXPECT_EQ(decoder.Data(), "first");
    // Once complete nothing more is taken until Reset.
    EXPECT_EQ(decoder.Feed(bytes.data() + used, 10, used), TReplyDecoder::TState::Complete);
    // used was 8 before the call, so 0 shows that Feed sets it afresh and does not add to it.
    EXPECT_EQ(used, 0u);

    decoder.Reset();
    const std::string second = Reply("", "x", "again");
    EXPECT_EQ(decoder.Feed(second.data(), second.size(), used), TReplyDecoder::TState::Complete);
    EXPECT_EQ(decoder.ApplicationSegment(), "x");
    // TakeData moves the data out, so the decoder has none left afterwards.
    EXPECT_EQ(decoder.TakeData(), "again");
    EXPECT_EQ(decoder.Data(), "");
}

TEST(ReplyDecoder, LargeDataInReceiveChunks) {
    std::string data(8 * 1024 * 1024, 'x');
    // i % 3 gives 0, 1 or 2, so the end byte 4 does not get into the data.
    for (size_t i = 0; i < data.size(); i += 4099) data[i] = static_cast<char>(i % 3);  // zero bytes among them
    const std::string bytes = Reply("", "", data);
    const Decoded d = DecodeInChunks(bytes, 32767);
    ASSERT_TRUE(d.complete);
    EXPECT_EQ(d.data.size(), data.size());
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both strings of 8 MB when they differ.
    EXPECT_TRUE(d.data == data);
}

TEST(NetErrorMnemonic, Table) {
    // Codes that have no text come back as their decimal digits, the negative one with its sign:
    // 10013 gives "10013" and -5 gives "-5".
    const std::pair<int, const char*> cases[] = {
        {10004, "WSAEINTR"},          {10009, "WSAEBADF"},
        {10014, "WSAEFAULT"},         {10022, "WSAEINVAL"},
        {10024, "WSAEMFILE"},         {10035, "WSAEWOULDBLOCK"},
        {10048, "WSAEADDRINUSE"},     {10054, "WSAECONNRESET"},
        {10060, "WSAETIMEDOUT"},      {10061, "WSAECONNREFUSED"},
        {10071, "WSAEREMOTE"},        {10091, "WSASYSNOTREADY"},
        {10093, "WSANOTINITIALISED"}, {11001, "WSAHOST_NOT_FOUND"},
        {11004, "WSANO_DATA"},        {20001, "Insufficient Heap"},
        {20002, "M Error - Use ^ZOTER"},
        {20006, "RpcVersion cannot be empty.\rDefault is 0 (zero)."},
        {20008, "Server unable to read input data correctly."},
        {20201, "Remote procedure not registered to application."},
        {0, "0"},                     {10013, "10013"},
        {10072, "10072"},             {20003, "20003"},
        {-5, "-5"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(NetErrorMnemonic(code), name) << code;
    // A code without a name would give its digits, "1003" for 10035, and fail here; so the whole
    // range must have names. 10072 in the table above shows that it ends at 10071.
    for (int code = 10035; code <= 10071; ++code) EXPECT_EQ(NetErrorMnemonic(code).substr(0, 4), "WSAE") << code;
    for (int code = 11001; code <= 11004; ++code) EXPECT_EQ(NetErrorMnemonic(code).substr(0, 3), "WSA") << code;
}

TEST(ReplyDecoder, LimitCountsEveryByteButTheEnd) {
    // Reply("ab", "c", "data"): 2 length bytes, 3 segment bytes and 4 data bytes = 9.
    const std::string bytes = Reply("ab", "c", "data");
    // With a limit of 8 the lengths, the segments and "dat" fit, and the last "a" is the ninth
    // byte. With 3 the first length byte and "ab" fit, and the second length byte is too much.
    // With 0 the first byte already is.
    const struct {
        const char* what;
        size_t limit;
        TReplyDecoder::TState state;
    } cases[] = {{"a limit of the reply's size", 9, TReplyDecoder::TState::Complete},
                 {"a larger limit", 100, TReplyDecoder::TState::Complete},
                 {"one byte short", 8, TReplyDecoder::TState::TooLarge},
                 {"a limit within the segments", 3, TReplyDecoder::TState::TooLarge},
                 {"a limit of 0", 0, TReplyDecoder::TState::TooLarge}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t chunk : {size_t(1), bytes.size()}) {
            TReplyDecoder decoder(c.limit);
            TReplyDecoder::TState state = TReplyDecoder::TState::NeedMore;
            size_t at = 0, used = 0;
            while (at < bytes.size() && state == TReplyDecoder::TState::NeedMore) {
                state = decoder.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at), used);
                at += used;
            }
            EXPECT_EQ(state, c.state) << c.limit << " in chunks of " << chunk;
            // Holds for refused replies as well: bytes beyond the limit are not stored before the
            // error is given.
            EXPECT_LE(decoder.Data().size(), c.limit);
            // An error stays until Reset.
            EXPECT_EQ(decoder.Feed(bytes.data(), bytes.size(), used), c.state);
        }
    }
}

// Received takes a read as a whole and has no way to hand bytes back, so whatever follows the end
// byte in the same read makes the reply malformed, even if it is a good second reply.
TEST(ReplyDecoder, BytesAfterTheEndOfAReplyAreMalformed) {
    const struct {
        const char* what;
        std::string received;
        TReplyDecoder::TState state;
    } cases[] = {
        {"one whole reply", Reply("", "", "one"), TReplyDecoder::TState::Complete},
        {"a byte after the reply", Reply("", "", "one") + "x", TReplyDecoder::TState::Malformed},
        {"two replies", Reply("", "", "one") + Reply("", "", "two"), TReplyDecoder::TState::Malformed},
        {"a part of a reply", Reply("", "", "one").substr(0, 4), TReplyDecoder::TState::NeedMore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TReplyDecoder decoder;
        // Stops the test before the copy below could write past the area.
        ASSERT_LE(c.received.size(), decoder.ReceiveSize());
        std::copy(c.received.begin(), c.received.end(), decoder.ReceiveArea());
        EXPECT_EQ(decoder.Received(c.received.size()), c.state);
        EXPECT_EQ(decoder.State(), c.state);
    }
}

TEST(ReplyDecoder, TwoHundredMegabytesPassTheDefaultLimit) {
    TReplyDecoder decoder;
    EXPECT_EQ(decoder.MaxSize(), size_t{1} << 30);
    // Two zero length bytes, that is, two empty segments; what follows is data.
    const std::string head(2, '\0');
    const std::string block(1 << 20, 'x');
    size_t used = 0;
    ASSERT_EQ(decoder.Feed(head.data(), head.size(), used), TReplyDecoder::TState::NeedMore);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(decoder.Feed(block.data(), block.size(), used), TReplyDecoder::TState::NeedMore) << i;
    EXPECT_EQ(decoder.Feed("\x04", 1, used), TReplyDecoder::TState::Complete);
    // 200 blocks of 1 MiB are 209715200 bytes, about a fifth of the default limit of 1 GiB.
    EXPECT_EQ(decoder.Data().size(), 200u << 20);
}

TEST(ReplyDecoder, DataHandedOnInPiecesIsTheWholeDataInBoundedMemory) {
    std::string data;
    for (size_t i = 0; data.size() < 6 * kStreamPiece + 5; ++i) data += static_cast<char>(i % 251 == 4 ? 0 : i % 251);
    for (size_t read : {size_t(1000), size_t(65536), size_t(1) << 30}) {
        TReplyDecoder decoder;
        const std::string bytes = Reply("", "a", data);
        std::string pieces;
        size_t at = 0, largestArea = 0;
        auto state = TReplyDecoder::TState::NeedMore;
        while (state == TReplyDecoder::TState::NeedMore) {
            // As the transport reads a piece: no more than a piece's room at a time.
            const size_t room = kStreamPiece - decoder.Data().size();
            const size_t n = std::min({read, room, decoder.ReceiveSize(), bytes.size() - at});
            largestArea = std::max(largestArea, decoder.ReceiveSize());
            std::memcpy(decoder.ReceiveArea(), bytes.data() + at, n);
            state = decoder.Received(n);
            at += n;
            // Goes on filling the piece while it has room and the last read came back full. A
            // shorter read, a full piece or the end of the reply hands on what is there.
            if (decoder.Data().size() < kStreamPiece && state == TReplyDecoder::TState::NeedMore && n == read) continue;
            pieces += decoder.Data();
            // After the end the data is left in the decoder; the loop is over, so it is not added
            // twice.
            if (state == TReplyDecoder::TState::NeedMore) decoder.DiscardData();
        }
        ASSERT_EQ(state, TReplyDecoder::TState::Complete) << read;
        EXPECT_EQ(decoder.ApplicationSegment(), "a");
        EXPECT_TRUE(pieces == data) << read;
        // The reply is more than six pieces long, so an area of at most two shows that memory does
        // not grow with the data once pieces are discarded.
        EXPECT_LE(largestArea, 2 * kStreamPiece) << read;
    }
}

TEST(ReplyDecoder, TheLimitCountsTheDataHandedOnToo) {
    constexpr size_t kLimit = 300000;
    TReplyDecoder decoder(kLimit);
    // With the two length bytes this is 300002 bytes before the end byte, two more than the limit.
    const std::string bytes = Reply("", "", std::string(kLimit, 'd'));
    auto state = TReplyDecoder::TState::NeedMore;
    for (size_t at = 0; at < bytes.size() && state == TReplyDecoder::TState::NeedMore;) {
        const size_t n = std::min({size_t(4096), decoder.ReceiveSize(), bytes.size() - at});
        std::memcpy(decoder.ReceiveArea(), bytes.data() + at, n);
        state = decoder.Received(n);
        at += n;
        // Discarded after each read, so the decoder holds at most 4096 data bytes at a time.
        // TooLarge can then come only from a count that runs on over the discarded bytes.
        decoder.DiscardData();
    }
    EXPECT_EQ(state, TReplyDecoder::TState::TooLarge);
}
