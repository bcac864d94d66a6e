// The certificates of a CA file as the TLS setting TLSCAFile names it: PEM text, one or more
// blocks "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" (also "X509
// CERTIFICATE"), with any text between and around them. Blocks of other kinds (keys,
// requests, lists of revoked certificates) are passed over. Where the system's TLS library
// reads no PEM itself (the Windows TLS stack), this reads the file for it; the certificates'
// contents are the library's to read. One pass over the text, every block bounded by it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The DER bytes of each certificate block, in file order. False and why ("no certificate or
// crl found", "bad base64 decode", "bad end line": the words the OpenSSL build reports) when
// the text holds no certificate or a certificate block that cannot be decoded; then
// certificates is left empty.
bool ReadPemCertificates(std::string_view text, std::vector<std::string>& certificates, std::string& why);

}  // namespace orvel
