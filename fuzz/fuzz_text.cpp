// Piece and Translate on arbitrary texts, delimiters and piece numbers. Piece is checked
// against a step-by-step reading of its rules, Translate against its length bound.
#include "MFunStr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace orvel;

namespace {

// Piece as its rules read, one piece at a time; used for piece numbers that keep it short.
std::string ReferencePiece(const std::string& x, const std::string& del, int piece1, int piece2) {
    if (piece2 == 0) piece2 = piece1;
    std::string r = x, result;
    for (int n = 1; n <= piece2; ++n) {
        const size_t at = del.empty() ? std::string::npos : r.find(del);
        if (n >= piece1 && n <= piece2) {
            if (n > piece1 && !r.empty()) result += del;
            if (at != std::string::npos) {
                result += r.substr(0, at);
                r = r.substr(at + del.size());
            } else {
                result += r;
                r.clear();
            }
        } else {
            r = at != std::string::npos ? r.substr(at + del.size()) : std::string();
        }
    }
    return result;
}

int32_t TakeInt(const uint8_t*& data, size_t& size) {
    uint32_t v = 0;
    const size_t n = size < 4 ? size : 4;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return static_cast<int32_t>(v);
}

// The next part of the input, up to a byte 0 (not included) or the end.
std::string TakePart(const uint8_t*& data, size_t& size) {
    const void* end = std::memchr(data, 0, size);
    const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
    std::string part(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    if (size > 0) {
        ++data;
        --size;
    }
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t piece1 = TakeInt(data, size);
    const int32_t piece2 = TakeInt(data, size);
    const std::string del = TakePart(data, size);
    const std::string x = TakePart(data, size);
    const std::string associator = TakePart(data, size);

    const std::string piece = Piece(x, del, piece1, piece2);
    if (piece.size() > x.size() + del.size()) __builtin_trap();
    const int last = piece2 == 0 ? piece1 : piece2;
    if (last <= 4096 && piece1 >= -4096 && piece != ReferencePiece(x, del, piece1, piece2)) __builtin_trap();

    const std::string translated = Translate(x, del, associator);
    if (translated.size() > x.size()) __builtin_trap();
    if (del.empty() && translated != x) __builtin_trap();
    return 0;
}
