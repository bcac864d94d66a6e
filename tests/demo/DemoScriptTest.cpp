// The README's first command, `bash scripts/demo.sh`, run as a person runs it: on a display with a
// window manager (openbox on Xvfb), the demo codes typed into whichever window has the focus, every
// message box answered with Return, until the stand-in ordering site has received the hand-off and
// its page is shown. The programs come from this build folder (ORVEL_DEMO_BUILD_DIR) and the browser
// is the demo's own viewer (ORVEL_DEMO_BROWSER=viewer), so the run does not depend on which browser
// the machine has.
#include "XDisplay.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>
#include <sys/types.h>

namespace {

const char* const kBoxCaption = "JOVR3 Patient Orders from HELVO Tools";
const char* const kSignonMessage = "Signon Message";  // the server's text after the sign-on
const char* const kViewerCaption = "JOVR ordering site (stand-in)";

QString SourceText(const char* relativePath) {
    QFile f(QString(ORVEL_SOURCE_DIR "/") + relativePath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct DemoCase {
    const char* name;
    QStringList arguments;  // after `bash scripts/demo.sh`
    QStringList windows;    // the captions of the windows between the sign-on and the hand-off, each closed with Return
    QStringList received;   // lines the demo prints from the stand-in site
};
void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

class DemoScript : public ::testing::TestWithParam<DemoCase> {};

// The demo in a session of its own, so that everything it started (the servers, the program, the
// viewer) ends with the test, whatever state the run was left in.
class DemoRun {
public:
    DemoRun(const TXDisplay& display, const QStringList& arguments) {
        QProcessEnvironment env = display.Environment();
        env.insert("ORVEL_DEMO_BUILD_DIR", qEnvironmentVariable("ORVEL_BUILD_DIR"));
        env.insert("ORVEL_DEMO_BROWSER", "viewer");
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(ORVEL_SOURCE_DIR);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("setsid", QStringList{"bash", "scripts/demo.sh"} + arguments);
        if (process_.waitForStarted(10000)) session_ = static_cast<pid_t>(process_.processId());
    }
    ~DemoRun() {
        if (session_ > 0) ::kill(-session_, SIGKILL);  // setsid made the demo the leader of its group
        process_.waitForFinished(5000);
    }
    bool Started() const { return session_ > 0; }
    bool WaitForExit(int timeoutMs) { return process_.waitForFinished(timeoutMs); }
    int ExitCode() const { return process_.exitCode(); }
    QString Output() {
        while (process_.waitForReadyRead(200)) {}  // what came since the last look (no event loop here)
        output_ += QString::fromLocal8Bit(process_.readAll());
        return output_;
    }

private:
    QProcess process_;
    pid_t session_ = 0;
    QString output_;
};

// The window captioned exactly caption, once it is the active one; empty after timeoutMs.
QString WaitUntilActive(const TXDisplay& display, const QString& caption, const QString& notThis = {},
                        int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QString active = display.ActiveWindow();
        if (!active.isEmpty() && active != notThis && display.WindowName(active) == caption) return active;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return {};
}

} // namespace

TEST_P(DemoScript, SignsOnWithTheDemoCodesAndTheHandOffReachesTheStandInSite) {
    const DemoCase& c = GetParam();
    ASSERT_TRUE(SourceText("README.md").contains("\n```\nbash scripts/demo.sh\n```\n"))
        << "the README's run command is no longer `bash scripts/demo.sh`";
    TXDisplay display(TXDisplayOptions{"1280x1024", true});
    if (!display.Ok()) GTEST_SKIP() << display.Problem().toStdString();

    DemoRun demo(display, c.arguments);
    ASSERT_TRUE(demo.Started());
    ASSERT_FALSE(WaitUntilActive(display, "ORVEL Sign-on", {}, 60000).isEmpty())
        << "no sign-on window with the focus; visible: " << display.VisibleWindowTitles().join(" | ").toStdString()
        << "\n" << demo.Output().toStdString();
    ASSERT_TRUE(display.TypeFocused("DOC1234"));
    ASSERT_TRUE(display.KeyFocused("Tab"));
    ASSERT_TRUE(display.TypeFocused("PASS1234!"));
    ASSERT_TRUE(display.KeyFocused("Return"));
    QString window;
    for (const QString& caption : c.windows) {
        window = WaitUntilActive(display, caption, window);
        ASSERT_FALSE(window.isEmpty()) << "no window \"" << caption.toStdString() << "\" with the focus; visible: "
                                       << display.VisibleWindowTitles().join(" | ").toStdString();
        ASSERT_TRUE(display.KeyFocused("Return"));
    }

    ASSERT_FALSE(display.WaitForWindow("^" + QRegularExpression::escape(kViewerCaption) + "$", 60000).isEmpty())
        << "the viewer did not show the site's page; visible: " << display.VisibleWindowTitles().join(" | ").toStdString()
        << "\n" << demo.Output().toStdString();
    ASSERT_TRUE(demo.WaitForExit(60000)) << "the demo did not end\n" << demo.Output().toStdString();
    const QString out = demo.Output();
    EXPECT_EQ(demo.ExitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("browser:                   none found; a small viewer window shows the page instead"))
        << out.toStdString();
    const qsizetype at = out.indexOf("The stand-in ordering site received:");
    ASSERT_GE(at, 0) << out.toStdString();
    const QStringList lines = out.mid(at).split('\n');
    for (const QString& expected : c.received)
        EXPECT_TRUE(lines.contains(expected)) << "no line \"" << expected.toStdString() << "\" in\n" << out.toStdString();

    // Run without a terminal, it ends what it started: the viewer's window is gone and so is
    // the run's folder (its settings folder is in it).
    const QRegularExpressionMatch folder = QRegularExpression("settings folder: +(\\S+)").match(out);
    ASSERT_TRUE(folder.hasMatch()) << out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.captured(1))) << folder.captured(1).toStdString();
    QElapsedTimer since;
    since.start();
    while (display.VisibleWindowTitles().contains(kViewerCaption) && since.elapsed() < 10000) QThread::msleep(100);
    EXPECT_FALSE(display.VisibleWindowTitles().contains(kViewerCaption)) << "the viewer still runs";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DemoScript,
    ::testing::Values(
        // A patient as the script's argument: the allied-agency alert and the approval, then the site.
        DemoCase{"PatientWithAlerts", {"400"}, {kSignonMessage, kBoxCaption, kBoxCaption},
                 {"hand-off received: JOVR3PATIENT", "  patient SSN (unscrambled): 222334444", "  NM = LAKE,ANNE"}},
        // The launcher over TLS: the server serves a certificate of the demo's own CA.
        DemoCase{"DesktopOverTls", {"--desktop", "--tls"}, {kSignonMessage},
                 {"hand-off received: JOVR3HOME", "  DZ = 101", "  SN = 512", "  L5 = DOCTO", "  UR = MEDICINE"}}),
    [](const ::testing::TestParamInfo<DemoCase>& info) { return info.param.name; });
