// The demo's page viewer, orvel-ordersite --show URL, on an X display of its own: it fetches a
// hand-off address from a running stand-in site and shows the site's page in a window.
#include "R3MainGate.h"
#include "XDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// The program's output once it holds what matches pattern (or the time is up).
QString WaitForOutput(TProgramRun& run, const QRegularExpression& pattern, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pattern.match(run.Output()).hasMatch() && run.Running() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return run.Output();
}
} // namespace

TEST(OrderSiteViewer, ShowsTheHandOffPageInAWindow) {
    TXDisplay x;
    if (!x.Ok()) GTEST_SKIP() << x.Problem().toStdString();
    const QString program = BuildProgram("tools/ordersite/orvel-ordersite");
    TProgramRun site(x, program, {"--port", "0"});
    ASSERT_TRUE(site.Started());
    const QRegularExpression listening("listening on port (\\d+)");
    const QString port = listening.match(WaitForOutput(site, listening)).captured(1);
    ASSERT_FALSE(port.isEmpty()) << site.Output().toStdString();

    TR3RunData run;
    run.DUZ = "45";
    run.NM = "DOE,JOHN A";
    TScrambleAlphabets a;
    std::string m;
    ASSERT_TRUE(ReadScrambleAlphabets(a, m));
    ASSERT_TRUE(ScrambleSSN("123456789", a, run.SSN));
    const std::string url = PatientOrderURL(run, "http://127.0.0.1:" + port.toStdString());

    TProgramRun viewer(x, program, {"--show", QString::fromLatin1(url.c_str())});
    ASSERT_TRUE(viewer.Started());
    EXPECT_FALSE(x.WaitForWindow("^JOVR ordering site \\(stand-in\\)$").isEmpty())
        << x.VisibleWindowTitles().join(", ").toStdString() << "\n" << viewer.Output().toStdString();
    EXPECT_TRUE(viewer.Running()) << "the window stays until it is closed";
    const QRegularExpression opened("\\(HTTP 200, \\d+ bytes\\)");
    EXPECT_TRUE(opened.match(WaitForOutput(viewer, opened)).hasMatch()) << viewer.Output().toStdString();
    const QRegularExpression received("patient SSN \\(unscrambled\\): 123456789");
    EXPECT_TRUE(received.match(WaitForOutput(site, received)).hasMatch()) << site.Output().toStdString();
}
