// The command-line programs as users of other tools expect them: --help on standard output with
// status 0, --version with the project's version, a bad option named after the program with
// status 2, --option=value and "--".
#include "OrvelVersion.h"
#include "ProgramGuard.h"
#include "ProgramIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string_view>

using namespace orvel;

namespace {

// Starts the built programs as child processes and checks their exit status, standard output and
// standard error, then calls a few shared helpers inside the test process. Program paths are
// formed from ORVEL_BUILD_DIR. Start serves the runs that simply end by themselves; the tests that
// need their own environment, or a server that keeps running, drive QProcess directly. The display
// test also reads the failure log named by XDG_STATE_HOME and counts its lines, so that log must
// hold nothing before the test begins.
QString Built(const QString& relative) { return qEnvironmentVariable("ORVEL_BUILD_DIR") + "/" + relative; }

struct ProgramRun {
    int rc;
    std::string out, err;
};

ProgramRun Start(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so a timeout or a failed start is recorded here and the caller's checks still run.
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

TEST(ProgramConventions, HelpVersionAndBadOptions) {
    struct Case {
        const char* name;
        const char* path;
    };
    for (const Case& c : {Case{"orvel-rpc", "tools/orvel-rpc/orvel-rpc"}, Case{"orvel-mserver", "tools/mserver/orvel-mserver"},
                          Case{"orvel-ordersite", "tools/ordersite/orvel-ordersite"}}) {
        SCOPED_TRACE(c.name);
        const QString program = Built(c.path);
        // A missing orvel-ordersite passes the assertion and is skipped; another missing program
        // fails it and ends the test.
        if (!QFile::exists(program)) {
            ASSERT_STREQ(c.name, "orvel-ordersite") << "only the site is optional (Qt HttpServer)";
            continue;
        }
        const std::string name = c.name;
        const ProgramRun help = Start(program, {"--help"});
        EXPECT_EQ(help.rc, 0);
        // rfind with position 0 can match at index 0 alone, so a result of 0 means "starts with"
        // and npos means it does not. Whatever follows the prefix is not checked.
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        const ProgramRun version = Start(program, {"--version"});
        EXPECT_EQ(version.rc, 0);
        EXPECT_EQ(version.out.rfind(name + " " ORVEL_VERSION, 0), 0u) << version.out;
        const ProgramRun bad = Start(program, {"--no-such-option"});
        EXPECT_EQ(bad.rc, 2);
        EXPECT_EQ(bad.err.rfind(name + ": ", 0), 0u) << bad.err;
        EXPECT_NE(bad.err.find("--no-such-option"), std::string::npos) << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

// The window programs away from any desktop (an ssh session, a service): --help and --version
// answer on standard output; any other start ends with one line and status 1, never with the
// window platform's abort, and leaves that line in the failure log.
TEST(ProgramConventions, WindowProgramsWithoutADisplay) {
    // A display number that no X server holds here.
    QString unused;
    // Takes the first number with neither a lock file nor a socket. With :900 in use and :901
    // free, unused becomes ":901"; with all hundred taken it stays empty and the assertion below
    // stops the test.
    for (int n = 900; n < 1000 && unused.isEmpty(); ++n)
        if (!QFile::exists(QString("/tmp/.X%1-lock").arg(n)) && !QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
            unused = QString(":%1").arg(n);
    ASSERT_FALSE(unused.isEmpty());
    const QString log = qEnvironmentVariable("XDG_STATE_HOME") + "/orvel/orvel.log";
    struct Case {
        const char* what;
        QStringList environment;  // added to an environment without DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM
        QStringList args;
        int rc;
        std::string out;  // the start of standard output
        std::string err;  // standard error after "<program>: "; empty: nothing
    };
    const Case cases[] = {
        {"--help", {}, {"--help"}, 0, "Usage: %1 S=server P=port", ""},
        {"-h after the server", {}, {"S=127.0.0.1", "P=9200", "-h"}, 0, "Usage: %1 S=server P=port", ""},
        {"--version", {}, {"--version"}, 0, "%1 " ORVEL_VERSION "\n", ""},
        {"no display", {}, {"S=127.0.0.1", "P=9200", "DFN=1"}, 1, "",
         "there is no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set); start it in a "
         "desktop session\n"},
        {"a display that cannot be opened", {"DISPLAY=" + unused}, {"S=127.0.0.1", "P=9200"}, 1, "",
         "cannot open the display \"" + unused.toStdString() + "\"; start it in a desktop session\n"},
        {"the X platform asked for without a display", {"QT_QPA_PLATFORM=xcb"}, {}, 1, "",
         "cannot open the display (window platform \"xcb\"); start it in a desktop session\n"},
    };
    // Counts across both programs, since they append to the same log. Three of the six cases fail,
    // so the log must hold 3 lines after JOVR3 and 6 at the end.
    int failures = 0;
    for (const char* program : {"JOVR3", "JOVR3DeskTop"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.what);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The removal must come before the case's own variables go in, or it would take
            // DISPLAY or QT_QPA_PLATFORM out again.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
            // The value is everything after the first "=": "DISPLAY=:900" gives the name DISPLAY
            // and the value ":900".
            for (const QString& v : c.environment) env.insert(v.section('=', 0, 0), v.section('=', 1));
            QProcess p;
            p.setProcessEnvironment(env);
            // The string_view makes this a comparison of characters; two plain char pointers would
            // be compared by address.
            p.start(Built(std::string_view(program) == "JOVR3" ? "patient_order/JOVR3" : "desktop/JOVR3DeskTop"), c.args);
            ASSERT_TRUE(p.waitForFinished(30000));
            // An abort ends the process by a signal, which QProcess reports as CrashExit, so this
            // check tells it from an ordinary exit with status 1.
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), c.rc);
            const std::string out = p.readAllStandardOutput().toStdString();
            const std::string err = p.readAllStandardError().toStdString();
            EXPECT_EQ(out.rfind(QString::fromStdString(c.out).arg(program).toStdString(), 0), 0u) << out;
            EXPECT_EQ(err, c.err.empty() ? "" : std::string(program) + ": " + c.err);
            if (c.rc == 0) continue;
            // The prefix check above accepts any output when the expected start is empty, so the
            // failing cases need this one.
            EXPECT_EQ(out, "");
            ++failures;
            QFile f(log);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Skipping empty parts drops the piece after the last newline, so the size is the
            // number of log lines. A line logged by a successful run would upset the count at the
            // next failure.
            const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), failures);
            EXPECT_TRUE(lines.back().contains(QString(" %1 server=\"-\" ").arg(program))) << lines.back().toStdString();
        }
    }
}

TEST(ProgramConventions, ServerOptionsTakeAttachedValuesAndEndAtDoubleDash) {
    QProcess p;
    p.start(Built("tools/mserver/orvel-mserver"), {"--port=0", "--bind=127.0.0.1", "--delay=5"});
    // Waiting for the announcement makes sure the server has taken its options and is running
    // before terminate() asks it to end.
    ASSERT_TRUE(p.waitForReadyRead(30000));
    EXPECT_TRUE(p.readLine().startsWith("orvel-mserver listening on port "));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // After "--" nothing is an option, and the server takes no arguments.
    const ProgramRun after = Start(Built("tools/mserver/orvel-mserver"), {"--port=0", "--", "--verbose"});
    EXPECT_EQ(after.rc, 2);
    EXPECT_NE(after.err.find("unexpected argument '--verbose'"), std::string::npos) << after.err;
    const ProgramRun badValue = Start(Built("tools/mserver/orvel-mserver"), {"--port=x"});
    EXPECT_EQ(badValue.rc, 2);
    EXPECT_NE(badValue.err.find("--port"), std::string::npos) << badValue.err;
}

TEST(ProgramConventions, EveryExceptionHasAClearText) {
    struct Case {
        const char* what;
        std::exception_ptr e;
        const char* text;
    };
    // The number 42 stands for a thrown object that does not derive from std::exception and so has
    // no what(). The bad_alloc case needs its own wording, because the library chooses what that
    // class's what() returns.
    const Case cases[] = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), "out of memory"},
        {"a standard exception", std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
        {"no exception class", std::make_exception_ptr(42), "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExceptionText(c.e), c.text);
    }
    // With nothing thrown, the callable's result comes back unchanged as the status.
    EXPECT_EQ(RunGuarded("test", [] { return 7; }), 7);
}

TEST(ProgramConventions, TheWindowsCarryTheIconAndTheirDesktopEntry) {
    // The identity is kept in static application properties, so it stays set for the rest of the
    // process. The pixmap check below needs a live QGuiApplication.
    SetProgramIdentity("orvel-jovr3");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "orvel-jovr3");
    EXPECT_EQ(QCoreApplication::applicationVersion(), ORVEL_VERSION);
    // No icon theme holds "orvel" here, so the copy built into the library is the icon.
    EXPECT_FALSE(QGuiApplication::windowIcon().pixmap(64, 64).isNull());
}

} // namespace
