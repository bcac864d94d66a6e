// The code table file (CipherPadFile): any text is either refused with the file's name and the
// fault, or is a table of 20 rows that each hold every printable character but "^" once, with
// which every text of those characters comes back from its encoded form unchanged.
#include "FuzzBudget.h"
#include "Hash.h"

#include "Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kCipherPadFileMaxSize) return 0;
    TFuzzBudget budget;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const TCipherPad pad = ParseCipherPad(text, "pad.txt");
        if (pad.size() != static_cast<size_t>(CipherPadRows)) std::abort();
        for (const std::string& row : pad) {
            if (row.size() != static_cast<size_t>(CipherPadRowLength)) std::abort();
            bool seen[128] = {};
            for (const unsigned char c : row) {
                if (c < 32 || c > 126 || c == '^' || seen[c]) std::abort();
                seen[c] = true;
            }
        }
        const std::string codes = "DOC1234;PASS1234!";
        if (Decrypt(Encrypt(codes, pad), pad) != codes) std::abort();
    } catch (const Exception& e) {
        if (e.Message.find("pad.txt") == std::string::npos) std::abort();
    }
    return 0;
}
