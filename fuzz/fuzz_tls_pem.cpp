// The reading of a CA file (TLSCAFile) by the Windows TLS session: whatever the file holds, the
// reader ends in time linear in it, and what it gives is plausible: at least one certificate
// when it says yes, none when it says no, never more certificates than the text has begin
// lines. The input's own bytes, written as one PEM block in lines of 64, read back unchanged.
#include "FuzzBudget.h"
#include "WsockcTlsPem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace orvel;

namespace {

std::string Base64Lines(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
        if (out.size() % 65 == 64) out += '\n';
    }
    return out + "\n";
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    TFuzzBudget budget;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> certificates;
    std::string why;
    const bool ok = ReadPemCertificates(text, certificates, why);
    if (ok != !certificates.empty() || (!ok && why.empty())) std::abort();
    if (certificates.size() > Count(text, "-----BEGIN ")) std::abort();
    for (const std::string& der : certificates)
        if (der.empty() || der.size() > size) std::abort();

    if (size == 0) return 0;
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + Base64Lines(text) + "-----END CERTIFICATE-----\n";
    if (!ReadPemCertificates(pem, certificates, why) || certificates.size() != 1 || certificates[0] != text) std::abort();
    return 0;
}
