// The TLS session on Windows: the Windows TLS stack (SChannel, through SSPI) over the
// transport's own connected socket, linked into the broker (Windows has the stack: there is no
// module to load and no library to ship). The rules are the OpenSSL build's: TLS 1.2 or later,
// the certificate must chain to a trusted CA and name the server in its subject alternative
// names, and every failure is described with the same actions and reasons.
//
// Trust: without TLSCAFile, what the Windows certificate store trusts (the machine's and the
// user's "Root" stores and the site's Windows policy, as the system's chain engine reads them);
// with it, only the CAs of that PEM file. SChannel hands the certificate over unchecked
// (manual validation); the chain is built by the system's engine with the CA file's
// certificates beside the server's, and the decision reads the chain's status and its root
// itself: the system's SSL policy alone lets a chain that ends at no trusted root through on
// some systems (Wine). The policy then checks the name too, and so does WsockcTlsName, whose
// rules never take the subject's common name.
//
// The sessions of a process share one credentials handle, and one store per CA file (read
// again when the file's bytes change).
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS
#include "WsockcTls.h"

#include "Utf16.h"
#include "WsockcTlsName.h"
#include "WsockcTlsPem.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace orvel {

namespace {

// What the session holds of the server's bytes at most before the library takes them: a
// handshake flight or a record is far smaller.
constexpr size_t kMaxInput = size_t(1) << 20;
constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kMaxCaFile = size_t(16) << 20;

// The SSL policy's SECURITY_FLAG_IGNORE_UNKNOWN_CA (of the WinINet headers).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;

constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

// The system's text of a status or error code, with the code.
std::string StatusText(long status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n && text ? Utf8(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "error " + std::string(code) + " of the Windows TLS stack" : out + " (" + code + ")";
}

bool IsIpAddress(const std::string& name) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// ---- the credentials: one handle for the process

class TCredentials {
public:
    // The handle, or nullptr and why; a failure is not kept: the next connect tries again.
    CredHandle* Get(TTlsFailure& failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (made_) return &handle_;
        // TLS 1.2 and 1.3 where the system knows the newer credentials; TLS 1.2 where it does not.
        TLS_PARAMETERS tls{};
        tls.grbitDisabledProtocols = ~DWORD(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
        SCH_CREDENTIALS current{};
        current.dwVersion = SCH_CREDENTIALS_VERSION;
        current.dwFlags = kCredentialFlags;
        current.cTlsParameters = 1;
        current.pTlsParameters = &tls;
        SECURITY_STATUS status = Acquire(&current);
        if (status != SEC_E_OK) {
            SCHANNEL_CRED older{};
            older.dwVersion = SCHANNEL_CRED_VERSION;
            older.dwFlags = kCredentialFlags;
            older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
            status = Acquire(&older);
        }
        if (status != SEC_E_OK) {
            failure =
                TTlsFailure{NetAction::TlsHandshake, 0, "the Windows TLS stack cannot be used: " + StatusText(status)};
            return nullptr;
        }
        made_ = true;
        return &handle_;
    }

private:
    SECURITY_STATUS Acquire(void* credentials) {
        return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                         credentials, nullptr, nullptr, &handle_, nullptr);
    }
    std::mutex mutex_;
    bool made_ = false;
    CredHandle handle_{};
};

CredHandle* SharedCredentials(TTlsFailure& failure) {
    // Lives as long as the process, so no session outlives it.
    static TCredentials* const credentials = new TCredentials;
    return credentials->Get(failure);
}

// ---- the CA files: their certificates in a memory store

struct TCaStore {
    HCERTSTORE Store = nullptr;
    ~TCaStore() {
        if (Store) CertCloseStore(Store, 0);
    }
};

// The bytes of file, or false and why.
bool ReadCaFile(const std::string& file, std::string& bytes, std::string& why) {
    FILE* f = _wfopen(Utf16(file).c_str(), L"rb");
    if (!f) {
        why = "cannot be read";
        return false;
    }
    char chunk[16384];
    bool ok = true;
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        if (bytes.size() + n > kMaxCaFile) {
            why = "larger than 16 MiB";
            ok = false;
            break;
        }
        bytes.append(chunk, n);
    }
    if (ok && std::ferror(f)) {
        why = "cannot be read";
        ok = false;
    }
    std::fclose(f);
    return ok;
}

std::shared_ptr<const TCaStore> MakeCaStore(const std::string& bytes, std::string& why) {
    std::vector<std::string> certificates;
    if (!ReadPemCertificates(bytes, certificates, why)) return nullptr;
    auto ca = std::make_shared<TCaStore>();
    ca->Store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!ca->Store) {
        why = StatusText(static_cast<long>(GetLastError()));
        return nullptr;
    }
    for (const std::string& der : certificates) {
        if (!CertAddEncodedCertificateToStore(ca->Store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_USE_EXISTING, nullptr)) {
            why = "a certificate cannot be read: " + StatusText(static_cast<long>(GetLastError()));
            return nullptr;
        }
    }
    return ca;
}

// The stores made so far, by CA file; a file is read again at every connect and its store made
// afresh when its bytes have changed, so an edited file is trusted as it now reads.
class TCaCache {
public:
    std::shared_ptr<const TCaStore> Get(const std::string& caFile, TTlsFailure& failure) {
        std::string bytes, why;
        if (ReadCaFile(caFile, bytes, why)) {
            std::lock_guard<std::mutex> lock(mutex_);
            TEntry& entry = entries_[caFile];
            if (entry.Store && entry.Bytes == bytes) return entry.Store;
            if (auto made = MakeCaStore(bytes, why)) {
                entry = TEntry{std::move(bytes), made};  // sessions under way hold their own reference
                return made;
            }
        }
        failure = TTlsFailure{NetAction::TlsCAFile, 0, caFile + ": " + why};
        return nullptr;
    }

private:
    struct TEntry {
        std::string Bytes;
        std::shared_ptr<const TCaStore> Store;
    };
    std::mutex mutex_;
    std::map<std::string, TEntry> entries_;
};

std::shared_ptr<const TCaStore> SharedCaStore(const std::string& caFile, TTlsFailure& failure) {
    static TCaCache* const cache = new TCaCache;
    return cache->Get(caFile, failure);
}

// ---- what the certificate says

// The subject in the form of RFC 2253, as the OpenSSL build writes it: the last RDN first,
// "," between RDNs, "+" inside one, the special characters, bytes beyond ASCII and control
// characters escaped.
std::string SubjectOf(PCCERT_CONTEXT cert) {
    static const std::map<std::string, const char*> kShortNames = {
        {"2.5.4.3", "CN"},  {"2.5.4.6", "C"},   {"2.5.4.7", "L"},      {"2.5.4.8", "ST"},
        {"2.5.4.9", "STREET"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"0.9.2342.19200300.100.1.25", "DC"},
        {"0.9.2342.19200300.100.1.1", "UID"}, {"1.2.840.113549.1.9.1", "emailAddress"},
    };
    CERT_NAME_INFO* name = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, cert->pCertInfo->Subject.pbData,
                             cert->pCertInfo->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size))
        return {};
    std::string out;
    for (DWORD r = name->cRDN; r-- > 0;) {
        const CERT_RDN& rdn = name->rgRDN[r];
        if (!out.empty()) out += ',';
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
            if (a) out += '+';
            const auto known = kShortNames.find(attr.pszObjId);
            out += known != kShortNames.end() ? known->second : attr.pszObjId;
            out += '=';
            const DWORD chars = CertRDNValueToStrW(attr.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attr.Value), nullptr, 0);
            std::wstring wide(chars, L'\0');
            if (chars) CertRDNValueToStrW(attr.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attr.Value), wide.data(), chars);
            if (!wide.empty() && wide.back() == L'\0') wide.pop_back();
            const std::string value = Utf8(wide);
            for (size_t i = 0; i < value.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(value[i]);
                if (c < 0x20 || c >= 0x7f) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "\\%02X", c);
                    out += hex;
                    continue;
                }
                const bool special = std::strchr(",+\"\\<>;", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                                     (i + 1 == value.size() && c == ' ');
                if (special) out += '\\';
                out += static_cast<char>(c);
            }
        }
    }
    LocalFree(name);
    return out;
}

// The DNS names and IP addresses of the certificate's subject alternative names.
TCertificateNames NamesOf(PCCERT_CONTEXT cert) {
    TCertificateNames names;
    const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                  cert->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!ext || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                     CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
        return names;
    for (DWORD i = 0; i < info->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
        if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName) {
            const std::wstring_view wide(e.pwszDNSName);
            // A DNS name is ASCII; one that is not names no server.
            if (std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return c > 0 && c < 0x80; }))
                names.DnsNames.push_back(Utf8(wide));
        } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            names.IpAddresses.emplace_back(reinterpret_cast<const char*>(e.IPAddress.pbData), e.IPAddress.cbData);
        }
    }
    LocalFree(info);
    return names;
}

// ---- the trust decision

TTlsFailure Refused(TCertificateProblem problem, const std::string& why) {
    TTlsFailure f{NetAction::TlsCertificate, 0, "certificate verify failed: " + why};
    f.Certificate = problem;
    return f;
}

TTlsFailure OtherName(const std::string& serverName) {
    return Refused(TCertificateProblem::OtherName, IsIpAddress(serverName) ? "IP address mismatch" : "hostname mismatch");
}

// Why the chain's status refuses the certificate (the chain's trust is decided before).
TTlsFailure StatusFailure(const CERT_CHAIN_CONTEXT* chain, DWORD status) {
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        for (DWORD i = 0; i < simple->cElement; ++i) {
            const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
            if (!(e->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID)) continue;
            return Refused(TCertificateProblem::Expired, CertVerifyTimeValidity(nullptr, e->pCertContext->pCertInfo) < 0
                                                             ? "certificate is not yet valid"
                                                             : "certificate has expired");
        }
    }
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return Refused(TCertificateProblem::Other, "certificate signature failure");
    if (status & CERT_TRUST_IS_REVOKED) return Refused(TCertificateProblem::Other, "certificate revoked");
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return Refused(TCertificateProblem::Other, "unsupported certificate purpose");
    if (status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return Refused(TCertificateProblem::Other, "invalid CA certificate");
    char text[48];
    std::snprintf(text, sizeof text, "the chain's status is 0x%08lX", static_cast<unsigned long>(status));
    return Refused(TCertificateProblem::Other, text);
}

// The certificate the server presented (with the certificates it sent beside it in its
// store), checked for serverName; trusted by ca when there is one, else by the system's store.
// Action empty: accepted.
TTlsFailure Verify(PCCERT_CONTEXT peer, const TCaStore* ca, const std::string& serverName) {
    HCERTSTORE extra = peer->hCertStore;
    HCERTSTORE collection = nullptr;
    if (ca) {
        collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (!collection || !CertAddStoreToCollection(collection, peer->hCertStore, 0, 0) ||
            !CertAddStoreToCollection(collection, ca->Store, 0, 0)) {
            if (collection) CertCloseStore(collection, 0);
            return Refused(TCertificateProblem::Other, StatusText(static_cast<long>(GetLastError())));
        }
        extra = collection;
    }
    struct TClose {
        HCERTSTORE Store;
        PCCERT_CHAIN_CONTEXT Chain = nullptr;
        ~TClose() {
            if (Chain) CertFreeCertificateChain(Chain);
            if (Store) CertCloseStore(Store, 0);
        }
    } close{collection};

    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    if (!CertGetCertificateChain(nullptr, peer, nullptr, extra, &para, 0, nullptr, &close.Chain) || !close.Chain ||
        close.Chain->cChain == 0)
        return Refused(TCertificateProblem::Other, "no chain: " + StatusText(static_cast<long>(GetLastError())));
    const CERT_CHAIN_CONTEXT* chain = close.Chain;

    // The root decides: with a CA file, one of its certificates; else one the system trusts.
    DWORD status = chain->TrustStatus.dwErrorStatus;
    if (ca) {
        const CERT_SIMPLE_CHAIN* last = chain->rgpChain[chain->cChain - 1];
        const CERT_CHAIN_ELEMENT* root = last->cElement ? last->rgpElement[last->cElement - 1] : nullptr;
        PCCERT_CONTEXT inFile = root ? CertFindCertificateInStore(ca->Store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                                  CERT_FIND_EXISTING, root->pCertContext, nullptr)
                                     : nullptr;
        const bool selfSigned = root && (root->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
        if (inFile) CertFreeCertificateContext(inFile);
        if (inFile && selfSigned) status &= ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT);
        else status |= CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
        return Refused(TCertificateProblem::Untrusted, "unable to get local issuer certificate");
    if (MatchServerName(NamesOf(peer), serverName) != TNameMatch::Named) return OtherName(serverName);
    if (status != CERT_TRUST_NO_ERROR) return StatusFailure(chain, status);

    // The system's SSL policy for this server, the root as decided above; the name too when it
    // is a DNS name (the policy of some systems, Wine's among them, matches no IP address entry:
    // an address is MatchServerName's alone).
    const std::wstring wideName = IsIpAddress(serverName) ? std::wstring() : Utf16(serverName);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ca ? kIgnoreUnknownCa : 0;
    ssl.pwszServerName = wideName.empty() ? nullptr : const_cast<wchar_t*>(wideName.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = ca ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict))
        return Refused(TCertificateProblem::Other, StatusText(static_cast<long>(GetLastError())));
    switch (static_cast<HRESULT>(verdict.dwError)) {
    case S_OK: return {};
    case CERT_E_CN_NO_MATCH: return OtherName(serverName);
    case CERT_E_EXPIRED: return Refused(TCertificateProblem::Expired, "certificate has expired");
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING: return Refused(TCertificateProblem::Untrusted, "unable to get local issuer certificate");
    default: return Refused(TCertificateProblem::Other, StatusText(static_cast<long>(verdict.dwError)));
    }
}

// ---- the session

class TSchannelSession final : public TTlsSession {
public:
    static std::unique_ptr<TTlsSession> Connect(TByteLink& link, const std::string& serverName,
                                                const std::string& caFile, const TNetDeadline& deadline,
                                                TTlsFailure& failure);
    ~TSchannelSession() override;

    int Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) override;
    int SendAll(const char* data, size_t size, const TNetDeadline& deadline) override;
    TSocket::TUnread Unread(int& code) override;
    void Close(const TNetDeadline& deadline) override;

private:
    TSchannelSession(TByteLink& link, CredHandle* credentials) : link_(&link), credentials_(credentials) {}

    // Runs the library's handshake on what the server sends until it is done. initial: the
    // first handshake of the session (it sends the client's hello); otherwise what the server
    // sends within the session (TLS 1.3 tickets and key updates), where a new handshake (a
    // renegotiation) is refused. False: failure_ and end_ tell, or a wait was cut off by the
    // deadline (end_ still open, failure_.Code the code) and the next call goes on with it.
    bool Negotiate(bool initial, const TNetDeadline& deadline, const char* action);
    // Decrypts what in_ holds into plain_: 1 bytes came, 0 more bytes are needed, -1 the
    // session ended (end_ tells).
    int Decrypt();
    // Reads what comes by deadline onto in_: 0, or the socket's code (failure_.Code, and end_
    // Socket unless the deadline cut the wait off); closed: the server closed the connection.
    int ReadMore(const TNetDeadline& deadline, bool& closed);
    // The session cannot go on: action and reason.
    void Fail(const char* action, std::string reason);
    // The code a call returns after a failure of Negotiate or ReadMore.
    int FailedCode() const { return failure_.Action.empty() ? failure_.Code : kWsaConnAborted; }
    bool Describe(TTlsFailure& failure);
    const wchar_t* Target() const { return target_.empty() ? nullptr : target_.c_str(); }

    TByteLink* link_;
    CredHandle* credentials_;
    CtxtHandle ctx_{};
    bool hasContext_ = false;
    ULONG flags_ = kContextFlags;
    std::wstring target_;            // the server's name as sent in the hello (none for an address)
    SecPkgContext_StreamSizes sizes_{};
    std::string in_;                 // the server's bytes not yet taken by the library
    std::string plain_;              // decrypted bytes not yet handed out, from plainAt_
    size_t plainAt_ = 0;
    bool negotiating_ = false;       // the server began a handshake message within the session
    TTlsEnd end_;
};

TSchannelSession::~TSchannelSession() {
    if (hasContext_) DeleteSecurityContext(&ctx_);
    SecureZeroMemory(plain_.data(), plain_.size());
}

void TSchannelSession::Fail(const char* action, std::string reason) {
    end_.SetFailed();
    failure_ = TTlsFailure{action, 0, std::move(reason)};
}

int TSchannelSession::ReadMore(const TNetDeadline& deadline, bool& closed) {
    closed = false;
    failure_ = TTlsFailure{};
    if (in_.size() >= kMaxInput) {
        Fail(NetAction::TlsReceive, "the server's TLS records exceed 1 MiB");
        return kWsaConnAborted;
    }
    const size_t before = in_.size();
    const size_t want = std::min(kReadPiece, kMaxInput - before);
    in_.resize(before + want);
    size_t received = 0;
    const int rc = link_->Receive(in_.data() + before, want, received, deadline);
    in_.resize(before + received);
    if (rc) {
        failure_.Code = rc;
        // A wait cut off by the deadline may be taken up again: the session stays sound.
        if (rc != kWsaCancelled && rc != kWsaTimedOut) {
            end_.SetSocket(rc);
        }
        return rc;
    }
    closed = received == 0;
    return 0;
}

bool TSchannelSession::Negotiate(bool initial, const TNetDeadline& deadline, const char* action) {
    bool first = initial && !hasContext_;
    bool needBytes = !first && in_.empty();
    for (;;) {
        if (needBytes) {
            bool closed = false;
            if (ReadMore(deadline, closed)) return false;
            if (closed) {
                if (initial) Fail(action, "the server closed the connection");
                else end_.SetByServer();
                return false;
            }
        }
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        SecBuffer input[2] = {{static_cast<ULONG>(in_.size()), SECBUFFER_TOKEN, in_.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, input};
        ULONG attributes = 0;
        const SECURITY_STATUS status =
            InitializeSecurityContextW(credentials_, first ? nullptr : &ctx_, const_cast<wchar_t*>(Target()), flags_, 0, 0,
                                       first ? nullptr : &inDesc, 0, &ctx_, &outDesc, &attributes, nullptr);
        struct TToken {
            void* Buffer;
            ~TToken() {
                if (Buffer) FreeContextBuffer(Buffer);
            }
        } token{out.pvBuffer};
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) hasContext_ = true;
        first = false;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needBytes = true;
            continue;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && !(flags_ & ISC_REQ_USE_SUPPLIED_CREDS)) {
            // The server asks for a client certificate: the handshake goes on without one.
            flags_ |= ISC_REQ_USE_SUPPLIED_CREDS;
            needBytes = false;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            Fail(action, StatusText(status));
            return false;
        }
        if (!initial && status == SEC_I_CONTINUE_NEEDED) {
            Fail(action, "the server asked to renegotiate the session");
            return false;
        }
        // What the library did not take belongs to the next step, or to the session's records.
        if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0 && input[1].cbBuffer <= in_.size())
            in_.erase(0, in_.size() - input[1].cbBuffer);
        else
            in_.clear();
        if (out.pvBuffer && out.cbBuffer > 0) {
            const int rc = link_->SendAll(static_cast<const char*>(out.pvBuffer), out.cbBuffer, deadline);
            if (rc) {
                failure_ = TTlsFailure{};
                failure_.Code = rc;
                end_.SetSocket(rc);  // half a flight went out: the session cannot go on
                return false;
            }
        }
        if (status == SEC_E_OK) return true;
        needBytes = in_.empty();
    }
}

int TSchannelSession::Decrypt() {
    while (!in_.empty() && !negotiating_) {
        SecBuffer buffers[4] = {{static_cast<ULONG>(in_.size()), SECBUFFER_DATA, in_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&ctx_, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
        if (status == SEC_I_CONTEXT_EXPIRED) {
            end_.SetByServer();  // the server's end of session
            return -1;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            Fail(NetAction::TlsReceive, StatusText(status));
            return -1;
        }
        // The decrypted bytes and the bytes left over lie in in_: copied out before it changes.
        std::string rest;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                if (plainAt_ == plain_.size()) {
                    SecureZeroMemory(plain_.data(), plain_.size());
                    plain_.clear();
                    plainAt_ = 0;
                }
                plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                rest.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            }
        }
        SecureZeroMemory(in_.data(), in_.size());
        in_ = std::move(rest);
        // A handshake message within the session: the library takes it through the handshake.
        if (status == SEC_I_RENEGOTIATE) negotiating_ = true;
        if (plainAt_ < plain_.size()) return 1;
    }
    return 0;
}

int TSchannelSession::Receive(char* buffer, size_t size, size_t& received, const TNetDeadline& deadline) {
    received = 0;
    failure_ = TTlsFailure{};
    for (;;) {
        if (plainAt_ < plain_.size()) {
            received = std::min(size, plain_.size() - plainAt_);
            std::memcpy(buffer, plain_.data() + plainAt_, received);
            plainAt_ += received;
            return 0;
        }
        // After its end the session answers as a plain socket would after the same end.
        if (!end_.Open()) return end_.ReceiveAnswer(failure_);
        if (negotiating_) {
            if (!Negotiate(false, deadline, NetAction::TlsReceive)) {
                if (end_.ByServer()) return 0;
                return FailedCode();
            }
            negotiating_ = false;
            continue;
        }
        const int step = Decrypt();
        if (step > 0 || negotiating_) continue;
        if (step < 0) {
            if (end_.ByServer()) return 0;
            return FailedCode();
        }
        bool closed = false;
        if (const int rc = ReadMore(deadline, closed)) return rc;
        if (closed) end_.SetByServer();
    }
}

int TSchannelSession::SendAll(const char* data, size_t size, const TNetDeadline& deadline) {
    failure_ = TTlsFailure{};
    if (!end_.Open()) return end_.SendAnswer(failure_);
    std::string record;
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, sizes_.cbMaximumMessage);
        record.assign(sizes_.cbHeader + piece + sizes_.cbTrailer, '\0');
        char* at = record.data();
        std::memcpy(at + sizes_.cbHeader, data, piece);
        SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, at},
                                {static_cast<ULONG>(piece), SECBUFFER_DATA, at + sizes_.cbHeader},
                                {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, at + sizes_.cbHeader + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        // Encrypted in place: no clear copy of the bytes stays behind.
        const SECURITY_STATUS status = EncryptMessage(&ctx_, 0, &desc, 0);
        if (status != SEC_E_OK) {
            SecureZeroMemory(record.data(), record.size());
            Fail(NetAction::TlsSend, StatusText(status));
            failure_.Code = kWsaConnAborted;
            return kWsaConnAborted;
        }
        const size_t total = size_t(buffers[0].cbBuffer) + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (const int rc = link_->SendAll(at, total, deadline)) {
            // Part of a record may have gone out: the session cannot go on.
            end_.SetSocket(rc);
            return rc;
        }
        data += piece;
        size -= piece;
    }
    return 0;
}

TSocket::TUnread TSchannelSession::Unread(int& code) {
    code = 0;
    // Whatever waits is read and decrypted without waiting: a deadline that has passed.
    const TNetDeadline now = TNetDeadline::In(0);
    for (;;) {
        if (plainAt_ < plain_.size()) return TSocket::TUnread::Bytes;
        if (!end_.Open()) {
            code = end_.UnreadCode();
            return TSocket::TUnread::Ended;
        }
        if (negotiating_) {
            if (Negotiate(false, now, NetAction::TlsReceive)) negotiating_ = false;
            else if (end_.Open()) return TSocket::TUnread::Nothing;  // the rest is still on the way
            continue;
        }
        const int step = Decrypt();
        if (step != 0 || negotiating_) continue;
        int below = 0;
        if (link_->Unread(below) == TSocket::TUnread::Nothing) return TSocket::TUnread::Nothing;
        bool closed = false;
        if (ReadMore(now, closed) && end_.Open()) return TSocket::TUnread::Nothing;
        if (closed) end_.SetByServer();
    }
}

void TSchannelSession::Close(const TNetDeadline& deadline) {
    if (!hasContext_ || !end_.Open()) return;
    end_.SetByClient();
    // One close_notify; the server's answer is not waited for.
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer shutdown{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc shutdownDesc{SECBUFFER_VERSION, 1, &shutdown};
    if (ApplyControlToken(&ctx_, &shutdownDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(credentials_, &ctx_, const_cast<wchar_t*>(Target()), flags_, 0,
                                                              0, nullptr, 0, &ctx_, &outDesc, &attributes, nullptr);
    if (out.pvBuffer) {
        if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.cbBuffer > 0)
            link_->SendAll(static_cast<const char*>(out.pvBuffer), out.cbBuffer, deadline);
        FreeContextBuffer(out.pvBuffer);
    }
}

// The protocol, the cipher suite and the subject of the session just agreed, and its sizes.
bool TSchannelSession::Describe(TTlsFailure& failure) {
    SECURITY_STATUS status = QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK || sizes_.cbMaximumMessage == 0) {
        failure = TTlsFailure{NetAction::TlsHandshake, 0, StatusText(status)};
        return false;
    }
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) protocol_ = "TLSv1.3";
        else if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) protocol_ = "TLSv1.2";
    }
    if (protocol_.empty()) {
        // Below TLS 1.2 nothing is sent, whatever the system's settings let through.
        failure = TTlsFailure{NetAction::TlsHandshake, 0, "the server agreed to no protocol of TLS 1.2 or later"};
        return false;
    }
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK && cipher.szCipherSuite[0])
        cipher_ = Utf8(cipher.szCipherSuite);
    else {
        char text[64];
        std::snprintf(text, sizeof text, "algorithm 0x%04X, %lu bits", static_cast<unsigned>(info.aiCipher),
                      static_cast<unsigned long>(info.dwCipherStrength));
        cipher_ = text;
    }
    return true;
}

std::unique_ptr<TTlsSession> TSchannelSession::Connect(TByteLink& link, const std::string& serverName,
                                                       const std::string& caFile, const TNetDeadline& deadline,
                                                       TTlsFailure& failure) {
    // What the certificate will be checked against comes first: a CA file that cannot be
    // read sends nothing.
    std::shared_ptr<const TCaStore> ca;
    if (!caFile.empty() && !(ca = SharedCaStore(caFile, failure))) return nullptr;
    CredHandle* credentials = SharedCredentials(failure);
    if (!credentials) return nullptr;
    if (serverName.empty()) {
        failure = TTlsFailure{NetAction::TlsHandshake, 0, "the server name \"\" cannot be checked"};
        return nullptr;
    }

    std::unique_ptr<TSchannelSession> s(new TSchannelSession(link, credentials));
    // The name goes out in the hello (SNI) when it is a name, never an address.
    if (!IsIpAddress(serverName)) s->target_ = Utf16(serverName);
    if (!s->Negotiate(true, deadline, NetAction::TlsHandshake)) {
        failure = s->failure_;
        if (failure.Action.empty()) {
            failure.Action = NetAction::TlsHandshake;
            if (failure.Code == kWsaCancelled) failure.Code = kWsaTimedOut;  // the limit passed
        }
        return nullptr;
    }

    PCCERT_CONTEXT peer = nullptr;
    const SECURITY_STATUS status = QueryContextAttributesW(&s->ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer);
    if (status != SEC_E_OK || !peer) {
        failure = TTlsFailure{NetAction::TlsCertificate, 0, "the server sent no certificate"};
        failure.Certificate = TCertificateProblem::Other;
        return nullptr;
    }
    failure = Verify(peer, ca.get(), serverName);
    s->subject_ = SubjectOf(peer);
    CertFreeCertificateContext(peer);
    if (!failure.Action.empty()) return nullptr;
    if (!s->Describe(failure)) return nullptr;
    return s;
}

}  // namespace

std::unique_ptr<TTlsSession> TTlsSession::Connect(TByteLink& link, const std::string& serverName,
                                                  const std::string& caFile, const TNetDeadline& deadline,
                                                  TTlsFailure& failure) {
    return TSchannelSession::Connect(link, serverName, caFile, deadline, failure);
}

void TTlsSession::Prepare(const std::string& caFile) {
    // The system's stack is loaded with the program; what is left to make ahead of the first
    // connect is small: the credentials and the CA file's store.
    TTlsFailure ignored;  // the connect that needs them reports why they are missing
    SharedCredentials(ignored);
    if (!caFile.empty()) SharedCaStore(caFile, ignored);
}

}  // namespace orvel
