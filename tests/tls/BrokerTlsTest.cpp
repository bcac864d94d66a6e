// The broker with TLS required, against real TLS terminators: Debian's stunnel4 in front of the
// plain simulated server, as sites deploy it, and the simulated server's own TLS layer. Sign-on
// and calls work; an untrusted CA, a certificate for another name or an expired one, a plain
// server and callback mode each fail with their error, and the server receives no protocol
// bytes.
#include "BrokerChecks.h"
#include "../orvelrpc/CliRun.h"
#include "MServer.h"
#include "MServerTls.h"
#include "ProcedureGroups.h"
#include "Pzkut1.h"
#include "StoredSettings.h"
#include "RpcStatus.h"
#include "RawAnswerListener.h"
#include "ScriptedListener.h"
#include "SettingsText.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"
#include "Trpcb.h"
#include "Wsockc.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// The two codes of the fixture's user joined by a semicolon; they must stay equal to accessCode
// and verifyCode in Fixture, or every sign-on here fails.
const char* const Codes = "DOC1234;PASS1234!";

// One user with the context "LUMQ JOVR3", which holds "ZZ ECHO".
QJsonObject Fixture() {
    return ParseFixture(R"({
        "users": [{"duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!", "name": "DOCTOR,ALICE",
                   "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": true}],
                   "contexts": ["LUMQ JOVR3"]}],
        "contexts": {"LUMQ JOVR3": ["ZZ ECHO"]}
    })");
}

// Starts the simulated server with its own TLS layer, or plain when tls is null. Port 0 lets it
// pick a free port, so callers ask Port() for the number afterwards.
std::unique_ptr<MServer> Server(const TlsCertificates::Pair* tls) {
    auto server = std::make_unique<MServer>(Fixture(), ProcedureGroups());
    if (tls) server->SetConnectionLayer(std::make_unique<TMTlsLayer>(tls->Cert, tls->Key));
    server->Start(0);
    return server;
}

// Must run before the broker under test is created, as a broker takes its TLS settings from here.
void RequireTls(const std::string& caFile) {
    WriteSetting(Settings::TLS, "required");
    WriteSetting(Settings::TLSCAFile, caFile);
}

// A broker that signs on without a window (created after the settings are written).
std::unique_ptr<TZUZIrezav> SigningBroker(const std::string& server, int port) {
    // The broker is returned unconnected, so that a test can still change its connection mode and
    // can catch the error of SetConnected(true) itself.
    auto b = std::make_unique<TZUZIrezav>(nullptr);
    b->SetKernelLogIn(false);
    b->SetAccessVerifyCodes(Codes);
    b->SetServer(server);
    b->SetListenerPort(port);
    return b;
}

bool AnyCallbackRequest(const MServer& server) {
    for (const auto& r : server.CallLog())
        if (r.format == TMFormat::Callback) return true;
    return false;
}

// Each test gets certificates of its own. They are a member of the fixture, so they outlive the
// servers and fronts that a test body creates as locals.
class BrokerTls : public ::testing::Test {
protected:
    TlsCertificates certs;
};

TEST_F(BrokerTls, SignsOnAndCallsThroughStunnelAndTheTlsServer) {
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    auto plain = Server(nullptr);
    // The front and the TLS server below present the same certificate, so both cases expect the
    // same certificate text.
    StunnelFront front(plain->Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();
    auto tlsServer = Server(&certs.Server());
    RequireTls(certs.SiteCa());

    // The cases refer to the servers instead of owning them; plain and tlsServer must live until
    // the loop has ended.
    struct Case {
        const char* what;
        MServer& backend;
        int port;
        const char* name;
    } cases[] = {
        {"stunnel4 in front of the plain server, by name", *plain, front.Port(), "localhost"},
        {"the simulated server's TLS, by address", *tlsServer, tlsServer->Port(), "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log checks below look at the first and the last entry, so the log may hold only this
        // case's connection.
        c.backend.ClearCallLog();
        auto b = SigningBroker(c.name, c.port);
        b->SetConnected(true);
        ASSERT_TRUE(b->Connected()) << b->RPCBError;
        ASSERT_TRUE(b->PZKWinsock->TlsSession());
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with these words; the minor version is left open.
        EXPECT_EQ(b->PZKWinsock->EncryptionText().rfind("Encrypted: TLSv1.", 0), 0u) << b->PZKWinsock->EncryptionText();
        EXPECT_NE(b->PZKWinsock->EncryptionText().find("\r\nServer certificate: CN=localhost,O=ORVEL Test Site"),
                  std::string::npos);
        EXPECT_EQ(b->User().DUZ, "101");
        ASSERT_TRUE(b->CreateContext("LUMQ JOVR3"));
        // Bytes of every value, the zero byte included, cross unchanged.
        const std::string value("a\0b\x7f\xff^|", 7);
        b->SetRemoteProcedure("ZZ ECHO");
        SetLiteralParam(b->Param(), 0, value);
        // The echo writes bytes that cannot be printed as \x escapes, so a zero byte that was lost
        // or ended the value early would show in this text.
        EXPECT_EQ(b->strCall(), "literal \"a\\x00b\\x7F\\xFF^|\"\r\n");
        b->SetConnected(false);
        const auto log = c.backend.CallLog();
        // The log is taken after the disconnect, because the closing request has to be its last
        // entry.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front().kind, TMRequestKind::Connect);
        EXPECT_EQ(log.back().kind, TMRequestKind::Close);
        EXPECT_FALSE(AnyCallbackRequest(c.backend));
    }
}

TEST_F(BrokerTls, TheBytesInsideTlsAreTheBytesWithout) {
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    // The same connect, call and close, plain and through stunnel4, as the listener received them.
    auto run = [&](bool tls) {
        ScriptedListener listener;
        listener.AddReply(std::string("line 1\r\nline 2\r\n\0end", 18));
        // Declared outside the if so that the front keeps running until the lambda returns.
        std::unique_ptr<StunnelFront> front;
        if (tls) {
            front = std::make_unique<StunnelFront>(listener.Port(), certs.Server().Cert, certs.Server().Key);
            // The lambda returns a value, and ASSERT_TRUE can be used only in functions that
            // return void.
            EXPECT_TRUE(front->Started()) << front->Log();
        }
        TPZKWinsock t;
        // The TLS settings are handed over directly here, so the stored settings play no part in
        // either run.
        const int handle = t.NetworkConnect({.Server = "127.0.0.1",
                                             .ListenerPort = tls ? front->Port() : listener.Port(),
                                             .TimeOut = 30,
                                             .Tls = TTlsSettings{tls, certs.SiteCa(), ""}});
        std::string sec, app;
        TParams params(nullptr);
        SetLiteralParam(params, 0, std::string("v\0\x01\xff", 4));
        // A list parameter with one empty value beside the literal with a zero byte makes the
        // request use more than one form of parameter.
        params[1].PType = list;
        params[1].Mult().SetFMultiple("1", "first");
        params[1].Mult().SetFMultiple("2", "");
        EXPECT_EQ(t.tCall(handle, "ORVEL TEST", "0", &params, sec, app, 30), std::string("line 1\r\nline 2\r\n\0end", 18));
        EXPECT_EQ(t.TlsSession() != nullptr, tls);
        t.NetworkDisconnect(handle);
        // The listener works at its own pace; its records are read only after it is idle, so that
        // the closing request is among them.
        EXPECT_TRUE(listener.WaitIdle());
        std::vector<std::string> received = listener.Handshakes();
        for (const std::string& call : listener.Calls()) received.push_back(call);
        return received;
    };
    // The plain run comes first and must give exactly three records. Without that check, two runs
    // that both recorded nothing would also compare as equal.
    const std::vector<std::string> plain = run(false);
    ASSERT_EQ(plain.size(), 3u);  // the handshake, the call, the closing request
    EXPECT_EQ(run(true), plain);
}

TEST_F(BrokerTls, EachFailureHasItsErrorAndTheServerReceivesNothing) {
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    auto plain = Server(nullptr);
    // This front and the case without TLS share the plain server, so its log has to stay empty
    // through both.
    StunnelFront expired(plain->Port(), certs.Expired().Cert, certs.Expired().Key);
    ASSERT_TRUE(expired.Started()) << expired.Log();
    auto otherCa = Server(&certs.OtherCaServer());
    auto otherName = Server(&certs.OtherName());
    RequireTls(certs.SiteCa());

    struct Case {
        const char* what;
        MServer& backend;
        int port;
        const char* action;
        const char* mnemonic;  // a part of it
    } cases[] = {
        {"a certificate of an untrusted CA", *otherCa, otherCa->Port(), "TLS certificate",
         "unable to get local issuer certificate"},
        {"a certificate for another name", *otherName, otherName->Port(), "TLS certificate", "hostname mismatch"},
        {"an expired certificate, through stunnel4", *plain, expired.Port(), "TLS certificate", "certificate has expired"},
        {"a server without TLS", *plain, plain->Port(), "TLS handshake", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The default broker falls back to callback mode: with TLS required it never does.
        auto b = SigningBroker("localhost", c.port);
        // A new broker for each case keeps one failure from influencing the next; BrokerErrorOf
        // hands back the error that the connect raised.
        const EBrokerError e = BrokerErrorOf([&] { b->SetConnected(true); });
        EXPECT_EQ(e.Action, c.action);
        // An empty part is found in any text, so this line checks nothing for the server without
        // TLS; the next line at least requires some text there.
        EXPECT_NE(e.Mnemonic.find(c.mnemonic), std::string::npos) << e.Mnemonic;
        EXPECT_FALSE(e.Mnemonic.empty());
        EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: " + e.Action + "\r\nError was: " + e.Mnemonic);
        EXPECT_FALSE(b->Connected());
        // The text after << is evaluated only when the check fails, which means that the log has a
        // first entry to show.
        EXPECT_TRUE(c.backend.CallLog().empty()) << c.backend.CallLog().front().procedure;
    }
}

TEST_F(BrokerTls, ATlsPortReachedWithoutTlsIsNamedInTheError) {
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    auto plain = Server(nullptr);
    StunnelFront front(plain->Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();
    // Certificates of no CA the client trusts: still a TLS server.
    auto tlsServer = Server(&certs.OtherCaServer());
    // A TLS server that answers the plain request with an alert record (protocol version).
    RawAnswerListener alert(std::string("\x15\x03\x01\x00\x02\x02\x46", 7));
    // The two flags together choose the attempts: only the pair false, true tries the single
    // connection first and the callback handshake after it.
    struct Mode {
        const char* what;
        bool oldConnectionOnly, backwardsCompatible;
    } modes[] = {{"single connection, then callback", false, true},
                 {"single connection only", false, false},
                 {"callback only", true, true}};
    // stunnel4 and the simulated server end a plain handshake without a byte, as a listener of
    // callback mode only ends a single-connection one: they are asked about TLS only after
    // they ended the callback handshake too (orvel-rpc --check asks them in every mode).
    struct Port {
        const char* what;
        int port;
        bool silent;
    } ports[] = {{"stunnel4", front.Port(), true}, {"the simulated server's TLS", tlsServer->Port(), true},
                 {"an alert record", alert.Port(), false}};
    for (const Port& p : ports) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(p.what) + ", " + m.what);
            auto b = SigningBroker("localhost", p.port);
            b->SetOldConnectionOnly(m.oldConnectionOnly);
            b->SetIsBackwardCompatibleConnection(m.backwardsCompatible);
            const EBrokerError e = BrokerErrorOf([&] { b->SetConnected(true); });
            EXPECT_FALSE(b->Connected());
            // Of the nine combinations, four end here: the two silent ports, each in the two modes
            // that make one kind of attempt. The other five must name the TLS port: the silent
            // ones when both handshakes were tried, and the alert record in every mode.
            if (p.silent && !(m.backwardsCompatible && !m.oldConnectionOnly)) {
                EXPECT_NE(e.Action, "TLS port");
                continue;
            }
            EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: TLS port\r\nError was: the server answered "
                                 "with TLS: set TLS=required");
            EXPECT_EQ(e.Action, "TLS port");
        }
    }
    // The request in clear never became a call on either server: the TLS side ended the connection
    // first.
    EXPECT_TRUE(plain->CallLog().empty());
    EXPECT_TRUE(tlsServer->CallLog().empty());
}

TEST_F(BrokerTls, CallbackModeIsRefusedWithoutSendingAnything) {
    RequireTls(certs.SiteCa());
    // By OldConnectionOnly: nothing reaches the listener, not even a connection.
    ScriptedListener listener;
    auto b = SigningBroker("127.0.0.1", listener.Port());
    b->SetOldConnectionOnly(true);
    // Not const, because the second half of the test stores its own error in the same variable.
    EBrokerError e = BrokerErrorOf([&] { b->SetConnected(true); });
    EXPECT_EQ(e.Action, "TLS required");
    EXPECT_EQ(e.Mnemonic, "callback mode cannot be encrypted: the server's connection back would carry the sign-on "
                          "and every call in clear");
    // Waiting first makes the two empty lists below mean that nothing came, not that it had not
    // been recorded yet.
    EXPECT_TRUE(listener.WaitIdle());
    EXPECT_TRUE(listener.Handshakes().empty());
    EXPECT_TRUE(listener.Calls().empty());

    // By the fallback: a callback-only server behind stunnel4 drops the single-connection
    // handshake, and no callback request follows.
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    auto callbackOnly = Server(nullptr);
    TMFaults faults;
    // The server now refuses the single-connection handshake, which is what would make a broker
    // without TLS fall back to callback mode.
    faults.callbackOnly = true;
    callbackOnly->SetFaults(faults);
    StunnelFront front(callbackOnly->Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();
    b = SigningBroker("localhost", front.Port());
    e = BrokerErrorOf([&] { b->SetConnected(true); });
    EXPECT_EQ(e.Action, "TLS required");
    EXPECT_EQ(e.Mnemonic.rfind("callback mode cannot be encrypted", 0), 0u) << e.Mnemonic;
    // The error also keeps the reason of the first attempt; otherwise a user would read only about
    // callback mode, which they did not ask for.
    EXPECT_NE(e.Mnemonic.find("(the single-connection attempt failed: connection lost"), std::string::npos)
        << e.Mnemonic;
    // The server is stopped before its log is read, so no later request can be missed.
    callbackOnly->Stop();
    const auto log = callbackOnly->CallLog();
    // The refused handshake is logged as well, so one entry in the single format proves both that
    // the first attempt was made and that no callback request came after it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].format, TMFormat::Single);
}

TEST_F(BrokerTls, AnUnusableSettingStopsTheConnectAndTheDefaultIsOff) {
    ScriptedListener listener;
    WriteSetting(Settings::TLS, "yes");
    auto b = SigningBroker("127.0.0.1", listener.Port());
    // A value that cannot be understood counts as required, so a misspelt setting leads to an
    // error and not to a connection in clear.
    EXPECT_TRUE(b->Tls().Required);
    const EBrokerError e = BrokerErrorOf([&] { b->SetConnected(true); });
    EXPECT_EQ(e.Action, "TLS setting");
    EXPECT_EQ(e.Mnemonic, "the setting TLS must be \"off\" or \"required\", not \"yes\"");
    // The error has to come before the broker connects, so the listener sees no handshake at all.
    EXPECT_TRUE(listener.WaitIdle());
    EXPECT_TRUE(listener.Handshakes().empty());

    struct Case {
        const char* what;
        const char* value;
        bool required;
    } cases[] = {{"empty", "", false},
                 {"off", "off", false},
                 {"off with blanks, in another case", " Off ", false},
                 {"required", "required", true},
                 {"required in capitals", "REQUIRED", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSetting(Settings::TLS, c.value);
        const TTlsSettings s = ReadTlsSettings();
        EXPECT_EQ(s.Required, c.required) << c.value;
        // Invalid is what separates these values from "yes" above: blanks around the word and its
        // case are accepted, and an empty value means off.
        EXPECT_TRUE(s.Invalid.empty()) << c.value;
    }
    // Reading writes nothing back: a machine without the values keeps none.
    DeleteSetting(Settings::TLS);
    TZUZIrezav fresh(nullptr);
    EXPECT_FALSE(fresh.Tls().Required);
    EXPECT_EQ(StoredSetting(Settings::TLS), "");
    EXPECT_EQ(StoredSetting(Settings::TLSCAFile), "");
}

TEST_F(BrokerTls, AServerThatNeverFinishesTheHandshakeEndsAtTheConnectionsLimit) {
    // The connection is taken into the backlog and nobody answers it.
    TSocket listening;
    // The system completes the TCP connection for the backlog without any call to Accept, so the
    // client gets as far as sending its hello and then waits for an answer.
    const int port = ListenOnLoopback(listening, 4);
    ASSERT_GT(port, 0);
    TPZKWinsock t;
    const EBrokerError e = BrokerErrorOf([&] {
        t.NetworkConnect(
            {.Server = "127.0.0.1", .ListenerPort = port, .TimeOut = 1, .Tls = TTlsSettings{true, certs.SiteCa(), ""}});
    });
    // The limit of 1 second covers the handshake too, and the error names that step with the usual
    // timeout code.
    EXPECT_EQ(e.Action, "TLS handshake");
    EXPECT_EQ(e.Code, kWsaTimedOut);
    EXPECT_EQ(e.Mnemonic, "WSAETIMEDOUT");
    // What the client sent is its TLS hello and nothing of the protocol.
    TSocket peer;
    std::string peerAddress;
    // The client has given up by now, but its connection is still queued with the bytes it sent,
    // and they can be read here.
    ASSERT_EQ(listening.Accept(peer, peerAddress, TNetDeadline::In(5000)), 0);
    std::string got(4096, '\0');
    size_t n = 0;
    ASSERT_EQ(peer.Receive(got.data(), got.size(), n, TNetDeadline::In(5000)), 0);
    // Cuts the buffer to the bytes received; the searches below would otherwise run over the zero
    // bytes that filled it.
    got.resize(n);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(got[0], '\x16');  // a TLS handshake record
    EXPECT_EQ(got.find("[PZK]"), std::string::npos);
    EXPECT_EQ(got.find("TCPConnect"), std::string::npos);
}

TEST_F(BrokerTls, ACallCutOffByItsLimitLeavesTheSessionReadyForTheNext) {
    // The first call's reply comes 2 s late; the call's limit is 1 s.
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
    TMFaults faults;
    faults.delayMs = 2000;
    faults.calls = 1;
    // The layer and the faults are set before Start, so they hold from the first connection on.
    server.SetFaults(faults);
    server.Start(0);
    TPZKWinsock t;
    // The 30 here is the limit for connecting. Each tCall brings its own limit as the last
    // argument, and only the first one is short.
    const int handle = t.NetworkConnect(
        {.Server = "localhost", .ListenerPort = server.Port(), .TimeOut = 30, .Tls = TTlsSettings{true, certs.SiteCa(), ""}});
    ASSERT_GT(handle, 0);
    std::string sec, app;
    TParams params(nullptr);
    SetLiteralParam(params, 0, "first");
    const EBrokerError e = BrokerErrorOf([&] { t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 1); });
    EXPECT_EQ(e.Code, kWsaTimedOut);
    // The next call reads the late reply on through the same session, then gets its own.
    SetLiteralParam(params, 0, "second");
    // After the first call gave up at 1 s, its reply is still about 1 s away, well within the 30 s
    // allowed here. If it were not read and dropped, this call would return "first".
    EXPECT_EQ(t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 30), "literal \"second\"\r\n");
    ASSERT_TRUE(t.TlsSession());
    t.NetworkDisconnect(handle);
}

TEST_F(BrokerTls, AServerClosingInTheMiddleOfAReplyIsAConnectionLostAsWithoutTls) {
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
    TMFaults faults;
    faults.closeMidReply = true;
    server.SetFaults(faults);
    server.Start(0);
    TPZKWinsock t;
    const int handle = t.NetworkConnect(
        {.Server = "localhost", .ListenerPort = server.Port(), .TimeOut = 30, .Tls = TTlsSettings{true, certs.SiteCa(), ""}});
    ASSERT_GT(handle, 0);
    std::string sec, app;
    TParams params(nullptr);
    // A long value gives a reply long enough to be broken off in the middle.
    SetLiteralParam(params, 0, std::string(900, 'x'));
    const EBrokerError e = BrokerErrorOf([&] { t.tCall(handle, "ZZ ECHO", "0", &params, sec, app, 30); });
    // The caller gets the same action as on a plain connection, so code that handles a lost
    // connection need not know about TLS.
    EXPECT_EQ(e.Action, "connection lost");
    t.NetworkDisconnect(handle);
    EXPECT_EQ(t.TlsSession(), nullptr);
}

TEST_F(BrokerTls, DebugModeShowsHowTheConnectionIsProtected) {
    auto server = Server(&certs.Server());
    std::string shown;
    // The hook holds a reference to shown, so it must not stay set after this test.
    SetDebugInfoHook([&](const std::string& text) { shown = text; });
    TPZKWinsock t;
    const int handle = t.NetworkConnect({.Server = "localhost",
                                         .ListenerPort = server->Port(),
                                         .TimeOut = 30,
                                         .ForegroundM = true,
                                         .Tls = TTlsSettings{true, certs.SiteCa(), ""}});
    // Taken off before the first ASSERT, which would leave the test at once on a failure and keep
    // a hook that refers to a destroyed string.
    SetDebugInfoHook(nullptr);
    ASSERT_GT(handle, 0);
    // Anchored at both ends, so nothing else may be shown. The protocol may be TLS 1.2 or 1.3, and
    // the cipher's name is left open.
    static const QRegularExpression expected(
        "^Encrypted: TLSv1\\.[23] \\([A-Z0-9_-]+\\)\r\nServer certificate: CN=localhost,O=ORVEL Test Site$");
    EXPECT_TRUE(expected.match(QString::fromStdString(shown)).hasMatch()) << shown;
    t.NetworkDisconnect(handle);
    EXPECT_EQ(t.TlsSession(), nullptr);
    // The text follows the state of the connection and does not keep the last session's
    // description.
    EXPECT_EQ(t.EncryptionText(), "Not encrypted");
}

// Qt takes a plain function as its message handler, which cannot capture a local, so the test's
// vector is reached through this pointer. It is null outside the trace test.
std::vector<std::string>* TraceLines = nullptr;

// Keeps the connect lines of the transport category and drops every other message, so unrelated
// output cannot change the count of lines.
void KeepTrace(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (TraceLines && context.category && std::string(context.category) == "orvel.transport" &&
        text.startsWith("connect "))
        TraceLines->push_back(text.toStdString());
}

TEST_F(BrokerTls, TheTraceTellsWhetherTheConnectionIsEncrypted) {
    auto tlsServer = Server(&certs.Server());
    auto plain = Server(nullptr);
    std::vector<std::string> lines;
    TraceLines = &lines;
    // The connect lines are debug messages; the rule switches them on for this category and is
    // cleared again below.
    QLoggingCategory::setFilterRules("orvel.transport.debug=true");
    const QtMessageHandler old = qInstallMessageHandler(KeepTrace);
    {
        RequireTls(certs.SiteCa());
        auto b = SigningBroker("localhost", tlsServer->Port());
        b->SetConnected(true);
        b->SetConnected(false);
        // The next broker is created after this and therefore connects in clear, while the
        // settings of the first one are already used up.
        DeleteSetting(Settings::TLS);
        auto p = SigningBroker("127.0.0.1", plain->Port());
        p->SetConnected(true);
        p->SetConnected(false);
    }
    // The brokers are gone with the block above, so the old handler comes back, and the pointer is
    // cleared, before lines goes out of scope.
    qInstallMessageHandler(old);
    QLoggingCategory::setFilterRules("");
    TraceLines = nullptr;
    // One line for each connect; the disconnects must not add any.
    ASSERT_EQ(lines.size(), 2u);
    static const QRegularExpression encrypted(
        "^connect host=localhost port=\\d+ address=(127\\.0\\.0\\.1|::1) mode=\"single connection\" "
        "security=\"Encrypted: TLSv1\\.[23] \\([A-Z0-9_-]+\\), Server certificate: CN=localhost,O=ORVEL Test Site\" "
        "ok time=");
    EXPECT_TRUE(encrypted.match(QString::fromStdString(lines[0])).hasMatch()) << lines[0];
    // The mode is followed directly by the result, so a security part in the line of a plain
    // connection would break this match. The text ends before the measured time, which differs in
    // each run.
    EXPECT_EQ(lines[1].rfind("connect host=127.0.0.1 port=" + std::to_string(plain->Port()) +
                                 " mode=\"single connection\" ok time=", 0),
              0u)
        << lines[1];
}

TEST_F(BrokerTls, OrvelRpcTlsOptionsOverrideTheSettingForOneCall) {
    auto server = Server(&certs.Server());
    QTemporaryDir dir;
    const std::string codes = WriteCodesFile(dir.filePath("codes").toStdString(), Codes);
    const std::vector<std::string> call{"--av", codes, "--context", "LUMQ JOVR3", "ZZ ECHO", "literal:hi"};
    auto run = [&](std::vector<std::string> options) {
        // The TLS options go in front, and the rest of the command line stays the same in each
        // run, so a different result can come only from them or from the setting.
        options.insert(options.end(), call.begin(), call.end());
        return RunCli(*server, options);
    };
    // The machine does not require TLS: the plain request fails against the TLS server.
    CliResult r = run({});
    EXPECT_EQ(r.rc, kExitTlsHandshake);
    EXPECT_NE(r.err.find("the server answered with TLS: set TLS=required"), std::string::npos) << r.err;
    EXPECT_TRUE(server->CallLog().empty());

    // Naming a CA file is enough to turn TLS on, although the setting TLS is not written in this
    // test.
    r = run({"--tls-ca", certs.SiteCa()});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "literal \"hi\"\n");

    // --tls takes the CA file from the setting; an untrusted one fails with the TLS error.
    WriteSetting(Settings::TLSCAFile, certs.OtherCa());
    r = run({"--tls"});
    EXPECT_EQ(r.rc, kExitTlsCertificate);
    EXPECT_NE(r.err.find("Function was: TLS certificate"), std::string::npos) << r.err;
    WriteSetting(Settings::TLSCAFile, certs.SiteCa());
    r = run({"--tls"});
    EXPECT_EQ(r.rc, 0) << r.err;

    // The option without its file is a usage error and is found without any server.
    EXPECT_EQ(RunCli({"--tls-ca"}).rc, 2);
}

TEST_F(BrokerTls, TheServerProgramServesTls) {
    const QString program = qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/mserver/orvel-mserver";
    QProcess bad;
    // The certificate and the key come from different pairs, so the program must end with an error
    // instead of listening with a pair that cannot work.
    bad.start(program, {"--port", "0", "--tls-cert", QString::fromStdString(certs.Server().Cert), "--tls-key",
                        QString::fromStdString(certs.OtherName().Key)});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 1);
    const QByteArray why = bad.readAllStandardError();
    EXPECT_TRUE(why.contains("The TLS key file") && why.contains("key values mismatch")) << why.toStdString();

    QProcess server;
    server.start(program, {"--port", "0", "--tls-cert", QString::fromStdString(certs.Server().Cert), "--tls-key",
                           QString::fromStdString(certs.Server().Key)});
    // The program picks its port itself and names it in its first line, so the test waits for that
    // line before it can connect.
    ASSERT_TRUE(server.waitForReadyRead(30000));
    const QString line = QString::fromUtf8(server.readLine());
    static const QRegularExpression listening("^orvel-mserver listening on port (\\d+)");
    const auto m = listening.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const int port = m.captured(1).toInt();
    CliResult r = RunCli({"-s", "localhost", "-p", std::to_string(port), "--tls-ca", certs.SiteCa(), "ZZ ECHO",
                          "literal:over TLS"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "literal \"over TLS\"\n");
    // Asks the program to end and waits for it, so that it is not still running when its QProcess
    // is destroyed.
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(30000));
}

} // namespace

// The CA file lies in a folder whose name holds a letter beyond ASCII, named in UTF-8 in a
// settings file written by hand: the broker trusts the server it signed.
TEST_F(BrokerTls, ACaFileInAFolderNamedCafeIsTrusted) {
    const QString folder = qEnvironmentVariable("ORVEL_SETTINGS_DIR") + QString::fromUtf8("/caf\xC3\xA9");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString ca = folder + "/site-ca.pem";
    // QFile::copy does not replace an existing file but returns false, so the target must not
    // exist yet.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(certs.SiteCa()), ca));
    // The path goes into the text as UTF-8 bytes, without passing through WriteSetting as in the
    // other tests.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker]\nTLS=required\nTLSCAFile=" + ca.toUtf8().toStdString() + "\n");
    auto server = Server(&certs.Server());
    auto b = SigningBroker("localhost", server->Port());
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
    b->SetRemoteProcedure("ZZ ECHO");
    SetLiteralParam(b->Param(), 0, "hi");
    // The context is created after the procedure and its parameter were set; the echo below shows
    // that both are still in place for the call.
    b->CreateContext("LUMQ JOVR3");
    EXPECT_EQ(b->strCall(), "literal \"hi\"\r\n");
}

// stunnel4 listening on ::1: the certificate is checked for the IPv6 address, written bare or in
// brackets (its address in the subject alternative names), and a certificate without it fails
// the address check.
TEST(BrokerTlsIPv6, TheAddressIsCheckedThroughStunnelOnIPv6) {
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    // This test does not use the fixture and so makes its own certificates, declared first so that
    // they outlive both fronts.
    TlsCertificates certs;
    auto plain = Server(nullptr);
    StunnelFront front(plain->Port(), certs.Server().Cert, certs.Server().Key, "::1");
    ASSERT_TRUE(front.Started()) << front.Log();
    StunnelFront otherName(plain->Port(), certs.OtherName().Cert, certs.OtherName().Key, "::1");
    ASSERT_TRUE(otherName.Started()) << otherName.Log();
    RequireTls(certs.SiteCa());

    // Three spellings of one address: short, in brackets and written out in full. Each must pass
    // the certificate check and end as the same ::1 below.
    for (const char* server : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
        SCOPED_TRACE(server);
        auto b = SigningBroker(server, front.Port());
        b->SetConnected(true);
        ASSERT_TRUE(b->Connected()) << b->RPCBError;
        ASSERT_TRUE(b->PZKWinsock->TlsSession());
        EXPECT_EQ(b->PZKWinsock->ServerAddress().Text(), "::1");
        ASSERT_TRUE(b->CreateContext("LUMQ JOVR3"));
        b->SetRemoteProcedure("ZZ ECHO");
        SetLiteralParam(b->Param(), 0, "over IPv6");
        EXPECT_EQ(b->strCall(), "literal \"over IPv6\"\r\n");
        b->SetConnected(false);
    }

    auto b = SigningBroker("::1", otherName.Port());
    const EBrokerError e = BrokerErrorOf([&] { b->SetConnected(true); });
    EXPECT_EQ(e.Action, "TLS certificate");
    // The wording differs from the hostname mismatch of the test by name, which shows that the
    // certificate was compared as an address.
    EXPECT_NE(e.Mnemonic.find("IP address mismatch"), std::string::npos) << e.Mnemonic;
    EXPECT_FALSE(b->Connected());
}
