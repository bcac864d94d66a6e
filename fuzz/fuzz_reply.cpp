// The reply decoder fed in chunks whose sizes come from the input. Each chunk is handed over in
// a buffer of exactly its size, so a read past it is caught. The decoded reply must not depend
// on how the bytes were split.
#include "Wsockc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace orvel;

namespace {

struct Result {
    bool complete = false;
    size_t consumed = 0;
    std::string security, application, data;
};

Result DecodeWhole(const uint8_t* bytes, size_t size) {
    TReplyDecoder decoder;
    Result r;
    r.complete = decoder.Feed(reinterpret_cast<const char*>(bytes), size, r.consumed) == TReplyDecoder::TState::Complete;
    if (r.consumed > size) __builtin_trap();
    r.security = decoder.SecuritySegment();
    r.application = decoder.ApplicationSegment();
    r.data = decoder.Data();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first bytes choose the chunk sizes (1 to 64, cycled), the rest is the reply.
    const size_t nSizes = 1 + data[0] % 8;
    if (size < 1 + nSizes) return 0;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < nSizes; ++i) sizes.push_back(1 + data[1 + i] % 64);
    const uint8_t* reply = data + 1 + nSizes;
    const size_t replySize = size - 1 - nSizes;

    const Result whole = DecodeWhole(reply, replySize);

    TReplyDecoder decoder;
    size_t at = 0, k = 0;
    bool complete = false;
    while (at < replySize) {
        const size_t n = std::min(sizes[k++ % sizes.size()], replySize - at);
        std::unique_ptr<char[]> chunk(new char[n]);
        std::memcpy(chunk.get(), reply + at, n);
        size_t used = 0;
        complete = decoder.Feed(chunk.get(), n, used) == TReplyDecoder::TState::Complete;
        if (used > n) __builtin_trap();
        if (complete != decoder.Complete()) __builtin_trap();
        at += used;
        if (complete) break;
        if (used != n) __builtin_trap();  // an unfinished reply takes every byte it is given
    }
    if (complete != whole.complete || at != whole.consumed) __builtin_trap();
    if (decoder.SecuritySegment() != whole.security || decoder.ApplicationSegment() != whole.application ||
        decoder.Data() != whole.data)
        __builtin_trap();
    if (whole.data.find('\x04') != std::string::npos) __builtin_trap();
    if (complete) {
        // The decoded parts and the end byte are exactly the bytes consumed.
        const size_t parts = 2 + whole.security.size() + whole.application.size() + whole.data.size() + 1;
        if (parts != whole.consumed) __builtin_trap();
        if (std::memcmp(reply + whole.consumed - 1, "\x04", 1) != 0) __builtin_trap();
    }
    decoder.Reset();
    if (decoder.Complete() || !decoder.Data().empty() || !decoder.SecuritySegment().empty()) __builtin_trap();
    return 0;
}
