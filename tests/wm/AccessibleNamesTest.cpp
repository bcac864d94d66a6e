// What a screen reader reads: the real JOVR3 on Xvfb (with openbox) publishes its windows on the
// accessibility bus (AT-SPI, started by the test on a private D-Bus session), and a small
// pyatspi reader fails on any control that can take the focus, or any picture, without a name
// in the Connect To, Add Server, sign-on, properties, verify-code change, division and
// eligibility request windows. The windows are reached with the keyboard only.
#include "MServer.h"
#include "OrderSite.h"
#include "ProcedureGroups.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "Rpcconf1.h"
#include "XDisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace orvel;

namespace {

// The two users and two patients here steer which windows come up, and the tests sign on with them
// by key presses alone. User 102 has an expired verify code, so signing on leads to the change
// window; user 104 has two divisions, so it leads to Select Division, and with patient 200 on to
// the eligibility request. For each window a test waits until it is active, has the Python reader
// list its nameless controls, then sends the keys that lead to the next. Changing a code or
// division here therefore changes the path the key presses below rely on.
const char* const kFixture = R"({
  "server": {"name": "ORVEL-A11Y", "volume": "ROU", "uci": "VAH", "domain": "A11Y.ORVEL.ORG", "production": false},
  "intro": ["  ORVEL test server for the accessibility tree"],
  "verifyCode": {"minLength": 8},
  "contexts": {"LUMQ JOVR3": ["LUMQDEMOG", "LUMQ ELIG MSG"]},
  "patients": {"100": {"NM": "DOE,JOHN A", "SSN": "123456789", "DOB": "2500101", "EL": "SC^^^^^^", "GP": "1"},
               "200": {"NM": "ROE,MARY", "SSN": "987654321", "DOB": "2600202", "EL": "NSC^^^^^^", "GP": ""}},
  "users": [
    {"duz": "102", "accessCode": "NURSE123", "verifyCode": "OLDPASS1!", "name": "NURSE,BOB", "dtime": "300",
     "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": true}], "contexts": ["LUMQ JOVR3"],
     "verifyCodeExpired": true},
    {"duz": "104", "accessCode": "MULTI123", "verifyCode": "MULTI123!", "name": "CLERK,DAVID", "dtime": "300",
     "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": false},
                   {"ien": "2", "name": "ORVEL ANNEX", "id": "512A", "default": true}],
     "contexts": ["LUMQ JOVR3"]}
  ]
})";

// Reads the tree of the window with the given title (waiting for it) and prints one line per
// focusable control or picture without a name; "ok" when there is none.
const char* const kReader = R"PY(
import sys, time
import pyatspi

title = sys.argv[1]

def walk(acc, depth=0):
    if acc is None or depth > 60:
        return
    yield acc
    for i in range(acc.childCount):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)

def find():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for w in app:
            if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_SHOWING):
                return w
    return None

deadline = time.time() + 30
window = find()
while window is None and time.time() < deadline:
    time.sleep(0.2)
    window = find()
if window is None:
    print("no window \"%s\" on the accessibility bus" % title)
    sys.exit(2)
time.sleep(0.5)
problems = []
for a in walk(window):
    try:
        state = a.getState()
        role = a.getRole()
    except Exception:
        continue
    if not state.contains(pyatspi.STATE_SHOWING):
        continue
    picture = role in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_ICON)
    if (state.contains(pyatspi.STATE_FOCUSABLE) or picture) and not (a.name or "").strip():
        problems.append("%s without a name (parent: %s \"%s\")" % (a.getRoleName(), a.parent.getRoleName() if a.parent else "-", a.parent.name if a.parent else ""))
print("\n".join(problems) if problems else "ok")
)PY";

// A private D-Bus session with the accessibility bus of at-spi2-core on it.
class TAccessibilityBus {
public:
    // Each step that fails leaves its reason in problem and returns, because gtest's ASSERT and
    // skip macros cannot be used in a constructor; SetUp turns the reason into a skip.
    TAccessibilityBus() {
        const QString launcher = "/usr/libexec/at-spi-bus-launcher";
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() || !QFile::exists(launcher) ||
            !QFile::exists("/usr/lib/python3/dist-packages/pyatspi/__init__.py")) {
            problem = "dbus, at-spi2-core or python3-pyatspi is not installed (scripts/deps.sh installs them)";
            return;
        }
        // With --nofork the daemon stays this object's child, so the destructor can end it, and
        // --print-address=1 writes the bus address to standard output, where it is read below.
        session.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!session.waitForStarted(10000)) {
            problem = "dbus-daemon did not start";
            return;
        }
        // A started process has not yet printed its address, so this waits in slices of 100 ms, up
        // to 20 s, for a whole line. When nothing came, readLine gives an empty array and the
        // check below reports it.
        QDeadlineTimer deadline(20000);
        while (!session.canReadLine() && !deadline.hasExpired()) session.waitForReadyRead(100);
        address = QString::fromLocal8Bit(session.readLine()).trimmed();
        if (address.isEmpty()) {
            problem = "dbus-daemon gave no address";
            return;
        }
        // Only the launcher's copy of the environment gets the private address; the test process's
        // own is left alone until Start.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        bus.setProcessEnvironment(env);
        bus.start(launcher, {"--launch-immediately"});
        if (!bus.waitForStarted(10000)) problem = "at-spi-bus-launcher did not start";
    }
    // The launcher is a client of the session daemon, so it ends first. A process that was never
    // started, after an early return in the constructor, is NotRunning and is passed over. The
    // others get 5 s to end by themselves before they are killed.
    ~TAccessibilityBus() {
        for (QProcess* p : {&bus, &session})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
    }
    // Empty means the bus can be used; address holds a usable value only then.
    QString problem;
    QString address;
    QProcess session;
    QProcess bus;
};

// gtest builds a new object for each test, so display, buses, work folder and server are not
// shared between tests. The buses start with the object, before SetUp; the display and the server
// are made in SetUp.
class AccessibleNames : public ::testing::Test {
public:
    void SetUp() override {
        display = std::make_unique<TXDisplay>(TXDisplayOptions{"1280x1024", true});
        // A skip returns from SetUp and leaves out the test body, but gtest still runs TearDown,
        // which is why that checks server for null.
        if (!display->Ok()) GTEST_SKIP() << display->Problem().toStdString();
        if (!a11y.problem.isEmpty()) GTEST_SKIP() << a11y.problem.toStdString();
        ASSERT_TRUE(work.isValid());
        reader = work.filePath("names.py");
        QFile f(reader);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kReader);
        // Closing writes out the buffered script before Python opens it by name.
        f.close();
        folder = qEnvironmentVariable("ORVEL_SETTINGS_DIR");
        WriteSetting(Settings::SiteBase, "http://site.test");
        WriteSetting(Settings::Browser1, WriteBrowserRecorder(folder).toStdString());
        server = std::make_unique<MServer>(QJsonDocument::fromJson(kFixture).object(), ProcedureGroups());
        // Port 0 leaves the choice to the system, so tests ask Port() for the real number.
        server->Start(0);
    }
    void TearDown() override {
        if (server) server->Stop();
    }

    // The program on the display, connected to the accessibility bus.
    std::unique_ptr<TProgramRun> Start(const QStringList& args) {
        // The program takes its environment from this process, so the variables must be set before
        // TProgramRun is built. ALWAYS_ON makes Qt publish its tree without waiting for an
        // assistive program to announce itself. The two Qt variables are removed again afterwards;
        // the bus address stays until the next Start replaces it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", a11y.address.toLocal8Bit());
        qputenv("QT_ACCESSIBILITY", "1");
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        auto run = std::make_unique<TProgramRun>(*display, BuildProgram("patient_order/JOVR3"), args);
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        qunsetenv("QT_ACCESSIBILITY");
        return run;
    }

    // Every focusable control and picture of the window titled title has a name.
    void ExpectNamed(const QString& title) {
        SCOPED_TRACE(title.toStdString());
        QProcess p;
        QProcessEnvironment env = display->Environment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", a11y.address);
        p.setProcessEnvironment(env);
        // A Python traceback then lands in the text compared with "ok", so a reader that crashes
        // fails the test and shows why.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("/usr/bin/python3", {reader, title});
        // The limit is longer than the 30 s the reader itself waits for a window, so a missing
        // window is reported in the reader's own words.
        ASSERT_TRUE(p.waitForFinished(60000)) << "the accessibility reader did not end";
        const QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
        // A nameless control is not a fatal failure: the test goes on and checks its remaining
        // windows too.
        EXPECT_EQ(out.toStdString(), "ok");
    }

    // Waits until the window titled title is the active one.
    void WaitActive(const QString& title) {
        QDeadlineTimer deadline(30000);
        while (display->WindowName(display->ActiveWindow()) != title && !deadline.hasExpired()) QThread::msleep(50);
        // The loop also ends at its deadline, so the title is compared once more. This failure is
        // fatal but returns only from this helper; callers need ASSERT_NO_FATAL_FAILURE to stop
        // before they send keys to the wrong window.
        ASSERT_EQ(display->WindowName(display->ActiveWindow()), title);
    }

    QString Port() const { return QString::number(server->Port()); }

    // Members are destroyed in reverse order: the server goes first, the buses later and the
    // display last.
    std::unique_ptr<TXDisplay> display;
    TAccessibilityBus a11y;
    QTemporaryDir work;
    QString reader, folder;
    std::unique_ptr<MServer> server;
};

} // namespace

TEST_F(AccessibleNames, ConnectToAddServerSignOnPropertiesAndVerifyCodeChange) {
    // Started without S= and P=, the program asks for a server, and these two entries give Connect
    // To a list to choose from. The other test passes both arguments and begins at the sign-on
    // window.
    AddSettingEntry(Settings::MachineServers, "127.0.0.1," + Port().toStdString());
    AddSettingEntry(Settings::MachineServers, "127.0.0.2," + Port().toStdString());
    auto run = Start({"DFN=100", "DUZ=5"});
    ASSERT_TRUE(run->Started());
    ASSERT_NO_FATAL_FAILURE(WaitActive("Connect To"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("Connect To"));
    ASSERT_TRUE(display->KeyFocused("alt+n"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("Add Server"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("Add Server"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("Connect To"));
    ASSERT_TRUE(display->KeyFocused("Return"));  // the first server
    ASSERT_NO_FATAL_FAILURE(WaitActive("ORVEL Sign-on"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("ORVEL Sign-on"));
    // The number of Tabs follows the focus order of the sign-on window, so a control added or
    // moved there changes it.
    ASSERT_TRUE(display->KeyFocused("Tab Tab Tab Tab Tab space"));
    ASSERT_TRUE(display->KeyFocusedUntilActive("p", "Sign-on Properties"));  // "&Properties..."
    ASSERT_NO_FATAL_FAILURE(WaitActive("Sign-on Properties"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("Sign-on Properties"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("ORVEL Sign-on"));
    // The Tabs above moved the focus away, so alt+a brings it back to the access code before
    // typing.
    ASSERT_TRUE(display->KeyFocused("alt+a"));
    ASSERT_TRUE(display->TypeFocused("NURSE123"));
    ASSERT_TRUE(display->KeyFocused("Tab"));
    ASSERT_TRUE(display->TypeFocused("OLDPASS1!"));
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("JOVR3 Patient Orders from HELVO Tools"));
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("Change ORVEL Verify Code"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("Change ORVEL Verify Code"));
    // The message that follows has the same title as the one before the change window. Waiting for
    // that title works only because the change window was seen active in between.
    ASSERT_TRUE(display->KeyFocused("Escape"));
    // "Connection to Broker Server: ... could not be established"
    ASSERT_NO_FATAL_FAILURE(WaitActive("JOVR3 Patient Orders from HELVO Tools"));
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_TRUE(run->WaitForExit(60000));
    EXPECT_EQ(run->ExitCode(), 1);  // the forced change was cancelled: not signed on
}

TEST_F(AccessibleNames, DivisionAndEligibilityRequest) {
    auto run = Start({"S=127.0.0.1", "P=" + Port(), "DFN=200", "DUZ=5"});
    ASSERT_TRUE(run->Started());
    ASSERT_NO_FATAL_FAILURE(WaitActive("ORVEL Sign-on"));
    // No alt+a is needed here: the window has just opened and the typing relies on its initial
    // focus.
    ASSERT_TRUE(display->TypeFocused("MULTI123"));
    ASSERT_TRUE(display->KeyFocused("Tab"));
    ASSERT_TRUE(display->TypeFocused("MULTI123!"));
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("Select Division"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("Select Division"));
    // Nothing is picked by hand; the fixture marks ORVEL ANNEX as this user's default division.
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("JOVR3 Patient Orders from HELVO Tools"));  // approval needed
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(WaitActive("You must select a proposed eligibility"));
    ASSERT_NO_FATAL_FAILURE(ExpectNamed("You must select a proposed eligibility"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_TRUE(run->WaitForExit(60000));
    EXPECT_EQ(run->ExitCode(), 1);  // no request sent
}
