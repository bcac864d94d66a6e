// The real JOVR3 program as a separate process on an X display of its own (Xvfb) against the
// orvel-mserver program: the codes are typed into the real sign-on window with xdotool (X test
// extension key presses, as a person at the keyboard), and a browser setting that points to a
// small script records the address the program hands off.
#include "OrderSite.h"
#include "Pzkut1.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const kFixture = R"({
  "contexts": {"LUMQ JOVR3": ["LUMQDEMOG", "LUMQ ELIG MSG"]},
  "users": [{"duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!", "name": "SMITH,JOHN",
     "title": "PHYSICIAN", "service": "MEDICINE", "dtime": "300",
     "divisions": [{"ien": "1", "name": "SOUTH CLINIC", "id": "500", "default": true}], "contexts": ["LUMQ JOVR3"]}],
  "patients": {"100": {"NM": "DOE,JOHN A", "SSN": "123456789", "DOB": "2500101^JAN 1,1950", "L1": "12 MAIN ST #4 & 5",
     "CI": "SPRING FIELD", "ST": "IL", "ZP": "62701", "PN": "(555) 123/4567", "EL": "SC^^^^^^", "GP": "1",
     "ICN": "10V1"}}
})";

// The build folder: ORVEL_BUILD_DIR, else the folder above this test program's (build/tests/..).
QString BuildDir() {
    const QString dir = qEnvironmentVariable("ORVEL_BUILD_DIR");
    return dir.isEmpty() ? QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath() : dir;
}

// A started program that is ended (and waited for) when this object goes.
struct Child {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    ~Child() {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // Reads standard output until a line matches prefix; returns what follows it ("" on time-out).
    QString WaitForLine(const QString& prefix, int ms = 20000) {
        QString seen;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (!p->canReadLine() && !p->waitForReadyRead(200)) {
                if (p->state() == QProcess::NotRunning) break;
                continue;
            }
            while (p->canReadLine()) {
                const QString line = QString::fromLocal8Bit(p->readLine()).trimmed();
                if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed();
            }
        }
        return QString();
    }
};

// Runs xdotool on the display; its standard output, or a null text when it failed or took longer
// than ms.
QString Xdotool(const QProcessEnvironment& env, const QStringList& args, int ms = 20000) {
    QProcess x;
    x.setProcessEnvironment(env);
    x.start("xdotool", args);
    if (!x.waitForFinished(ms)) {
        x.kill();
        x.waitForFinished();
        return QString();
    }
    if (x.exitStatus() != QProcess::NormalExit || x.exitCode() != 0) return QString();
    const QString out = QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed();
    return out.isNull() ? QString("") : out;
}

} // namespace

TEST(Jovr3Process, SignsOnThroughTheRealWindowAndHandsOffToTheBrowser) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb, see scripts/deps.sh): the program's own "
                        "windows cannot be shown, so this test is skipped";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
        << "xdotool is missing (Debian package xdotool, installed by scripts/deps.sh)";
    const QString jovr3 = BuildDir() + "/patient_order/JOVR3";
    const QString mserver = BuildDir() + "/tools/mserver/orvel-mserver";
    ASSERT_TRUE(QFile::exists(jovr3) && QFile::exists(mserver)) << "build JOVR3 and orvel-mserver first";

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString fixture = work.filePath("fixture.json");
    const QString recorded = work.filePath("url.txt");
    const QString recorder = work.filePath("record-browser.sh");
    {
        QFile f(fixture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kFixture);
        QFile r(recorder);
        ASSERT_TRUE(r.open(QIODevice::WriteOnly));
        r.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + recorded + "'\n").toLocal8Bit());
        r.close();
        r.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The program reads these from the machine settings of this test's settings folder.
    WriteRegData(HKLM, JOVR3_SETTINGS_KEY, "SiteBase", "http://site.test");
    WriteRegData(HKLM, JOVR3_SETTINGS_KEY, "Browser1", recorder.toStdString());
    WriteRegData(HKLM, JOVR3_SETTINGS_KEY, "Browser2", work.filePath("no-such-browser").toStdString());

    Child xvfb;
    xvfb.p->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    const QString display = xvfb.WaitForLine("");
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not report its display";

    Child server;
    server.p->start(mserver, {"--port", "0", "--fixture", fixture});
    const QString port = server.WaitForLine("orvel-mserver listening on port");
    ASSERT_FALSE(port.isEmpty()) << "orvel-mserver did not start";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    {  // Under the leak checker: the session-bus library that Qt's X11 platform loads keeps one
       // buffer until the process ends; that is not the program's.
        const QString suppressions = work.filePath("lsan.supp");
        QFile f(suppressions);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("leak:libdbus-1.so\n");
        f.close();
        env.insert("LSAN_OPTIONS", "suppressions=" + suppressions);
    }
    Child program;
    program.p->setProcessEnvironment(env);
    program.p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.p->start(jovr3, {"S=127.0.0.1", "P=" + port, "DFN=100", "DUZ=5"});
    ASSERT_TRUE(program.p->waitForStarted(10000));

    const QString window = Xdotool(env, {"search", "--sync", "--onlyvisible", "--name", "^ORVEL Sign-on$"}).section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty()) << "the sign-on window did not come up";
    ASSERT_FALSE(Xdotool(env, {"windowfocus", "--sync", window}).isNull());
    QThread::msleep(200);  // let the window take the focus it was given before keys arrive
    ASSERT_FALSE(Xdotool(env, {"type", "--delay", "20", "DOC1234"}).isNull());
    ASSERT_FALSE(Xdotool(env, {"key", "Tab"}).isNull());
    ASSERT_FALSE(Xdotool(env, {"type", "--delay", "20", "PASS1234!"}).isNull());
    ASSERT_FALSE(Xdotool(env, {"key", "Return"}).isNull());

    ASSERT_TRUE(program.p->waitForFinished(60000)) << "JOVR3 did not end";
    EXPECT_EQ(program.p->exitCode(), 0);
    // The browser runs detached; give the recorder its moment to write.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(recorded) && t.elapsed() < 10000) QThread::msleep(20);
    QThread::msleep(50);
    QFile url(recorded);
    ASSERT_TRUE(url.open(QIODevice::ReadOnly)) << "the browser was not started";
    const std::string address = url.readAll().toStdString();
    EXPECT_EQ(address,
              "http://site.test/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=101&L5=SMITH&SN=500"
              "&SSN=4fduwgmzck&ST=IL&ZP=62701&TS=&TE=&NM=DOE%2CJOHN%20A&DOB=2500101&L1=12%20MAIN%20ST%204%20%205"
              "&L2=&L3=&CI=SPRING%20FIELD&PN=%28555%29%201234567&SR=&EL=SC&ES=&PR=&GP=1&ED=&DD=&ICN=10V1");
    EXPECT_NE(PercentDecode(address).find("&NM=DOE,JOHN A&"), std::string::npos);
}
