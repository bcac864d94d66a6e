// The window programs and orvel-rpc are not dumpable and have a core file size limit of 0 once
// they have started, unless the setting CoreDumps is "on". Each real program runs with a probe
// preloaded that reports both at the program's first connect (to a listener of the test's own).
#include "BrokerChecks.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "XDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace orvel;

namespace {

#ifdef ORVEL_DUMP_PROBE

// The core file size limit a child starts with: its hard limit (-1: none).
long long StartingCoreLimit() {
    rlimit r{};
    getrlimit(RLIMIT_CORE, &r);
    return r.rlim_max == RLIM_INFINITY ? -1 : static_cast<long long>(r.rlim_max);
}

// What the probe wrote, waiting up to 30 s for it; empty when the program never connected.
QString WaitForProbe(const QString& file, QProcess& program) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromLatin1(f.readAll()).trimmed();
            if (QRegularExpression("^dumpable=\\d core=-?\\d+$").match(text).hasMatch()) return text;
        }
        if (program.state() == QProcess::NotRunning) break;
        QThread::msleep(20);
    }
    return {};
}

TEST(CoreDumps, ProgramsAreNotDumpableUnlessTheSettingAllowsIt) {
    TSocket listening;
    const int port = ListenOnLoopback(listening, 16);
    ASSERT_GT(port, 0);
    const QString p = QString::number(port);
    const long long starting = StartingCoreLimit();
    const QString allowed = QString("dumpable=1 core=%1").arg(starting);
    const QString protectedState = "dumpable=0 core=0";

    struct Case {
        const char* what;
        const char* program;
        QStringList args;
        const char* setting;  // CoreDumps; nullptr: not set
        QString expected;
    };
    const QStringList rpc{"-s", "127.0.0.1", "-p", p, "PZK IM HERE"};
    const QStringList jovr3{"S=127.0.0.1", "P=" + p, "DFN=100", "DUZ=5"};
    const QStringList desktop{"S=127.0.0.1", "P=" + p};
    const Case cases[] = {
        {"orvel-rpc without the setting", "tools/orvel-rpc/orvel-rpc", rpc, nullptr, protectedState},
        {"orvel-rpc with CoreDumps=off", "tools/orvel-rpc/orvel-rpc", rpc, "off", protectedState},
        {"orvel-rpc with CoreDumps=yes", "tools/orvel-rpc/orvel-rpc", rpc, "yes", protectedState},
        {"orvel-rpc with CoreDumps=\" On \"", "tools/orvel-rpc/orvel-rpc", rpc, " On ", allowed},
        {"JOVR3 without the setting", "patient_order/JOVR3", jovr3, nullptr, protectedState},
        {"JOVR3 with CoreDumps=on", "patient_order/JOVR3", jovr3, "on", allowed},
        {"JOVR3DeskTop without the setting", "desktop/JOVR3DeskTop", desktop, nullptr, protectedState},
        {"JOVR3DeskTop with CoreDumps=ON", "desktop/JOVR3DeskTop", desktop, "ON", allowed},
    };
    QTemporaryDir work;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting)
            WriteSetting(Settings::CoreDumps, c.setting);
        else
            DeleteSetting(Settings::CoreDumps);
        const QString probe = work.filePath(QString("probe%1").arg(++n));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", ORVEL_DUMP_PROBE);
        env.insert("ORVEL_DUMP_PROBE_FILE", probe);
        // A sanitizer build's runtime accepts a library loaded before it and leaves the core limit as
        // the program sets it.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0:disable_coredump=0");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setChildProcessModifier([] {
            rlimit r{};
            getrlimit(RLIMIT_CORE, &r);
            r.rlim_cur = r.rlim_max;
            setrlimit(RLIMIT_CORE, &r);
        });
        program.start(BuildProgram(c.program), c.args);
        ASSERT_TRUE(program.waitForStarted(10000));
        EXPECT_EQ(WaitForProbe(probe, program), c.expected) << program.readAllStandardError().toStdString();
        program.kill();
        program.waitForFinished(10000);
    }
}

#endif

}  // namespace
