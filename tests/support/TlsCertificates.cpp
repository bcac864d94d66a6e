/*
 * Makes X.509 certificates with OpenSSL and writes them as PEM files into a temporary folder that
 * lives as long as the object. Issue builds a key and a certificate in memory and signs it; Write
 * and WriteCert put the results on disk. The constructor makes both CAs first, because signing the
 * server certificates needs the CA keys, which stay in memory and are gone when it returns. A
 * failed Check throws, so construction then yields no object.
 */
#include "TlsCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// Owns both pointers and frees them even when a Check throws halfway through Issue; the free
// functions accept null. Hand it on by pointer or reference, since a copy would free them twice.
struct Issued {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Issued() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making the test certificates: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    // The certificate stores its own copy of the extension, so ext is still freed here; -1 appends
    // it at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for commonName with a new key, signed by issuer (itself when issuer is null).
// altNames: the subject alternative names ("DNS:localhost,IP:127.0.0.1,IP:::1"), none for a CA.
// validFrom and validTo are seconds from now.
std::unique_ptr<Issued> Issue(const char* commonName, const Issued* issuer, const char* altNames, long validFrom,
                              long validTo, long serial) {
    auto out = std::make_unique<Issued>();
    out->key = EVP_EC_gen("P-256");
    Check(out->key != nullptr, "key");
    X509* c = out->cert = X509_new();
    Check(c != nullptr, "certificate");
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(c), validTo);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(TlsCertificates::Organisation),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate names itself as issuer, so its subject must be complete before
    // this line.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert) : name);
    X509_set_pubkey(c, out->key);
    X509* signer = issuer ? issuer->cert : c;
    // altNames also picks the kind of certificate: null makes a CA that may sign others, a list
    // makes a server certificate that may not.
    if (!altNames) {
        AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(c, signer, NID_ext_key_usage, "serverAuth");
        AddExtension(c, signer, NID_subject_alt_name, altNames);
    }
    // The hash is taken from the certificate's public key, so X509_set_pubkey has to come earlier.
    AddExtension(c, signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields above; a later change would
    // make it invalid. The result is the signature's length, 0 on failure.
    Check(X509_sign(c, issuer ? issuer->key : out->key, EVP_sha256()) > 0, "signature");
    return out;
}

void WriteCert(const std::string& file, X509* cert) {
    FILE* f = std::fopen(file.c_str(), "w");
    Check(f != nullptr, "file");
    const bool ok = PEM_write_X509(f, cert) == 1;
    // Closed before the result is checked, so that a throw does not leave the file open.
    std::fclose(f);
    Check(ok, "certificate file");
}

TlsCertificates::Pair Write(const std::string& folder, const std::string& name, const Issued& issued) {
    TlsCertificates::Pair pair{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    WriteCert(pair.Cert, issued.cert);
    FILE* f = std::fopen(pair.Key.c_str(), "w");
    Check(f != nullptr, "file");
    // No cipher and no passphrase: the key is stored unencrypted, and a server can load it without
    // a prompt.
    const bool ok = PEM_write_PrivateKey(f, issued.key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    Check(ok, "key file");
    return pair;
}

// In seconds, as Issue takes its times: a validFrom of -kDay is 86400 seconds ago, so the
// certificate is already valid when made.
constexpr long kDay = 24 * 3600;

} // namespace

TlsCertificates::TlsCertificates() {
    Check(dir_.isValid(), "temporary folder");
    const std::string folder = Folder();
    const auto site = Issue("ORVEL Test Site CA", nullptr, nullptr, -kDay, 30 * kDay, 1);
    const auto other = Issue("Unrelated Test CA", nullptr, nullptr, -kDay, 30 * kDay, 2);
    siteCa_ = folder + "/site-ca.crt";
    WriteCert(siteCa_, site->cert);
    otherCa_ = folder + "/other-ca.crt";
    WriteCert(otherCa_, other->cert);
    server_ = Write(folder, "server", *Issue("localhost", site.get(), "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay, 3));
    otherServer_ =
        Write(folder, "other-ca-server", *Issue("localhost", other.get(), "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay, 4));
    otherName_ = Write(folder, "other-name", *Issue("elsewhere.example", site.get(), "DNS:elsewhere.example", -kDay, 30 * kDay, 5));
    // Valid from 30 days ago until yesterday. Its CA and names match those of the server
    // certificate, so only the dates should make a client refuse it.
    expired_ = Write(folder, "expired", *Issue("localhost", site.get(), "DNS:localhost,IP:127.0.0.1,IP:::1", -30 * kDay, -kDay, 6));
}

std::string TlsCertificates::HashedFolder(const std::string& name, const std::string& caFile) const {
    const std::string folder = Folder() + "/" + name;
    Check(QDir().mkpath(QString::fromStdString(folder)), "hashed folder");
    FILE* f = std::fopen(caFile.c_str(), "r");
    Check(f != nullptr, "CA file");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    Check(cert != nullptr, "CA certificate");
    char hashed[16];
    // Eight hexadecimal digits and ".0" for the first certificate with that hash: 0x1a2b3c gives
    // "001a2b3c.0", which with its terminator takes 11 of the 16 bytes.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    std::ifstream in(caFile, std::ios::binary);
    std::ofstream out(folder + "/" + hashed, std::ios::binary);
    out << in.rdbuf();
    Check(static_cast<bool>(out), "hashed CA file");
    return folder;
}
