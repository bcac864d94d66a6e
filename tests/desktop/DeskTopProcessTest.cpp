// The program JOVR3DeskTop as a process of its own on a private X display: the user signs on in
// its real sign-on window (typed with xdotool), and the browser is a stand-in that records its
// arguments. The simulated server runs in the test process.
#include "DeskTopApp.h"
#include "DeskTopFixture.h"
#include "MServer.h"
#include "OrderSite.h"
#include "OrderSiteServer.h"
#include "ProcedureGroups.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "RefusedPort.h"
#include "SettingsText.h"
#include "SiteVisit.h"
#include "XDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>

using namespace orvel;

namespace {

QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class DeskTopProcess : public ::testing::Test {
public:
    void SetUp() override {
        if (!display.Ok()) GTEST_SKIP() << display.Problem().toStdString();
        folder = qEnvironmentVariable("ORVEL_SETTINGS_DIR");
        WriteSetting(Settings::SiteBase, kSite);
        WriteSetting(Settings::Browser1, WriteBrowserRecorder(folder).toStdString());
        server = std::make_unique<MServer>(QJsonDocument::fromJson(kFixture).object(), ProcedureGroups());
    }
    void TearDown() override {
        if (server) server->Stop();
    }

    // The port of the run: the simulated server's, or one where nothing listens.
    int Port() const { return refused ? refused->Port() : server->Port(); }
    QStringList ServerArgs() const { return {"S=127.0.0.1", "P=" + QString::number(Port())}; }

    // Signs on in the program's sign-on window; empty codes press Escape (Cancel).
    void SignOn(const QString& access, const QString& verify) {
        const QString w = display.WaitForWindow("^ORVEL Sign-on$");
        ASSERT_FALSE(w.isEmpty()) << "no sign-on window; windows: " << display.VisibleWindowTitles().join(", ").toStdString();
        if (access.isEmpty()) {
            ASSERT_TRUE(display.Key(w, "Escape"));
            return;
        }
        ASSERT_TRUE(display.Type(w, access));
        ASSERT_TRUE(display.Key(w, "Tab"));
        ASSERT_TRUE(display.Type(w, verify));
        ASSERT_TRUE(display.Key(w, "Return"));
    }

    // The message box of the program: its text, then OK.
    QString AnswerMessageBox() {
        const QString w = display.WaitForWindow("^JOVR3 Desktop$");
        if (w.isEmpty()) {
            ADD_FAILURE() << "no message box; windows: " << display.VisibleWindowTitles().join(", ").toStdString();
            return {};
        }
        const QString text = display.MessageBoxText(w);
        EXPECT_TRUE(display.Key(w, "Return"));
        return text;
    }

    TXDisplay display;
    QString folder;
    std::unique_ptr<MServer> server;
    std::unique_ptr<TRefusedPort> refused;
};

} // namespace

TEST_F(DeskTopProcess, SignsOnAndHandsTheUserToTheHomePage) {
    server->Start(0);
    TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), ServerArgs() << "DFN=7");
    ASSERT_TRUE(run.Started());
    SignOn("SMITH1", "SMITH1PW!");
    ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
    EXPECT_EQ(run.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(WaitForBrowserRecord(folder, 10000),
              QStringList{QString(kHome) + "DZ=101&SN=500&L5=SMITH&UR=MEDICINE"});
    // The launcher signed off: its connection was closed with the closing request.
    bool closed = false;
    for (const auto& r : server->CallLog()) closed = closed || r.kind == TMRequestKind::Close;
    EXPECT_TRUE(closed);
}

// A user named with "Ü": the launcher abbreviates the name by characters and hands it and the
// service on in Latin-1, and the stand-in site reads them back unchanged.
TEST_F(DeskTopProcess, ANameWithAnUmlautReachesTheSiteUnchanged) {
    TOrderSiteServer site;
    const int sitePort = site.Start(0);
    ASSERT_GT(sitePort, 0);
    WriteSetting(Settings::SiteBase, "http://127.0.0.1:" + std::to_string(sitePort));
    server->Start(0);
    TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), ServerArgs());
    ASSERT_TRUE(run.Started());
    SignOn("MUELLER1", "MUELLER1PW!");
    ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
    const QStringList recorded = WaitForBrowserRecord(folder, 10000);
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_TRUE(recorded[0].endsWith("&DZ=104&SN=500&L5=M%DCLLE&UR=STATION%20%DC")) << recorded[0].toStdString();
    const QString page = QString::fromUtf8(OpenAtSite(recorded[0]));
    ASSERT_EQ(site.HandOffs().size(), 1u);
    const TUrlValues want = {{"DZ", "104"}, {"SN", "500"}, {"L5", "M\xDCLLE"}, {"UR", "STATION \xDC"}};
    EXPECT_EQ(site.HandOffs()[0].Values, want);
    EXPECT_TRUE(page.contains("<td>MÜLLE</td>")) << page.toStdString();
    EXPECT_TRUE(page.contains("<td>STATION Ü</td>")) << page.toStdString();
}

TEST_F(DeskTopProcess, EachFailureShowsItsMessageAndEndsWithoutBrowser) {
    struct Case {
        const char* what;
        std::function<void(DeskTopProcess&)> arrange;  // before the program starts
        std::function<void(DeskTopProcess&)> act;      // while it runs, before its message
        const char* message;
        QString logged;  // what the failure log's line for the run holds after its time and program
    };
    const QString at = "server=\"127.0.0.1:%1\" ";  // %1: the port of the run
    const QString none = "server=\"-\" action=\"\" code=0 mnemonic=\"\" text=";
    const Case cases[] = {
        {"no listener", [](DeskTopProcess& t) { t.refused = std::make_unique<TRefusedPort>(); }, nullptr, MSG_NO_CONNECTION,
         at + "action=\"connect\" code=10061 mnemonic=\"WSAECONNREFUSED\" text=\"Error encountered.\\r\\nFunction was: connect\\r\\n"
         "Error was: WSAECONNREFUSED\" exit=1"},
        {"sign-on cancelled", [](DeskTopProcess& t) { t.server->Start(0); },
         [](DeskTopProcess& t) { t.SignOn("", ""); }, MSG_NO_CONNECTION,
         at + "action=\"\" code=20004 mnemonic=\"Sign-on was not completed.\" text=\"Error encountered.\\r\\n"
              "Function was: \\r\\nError was: Sign-on was not completed.\" exit=1"},
        {"context refused", [](DeskTopProcess& t) { t.server->Start(0); },
         [](DeskTopProcess& t) { t.SignOn("NOCTX1", "NOCTX1PW!"); }, MSG_NO_CONTEXT,
         at + "action=\"\" code=0 mnemonic=\"\" text=\"The server refused the context LUMQ JOVR3.\" exit=1"},
        {"no user number",
         [](DeskTopProcess& t) {
             t.server->Register("KVY GET USER INFO",
                                {TMAccess::Broker, false, [](TMCall&) { return TMReply::Lines({"", "SMITH,JOHN"}); }});
             t.server->Start(0);
         },
         [](DeskTopProcess& t) { t.SignOn("SMITH1", "SMITH1PW!"); }, MSG_NO_USER,
         at + "action=\"\" code=0 mnemonic=\"\" text=\"The server gave no user number (DUZ) for the signed-on user.\" exit=1"},
        {"browser does not start",
         [](DeskTopProcess& t) {
             WriteSetting(Settings::Browser1, (t.folder + "/no-such-browser").toStdString());
             t.server->Start(0);
         },
         [](DeskTopProcess& t) { t.SignOn("SMITH1", "SMITH1PW!"); }, MSG_NO_BROWSER,
         at + "action=\"\" code=0 mnemonic=\"\" text=\"No browser could be started: " + folder +
             "/no-such-browser: not found\" exit=1"},
        {"broker setting that is no number",
         [](DeskTopProcess& t) {
             WriteSetting(Settings::ClearResults, "yes");
             t.server->Start(0);
         },
         nullptr, "'yes' is not a valid integer value",
         none + "\"'yes' is not a valid integer value\" exit=1"},
    };
    const QString log = qEnvironmentVariable("XDG_STATE_HOME") + "/orvel/orvel.log";
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++runs;
        SetUp();
        QFile::remove(BrowserRecordFile(folder));
        DeleteSetting(Settings::ClearResults);
        c.arrange(*this);
        const QStringList args = ServerArgs();
        TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), args);
        ASSERT_TRUE(run.Started());
        if (c.act) c.act(*this);
        QString text = AnswerMessageBox();
        text.remove('\r');
        EXPECT_TRUE(text.contains(QString(c.message).remove('\r'))) << text.toStdString();
        EXPECT_TRUE(text.contains("\nJOVR3 Desktop\n")) << text.toStdString();  // the application's title
        ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
        EXPECT_EQ(run.ExitCode(), 1);  // a run that ends in a failure message is a failure
        // One line more in the failure log, for this failure.
        const QStringList lines = ReadLines(log);
        ASSERT_EQ(lines.size(), runs) << lines.join("\n").toStdString();
        const QString line = lines.back();
        EXPECT_TRUE(line.contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} JOVR3DeskTop ")))
            << line.toStdString();
        EXPECT_TRUE(line.endsWith(" " + QString(c.logged).replace("%1", QString::number(Port()))))
            << line.toStdString();
        // A browser started by the launcher would have recorded itself by now, well before
        // this second is over.
        EXPECT_TRUE(WaitForBrowserRecord(folder, 1000).isEmpty());
        server->Stop();
        refused.reset();
    }
}

// The machine's file asks for TLS but may be written by its group: the launcher does not read it,
// and it connects nowhere (not in clear either); its box, standard error and the failure log say
// which file, why and what to do.
TEST_F(DeskTopProcess, AMachineFileThatCannotBeUsedEndsItBeforeAnyConnection) {
    WriteSetting(Settings::TLS, "required");
    const std::string file = SettingsFilePath(HKLM);
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    server->Start(0);
    TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), ServerArgs());
    ASSERT_TRUE(run.Started());
    const QString box = display.WaitForWindow("^JOVR3DeskTop$");
    ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
    const QString stop = QString::fromStdString(file + ": other users may write this settings file; no program "
                                                       "connects to a server until it is mended: chmod 644 " + file);
    EXPECT_TRUE(display.MessageBoxText(box).contains(stop)) << display.MessageBoxText(box).toStdString();
    EXPECT_TRUE(display.Key(box, "Return"));
    ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(run.Output().contains("JOVR3DeskTop: " + stop)) << run.Output().toStdString();
    const QStringList lines = ReadLines(qEnvironmentVariable("XDG_STATE_HOME") + "/orvel/orvel.log");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.back().endsWith(" text=\"" + stop + "\" exit=1")) << lines.back().toStdString();
    EXPECT_TRUE(server->CallLog().empty());
}

// The browser lies in a folder whose name holds a letter beyond ASCII, named in UTF-8 in a
// settings file written by hand: the launcher starts it.
TEST_F(DeskTopProcess, ABrowserInAFolderNamedCafeIsStarted) {
    const QString cafe = folder + QString::fromUtf8("/caf\xC3\xA9");
    ASSERT_TRUE(QDir().mkpath(cafe));
    WriteSettingsText(HKLM, std::string("[Software\\Orvel\\JOVR3]\nSiteBase=") + kSite +
                                "\nBrowser1=" + WriteBrowserRecorder(cafe).toUtf8().toStdString() + "\n");
    server->Start(0);
    TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), ServerArgs());
    ASSERT_TRUE(run.Started());
    SignOn("SMITH1", "SMITH1PW!");
    ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
    EXPECT_EQ(run.ExitCode(), 0) << run.Output().toStdString();
    EXPECT_EQ(WaitForBrowserRecord(cafe, 10000), QStringList{QString(kHome) + "DZ=101&SN=500&L5=SMITH&UR=MEDICINE"});
}

namespace {

// The file's text with the first commented example line of section ("[Software\Orvel\JOVR3]")
// that starts with ";" + name replaced by line, as an administrator edits the example; empty when
// the section has no such line. An empty name takes the section's first commented value.
QByteArray SetExampleLine(const QByteArray& text, const QByteArray& section, const QByteArray& name,
                          const QByteArray& line) {
    QList<QByteArray> lines = text.split('\n');
    bool inSection = false;
    for (QByteArray& l : lines) {
        if (l.startsWith('[')) inSection = l.trimmed() == section;
        if (!inSection || !l.startsWith(";" + name) || l.size() < 2 ||
            !std::isalnum(static_cast<unsigned char>(l[1])))
            continue;
        l = line;
        return lines.join('\n');
    }
    return {};
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The README's way to point the launcher at the site's server: the example machine file copied,
// its server list entry set to the site's server. Started from the menu (no S= or P=), the
// launcher reaches that server at once and leaves the administrator's file as it was written.
TEST_F(DeskTopProcess, StartedWithoutServerItReachesTheServerOfTheExampleServerList) {
    server->Start(0);
    QByteArray text = ReadFile(ORVEL_SOURCE_DIR "/packaging/machine.ini.example");
    ASSERT_FALSE(text.isEmpty());
    const QByteArray edits[][3] = {
        {"[Software\\Orvel\\Broker\\Servers]", "", "127.0.0.1," + QByteArray::number(server->Port()) + "="},
        {"[Software\\Orvel\\JOVR3]", "SiteBase=", QByteArray("SiteBase=") + kSite},
        {"[Software\\Orvel\\JOVR3]", "Browser1=", "Browser1=" + WriteBrowserRecorder(folder).toUtf8()},
    };
    for (const auto& edit : edits) {
        text = SetExampleLine(text, edit[0], edit[1], edit[2]);
        ASSERT_FALSE(text.isEmpty()) << "the example has no line ;" << edit[1].toStdString() << " in " << edit[0].toStdString();
    }
    WriteSettingsText(HKLM, text.toStdString());
    const QString machine = QFile::decodeName(SettingsFilePath(HKLM).c_str());

    TProgramRun run(display, BuildProgram("desktop/JOVR3DeskTop"), {});
    ASSERT_TRUE(run.Started());
    SignOn("SMITH1", "SMITH1PW!");
    ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
    EXPECT_EQ(run.ExitCode(), 0) << run.Output().toStdString();
    EXPECT_EQ(WaitForBrowserRecord(folder, 10000),
              QStringList{QString(kHome) + "DZ=101&SN=500&L5=SMITH&UR=MEDICINE"});
    EXPECT_EQ(ReadFile(machine).toStdString(), text.toStdString());  // nothing written into it
}
