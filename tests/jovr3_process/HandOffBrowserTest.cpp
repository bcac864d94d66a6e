// The hand-off through a real browser: JOVR3 runs on an X display of its own against the
// orvel-mserver program and starts Chromium, directly and through xdg-open (a desktop entry of the
// test's, as a desktop's default browser), with the page that forwards to the ordering site; the
// stand-in site must receive the address the program built, byte for byte, and the page goes once
// the browser showed it. Another local user, watching every process's command line and
// environment while the hand-off runs, finds none of the patient's values.
#include "MServer.h"
#include "OrderSite.h"
#include "OrderSiteServer.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "Jovr3Fixture.h"
#include "XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace orvel;

namespace {


// The query the program builds for this patient, as it has always gone out.
const char* const kQuery =
    "MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=101&L5=SMITH&SN=500&SSN=4fduwgmzck&ST=IL&ZP=62701&TS=&TE="
    "&NM=DOE%2CJOHN%20A&DOB=2500101&L1=12%20MAIN%20ST%204%20%205&L2=&L3=&CI=SPRING%20FIELD"
    "&PN=%28555%29%201234567&SR=&EL=SC&ES=&PR=&GP=1&ED=&DD=&ICN=10V1";

// The patient's values, as they stand in the address and as they read.
const char* const kPatientValues[] = {"DOE%2CJOHN", "DOE,JOHN", "2500101", "12%20MAIN", "12 MAIN ST", "%28555%29",
                                      "(555)", "SPRING%20FIELD", "SPRING FIELD", "10V1", "4fduwgmzck", "123456789"};

bool WriteFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}


enum class TStart { Chromium, XdgOpen };

class HandOffBrowser : public ::testing::TestWithParam<TStart> {
protected:
    void SetUp() override {
        if (!display.Ok()) GTEST_SKIP() << display.Problem().toStdString();
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty()) GTEST_SKIP() << "Chromium is not installed (scripts/deps.sh installs it)";
        if (GetParam() == TStart::XdgOpen && QStandardPaths::findExecutable("xdg-open").isEmpty())
            GTEST_SKIP() << "xdg-open is not installed (xdg-utils; scripts/deps.sh installs it)";
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(WriteFile(work.filePath("fixture.json"), kJovr3Fixture));
        sitePort = site.Start(0);
        ASSERT_GT(sitePort, 0);
        WriteSetting(Settings::SiteBase, "http://127.0.0.1:" + std::to_string(sitePort));
        // Chromium as root needs --no-sandbox, and a profile of its own keeps it apart.
        const QString browser = work.filePath("chromium-browser");
        ASSERT_TRUE(WriteFile(browser,
                              ("#!/bin/sh\necho $$ > '" + work.filePath("browser.pid") + "'\nexec '" + chromium +
                               "' --no-sandbox --no-first-run --no-default-browser-check --disable-gpu "
                               "--disable-dev-shm-usage --password-store=basic --user-data-dir='" +
                               work.filePath("profile") + "' \"$@\"\n")
                                  .toLocal8Bit(),
                              true));
        if (GetParam() == TStart::Chromium) {
            WriteSetting(Settings::Browser1, browser.toStdString());
        } else {
            // The desktop's default browser for web pages: a desktop entry and mimeapps.list.
            ASSERT_TRUE(QDir().mkpath(work.filePath("data/applications")) && QDir().mkpath(work.filePath("config")));
            ASSERT_TRUE(WriteFile(work.filePath("data/applications/orvel-test-browser.desktop"),
                                  ("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser +
                                   " %U\nMimeType=text/html;x-scheme-handler/http;\n")
                                      .toLocal8Bit()));
            ASSERT_TRUE(WriteFile(work.filePath("config/mimeapps.list"),
                                  "[Default Applications]\ntext/html=orvel-test-browser.desktop\n"
                                  "x-scheme-handler/file=orvel-test-browser.desktop\n"));
            qputenv("XDG_DATA_HOME", work.filePath("data").toLocal8Bit());
            qputenv("XDG_CONFIG_HOME", work.filePath("config").toLocal8Bit());
            WriteSetting(Settings::Browser1, "xdg-open");
        }
        WriteSetting(Settings::Browser2, work.filePath("no-such-browser").toStdString());
    }
    void TearDown() override {
        QFile pid(work.filePath("browser.pid"));
        if (pid.open(QIODevice::ReadOnly)) {
            const pid_t browser = static_cast<pid_t>(pid.readAll().trimmed().toInt());
            if (browser > 0) ::kill(browser, SIGTERM);
            for (int i = 0; i < 100 && browser > 0 && ::kill(browser, 0) == 0; ++i) QThread::msleep(50);
        }
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Signs on, lets the program hand off and waits (serving the site meanwhile) for the site to
    // receive it. False when it did not.
    bool HandOff() {
        ServerProgram server(work.filePath("fixture.json"));
        if (server.port.isEmpty()) return false;
        TProgramRun program(display, BuildProgram("patient_order/JOVR3"),
                            {"S=127.0.0.1", "P=" + server.port, "DFN=100", "DUZ=5"});
        if (!program.Started()) return false;
        const QString window = display.WaitForWindow("^ORVEL Sign-on$");
        if (window.isEmpty() || !display.Type(window, "DOC1234") || !display.Key(window, "Tab") ||
            !display.Type(window, "PASS1234!") || !display.Key(window, "Return"))
            return false;
        QElapsedTimer t;
        t.start();
        while (site.HandOffs().empty() && t.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        output = program.WaitForExit(30000) ? program.Output() : QString("JOVR3 did not end");
        exitCode = program.ExitCode();
        return !site.HandOffs().empty();
    }

    // The hand-off pages left in the folder of the pages.
    QStringList Pages() const {
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/orvel").entryList({"handoff-*"}, QDir::Files);
    }

    TXDisplay display;
    QTemporaryDir work;
    QString chromium;
    TOrderSiteServer site;
    int sitePort = 0;
    QString output;
    int exitCode = -1;
};

std::string Name(const ::testing::TestParamInfo<TStart>& info) {
    return info.param == TStart::Chromium ? "Chromium" : "XdgOpen";
}

} // namespace

TEST_P(HandOffBrowser, TheSiteReceivesTheAddressByteForByteAndThePageGoes) {
    ASSERT_TRUE(HandOff()) << output.toStdString();
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    ASSERT_EQ(site.HandOffs().size(), 1u);
    EXPECT_EQ(site.HandOffs()[0].Query, kQuery);
    EXPECT_EQ(site.HandOffs()[0].SSN, "123456789") << site.HandOffs()[0].Problem;
    // Shown, the page (and its stylesheet) goes soon after.
    QElapsedTimer t;
    t.start();
    while (!Pages().isEmpty() && t.elapsed() < 30000) QThread::msleep(100);
    EXPECT_TRUE(Pages().isEmpty()) << Pages().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Starts, HandOffBrowser, ::testing::Values(TStart::Chromium, TStart::XdgOpen), Name);

// A local user of the machine, of no privilege, reads the command line and the environment of
// every process it may while the hand-off runs, the browser's included: none holds a value of the
// patient.
class HandOffPrivacy : public HandOffBrowser {};

TEST_P(HandOffPrivacy, AnotherLocalUserFindsNoPatientValueInAnyCommandLineOrEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a throw-away user who watches the processes";
    const std::string user = "orvel-peek-" + std::to_string(::getpid());
    QProcess add;
    add.start("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", QString::fromStdString(user)});
    ASSERT_TRUE(add.waitForFinished(30000) && add.exitCode() == 0) << add.readAllStandardError().toStdString();
    struct TRemove {
        std::string user;
        ~TRemove() { QProcess::execute("userdel", {QString::fromStdString(user)}); }
    } remove{user};

    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777));  // the watcher writes here
    const QString seen = shared.filePath("seen"), stop = shared.filePath("stop");
    QProcess watcher;
    watcher.start("runuser", {"-u", QString::fromStdString(user), "--", "sh", "-c",
                              "while [ ! -e '" + stop + "' ]; do for f in /proc/[0-9]*/cmdline /proc/[0-9]*/environ; "
                              "do cat \"$f\" 2>/dev/null; echo; done | tr '\\0' ' ' >> '" + seen + "'; done"});
    ASSERT_TRUE(watcher.waitForStarted(10000));

    ASSERT_TRUE(HandOff()) << output.toStdString();
    // The browser at the site, still running: watched until the watcher has seen it (at most a
    // minute), and for one more pass of its loop after that.
    const auto sawTheBrowser = [&] {
        QFile f(seen);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("handoff-");
    };
    for (int i = 0; i < 600 && !sawTheBrowser(); ++i) QThread::msleep(100);
    QThread::msleep(500);
    WriteFile(stop, "");
    ASSERT_TRUE(watcher.waitForFinished(30000));

    QFile f(seen);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // It saw the hand-off: the browser's command line, with the page's address.
    EXPECT_TRUE(all.contains("--user-data-dir=") && all.contains("handoff-")) << "the watcher saw no browser";
    for (const char* value : kPatientValues) EXPECT_FALSE(all.contains(value)) << value;
}

INSTANTIATE_TEST_SUITE_P(Starts, HandOffPrivacy, ::testing::Values(TStart::Chromium), Name);
