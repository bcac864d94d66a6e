// The TLS session failing in the middle of a call, as a man in the middle or a broken server
// makes it fail: a record that does not authenticate, a fatal alert, a reset inside a record.
// Each ends the call with its named error (the library's reason read whole, not from a freed
// session), the connection is gone, and the next connect works.
#include "BrokerChecks.h"
#include "TlsCertificates.h"
#include "TlsFaultPeer.h"
#include "Wsockc.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

class TlsFailure : public ::testing::Test {
protected:
    TlsCertificates certs;
};

TEST_F(TlsFailure, AFaultInsideTheSessionEndsTheCallWithItsErrorAndTheConnection) {
    using TFault = TlsFaultPeer::TFault;
    struct Case {
        const char* what;
        TFault fault;
        const char* action;
        int code;
        const char* mnemonic;  // a part of it
        bool tlsLayer;         // a failure of the TLS layer ends the connection at once
    };
    const Case cases[] = {
        {"a record that does not authenticate", TFault::BadRecord, "TLS receive", kWsaConnAborted, "bad record mac", true},
        {"a fatal alert", TFault::Alert, "TLS receive", kWsaConnAborted, "alert bad record mac", true},
        {"a reset inside a record", TFault::ResetMidRecord, "recv", kWsaConnReset, "WSAECONNRESET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsFaultPeer peer(certs.Server().Cert, certs.Server().Key, c.fault);
        ASSERT_GT(peer.Port(), 0);
        TPZKWinsock t;
        const TTlsSettings tls{true, certs.SiteCa(), ""};
        const int handle = t.NetworkConnect({.Server = "localhost", .ListenerPort = peer.Port(), .TimeOut = 30, .Tls = tls});
        ASSERT_GT(handle, 0);
        ASSERT_NE(t.TlsSession(), nullptr);
        std::string sec, app;
        TParams params(nullptr);
        const EBrokerError e = BrokerErrorOf([&] { t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 30); });
        EXPECT_EQ(peer.Requests(), 2);
        EXPECT_EQ(e.Action, c.action);
        EXPECT_EQ(e.Code, c.code);
        EXPECT_NE(e.Mnemonic.find(c.mnemonic), std::string::npos) << e.Mnemonic;
        EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: " + e.Action + "\r\nError was: " + e.Mnemonic);
        if (c.tlsLayer) {
            // The connection is gone, and its handle names nothing.
            EXPECT_EQ(t.Handle(), 0);
            EXPECT_EQ(t.TlsSession(), nullptr);
            EXPECT_EQ(BrokerErrorOf([&] { t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 30); }).Code, kWsaNotSocket);
        }
        // The same transport connects afresh.
        TlsFaultPeer next(certs.Server().Cert, certs.Server().Key, c.fault);
        EXPECT_GT(t.NetworkConnect({.Server = "localhost", .ListenerPort = next.Port(), .TimeOut = 30, .Tls = tls}), 0);
        t.NetworkDisconnect(t.Handle());
    }
}

// A session that failed names "TLS send" for anything sent after, and "TLS receive" for
// anything read; a socket failure under the session is the socket's own error.
TEST_F(TlsFailure, ASessionThatFailedRefusesToSendAndReceive) {
    TlsFaultPeer peer(certs.Server().Cert, certs.Server().Key, TlsFaultPeer::TFault::Alert);
    TSocket socket;
    ASSERT_EQ(TSocket::Create(socket), 0);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port(), TNetDeadline::In(30000)), 0);
    TTlsFailure failure;
    auto session = TTlsSession::Connect(socket, "localhost", certs.SiteCa(), TNetDeadline::In(30000), failure);
    ASSERT_TRUE(session) << failure.Action << ": " << failure.Reason;
    const std::string request = "one";
    for (int i = 0; i < 2; ++i) {  // the first is answered "accept", the second with the alert
        ASSERT_EQ(session->SendAll(request.data(), request.size(), TNetDeadline::In(30000)), 0);
        char buffer[256];
        size_t n = 0;
        const int rc = session->Receive(buffer, sizeof buffer, n, TNetDeadline::In(30000));
        EXPECT_EQ(rc, i == 0 ? 0 : kWsaConnAborted);
    }
    EXPECT_EQ(session->Failure().Action, "TLS receive");
    EXPECT_NE(session->Failure().Reason.find("alert"), std::string::npos) << session->Failure().Reason;
    EXPECT_EQ(session->SendAll(request.data(), request.size(), TNetDeadline::In(30000)), kWsaConnAborted);
    EXPECT_EQ(session->Failure().Action, "TLS send");
    char buffer[16];
    size_t n = 0;
    EXPECT_EQ(session->Receive(buffer, sizeof buffer, n, TNetDeadline::In(30000)), kWsaConnAborted);
    EXPECT_EQ(session->Failure().Action, "TLS receive");
}

} // namespace
