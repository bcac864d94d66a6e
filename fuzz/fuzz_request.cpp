// The simulated server's request decoder on arbitrary bytes, fed in pieces whose sizes come
// from the input's first byte: no crash, no hang, no read out of bounds.
#include "MRequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size -= 1;
    TMRequestDecoder decoder;
    TMRequest request;
    for (size_t at = 0; at < size; at += piece) {
        decoder.Feed(bytes + at, piece < size - at ? piece : size - at);
        TMRequestDecoder::TResult r;
        while ((r = decoder.Next(request)) == TMRequestDecoder::TResult::Complete) {
        }
        if (r == TMRequestDecoder::TResult::Malformed) break;
    }
    return 0;
}
