// TLS through the Windows TLS stack, run under Wine against stunnel4 in front of the simulated
// server, both running natively: the same cases and the same failures as the OpenSSL build's
// tests (tests/tls). scripts/windows-check.sh starts the servers (orvel-tls-fronts) and names
// them:
//   ORVEL_TLS_SITE_CA, ORVEL_TLS_OTHER_CA   the CA files: the site CA, an unrelated CA
//   ORVEL_TLS_PORT                          a certificate of the site CA for localhost, 127.0.0.1
//   ORVEL_TLS_OTHER_CA_PORT                 of the other CA for the same names
//   ORVEL_TLS_OTHER_NAME_PORT               of the site CA for elsewhere.example only
//   ORVEL_TLS_EXPIRED_PORT                  of the site CA, expired
//   ORVEL_TLS_OLD_PROTOCOL_PORT             of the site CA, for TLS 1.0 and 1.1 only
//   ORVEL_MSERVER_PORT                      the simulated server without TLS
//   ORVEL_TLS_SITE_CA_IN_ROOT               "1" when the site CA is in the machine's Root store
// Each front leads to the simulated server at ORVEL_MSERVER_PORT.
#include "BrokerChecks.h"
#include "Wsockc.h"
#include "WsockcTls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace orvel;

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) ADD_FAILURE() << name << " is not set (see scripts/windows-check.sh)";
    return value ? value : "";
}

int Port(const char* name) {
    const int port = std::atoi(Variable(name).c_str());
    if (port < 1 || port > 65535) ADD_FAILURE() << name << " names no port";
    return port;
}

TNetDeadline In(int seconds) { return TNetDeadline::In(int64_t{seconds} * 1000); }

// A TCP connection to 127.0.0.1:port.
TSocket Tcp(int port) {
    TSocket s;
    EXPECT_EQ(TSocket::Create(s), 0);
    EXPECT_EQ(s.Connect("127.0.0.1", port, In(30)), 0);
    return s;
}

std::string Message(const std::string& action, const std::string& mnemonic) {
    return "Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic;
}

class SchannelTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NetStartup(), 0); }
    static void TearDownTestSuite() { NetCleanup(); }
};

TEST_F(SchannelTls, VerifiesTheChainAndTheServerName) {
    const std::string siteCa = Variable("ORVEL_TLS_SITE_CA"), otherCa = Variable("ORVEL_TLS_OTHER_CA");
    const int site = Port("ORVEL_TLS_PORT"), otherCaServer = Port("ORVEL_TLS_OTHER_CA_PORT");
    const int otherName = Port("ORVEL_TLS_OTHER_NAME_PORT"), expired = Port("ORVEL_TLS_EXPIRED_PORT");
    struct Case {
        const char* what;
        int port;
        std::string caFile;
        const char* serverName;
        const char* action;  // nullptr: the handshake succeeds
        const char* reason;
        TCertificateProblem problem;
    } cases[] = {
        {"site CA, DNS name", site, siteCa, "localhost", nullptr, "", TCertificateProblem::None},
        {"site CA, IP address", site, siteCa, "127.0.0.1", nullptr, "", TCertificateProblem::None},
        {"untrusted CA", otherCaServer, siteCa, "localhost", "TLS certificate", "unable to get local issuer certificate",
         TCertificateProblem::Untrusted},
        {"trusting the other CA only", site, otherCa, "localhost", "TLS certificate",
         "unable to get local issuer certificate", TCertificateProblem::Untrusted},
        {"certificate for another name", otherName, siteCa, "localhost", "TLS certificate", "hostname mismatch",
         TCertificateProblem::OtherName},
        {"certificate for another address", otherName, siteCa, "127.0.0.1", "TLS certificate", "IP address mismatch",
         TCertificateProblem::OtherName},
        {"name only in the subject", otherName, siteCa, "elsewhere", "TLS certificate", "hostname mismatch",
         TCertificateProblem::OtherName},
        {"expired certificate", expired, siteCa, "localhost", "TLS certificate", "certificate has expired",
         TCertificateProblem::Expired},
        {"CA file missing", site, siteCa + ".none", "localhost", "TLS CA file", ".none: cannot be read",
         TCertificateProblem::None},
        {"CA file without a certificate", site, siteCa.substr(0, siteCa.rfind('\\')) + "\\server.key", "localhost",
         "TLS CA file", "server.key: no certificate or crl found", TCertificateProblem::None},
        {"a server without TLS", Port("ORVEL_MSERVER_PORT"), siteCa, "localhost", "TLS handshake", "",
         TCertificateProblem::None},
        {"a server of TLS 1.1 at most", Port("ORVEL_TLS_OLD_PROTOCOL_PORT"), siteCa, "localhost", "TLS handshake", "",
         TCertificateProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSocket tcp = Tcp(c.port);
        TTlsFailure failure;
        auto session = TTlsSession::Connect(tcp, c.serverName, c.caFile, In(30), failure);
        if (!c.action) {
            ASSERT_TRUE(session) << failure.Action << ": " << failure.Reason;
            EXPECT_TRUE(session->Protocol() == "TLSv1.3" || session->Protocol() == "TLSv1.2") << session->Protocol();
            EXPECT_EQ(session->PeerSubject(), "CN=localhost,O=ORVEL Test Site");
            EXPECT_FALSE(session->Cipher().empty());
            continue;
        }
        EXPECT_FALSE(session);
        EXPECT_EQ(failure.Action, c.action);
        EXPECT_NE(failure.Reason.find(c.reason), std::string::npos) << failure.Reason;
        EXPECT_FALSE(failure.Reason.empty() && failure.Code == 0);
        EXPECT_EQ(failure.Certificate, c.problem) << failure.Reason;
    }
}

// Without a CA file the machine's "Root" store decides: the site CA is trusted once a site has
// put it there (scripts/windows-check.sh runs this before and after), and a CA file, when there
// is one, is the only source of trust even then.
TEST_F(SchannelTls, TheMachineRootStoreTrustsWhatTheSiteDeployedThere) {
    const bool deployed = std::getenv("ORVEL_TLS_SITE_CA_IN_ROOT") && std::string(std::getenv("ORVEL_TLS_SITE_CA_IN_ROOT")) == "1";
    struct Case {
        const char* what;
        std::string caFile;
        bool trusted;
    } cases[] = {
        {"the machine's store", "", deployed},
        {"a CA file of another CA", Variable("ORVEL_TLS_OTHER_CA"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSocket tcp = Tcp(Port("ORVEL_TLS_PORT"));
        TTlsFailure failure;
        auto session = TTlsSession::Connect(tcp, "localhost", c.caFile, In(30), failure);
        EXPECT_EQ(bool(session), c.trusted) << failure.Action << ": " << failure.Reason;
        if (!c.trusted) {
            EXPECT_EQ(failure.Certificate, TCertificateProblem::Untrusted) << failure.Reason;
        }
    }
}

// The transport over the session: sign-on handshake, calls and the closing exchange are the
// protocol's bytes inside TLS, and every failure is the broker error of the OpenSSL build.
TEST_F(SchannelTls, TheTransportCallsThroughTlsAndNamesEveryFailure) {
    TPZKWinsock t;
    const int handle = t.NetworkConnect({.Server = "localhost",
                                         .ListenerPort = Port("ORVEL_TLS_PORT"),
                                         .TimeOut = 30,
                                         .Tls = TTlsSettings{true, Variable("ORVEL_TLS_SITE_CA"), ""}});
    ASSERT_GT(handle, 0);
    EXPECT_EQ(t.EncryptionText().rfind("Encrypted: TLSv1.", 0), 0u) << t.EncryptionText();
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = "first";
    std::string sec, app;
    EXPECT_EQ(t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 30), "literal \"first\"\r\n");
    // A reply of many records.
    params[0].Value = "100000";
    const std::string bytes = t.tCall(handle, "ZZ BYTES", "0", &params, sec, app, 30);
    EXPECT_EQ(bytes.size(), 100000u);
    EXPECT_EQ(bytes.substr(80 * 27, 80), std::string(78, 'B') + "\r\n");
    t.NetworkDisconnect(handle);
    EXPECT_FALSE(t.IsConnected());

    struct Case {
        const char* what;
        bool tls;
        std::string caFile;
        const char* server;
        int port;
        const char* action;
        const char* mnemonic;
    } cases[] = {
        {"a CA file of another CA", true, Variable("ORVEL_TLS_OTHER_CA"), "localhost", Port("ORVEL_TLS_PORT"),
         "TLS certificate", "certificate verify failed: unable to get local issuer certificate"},
        {"a certificate for another name", true, Variable("ORVEL_TLS_SITE_CA"), "localhost",
         Port("ORVEL_TLS_OTHER_NAME_PORT"), "TLS certificate", "certificate verify failed: hostname mismatch"},
        // With a broker's default, the fallback to callback mode: a listener that ends both
        // handshakes without a byte is asked whether it serves TLS.
        {"the TLS port reached without TLS", false, "", "127.0.0.1", Port("ORVEL_TLS_PORT"), "TLS port",
         "the server answered with TLS: set TLS=required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPZKWinsock other;
        const EBrokerError e = BrokerErrorOf([&] {
            other.NetworkConnect({.Server = c.server,
                                  .ListenerPort = c.port,
                                  .TimeOut = 30,
                                  .IsBackwardsCompatible = !c.tls,
                                  .Tls = TTlsSettings{c.tls, c.caFile, ""}});
        });
        EXPECT_FALSE(other.IsConnected());
        EXPECT_EQ(e.Action, c.action);
        EXPECT_EQ(e.Message, Message(c.action, c.mnemonic));
    }
}

// Sessions on several threads share the credentials and the CA file's store.
TEST_F(SchannelTls, SessionsOnSeveralThreadsShareOneContext) {
    const std::string cas[] = {Variable("ORVEL_TLS_OTHER_CA"), Variable("ORVEL_TLS_SITE_CA")};
    const int port = Port("ORVEL_TLS_PORT");
    constexpr int kThreads = 4, kConnects = 3;
    int right[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kConnects; ++i) {
                TSocket s;
                if (TSocket::Create(s) != 0 || s.Connect("127.0.0.1", port, In(30)) != 0) continue;
                TTlsFailure failure;
                auto session = TTlsSession::Connect(s, "localhost", cas[t % 2], In(30), failure);
                // Threads that trust the other CA must be refused, the others let through.
                if (bool(session) == (t % 2 == 1)) ++right[t];
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], kConnects) << "thread " << t;
}

} // namespace
