// orvel-rpc's exit statuses, one per kind of failure, from real failures of each kind; with
// --json every failure, a usage error included, is one object with the same keys: the step that
// failed, its code, the short name of its kind and the whole message.
#include "CliRun.h"
#include "Clock.h"
#include "FakeClock.h"
#include "MServerTls.h"
#include "RpcStatus.h"
#include "TlsCertificates.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace orvel;

namespace {

std::string DemoFixture() { return std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"; }

// Both servers load the same demo fixture, so cases differ by transport, sign-on codes and faults
// rather than by data. Start(0) leaves the port open, and At() reads it from Port() afterwards.
// The clock source is set through a free function and would outlast a test, so TearDown puts the
// real one back before it stops the servers.
class RpcStatusTable : public ::testing::Test {
protected:
    void SetUp() override {
        demo.Start(0);
        tlsServer.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
        tlsServer.Start(0);
    }
    void TearDown() override {
        SetMillisecondSource({});
        demo.Stop();
        tlsServer.Stop();
    }
    std::vector<std::string> At(const MServer& s, std::vector<std::string> args) {
        args.insert(args.begin(), {"-s", "127.0.0.1", "-p", std::to_string(s.Port())});
        return args;
    }
    // Each call writes a codes file of its own (codes1, codes2 and so on). The table builds the
    // arguments of all its rows before the first one runs, so a shared name would leave every row
    // with the codes written last.
    std::vector<std::string> SignedOn(const std::string& codes, std::vector<std::string> args) {
        const std::string file = dir.filePath(QString("codes%1").arg(++codesFiles)).toStdString();
        args.insert(args.begin(), {"--av", WriteCodesFile(file, codes)});
        return At(demo, args);
    }

    QTemporaryDir dir;
    int codesFiles = 0;
    TlsCertificates certs;
    MServer demo{LoadFixture(DemoFixture()), ProcedureGroups()};
    MServer tlsServer{LoadFixture(DemoFixture()), ProcedureGroups()};
};

TEST_F(RpcStatusTable, EachKindOfFailureHasItsOwnStatus) {
    const std::string good = "DOC1234;PASS1234!";
    const std::vector<std::string> call{"--context", "LUMQ JOVR3", "ZZ ECHO", "literal:x"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Time runs a thousand times faster: a reply 200 ms late is far past the 30-second limit.
    std::optional<FasterClock> clock;
    auto fastClock = [&clock] { clock.emplace(1000); };
    TMFaults late;
    late.delayMs = 200;
    late.procedure = "ZZ ECHO";
    TMFaults mError;
    mError.mError = "UNDEFINED^ZZECHO";
    mError.procedure = "ZZ ECHO";
    // The action of an M error is the server's text, which may read as a step of the broker.
    TMFaults mErrorLikeAStep = mError;
    mErrorLikeAStep.mError = "TLS port";
    TMFaults garbage;
    garbage.handshakeAnswer = "garbage";

    const TRefusedPort refused;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* action;    // with --json: the step that failed,
        const char* mnemonic;  // the short name of its kind
        std::function<void()> before = nullptr;
        TMFaults faults = {};
    } cases[] = {
        {"a call that works", SignedOn(good, call), kExitOk, "", ""},
        {"a bad port", {"-p", "notaport", "X"}, kExitUsage, "usage", "USAGE"},
        {"no procedure", {"-s", "127.0.0.1"}, kExitUsage, "usage", "USAGE"},
        {"a name that does not resolve", {"-s", "no-such-host.invalid", "-p", "9200", "X"}, kExitUnknownHost, "connect",
         "WSAHOST_NOT_FOUND"},
        {"a port nobody listens on", {"-s", "127.0.0.1", "-p", refused.Text(), "X"}, kExitRefused, "connect",
         "WSAECONNREFUSED"},
        {"a reply after the limit", SignedOn(good, with({"-t", "30"}, call)), kExitTimedOut, "recv", "WSAETIMEDOUT",
         fastClock, late},
        {"a TLS port without TLS", At(tlsServer, {"X"}), kExitTlsHandshake, "TLS port", "TLS_PORT"},
        {"a certificate of an untrusted CA", At(tlsServer, {"--tls-ca", certs.OtherCa(), "X"}), kExitTlsCertificate,
         "TLS certificate", "TLS_CERTIFICATE"},
        {"wrong codes", SignedOn("DOC1234;WRONG", call), kExitSignonRefused, "sign-on", "SIGNON_REFUSED"},
        {"no codes", At(demo, call), kExitSignonRefused, "sign-on", "SIGNON_REFUSED"},
        {"an M error", SignedOn(good, call), kExitServerError, "call", "M_ERROR", nullptr, mError},
        {"an M error whose text names a step", SignedOn(good, call), kExitServerError, "call", "M_ERROR", nullptr,
         mErrorLikeAStep},
        {"a context the user lacks", SignedOn("GUEST123;GUEST123!", call), kExitContextRefused, "context",
         "CONTEXT_REFUSED"},
        {"a context the server does not know", SignedOn(good, {"--context", "NO SUCH", "ZZ ECHO"}), kExitContextRefused,
         "context", "CONTEXT_REFUSED"},
        {"a handshake answered with garbage", At(demo, with({"--single-only"}, call)), kExitOther, "NetCall",
         "NOT_A_BROKER", nullptr, garbage},
        {"a codes file that is missing", with({"--av", dir.filePath("none").toStdString()}, At(demo, call)),
         kExitOther, "codes file", "CODES_FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool json : {false, true}) {
            demo.SetFaults(c.faults);
            if (c.before) c.before();
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            const CliResult r = RunCli(args);
            clock.reset();
            demo.SetFaults(TMFaults{});
            EXPECT_EQ(r.rc, c.status) << (json ? "--json: " : "") << r.err << r.out;
            if (!json || c.status == kExitOk) continue;
            // One object, the same keys in every failure, and nothing on standard error.
            EXPECT_TRUE(r.err.empty()) << r.err;
            const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["error"].toObject();
            EXPECT_EQ(error.keys(), (QStringList{"action", "code", "mnemonic", "port", "server", "text"})) << r.out;
            EXPECT_FALSE(error["text"].toString().isEmpty()) << r.out;
            EXPECT_EQ(error["action"].toString().toStdString(), c.action) << r.out;
            EXPECT_EQ(error["mnemonic"].toString().toStdString(), c.mnemonic) << r.out;
            // A number where the failure has one, never 0.
            EXPECT_TRUE(error["code"].isNull() || error["code"].toInt() > 0) << r.out;
        }
    }
}

} // namespace
