// A broker whose settings ask for TLS has the TLS library made ready while the program starts,
// before its first connect; a program that ends while that is still under way ends cleanly.
#include "MServer.h"
#include "MServerTls.h"
#include "ProcedureGroups.h"
#include "RefusedPort.h"
#include "RpcStatus.h"
#include "SettingsText.h"
#include "TlsCertificates.h"
#include "Trpcb.h"
#include "SettingsTable.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvel;

namespace {

// Whether this process has mapped a file whose name ends with name.
bool Mapped(const QString& name) {
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(maps.readAll()).contains(QRegularExpression("/" + QRegularExpression::escape(name) + "\\S*$",
                                                                         QRegularExpression::MultilineOption));
}

bool MappedWithin(const QString& name, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Mapped(name)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

// Each test of the suite runs in a process of its own: nothing has loaded the module before. (The
// test program itself links OpenSSL for the simulated server, so the module tells, not libssl.)
TEST(TlsPrepare, ABrokerThatRequiresTlsLoadsTheLibraryBeforeItConnectsAndTheConnectUsesIt) {
    ASSERT_FALSE(Mapped("orvel-tls.so"));
    TlsCertificates certs;
    WriteSetting(Settings::TLS, "required");
    WriteSetting(Settings::TLSCAFile, certs.SiteCa());
    TZUZIrezav broker(nullptr);
    EXPECT_TRUE(MappedWithin("orvel-tls.so", std::chrono::seconds(20)));

    MServer server(ParseFixture(R"({"users": [], "contexts": {}})"), ProcedureGroups());
    server.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
    server.Start(0);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(server.Port());
    broker.SetKernelLogIn(false);
    broker.SetAccessVerifyCodes("NOBODY1;NOBODY1!");
    try {
        broker.SetConnected(true);
    } catch (const std::exception&) {
        // The sign-on is refused (no such user); the TLS session came first.
    }
    ASSERT_FALSE(server.CallLog().empty()) << "nothing reached the server through TLS";
    EXPECT_EQ(server.CallLog().front().kind, TMRequestKind::Connect);
    server.Stop();
}

// The connect is refused long before the library is ready: the program ends with the refusal
// and nothing else, the preparation finished or not.
TEST(TlsPrepare, AProgramThatEndsWhileTheLibraryIsPreparedEndsCleanly) {
    const TRefusedPort refused;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        QProcess p;
        p.start(qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc",
                {"--tls", "-s", "127.0.0.1", "-p", QString::fromStdString(refused.Text()), "ZZ ECHO"});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), kExitRefused);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains("WSAECONNREFUSED")) << err.toStdString();
    }
}
