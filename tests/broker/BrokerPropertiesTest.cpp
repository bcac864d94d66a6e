// The broker component without a server: defaults from the settings, setters, limits, loading.
#include "ProgramStart.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "Trpcb.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Gives an empty array when the file can't be opened, so a missing file compares equal to
// QByteArray(nullptr) in the test below.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The defaults are used without being written: the machine's file is the administrator's.
TEST(BrokerProperties, DefaultsAreUsedAndTheMachineFileIsLeftAsItWas) {
    const QString machine = QString::fromStdString(SettingsFilePath(HKLM));
    // Three states in which no default is stored: no file, a file without the broker's section,
    // and the section with empty values. An empty value counts as not set.
    const char* const files[] = {
        nullptr,  // no machine file
        "[Software\\Orvel\\JOVR3]\nSiteBase=https://site.test\n",
        "[Software\\Orvel\\Broker]\nServer=\nListenerPort=\nClearParameters=\nClearResults=\n",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text ? text : "no machine file");
        QFile::remove(machine);
        if (text) {
            // The inner scope closes the file, and so flushes it, before the broker reads it.
            QFile f(machine);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        {
            // The broker is destroyed before the file is compared, so a write made by its
            // destructor would be noticed as well.
            TZUZIrezav b(nullptr);
            EXPECT_TRUE(b.ClearParameters());
            EXPECT_TRUE(b.ClearResults());
            EXPECT_EQ(b.Server(), "localhost");
            EXPECT_EQ(b.ListenerPort(), 9200);
        }
        // The content check alone can't tell a missing file from an empty one, hence the separate
        // test for existence.
        EXPECT_EQ(QFile::exists(machine), text != nullptr);
        EXPECT_EQ(ReadAll(machine), QByteArray(text));
    }
}

TEST(BrokerProperties, StartsIdleWithTheComponentDefaults) {
    TComponent owner;
    auto* b = new TZUZIrezav(&owner);
    EXPECT_EQ(b->ClassName(), "TZUZIrezav");
    EXPECT_EQ(b->BrokerVersion(), "PZK*1.1*40");
    EXPECT_EQ(b->RpcVersion(), "0");
    EXPECT_EQ(b->RPCTimeLimit(), 30);
    EXPECT_TRUE(b->KernelLogIn());
    EXPECT_EQ(b->ShowErrorMsgs(), semRaise);
    EXPECT_TRUE(b->IsBackwardCompatibleConnection());
    EXPECT_FALSE(b->OldConnectionOnly());
    EXPECT_FALSE(b->DebugMode());
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_EQ(b->Param().GetCount(), 0);
    EXPECT_TRUE(b->Results().Empty());
    EXPECT_FALSE(b->Pulse().isActive());
    // 81000 ms is 45 % of a 180 s time-out, the value in force until a server names its own.
    EXPECT_EQ(b->Pulse().interval(), 81000);
    EXPECT_EQ(b->LogIn().Mode, lmAVCodes);
    // The owner destroys the broker with itself.
    EXPECT_EQ(owner.Components().size(), 1u);
}

TEST(BrokerProperties, StoredSettingsReplaceTheDefaults) {
    WriteSetting(Settings::ClearParameters, "0");
    // "7" shows that a number other than 1 also counts as true.
    WriteSetting(Settings::ClearResults, "7");
    WriteSetting(Settings::Server, "m1.example");
    WriteSetting(Settings::ListenerPort, "9300");
    TZUZIrezav b(nullptr);
    EXPECT_FALSE(b.ClearParameters());
    EXPECT_TRUE(b.ClearResults());
    EXPECT_EQ(b.Server(), "m1.example");
    EXPECT_EQ(b.ListenerPort(), 9300);
}

// The constructor converts these three settings to numbers, so text such as "yes" surfaces there
// as EConvertError and no broker comes into being.
TEST(BrokerProperties, NonNumericSettingMakesTheConstructorFail) {
    const TSetting* const numbers[] = {&Settings::ClearParameters, &Settings::ClearResults, &Settings::ListenerPort};
    for (const TSetting* number : numbers) {
        // Clears what the previous round stored, so that the exception can come from the one
        // setting under test.
        for (const TSetting* s : numbers) DeleteSetting(*s);
        WriteSetting(*number, "yes");
        EXPECT_THROW(TZUZIrezav b(nullptr), EConvertError) << number->Name;
    }
}

// Values below 30 are raised without an error, negative ones included: 10 and -5 both become 30,
// while 31 is kept.
TEST(BrokerProperties, RPCTimeLimitHasAFloorOf30) {
    TZUZIrezav b(nullptr);
    const struct {
        const char* what;
        int set, expected;
    } cases[] = {{"below the floor", 10, 30},
                 {"the floor", 30, 30},
                 {"above the floor", 31, 31},
                 {"negative", -5, 30},
                 {"ten minutes", 600, 600}};
    for (auto [what, set, expected] : cases) {
        SCOPED_TRACE(what);
        b.SetRPCTimeLimit(set);
        EXPECT_EQ(b.RPCTimeLimit(), expected) << set;
    }
}

// Overlong text is cut silently, not refused: a procedure name at 100 characters, the other three
// at 255.
TEST(BrokerProperties, ShortTextsAreCutToTheirMaximum) {
    TZUZIrezav b(nullptr);
    b.SetRemoteProcedure(std::string(150, 'P'));
    EXPECT_EQ(b.RemoteProcedure(), std::string(100, 'P'));
    b.SetServer(std::string(300, 's'));
    EXPECT_EQ(b.Server(), std::string(255, 's'));
    b.SetRpcVersion(std::string(256, '1'));
    EXPECT_EQ(b.RpcVersion(), std::string(255, '1'));
    b.SetAccessVerifyCodes(std::string(260, 'a'));
    EXPECT_EQ(b.AccessVerifyCodes().size(), 255u);
}

TEST(BrokerProperties, ClearSettersEmptyTheirListsOnlyWhenSetTrue) {
    TZUZIrezav b(nullptr);
    // Indexing a parameter that doesn't exist yet creates it, which is why the count is 1 further
    // down.
    b.Param()[0].Value = "x";
    b.Results().Add("line");
    b.SetClearParameters(false);
    b.SetClearResults(false);
    EXPECT_EQ(b.Param().GetCount(), 1);
    EXPECT_EQ(b.Results().Count(), 1);
    // Setting the flag to true empties the list at once, without waiting for a call.
    b.SetClearParameters(true);
    b.SetClearResults(true);
    EXPECT_EQ(b.Param().GetCount(), 0);
    EXPECT_TRUE(b.Results().Empty());
}

TEST(BrokerProperties, SetResultsCopiesTheLines) {
    TZUZIrezav b(nullptr);
    TStringList lines;
    lines.Add("a");
    lines.Add("b");
    b.SetResults(lines);
    // Emptying the source shows that the broker holds its own lines and not a reference to the
    // caller's list.
    lines.Clear();
    ASSERT_EQ(b.Results().Count(), 2);
    EXPECT_EQ(b.Results()[1], "b");
}

// While a window is being loaded, SetConnected(true) must not connect, and EndLoading must not
// make up for it. The counter would show a connect that got as far as starting the client agent
// and then failed, which Connected() alone would not.
TEST(BrokerProperties, ConnectedStoredInTheWindowDescriptionDoesNotConnect) {
    int started = 0;
    SetProgramStarter([&](const ProgramStartRequest&) { ++started; return 2; });
    TZUZIrezav b(nullptr);
    b.BeginLoading();
    b.SetConnected(true);
    b.EndLoading();
    SetProgramStarter({});
    EXPECT_FALSE(b.Connected());
    EXPECT_EQ(started, 0);
}

TEST(BrokerProperties, MissingListSubscriptNamesTheBrokerAndTheParameter) {
    TZUZIrezav b(nullptr);
    b.SetName("ZUZIrezav1");
    // Gives parameter 3 a list with the subscript "1", so that reading "7" fails on the subscript
    // and not on an empty parameter.
    b.Param()[3].Mult().SetFMultiple("1", "one");
    try {
        (void)b.Param()[3].Mult()["7"];
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "ZUZIrezav1.Param[3].Mult[7]\r\nis undefined");
    }
}

// From 15 s up the interval is the time-out times 450 ms, as in 15 * 450 = 6750; at 14 s or less
// the interval passed in is returned. For 2147483647 s the product exceeds an int, so the result
// is held at the largest int instead of wrapping to a negative interval.
TEST(BrokerProperties, KeepAliveIntervalFollowsTheServerTimeOut) {
    const struct {
        const char* what;
        int timeout, interval;
    } cases[] = {
        {"the minimum time-out: the interval stays", 14, 81000},
        {"just above the minimum", 15, 6750},
        {"three minutes", 180, 81000},
        {"none", 0, 81000},
        {"negative", -3, 81000},
        {"100 s", 100, 45000},
        {"the largest: the interval stops at the largest int", 2147483647, 2147483647},
    };
    for (auto [what, timeout, interval] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(PulseIntervalFor(timeout, 81000), interval) << timeout;
    }
    // A current interval other than 81000 shows that the second argument is kept, not a fixed
    // default.
    EXPECT_EQ(PulseIntervalFor(14, 6750), 6750);
}

// The starter's return value comes back unchanged, 0 or 2 here, and the show code is handed on as
// given. An absolute path is passed as it stands, while "ls" is first joined to the current
// folder.
TEST(BrokerProperties, ProcessExecuteStartsTheProgramWithoutArguments) {
    ProgramStartRequest seen;
    SetProgramStarter([&](const ProgramStartRequest& r) { seen = r; return 0; });
    EXPECT_EQ(ProcessExecute("/opt/agent/Quormet.Exe", 4), 0);
    EXPECT_EQ(seen.Program, "/opt/agent/Quormet.Exe");
    EXPECT_TRUE(seen.Arguments.empty());
    EXPECT_EQ(seen.ShowCode, 4);
    // A bare name comes from the current folder, not from the search path.
    SetProgramStarter([&](const ProgramStartRequest& r) { seen = r; return 2; });
    EXPECT_EQ(ProcessExecute("ls", 1), 2);
    SetProgramStarter({});
    EXPECT_EQ(seen.Program, QDir::current().filePath("ls").toStdString());
}

// The result is false just when a minimised window refuses to be restored; having no main window
// counts as success. A minimised window is restored and not shown in addition, even though it also
// reports itself as not visible.
TEST(BrokerProperties, ShowApplicationAndFocusOKRestoresOrShowsTheMainWindow) {
    struct Case {
        const char* what;
        bool exists, visible, minimized, restoreWorks;
        bool result;
        int restores, shows;
    };
    const Case cases[] = {
        {"visible: nothing to do", true, true, false, true, true, 0, 0},
        {"hidden: shown", true, false, false, true, true, 0, 1},
        {"minimised: restored", true, false, true, true, true, 1, 0},
        {"restore refused", true, false, true, false, false, 1, 0},
        {"no main window", false, false, false, true, true, 0, 0},
    };
    TApplication& app = Application();
    // The application object is shared, and the hooks set below capture locals of the loop by
    // reference. Leaving them in place would let later code call into variables that no longer
    // exist, so the saved hooks go back at the end.
    const MainWindowHooks saved = app.MainWindow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int restores = 0, shows = 0;
        app.MainWindow.Exists = [&] { return c.exists; };
        app.MainWindow.Visible = [&] { return c.visible; };
        app.MainWindow.Minimized = [&] { return c.minimized; };
        app.MainWindow.Restore = [&] { ++restores; return c.restoreWorks; };
        app.MainWindow.Show = [&] { ++shows; };
        EXPECT_EQ(ShowApplicationAndFocusOK(app), c.result);
        // The counts tell the two ways apart, since restoring, showing and doing nothing can all
        // return true.
        EXPECT_EQ(restores, c.restores);
        EXPECT_EQ(shows, c.shows);
    }
    app.MainWindow = saved;
}

} // namespace
