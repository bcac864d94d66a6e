// The real JOVR3DeskTop on a private X display with the machine requiring TLS, through Debian's
// stunnel4 in front of the simulated server (which runs in the test process): the user signs on
// in the real sign-on window (typed with xdotool) and the browser stand-in records the hand-off.
// With a CA file that does not trust the server's certificate, the program says it cannot
// connect and the server receives nothing.
#include "../desktop/DeskTopFixture.h"
#include "DeskTopApp.h"
#include "MServer.h"
#include "OrderSite.h"
#include "ProcedureGroups.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"
#include "XDisplay.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

TEST(DeskTopTlsProcess, SignsOnOverTlsAndRefusesAnUntrustedServer) {
    TXDisplay display;
    if (!display.Ok()) GTEST_SKIP() << display.Problem().toStdString();
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    TlsCertificates certs;
    MServer server(QJsonDocument::fromJson(kFixture).object(), ProcedureGroups());
    server.Start(0);
    StunnelFront front(server.Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();

    const QString folder = qEnvironmentVariable("ORVEL_SETTINGS_DIR");
    WriteSetting(Settings::SiteBase, kSite);
    WriteSetting(Settings::Browser1, WriteBrowserRecorder(folder).toStdString());
    WriteSetting(Settings::TLS, "required");
    const QStringList args{"S=localhost", "P=" + QString::number(front.Port())};

    // A CA that did not sign the server's certificate: no connection, and no byte of the
    // protocol reached the server.
    WriteSetting(Settings::TLSCAFile, certs.OtherCa());
    {
        TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), args);
        ASSERT_TRUE(run.Started());
        const QString box = display.WaitForWindow("^JOVR3 Desktop$");
        ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
        EXPECT_TRUE(display.MessageBoxText(box).contains(MSG_NO_CONNECTION));
        ASSERT_TRUE(display.Key(box, "Return"));
        ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
        EXPECT_TRUE(server.CallLog().empty());
    }

    WriteSetting(Settings::TLSCAFile, certs.SiteCa());
    TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), args);
    ASSERT_TRUE(run.Started());
    const QString w = display.WaitForWindow("^ORVEL Sign-on$");
    ASSERT_FALSE(w.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
    ASSERT_TRUE(display.Type(w, "SMITH1"));
    ASSERT_TRUE(display.Key(w, "Tab"));
    ASSERT_TRUE(display.Type(w, "SMITH1PW!"));
    ASSERT_TRUE(display.Key(w, "Return"));
    ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(WaitForBrowserRecord(folder, 10000), QStringList{QString(kHome) + "DZ=101&SN=500&L5=SMITH&UR=MEDICINE"});
    const auto log = server.CallLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().kind, TMRequestKind::Connect);
    EXPECT_EQ(log.front().format, TMFormat::Single);
    server.Stop();
}

} // namespace
