// The real JOVR3 program as a separate process on an X display of its own (Xvfb) against the
// orvel-mserver program: the codes are typed into the real sign-on window with xdotool (X test
// extension key presses, as a person at the keyboard), and a browser setting that points to a
// small script records the address the program hands off.
#include "FailureNotice.h"
#include "MServer.h"
#include "OrderSite.h"
#include "OrderSiteServer.h"
#include "ProcedureGroups.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "RefusedPort.h"

#include "SiteVisit.h"
#include "Jovr3Fixture.h"
#include "XDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using namespace orvel;

namespace {



// The demo doctor signs on in the sign-on window: the codes typed into the focused window, as a
// person does.
void SignOnAsTheDoctor(TXDisplay& display) {
    const QString window = display.WaitForWindow("^ORVEL Sign-on$");
    ASSERT_FALSE(window.isEmpty()) << "the sign-on window did not come up";
    ASSERT_TRUE(display.Type(window, "DOC1234"));
    ASSERT_TRUE(display.Key(window, "Tab"));
    ASSERT_TRUE(display.Type(window, "PASS1234!"));
    ASSERT_TRUE(display.Key(window, "Return"));
}

// Writes the file whole; false when it cannot be written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Browser1 records the address it is started with; Browser2 does not exist.
void UseRecordingBrowser(const QTemporaryDir& work) {
    WriteSetting(Settings::Browser1, WriteBrowserRecorder(work.path()).toStdString());
    WriteSetting(Settings::Browser2, work.filePath("no-such-browser").toStdString());
}

// Each run on a display of its own, with a work folder for the fixture and the browsers.
class Jovr3Process : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.Ok()) GTEST_SKIP() << display.Problem().toStdString();
        ASSERT_TRUE(work.isValid());
    }
    TXDisplay display;
    QTemporaryDir work;
};

} // namespace

TEST_F(Jovr3Process, SignsOnThroughTheRealWindowAndHandsOffToTheBrowser) {
    const QString fixture = work.filePath("fixture.json");
    ASSERT_TRUE(WriteFile(fixture, kJovr3Fixture));
    // The program reads these from the machine settings of this test's settings folder.
    WriteSetting(Settings::SiteBase, "http://site.test");
    UseRecordingBrowser(work);

    ServerProgram server(fixture);
    ASSERT_FALSE(server.port.isEmpty()) << "orvel-mserver did not start";

    TProgramRun program(display, BuildProgram("patient_order/JOVR3"), {"S=127.0.0.1", "P=" + server.port, "DFN=100", "DUZ=5"});
    ASSERT_TRUE(program.Started());
    ASSERT_NO_FATAL_FAILURE(SignOnAsTheDoctor(display));

    ASSERT_TRUE(program.WaitForExit(60000)) << "JOVR3 did not end";
    EXPECT_EQ(program.ExitCode(), 0) << program.Output().toStdString();
    const QStringList recorded = WaitForBrowserRecord(work.path(), 10000);
    ASSERT_EQ(recorded.size(), 1) << "the browser was not started with one argument";
    const std::string address = recorded[0].toStdString();
    EXPECT_EQ(address,
              "http://site.test/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=101&L5=SMITH&SN=500"
              "&SSN=4fduwgmzck&ST=IL&ZP=62701&TS=&TE=&NM=DOE%2CJOHN%20A&DOB=2500101&L1=12%20MAIN%20ST%204%20%205"
              "&L2=&L3=&CI=SPRING%20FIELD&PN=%28555%29%201234567&SR=&EL=SC&ES=&PR=&GP=1&ED=&DD=&ICN=10V1");
    EXPECT_NE(PercentDecode(address).find("&NM=DOE,JOHN A&"), std::string::npos);
}

// A user and a patient named with "Ü": the fixture file (UTF-8) goes out in Latin-1, JOVR3 abbreviates
// the user's name by characters and hands both names on, and the stand-in site reads them back
// unchanged.
TEST_F(Jovr3Process, NamesWithUmlautsReachTheSiteUnchanged) {
    const QString fixture = work.filePath("fixture.json");
    ASSERT_TRUE(WriteFile(fixture, QString::fromUtf8(kJovr3Fixture)
                                     .replace("SMITH,JOHN", "MÜLLER,JÜRGEN")
                                     .replace("DOE,JOHN A", "MÜLLER,ÜRSULA")
                                     .replace("SPRING FIELD", "MÜNCHEN")
                                     .toUtf8()));
    TOrderSiteServer site;
    const int sitePort = site.Start(0);
    ASSERT_GT(sitePort, 0);
    WriteSetting(Settings::SiteBase, "http://127.0.0.1:" + std::to_string(sitePort));
    UseRecordingBrowser(work);

    ServerProgram server(fixture);
    ASSERT_FALSE(server.port.isEmpty()) << "orvel-mserver did not start";
    TProgramRun program(display, BuildProgram("patient_order/JOVR3"), {"S=127.0.0.1", "P=" + server.port, "DFN=100", "DUZ=5"});
    ASSERT_TRUE(program.Started());
    ASSERT_NO_FATAL_FAILURE(SignOnAsTheDoctor(display));
    ASSERT_TRUE(program.WaitForExit(60000)) << "JOVR3 did not end";
    const QStringList recorded = WaitForBrowserRecord(work.path(), 10000);
    ASSERT_EQ(recorded.size(), 1) << program.Output().toStdString();

    // One byte per character: five characters of the name, each name byte percent-encoded once.
    const std::string address = recorded[0].toStdString();
    EXPECT_NE(address.find("&L5=M%DCLLE&"), std::string::npos) << address;
    EXPECT_NE(address.find("&NM=M%DCLLER%2C%DCRSULA&"), std::string::npos) << address;
    const QString page = QString::fromUtf8(OpenAtSite(recorded[0]));
    ASSERT_EQ(site.HandOffs().size(), 1u);
    const THandOff& received = site.HandOffs()[0];
    std::map<std::string, std::string> values(received.Values.begin(), received.Values.end());
    EXPECT_EQ(values["L5"], "M\xDCLLE");
    EXPECT_EQ(values["NM"], "M\xDCLLER,\xDCRSULA");
    EXPECT_EQ(values["CI"], "M\xDCNCHEN");
    EXPECT_EQ(received.SSN, "123456789") << received.Problem;
    EXPECT_TRUE(page.contains("<td>MÜLLER,ÜRSULA</td>")) << page.toStdString();
    EXPECT_TRUE(page.contains("<td>MÜLLE</td>")) << page.toStdString();
}

TEST_F(Jovr3Process, WithoutAPatientNumberTheBoxCarriesTheTitleAndTheRunLastsTheSplashTime) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    TProgramRun program(display, BuildProgram("patient_order/JOVR3"), {"S=127.0.0.1", "P=9200", "DUZ=5"});
    ASSERT_TRUE(program.Started());
    // The message of the start-up comes while the splash is up, under the application's title.
    const QString box = display.WaitForWindow("^JOVR3 Patient Orders from HELVO Tools$");
    ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
    EXPECT_TRUE(display.MessageBoxText(box).contains("unable to identify the internal"));
    ASSERT_TRUE(display.Key(box, "Return"));
    ASSERT_TRUE(program.WaitForExit(20000)) << "JOVR3 did not end";
    EXPECT_EQ(program.ExitCode(), 1) << program.Output().toStdString();
    EXPECT_GE(sinceStart.elapsed(), 3000) << "the splash stays 3000 ms";
}

namespace {
QStringList LogLines() {
    QFile f(qEnvironmentVariable("XDG_STATE_HOME") + "/orvel/orvel.log");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A stand-in browser that ends at once with status 1, as a browser that refuses to run does.
QString WriteFailingBrowser(const QTemporaryDir& work) {
    const QString path = work.filePath("refusing-browser");
    if (!WriteFile(path, "#!/bin/sh\necho 'refusing to run' >&2\nexit 1\n")) return {};
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
} // namespace

// The program started from a menu fails to connect: after its message box is closed, the line in
// the failure log (the test's own XDG_STATE_HOME) says which server and what failed.
TEST_F(Jovr3Process, AFailedConnectLeavesItsLineInTheFailureLog) {
    const TRefusedPort closed;
    const QString port = QString::number(closed.Port());

    TProgramRun program(display, BuildProgram("patient_order/JOVR3"), {"S=127.0.0.1", "P=" + port, "DFN=100", "DUZ=5"});
    ASSERT_TRUE(program.Started());
    const QString box = display.WaitForWindow("^JOVR3 Patient Orders from HELVO Tools$");
    ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
    EXPECT_TRUE(display.MessageBoxText(box).contains("could not be established"));
    // The box's last line names the server and the log, and standard error has the same line.
    const QString where = "Server 127.0.0.1 port " + port + ". Failure log: " + qEnvironmentVariable("XDG_STATE_HOME") +
                          "/orvel/orvel.log";
    EXPECT_TRUE(display.MessageBoxText(box).remove('\r').contains("could not be established\n\n" + where + "\n"))
        << display.MessageBoxText(box).toStdString();
    // Written when the box is shown, before anyone closes it.
    const QStringList lines = LogLines();
    ASSERT_TRUE(display.Key(box, "Return"));
    ASSERT_TRUE(program.WaitForExit(20000)) << "JOVR3 did not end";
    EXPECT_EQ(program.ExitCode(), 1);
    EXPECT_TRUE(program.Output().contains("JOVR3: " + where + "\n")) << program.Output().toStdString();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    const QRegularExpression want(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} JOVR3 server=\"127\\.0\\.0\\.1:" + port +
        "\" action=\"connect\" code=10061 mnemonic=\"WSAECONNREFUSED\" text=\"Error encountered\\.\\\\r\\\\n"
        "Function was: connect\\\\r\\\\nError was: WSAECONNREFUSED\" exit=1$");
    EXPECT_TRUE(want.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(LogLines(), lines) << "one line per failure shown";
    const QFileInfo file(qEnvironmentVariable("XDG_STATE_HOME") + "/orvel/orvel.log");
    const QFileDevice::Permissions groupAndOthers(0x00ff);
    EXPECT_EQ(file.permissions() & (groupAndOthers | QFileDevice::ExeOwner), QFileDevice::Permissions());
    EXPECT_TRUE(file.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// Where the failure log cannot be written (a home that is no folder, here) the box says so, and
// standard error says too whether the system log has the failure or it is recorded nowhere.
TEST_F(Jovr3Process, WithoutAFailureLogStandardErrorSaysWhereTheFailureWent) {
    const TRefusedPort closed;
    const QString notAFolder = work.filePath("a-file");
    ASSERT_TRUE(WriteFile(notAFolder, "not a folder\n"));
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (notAFolder + "/state").toUtf8());
    TProgramRun program(display, BuildProgram("patient_order/JOVR3"),
                        {"S=127.0.0.1", "P=" + QString::number(closed.Port()), "DFN=100", "DUZ=5"});
    qputenv("XDG_STATE_HOME", state);
    ASSERT_TRUE(program.Started());
    const QString box = display.WaitForWindow("^JOVR3 Patient Orders from HELVO Tools$");
    ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
    const bool systemLog = SystemLogReachable();
    const QString where = QString("Server 127.0.0.1 port %1. Failure log: ").arg(closed.Port()) +
                          (systemLog ? "the system log (journalctl -t JOVR3)" : "none could be written");
    EXPECT_TRUE(display.MessageBoxText(box).remove('\r').contains("\n\n" + where + "\n")) << display.MessageBoxText(box).toStdString();
    ASSERT_TRUE(display.Key(box, "Return"));
    ASSERT_TRUE(program.WaitForExit(20000)) << "JOVR3 did not end";
    const QString said = "JOVR3: the failure log " + notAFolder + "/state/orvel/orvel.log could not be written" +
                         (systemLog ? "; the system log has the failure"
                                    : " and there is no system log (/dev/log): the failure is recorded nowhere else");
    EXPECT_TRUE(program.Output().contains("JOVR3: " + where + "\n" + said + "\n")) << program.Output().toStdString();
}

// Browser1 ends at once with a failure status: it has not started, so Browser2 is tried. When that
// one does not start either, the box says what it always said, and standard error and the
// failure log name both programs and why each failed (never the address).
TEST_F(Jovr3Process, ABrowserThatFailsAtOnceIsFollowedByTheNext) {
    const QString fixture = work.filePath("fixture.json");
    ASSERT_TRUE(WriteFile(fixture, kJovr3Fixture));
    WriteSetting(Settings::SiteBase, "http://site.test");
    const QString failing = WriteFailingBrowser(work);
    const QString missing = work.filePath("no-such-browser");
    const QString recorder = WriteBrowserRecorder(work.path());
    ServerProgram server(fixture);
    ASSERT_FALSE(server.port.isEmpty()) << "orvel-mserver did not start";
    const struct {
        const char* what;
        QString second;
        int exitCode;
        QString failures;  // what standard error and the log say; empty: the hand-off happened
    } cases[] = {
        {"the second browser starts", recorder, 0, ""},
        {"the second browser is missing", missing, 1,
         failing + ": ended at once with status 1; " + missing + ": not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(BrowserRecordFile(work.path()));
        WriteSetting(Settings::Browser1, failing.toStdString());
        WriteSetting(Settings::Browser2, c.second.toStdString());
        const QStringList before = LogLines();
        TProgramRun program(display, BuildProgram("patient_order/JOVR3"),
                            {"S=127.0.0.1", "P=" + server.port, "DFN=100", "DUZ=5"});
        ASSERT_TRUE(program.Started());
        ASSERT_NO_FATAL_FAILURE(SignOnAsTheDoctor(display));
        if (!c.failures.isEmpty()) {
            const QString box = display.WaitForWindow("^JOVR3 Patient Orders from HELVO Tools$");
            ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
            EXPECT_TRUE(display.MessageBoxText(box).remove('\r').contains("\nFailed to connect to Pellus.\n\nServer 127.0.0.1 port " +
                                                             server.port + ". Failure log: "))
                << display.MessageBoxText(box).toStdString();
            ASSERT_TRUE(display.Key(box, "Return"));
        }
        ASSERT_TRUE(program.WaitForExit(60000)) << "JOVR3 did not end";
        EXPECT_EQ(program.ExitCode(), c.exitCode);
        const QString output = program.Output();
        QStringList added = LogLines().mid(before.size());
        if (c.failures.isEmpty()) {
            EXPECT_EQ(WaitForBrowserRecord(work.path(), 10000).size(), 1) << output.toStdString();
            EXPECT_EQ(added, QStringList{});
            continue;
        }
        EXPECT_TRUE(output.contains("JOVR3: No browser could be started: " + c.failures + "\n")) << output.toStdString();
        ASSERT_EQ(added.size(), 1) << added.join('\n').toStdString();
        EXPECT_TRUE(added[0].endsWith(" JOVR3 server=\"127.0.0.1:" + server.port +
                                      "\" action=\"\" code=0 mnemonic=\"\" text=\"No browser could be started: " +
                                      c.failures + "\" exit=1"))
            << added[0].toStdString();
    }
}
