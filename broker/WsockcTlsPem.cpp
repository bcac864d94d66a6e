/*
 * Turns PEM text into the binary bytes of its certificates. The reader walks the text line by
 * line, holding the label of the open block, and feeds the body of certificate blocks to a base64
 * decoder that is finished at the end line. The result is all or nothing: one bad certificate
 * block empties the whole list.
 */
#include "WsockcTlsPem.h"

#include <cstdint>

namespace orvel {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimmedEnd(std::string_view line) {
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    return line;
}

// The label of a line "<lead>LABEL-----", or false.
bool Label(std::string_view line, std::string_view lead, std::string_view& label) {
    line = TrimmedEnd(line);
    // The length check keeps the lead and the closing dashes from sharing characters, and the
    // label's length below from wrapping.
    if (line.substr(0, lead.size()) != lead || line.size() < lead.size() + kDashes.size()) return false;
    if (line.substr(line.size() - kDashes.size()) != kDashes) return false;
    label = line.substr(lead.size(), line.size() - lead.size() - kDashes.size());
    return true;
}

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with blanks anywhere and "=" padding only at the end; false for anything else.
class TBase64 {
public:
    // State carries over between calls, so a group of four may be split across lines. Once a "="
    // was seen, any further sextet is refused.
    bool Feed(std::string_view text) {
        for (const char c : text) {
            if (IsBlank(c)) continue;
            if (c == '=') {
                if (++padding_ > 2) return false;
                ++count_;
                continue;
            }
            const int v = Sextet(c);
            if (v < 0 || padding_ > 0) return false;
            bits_ = (bits_ << 6) | static_cast<uint32_t>(v);
            if (++count_ % 4 == 0) Flush(3);
        }
        return true;
    }
    // The bytes, when the text came to whole groups of four.
    bool Finish(std::string& out) {
        // Padding counts towards the groups too: "TQ==" is four and passes, "TQ=" is three and
        // fails.
        if (count_ == 0 || count_ % 4 != 0) return false;
        if (padding_ > 0) {
            // Moves a short last group to where a full one would sit: "TQ==" holds 0x4D0, shifted
            // by 12 it is 0x4D0000, and Flush(1) gives the one byte 0x4D.
            bits_ <<= 6 * padding_;
            Flush(3 - padding_);
        }
        out = std::move(bytes_);
        return !out.empty();
    }

private:
    void Flush(int bytes) {
        for (int i = 0; i < bytes; ++i) bytes_ += static_cast<char>((bits_ >> (16 - 8 * i)) & 0xff);
        bits_ = 0;
    }
    std::string bytes_;
    uint32_t bits_ = 0;
    size_t count_ = 0;
    int padding_ = 0;
};

}  // namespace

bool ReadPemCertificates(std::string_view text, std::vector<std::string>& certificates, std::string& why) {
    certificates.clear();
    auto fail = [&](const char* reason) {
        certificates.clear();
        why = reason;
        return false;
    };
    // Inside a block: its label, and the decoder when it is a certificate's.
    bool inBlock = false, isCertificate = false;
    // A view into text, not a copy.
    std::string_view label;
    TBase64 decoder;
    for (size_t at = 0; at < text.size();) {
        const size_t newline = text.find('\n', at);
        const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = text.substr(at, next - at);
        at = next;
        std::string_view found;
        if (!inBlock) {
            if (!Label(line, kBegin, found)) continue;
            inBlock = true;
            label = found;
            isCertificate = found == "CERTIFICATE" || found == "X509 CERTIFICATE";
            // Count, padding and bytes of the previous block must not leak into this one.
            decoder = TBase64();
            continue;
        }
        if (Label(line, kEnd, found)) {
            if (found != label) {
                // A mismatched end line is an error only for a certificate; a block of another
                // kind is simply closed by it.
                if (isCertificate) return fail("bad end line");
            } else if (isCertificate) {
                std::string der;
                if (!decoder.Finish(der)) return fail("bad base64 decode");
                certificates.push_back(std::move(der));
            }
            inBlock = false;
            continue;
        }
        // Bodies of other blocks are skipped undecoded. A begin line inside a certificate block
        // lands here too and fails on its dashes.
        if (isCertificate && !decoder.Feed(line)) return fail("bad base64 decode");
    }
    // The text ran out before the certificate's end line. An unfinished block of another kind does
    // not spoil the certificates already read.
    if (inBlock && isCertificate) return fail("bad end line");
    if (certificates.empty()) return fail("no certificate or crl found");
    return true;
}

}  // namespace orvel
