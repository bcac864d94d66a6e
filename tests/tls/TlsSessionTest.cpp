// The TLS client session against real TLS servers: the simulated server's own TLS layer and
// Debian's stunnel4 in front of the plain simulated server. Certificates are made by the test.
#include "Clock.h"
#include "MServer.h"
#include "MServerTls.h"
#include "ProcedureGroups.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"
#include "Wsockc.h"
#include "WsockcTls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvel;

namespace {

// Each call starts a new limit, so the TCP connect and the TLS handshake after it do not share
// one. The product is cut to whole milliseconds: 0.3 gives 300.
TNetDeadline In(double seconds) { return TNetDeadline::In(static_cast<int64_t>(seconds * 1000)); }

// A TCP connection to 127.0.0.1:port.
TSocket Tcp(int port) {
    TSocket s;
    // EXPECT records a failure and goes on, and the socket is returned either way. The ASSERT
    // macros return without a value, so they do not compile in a function that returns one.
    EXPECT_EQ(TSocket::Create(s), 0);
    EXPECT_EQ(s.Connect("127.0.0.1", port, In(30)), 0);
    return s;
}

// Every call gives a server of its own, because the pair is fixed when the layer is built. The
// layer is handed over before Start, so the first connection already meets it. Callers ask Port()
// for the port and never assume a number.
std::unique_ptr<MServer> TlsServer(const TlsCertificates::Pair& pair) {
    auto server = std::make_unique<MServer>(QJsonObject{}, ProcedureGroups());
    server->SetConnectionLayer(std::make_unique<TMTlsLayer>(pair.Cert, pair.Key));
    server->Start(0);
    return server;
}

// One request through the session, and the reply's data.
std::string Exchange(TTlsSession& session, const std::string& request) {
    EXPECT_EQ(session.SendAll(request.data(), request.size(), In(30)), 0);
    TReplyDecoder reply;
    // A reply may come in several pieces, so the loop goes on until the decoder has a complete
    // one. Bytes are received straight into the decoder's own area, and Received(n) then tells it
    // how many of them are new.
    for (;;) {
        size_t n = 0;
        const int rc = session.Receive(reply.ReceiveArea(), reply.ReceiveSize(), n, In(30));
        // A receive without an error but with no bytes counts as the end of the connection.
        // Without that half of the test a server that closed early would keep the loop turning.
        if (rc || n == 0) {
            ADD_FAILURE() << "the reply ended early (" << rc << ")";
            return {};
        }
        if (reply.Received(n) == TReplyDecoder::TState::Complete) return reply.TakeData();
    }
}

class TlsSession : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees another's files. The member
    // is destroyed after the test body, and so after the servers and sessions made there.
    TlsCertificates certs;
};

// Each row changes the served pair, the trusted CA or the expected name, and runs against its own
// server. A refusal must name the step that failed and give the reason.
TEST_F(TlsSession, VerifiesTheChainAndTheServerName) {
    struct Case {
        const char* what;
        const TlsCertificates::Pair& served;
        // Empty selects the system store instead of a file.
        std::string caFile;
        const char* serverName;
        const char* action;  // nullptr: the handshake succeeds
        // Looked for anywhere in the failure's reason, so the text around it is free to differ.
        const char* reason;
    } cases[] = {
        {"site CA, DNS name", certs.Server(), certs.SiteCa(), "localhost", nullptr, ""},
        {"site CA, IP address", certs.Server(), certs.SiteCa(), "127.0.0.1", nullptr, ""},
        {"untrusted CA", certs.OtherCaServer(), certs.SiteCa(), "localhost", "TLS certificate",
         "unable to get local issuer certificate"},
        {"trusting the other CA only", certs.Server(), certs.OtherCa(), "localhost", "TLS certificate",
         "unable to get local issuer certificate"},
        {"certificate for another name", certs.OtherName(), certs.SiteCa(), "localhost", "TLS certificate",
         "hostname mismatch"},
        {"certificate for another address", certs.OtherName(), certs.SiteCa(), "127.0.0.1", "TLS certificate",
         "IP address mismatch"},
        {"name only in the subject", certs.OtherName(), certs.SiteCa(), "elsewhere", "TLS certificate",
         "hostname mismatch"},
        {"expired certificate", certs.Expired(), certs.SiteCa(), "localhost", "TLS certificate",
         "certificate has expired"},
        {"system store without the site CA", certs.Server(), "", "localhost", "TLS certificate",
         "unable to get local issuer certificate"},
        {"CA file missing", certs.Server(), certs.Folder() + "/none.pem", "localhost", "TLS CA file",
         "none.pem: cannot be read"},
        {"CA file without a certificate", certs.Server(), certs.Server().Key, "localhost", "TLS CA file",
         "server.key: no certificate or crl found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = TlsServer(c.served);
        TSocket tcp = Tcp(server->Port());
        TTlsFailure failure;
        auto session = TTlsSession::Connect(tcp, c.serverName, c.caFile, In(30), failure);
        if (!c.action) {
            ASSERT_TRUE(session) << failure.Action << ": " << failure.Reason;
            EXPECT_TRUE(session->Protocol() == "TLSv1.3" || session->Protocol() == "TLSv1.2") << session->Protocol();
            // One subject is enough for every accepted row, as they all serve certs.Server().
            EXPECT_EQ(session->PeerSubject(), std::string("CN=localhost,O=") + TlsCertificates::Organisation);
            EXPECT_FALSE(session->Cipher().empty());
            continue;
        }
        EXPECT_FALSE(session);
        EXPECT_EQ(failure.Action, c.action);
        EXPECT_NE(failure.Reason.find(c.reason), std::string::npos) << failure.Reason;
        // A refused certificate or CA file is not a socket error, so the code stays 0. The
        // time-out test below shows the other case, where it is kWsaTimedOut.
        EXPECT_EQ(failure.Code, 0);
        // The server is stopped before its log is read, so nothing can be added in between. An
        // empty log shows that no request went to a server whose certificate was refused.
        server->Stop();
        EXPECT_TRUE(server->CallLog().empty());
    }
}

// SSL_CERT_DIR for the life of the object.
class CertDirScope {
public:
    // The last argument, 1, replaces a value that is already set. The variable belongs to the
    // whole process, so a scope has to be open before the connect it is meant for.
    explicit CertDirScope(const std::string& dir) { ::setenv("SSL_CERT_DIR", dir.c_str(), 1); }
    ~CertDirScope() { ::unsetenv("SSL_CERT_DIR"); }
};

// The order of the rows matters: trusted, refused, both folders, trusted again. A store kept from
// the first row would wrongly accept the second, and one kept from the second would refuse the
// rows after it.
TEST_F(TlsSession, TheSystemStoreLooksTheIssuerUpInTheHashedFolderOfSslCertDir) {
    // In such a folder OpenSSL finds an issuer by a file name made from the hash of its subject,
    // so a CA file under an ordinary name would not be found.
    const std::string site = certs.HashedFolder("site-store", certs.SiteCa());
    const std::string other = certs.HashedFolder("other-store", certs.OtherCa());
    struct Case {
        const char* what;
        std::string dirs;
        bool trusted;
    } cases[] = {
        {"the site CA's folder", site, true},
        {"another CA's folder", other, false},
        {"both folders", other + ":" + site, true},
        {"the site CA's folder again", site, true},
    };
    // One server does for all rows, since only what the client trusts changes.
    auto server = TlsServer(certs.Server());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CertDirScope scope(c.dirs);
        TSocket tcp = Tcp(server->Port());
        TTlsFailure failure;
        auto session = TTlsSession::Connect(tcp, "localhost", "", In(30), failure);
        EXPECT_EQ(bool(session), c.trusted) << failure.Action << ": " << failure.Reason;
        if (!c.trusted) {
            EXPECT_NE(failure.Reason.find("unable to get local issuer certificate"), std::string::npos);
        }
    }
}

TEST_F(TlsSession, ACaFileChangedBetweenConnectsIsReadAgain) {
    const std::string caFile = certs.Folder() + "/changing-ca.crt";
    // Both streams close when the lambda returns, so the new content is completely written before
    // the next connect reads it. The path stays the same and only the content changes.
    auto copy = [&](const std::string& from) {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    };
    auto server = TlsServer(certs.Server());
    // Opens a new connection each time and tells whether the handshake succeeded. The session is a
    // temporary and is gone on return.
    auto trusted = [&] {
        TSocket tcp = Tcp(server->Port());
        TTlsFailure failure;
        return bool(TTlsSession::Connect(tcp, "localhost", caFile, In(30), failure));
    };
    copy(certs.SiteCa());
    EXPECT_TRUE(trusted());
    // With the file unchanged, a second connect must give the same answer.
    EXPECT_TRUE(trusted());
    copy(certs.OtherCa());
    // A result remembered by path alone would still be true here.
    EXPECT_FALSE(trusted());
    copy(certs.SiteCa());
    EXPECT_TRUE(trusted());
}

TEST_F(TlsSession, SessionsOnSeveralThreadsShareOneContext) {
    auto server = TlsServer(certs.Server());
    constexpr int kThreads = 6, kConnects = 4;
    // Each thread writes only its own element, so no lock is needed. The counts are read after the
    // joins.
    int succeeded[kThreads] = {};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference, which holds because every thread is joined before the test ends.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kConnects; ++i) {
                TSocket s;
                // A failed connect is skipped, which leaves that thread's count below 4 and fails
                // the check at the end.
                if (TSocket::Create(s) != 0 || s.Connect("127.0.0.1", server->Port(), In(30)) != 0) continue;
                TTlsFailure failure;
                // Odd threads trust the site CA and even ones the other CA, so both kinds of trust
                // are in use at once. Thread 1 counts a session and thread 0 counts a refusal. A
                // context mixed up between them would show as a low count.
                auto session = TTlsSession::Connect(s, "localhost", t % 2 ? certs.SiteCa() : certs.OtherCa(), In(30),
                                                    failure);
                // Threads that trust the other CA must be refused, the others let through.
                if (bool(session) == (t % 2 == 1)) ++succeeded[t];
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(succeeded[t], kConnects) << "thread " << t;
}

TEST_F(TlsSession, APlainServerFailsTheHandshakeAndReceivesNoRequest) {
    MServer plain{QJsonObject{}, ProcedureGroups()};
    plain.Start(0);
    TSocket tcp = Tcp(plain.Port());
    TTlsFailure failure;
    auto session = TTlsSession::Connect(tcp, "localhost", certs.SiteCa(), In(30), failure);
    EXPECT_FALSE(session);
    EXPECT_EQ(failure.Action, "TLS handshake");
    // Either a reason or a code will do, but a failure with neither does not pass.
    EXPECT_FALSE(failure.Reason.empty() && failure.Code == 0);
    plain.Stop();
    EXPECT_TRUE(plain.CallLog().empty());
}

TEST_F(TlsSession, AServerThatNeverAnswersEndsAtTheLimit) {
    // The connection is taken into the backlog, and nobody ever reads it.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one, and getsockname then writes it back into the
    // same structure.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The kernel completes TCP connections for a listening socket without an accept. Tcp()
    // therefore succeeds, and only the TLS handshake is left waiting.
    ASSERT_EQ(::listen(listening, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&sa), &len);
    {
        TSocket tcp = Tcp(ntohs(sa.sin_port));
        TTlsFailure failure;
        EXPECT_FALSE(TTlsSession::Connect(tcp, "localhost", certs.SiteCa(), In(0.3), failure));
        EXPECT_EQ(failure.Action, "TLS handshake");
        EXPECT_EQ(failure.Code, kWsaTimedOut);
    }
    ::close(listening);
}

TEST_F(TlsSession, CarriesTheProtocolUnchangedAndTheTlsServerRefusesCallbackMode) {
    auto server = TlsServer(certs.Server());
    TPZKRequestEncoder encoder;
    {
        TSocket tcp = Tcp(server->Port());
        TTlsFailure failure;
        auto session = TTlsSession::Connect(tcp, "localhost", certs.SiteCa(), In(30), failure);
        ASSERT_TRUE(session) << failure.Reason;
        EXPECT_EQ(Exchange(*session, encoder.BuildConnectRequest("127.0.0.1", "WS1")), "accept");
        EXPECT_EQ(Exchange(*session, encoder.BuildCloseRequest()), "#BYE#");
        session->Close(In(5));
    }
    {
        // A callback handshake, which would make the server connect back in clear.
        TSocket tcp = Tcp(server->Port());
        TTlsFailure failure;
        auto session = TTlsSession::Connect(tcp, "localhost", certs.SiteCa(), In(30), failure);
        ASSERT_TRUE(session) << failure.Reason;
        // The refusal is the byte 0x18 followed by the layer's own text. A second layer is built
        // here only to ask for that text.
        EXPECT_EQ(Exchange(*session, encoder.BuildCallbackConnectRequest("127.0.0.1", 1, "WS1")),
                  '\x18' + TMTlsLayer(certs.Server().Cert, certs.Server().Key).CallbackRefusal());
    }
    server->Stop();
    const auto log = server->CallLog();
    // Connect and close from the first session, and the callback handshake from the second, which
    // is logged although it was refused. The size is asserted because the lines below index the
    // log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, TMRequestKind::Connect);
    EXPECT_EQ(log[1].kind, TMRequestKind::Close);
    EXPECT_EQ(log[2].kind, TMRequestKind::Connect);
    EXPECT_EQ(log[2].format, TMFormat::Callback);
}

TEST_F(TlsSession, ThroughStunnelInFrontOfThePlainServer) {
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    MServer plain{QJsonObject{}, ProcedureGroups()};
    plain.Start(0);
    // The front does the TLS with the server's pair and passes the traffic on to the plain
    // server's port, so that server needs no TLS layer.
    StunnelFront front(plain.Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();
    TSocket tcp = Tcp(front.Port());
    TTlsFailure failure;
    auto session = TTlsSession::Connect(tcp, "127.0.0.1", certs.SiteCa(), In(30), failure);
    ASSERT_TRUE(session) << failure.Action << ": " << failure.Reason << "\n" << front.Log();
    TPZKRequestEncoder encoder;
    EXPECT_EQ(Exchange(*session, encoder.BuildConnectRequest("127.0.0.1", "WS1")), "accept");
    EXPECT_EQ(Exchange(*session, encoder.BuildCloseRequest()), "#BYE#");
    session->Close(In(5));
    plain.Stop();
    // The connect and the close, which the plain server could read as ordinary requests.
    EXPECT_EQ(plain.CallLog().size(), 2u);
}

} // namespace
