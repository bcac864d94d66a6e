// What the Windows TLS session decides with code of its own, held here to the OpenSSL build: the
// certificates of a CA file (the same bytes OpenSSL reads from it) and the server name a
// certificate's alternative names hold (the rules of X509_check_host and X509_check_ip_asc with
// the broker's flags: no partial wildcards, never the subject's common name).
#include "TlsCertificates.h"
#include "WsockcTlsName.h"
#include "WsockcTlsPem.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace orvel;

namespace {

std::string FileText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The DER bytes of every certificate OpenSSL reads from text.
std::vector<std::string> OpenSslCertificates(const std::string& text) {
    std::vector<std::string> out;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert, &der);
        out.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    return out;
}

TEST(TlsRules, ACaFileGivesTheCertificatesOpenSslReadsFromIt) {
    const TlsCertificates certs;
    const std::string site = FileText(certs.SiteCa()), other = FileText(certs.OtherCa());
    const std::string key = FileText(certs.Server().Key);
    std::string crlf;
    for (const char c : site) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* what;
        std::string text;
        size_t count;
    } cases[] = {
        {"one CA", site, 1},
        {"two CAs with a key and comments between", "# the site\n" + site + key + "other:\n" + other + "\n", 2},
        {"CR LF line ends", crlf, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> read;
        std::string why;
        ASSERT_TRUE(ReadPemCertificates(c.text, read, why)) << why;
        EXPECT_EQ(read.size(), c.count);
        EXPECT_EQ(read, OpenSslCertificates(c.text));
    }
}

TEST(TlsRules, ACaFileWithoutAUsableCertificateIsRefusedAsOpenSslRefusesIt) {
    const std::string begin = "-----BEGIN CERTIFICATE-----\n", end = "-----END CERTIFICATE-----\n";
    struct Case {
        const char* what;
        std::string text;
        const char* why;
    } cases[] = {
        {"empty", "", "no certificate or crl found"},
        {"a key only", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "no certificate or crl found"},
        {"no PEM at all", "MIIB\n", "no certificate or crl found"},
        {"a letter outside base64", begin + "AA*A\n" + end, "bad base64 decode"},
        {"padding inside", begin + "AA==AAAA\n" + end, "bad base64 decode"},
        {"a group cut short", begin + "AAA\n" + end, "bad base64 decode"},
        {"no bytes", begin + end, "bad base64 decode"},
        {"no end line", begin + "AAAA\n", "bad end line"},
        {"the end line of another block", begin + "AAAA\n-----END PRIVATE KEY-----\n", "bad end line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> read{"left over"};
        std::string why;
        EXPECT_FALSE(ReadPemCertificates(c.text, read, why));
        EXPECT_EQ(why, c.why);
        EXPECT_TRUE(read.empty());
    }
    std::vector<std::string> read;
    std::string why;
    ASSERT_TRUE(ReadPemCertificates(begin + "QUJD\nRA==\n" + end, read, why)) << why;
    EXPECT_EQ(read, std::vector<std::string>{"ABCD"});
}

TEST(TlsRules, TheServerNameIsMatchedAsOpenSslMatchesIt) {
    const std::string v4(std::string("\x7f\x00\x00\x01", 4));
    const std::string v6 = std::string(15, '\0') + "\x01";
    struct Case {
        const char* what;
        TCertificateNames names;
        const char* server;
        TNameMatch match;
    } cases[] = {
        {"the name", {{"localhost"}, {}}, "localhost", TNameMatch::Named},
        {"in another letter case", {{"Server.Example.ORG"}, {}}, "server.example.org", TNameMatch::Named},
        {"another name", {{"elsewhere.example"}, {}}, "localhost", TNameMatch::OtherName},
        {"a longer name", {{"example.org"}, {}}, "www.example.org", TNameMatch::OtherName},
        {"no names", {}, "localhost", TNameMatch::OtherName},
        {"wildcard, one label", {{"*.example.org"}, {}}, "www.example.org", TNameMatch::Named},
        {"wildcard, no label", {{"*.example.org"}, {}}, "example.org", TNameMatch::OtherName},
        {"wildcard, two labels", {{"*.example.org"}, {}}, "a.b.example.org", TNameMatch::OtherName},
        {"wildcard over one dot", {{"*.org"}, {}}, "example.org", TNameMatch::OtherName},
        {"partial wildcard", {{"w*.example.org"}, {}}, "www.example.org", TNameMatch::OtherName},
        {"wildcard not leftmost", {{"www.*.org"}, {}}, "www.example.org", TNameMatch::OtherName},
        {"the address", {{}, {v4}}, "127.0.0.1", TNameMatch::Named},
        {"another address", {{}, {v4}}, "127.0.0.2", TNameMatch::OtherAddress},
        {"an address held as a DNS name", {{"127.0.0.1"}, {}}, "127.0.0.1", TNameMatch::OtherAddress},
        {"a name held as an address", {{}, {v4}}, "localhost", TNameMatch::OtherName},
        {"IPv6", {{}, {v6}}, "::1", TNameMatch::Named},
        {"IPv4 against IPv6", {{}, {v6}}, "0.0.0.1", TNameMatch::OtherAddress},
        {"a name with a NUL", {{std::string("localhost\0.evil.example", 22)}, {}}, "localhost", TNameMatch::OtherName},
        {"the second entry", {{"a.example", "localhost"}, {v4}}, "localhost", TNameMatch::Named},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MatchServerName(c.names, c.server), c.match);
    }
}

} // namespace
