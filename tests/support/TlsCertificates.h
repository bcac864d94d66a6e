// Certificates made for a test, as PEM files in a temporary folder: a site CA, a server
// certificate of the site CA for localhost, 127.0.0.1 and ::1, a second CA unrelated to the first
// with a server certificate of its own for the same names, a certificate of the site CA for
// another name, and an expired one.
#pragma once
#include <QTemporaryDir>

#include <string>

class TlsCertificates {
public:
    struct Pair {
        std::string Cert;  // file of the certificate
        std::string Key;   // file of its private key
    };

    TlsCertificates();

    const std::string& SiteCa() const { return siteCa_; }      // the site CA's certificate
    const std::string& OtherCa() const { return otherCa_; }    // the unrelated CA's certificate
    const Pair& Server() const { return server_; }             // site CA: localhost, 127.0.0.1, ::1
    const Pair& OtherCaServer() const { return otherServer_; } // other CA: localhost, 127.0.0.1, ::1
    const Pair& OtherName() const { return otherName_; }       // site CA: elsewhere.example only
    const Pair& Expired() const { return expired_; }           // site CA: localhost, expired
    std::string Folder() const { return dir_.path().toStdString(); }
    // A new folder name under Folder() holding the CA certificate caFile under the name of its
    // subject's hash, as `openssl rehash` names it: a trust store for SSL_CERT_DIR.
    std::string HashedFolder(const std::string& name, const std::string& caFile) const;

    // The subject every server certificate carries before its common name.
    static constexpr const char* Organisation = "ORVEL Test Site";

private:
    QTemporaryDir dir_;
    std::string siteCa_, otherCa_;
    Pair server_, otherServer_, otherName_, expired_;
};
