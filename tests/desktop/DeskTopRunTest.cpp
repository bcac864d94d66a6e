// The desktop launcher end to end, in this process: its real window, the real sign-on window
// and the "Connect To" dialog, against the simulated server. The browser start is recorded;
// message boxes are answered and recorded.
#include "Application.h"
#include "BrokerForms.h"
#include "DeskTopApp.h"
#include "DeskTopFixture.h"
#include "FailureLog.h"
#include "MServer.h"
#include "ModalDriver.h"
#include "OrderSite.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "Pzkut1.h"
#include "StoredSettings.h"
#include "RefusedPort.h"
#include "Rpcconf1.h"
#include "Trpcb.h"
#include "VQGets.h"
#include "VQLister.h"
#include "Wsockc.h"

#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace orvel;

namespace {

// Records every program start; the browser's answer is chosen by the test.
class StartRecorder {
public:
    // SetProgramStarter hands back the starter it replaces, which is kept and put back by the
    // destructor. The lambda holds this, so the recorder must stay in place for as long as it is
    // installed.
    StartRecorder() {
        old_ = SetProgramStarter([this](const ProgramStartRequest& r) {
            Programs.push_back(r.Program);
            if (r.Program == Browser) {
                BrowserStarts.push_back(r);
                return BrowserAnswer;
            }
            return 2;  // the client agent is not installed here
        });
    }
    ~StartRecorder() { SetProgramStarter(std::move(old_)); }
    // SetUp writes this name to the settings as Browser1, so a start of the configured browser is
    // told from other programs by comparing names.
    std::string Browser = "test-browser";
    // What the launcher is told about the browser start: with 0 it ends quietly, and with 2 it
    // shows its error box. It has to be set before the form is built.
    int BrowserAnswer = 0;
    std::vector<ProgramStartRequest> BrowserStarts;
    std::vector<std::string> Programs;  // every program started, in order

private:
    ProgramStarter old_;
};

// A new run in this process: the end of the last run stopped every message loop, and Qt keeps
// that state until the application's own loop runs again.
void NewRun() {
    Application().Terminated = false;
    // The exit is queued before exec() is entered and runs as soon as the loop turns, so exec()
    // returns at once. Called without a running loop, exit() would do nothing and the next line
    // would block.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

class DeskTopRun : public ::testing::Test {
public:
    void SetUp() override {
        RegisterBrokerForms();
        NewRun();
        Application().OnException = nullptr;
        DeskTopApp::ClearValues();
        WriteSetting(Settings::SiteBase, kSite);
        WriteSetting(Settings::Browser1, starts.Browser);
        WriteSetting(Settings::Browser2, "second-browser");
        server = std::make_unique<MServer>(QJsonDocument::fromJson(kFixture).object(), ProcedureGroups());
    }
    void TearDown() override {
        if (server) server->Stop();
    }

    // Port 0 leaves the choice of a free port to the system. ServerArgs reads the chosen port, so
    // it has to be called after this.
    void StartServer() { server->Start(0); }
    std::vector<std::string> ServerArgs() const {
        return {"S=127.0.0.1", "P=" + std::to_string(server->Port())};
    }

    // Answers the sign-on window with these codes (empty: Cancel).
    static void SignOnWith(const QString& access, const QString& verify) {
        // Only registers the answer; the window opens later, inside the form's constructor. The
        // codes are captured by value because this function has returned by then.
        WhenModalNamed("frmSignon", [access, verify](QWidget* w) {
            if (access.isEmpty()) {
                Click(Control<QPushButton>(w, "btnCancel"));
                return;
            }
            Type(Control<QLineEdit>(w, "accessCode"), access);
            Type(Control<QLineEdit>(w, "verifyCode"), verify);
            Click(Control<QPushButton>(w, "btnOk"));
        });
    }

    std::vector<std::string> Procedures() const {
        std::vector<std::string> names;
        for (const auto& r : server->CallLog())
            if (r.kind == TMRequestKind::Call) names.push_back(r.procedure);
        return names;
    }
    bool Closed() const {
        for (const auto& r : server->CallLog())
            if (r.kind == TMRequestKind::Close) return true;
        return false;
    }
    void ExpectNoDatabaseCalls() const {
        // rfind with start 0 can match only at the beginning, so it gives 0 for a name that starts
        // with "ZUB " and npos for one such as "KVY AV CODE".
        for (const auto& p : Procedures()) EXPECT_NE(p.rfind("ZUB ", 0), 0u) << p;
    }

    StartRecorder starts;
    MessageBoxRecorder boxes;
    std::unique_ptr<MServer> server;
    std::unique_ptr<TRefusedPort> refused;  // set by a case whose port nobody listens on
};

} // namespace

TEST_F(DeskTopRun, SignsOnAndOpensTheHomePageWithTheUsersValues) {
    StartServer();
    SignOnWith("SMITH1", "SMITH1PW!");
    // Held by pointer so that the test can destroy the form midway and watch the broker
    // disconnect.
    auto form = std::make_unique<TfDeskTop>(ServerArgs());

    // The streamed front() is evaluated only when the check fails, so it is not called on an empty
    // list.
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
    ASSERT_EQ(starts.BrowserStarts.size(), 1u);
    EXPECT_EQ(starts.BrowserStarts[0].Arguments,
              std::vector<std::string>{std::string(kHome) + "DZ=101&SN=500&L5=SMITH&UR=MEDICINE"});
    EXPECT_EQ(starts.BrowserStarts[0].ShowCode, 3);  // maximized
    EXPECT_TRUE(Application().Terminated);
    EXPECT_FALSE(form->isVisible());

    // Signed on, the program's context created, the database components never called.
    const auto procs = Procedures();
    EXPECT_NE(std::find(procs.begin(), procs.end(), "KVY AV CODE"), procs.end());
    EXPECT_NE(std::find(procs.begin(), procs.end(), "PZK CREATE CONTEXT"), procs.end());
    ExpectNoDatabaseCalls();
    EXPECT_EQ(form->ZUZIrezav1->CurrentContext(), "LUMQ JOVR3");

    // The hidden button runs the same hand-off.
    form->Button1->click();
    ASSERT_EQ(starts.BrowserStarts.size(), 2u);
    EXPECT_EQ(starts.BrowserStarts[1].Arguments, starts.BrowserStarts[0].Arguments);

    // The broker disconnects when it goes with the window.
    EXPECT_FALSE(Closed());
    // The next check does not wait, so the close request must be in the server's log by the time
    // the form's destructor returns.
    form.reset();
    EXPECT_TRUE(Closed());
}

TEST_F(DeskTopRun, ServiceWithAmpersandReachesTheSiteWithBlanks) {
    StartServer();
    SignOnWith("DOE1", "DOE1PW!!");
    TfDeskTop form(ServerArgs());
    ASSERT_EQ(starts.BrowserStarts.size(), 1u);
    // The blank, the "&" and the blank of "SURGERY & ANESTHESIA" arrive as three blanks,
    // %20%20%20; a bare "&" would start a new key in the address. "DOE,JO" without its comma is
    // DOEJO, five letters, and goes out whole, where SMITH,JOHN is cut to SMITH.
    EXPECT_EQ(starts.BrowserStarts[0].Arguments[0],
              std::string(kHome) + "DZ=102&SN=512&L5=DOEJO&UR=SURGERY%20%20%20ANESTHESIA");
}

TEST_F(DeskTopRun, EachFailureShowsItsMessageAndEndsWithoutBrowser) {
    struct Case {
        const char* what;
        std::function<void(DeskTopRun&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"no listener",
         [](DeskTopRun& t) { t.refused = std::make_unique<TRefusedPort>(); },
         MSG_NO_CONNECTION},
        {"sign-on cancelled",
         [](DeskTopRun& t) {
             t.StartServer();
             SignOnWith("", "");
         },
         MSG_NO_CONNECTION},
        {"context refused",
         [](DeskTopRun& t) {
             t.StartServer();
             SignOnWith("NOCTX1", "NOCTX1PW!");
         },
         MSG_NO_CONTEXT},
        {"no user number",
         [](DeskTopRun& t) {
             // A server that signs the user on but tells no number.
             t.server->Register("KVY GET USER INFO",
                                {TMAccess::Broker, false, [](TMCall&) { return TMReply::Lines({"", "SMITH,JOHN"}); }});
             t.StartServer();
             SignOnWith("SMITH1", "SMITH1PW!");
         },
         MSG_NO_USER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, Terminated would still be true from the case before and the check below
        // would prove nothing. It also drops the procedure that a case registered on its server.
        SetUp();
        boxes.Boxes.clear();
        starts.BrowserStarts.clear();
        c.arrange(*this);
        // Read after arrange, which starts the server or sets up the refused port.
        const int port = refused ? refused->Port() : server->Port();
        {
            // The form lives in a block of its own so that its broker is gone before the server
            // stops.
            TfDeskTop form({"S=127.0.0.1", "P=" + std::to_string(port)});
            EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message}) << form.ZUZIrezav1->RPCBError;
            EXPECT_TRUE(starts.BrowserStarts.empty());
            EXPECT_TRUE(Application().Terminated);
        }
        server->Stop();
        // A refused port left over would be preferred to the server's port in the next case.
        refused.reset();
        ExpectNoDatabaseCalls();
    }
}

TEST_F(DeskTopRun, BrowserThatDoesNotStartShowsTheErrorBox) {
    StartServer();
    // Any program start but the browser's already answers 2; this makes the browser fail the same
    // way.
    starts.BrowserAnswer = 2;
    SignOnWith("SMITH1", "SMITH1PW!");
    TfDeskTop form(ServerArgs());
    // Only the first browser program is tried.
    EXPECT_EQ(starts.BrowserStarts.size(), 1u);
    EXPECT_EQ(std::count(starts.Programs.begin(), starts.Programs.end(), "second-browser"), 0);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // The wording is spelled out here, so a change to the message text itself makes this test
    // fail.
    EXPECT_EQ(boxes.Boxes[0].Text, "Failed to connect to Pellus.\r\nApplication will terminate.");
    EXPECT_EQ(boxes.Boxes[0].Kind, TMsgKind::Error);
    EXPECT_EQ(boxes.Boxes[0].Buttons, mbOK);
    EXPECT_TRUE(Application().Terminated);
}

TEST_F(DeskTopRun, WithoutServerAndPortTheUserPicksAServer) {
    // Only DFN and DUZ (which the launcher ignores), or only S: the server list decides.
    const struct {
        const char* what;
        std::vector<std::string> args;
    } commandLines[] = {{"DFN and DUZ", {"DFN=12", "DUZ=45"}},
                        {"no arguments", {}},
                        {"S alone", {"S=10.9.9.9"}},
                        {"P alone, in lower case", {"p=1"}}};
    for (const auto& [what, args] : commandLines) {
        SCOPED_TRACE(what);
        SetUp();
        starts.BrowserStarts.clear();
        StartServer();
        DeleteSettingEntry(Settings::MachineServers, "192.0.2.1,1");
        AddSettingEntry(Settings::MachineServers, "127.0.0.1," + std::to_string(server->Port()));
        AddSettingEntry(Settings::MachineServers, "192.0.2.1,1");
        bool dialogShown = false;
        WhenModal<TrpcConfig>([&](TrpcConfig* d) {
            dialogShown = true;
            Click(d->btnOk);  // the first entry is selected
        });
        SignOnWith("SMITH1", "SMITH1PW!");
        {
            TfDeskTop form(args);
            EXPECT_TRUE(dialogShown);
            EXPECT_EQ(form.ZUZIrezav1->ListenerPort(), server->Port());
            ASSERT_EQ(starts.BrowserStarts.size(), 1u);
            EXPECT_EQ(starts.BrowserStarts[0].Arguments[0], std::string(kHome) + "DZ=101&SN=500&L5=SMITH&UR=MEDICINE");
        }
        DeleteSettingEntry(Settings::MachineServers, "127.0.0.1," + std::to_string(server->Port()));
        DeleteSettingEntry(Settings::MachineServers, "192.0.2.1,1");
        server->Stop();
    }
}

TEST_F(DeskTopRun, CancelledServerDialogKeepsTheBrokersDesignSettings) {
    AddSettingEntry(Settings::MachineServers, "192.0.2.1,1");
    AddSettingEntry(Settings::MachineServers, "10.0.0.2,2");
    // The broker's registry defaults differ from its design-time values, which win.
    WriteSetting(Settings::Server, "registry-server");
    WriteSetting(Settings::ListenerPort, "9300");
    WhenModal<TrpcConfig>([](TrpcConfig* d) { Click(d->btnCancel); });
    std::optional<std::pair<std::string, int>> connectingTo;
    boxes.OnBox = [&](const MessageBoxRequest&) {
        if (fDeskTop && !connectingTo)
            connectingTo = std::make_pair(fDeskTop->ZUZIrezav1->Server(), fDeskTop->ZUZIrezav1->ListenerPort());
    };
    TfDeskTop form({});
    // Whatever answers at the design-time address, the launcher tried it and ended.
    ASSERT_TRUE(connectingTo.has_value());
    EXPECT_EQ(connectingTo->first, "localhost");
    EXPECT_EQ(connectingTo->second, 9202);
    EXPECT_TRUE(Application().Terminated);
    EXPECT_TRUE(starts.BrowserStarts.empty());

    TZUZIrezav& b = *form.ZUZIrezav1;
    EXPECT_EQ(b.Name(), "ZUZIrezav1");
    EXPECT_TRUE(b.ClearParameters());
    EXPECT_TRUE(b.ClearResults());
    EXPECT_EQ(b.RpcVersion(), "0");
    EXPECT_TRUE(b.KernelLogIn());
    EXPECT_EQ(b.LogIn().Mode, lmAVCodes);
    EXPECT_FALSE(b.LogIn().PromptDivision);
    EXPECT_FALSE(b.OldConnectionOnly());
}

// The replacement renames only the key in the fixture's top-level "contexts" object. The users'
// own lists do not match the pattern with its brace and colon, so SMITH1 still signs on and still
// names LUMQ JOVR3, which this server does not know.
TEST_F(DeskTopRun, ContextErrorOtherThanARefusalIsShownAndEndsTheRun) {
    // A server without the context: its error is no refusal of access, so the context creation
    // raises it. After the window sign-on the broker's error window reports it.
    server = std::make_unique<MServer>(
        QJsonDocument::fromJson(QByteArray(kFixture).replace("{\"LUMQ JOVR3\": [", "{\"OTHER\": [")).object(), ProcedureGroups());
    StartServer();
    SignOnWith("SMITH1", "SMITH1PW!");
    std::string shown;
    WhenModalNamed("frmErrMsg", [&](QWidget* w) {
        // The text is copied before the click, which closes the window.
        shown = Control<QPlainTextEdit>(w, "mmoErrorMessage")->toPlainText().toStdString();
        Click(Control<QPushButton>(w, "Button1"));
    });
    TfDeskTop form(ServerArgs());
    EXPECT_NE(shown.find("The context 'LUMQ JOVR3' does not exist on server."), std::string::npos) << shown;
    // The error has its own window and must not be reported a second time in a message box.
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_TRUE(starts.BrowserStarts.empty());
    EXPECT_TRUE(Application().Terminated);
}

TEST_F(DeskTopRun, PortThatIsNotANumberIsReportedAndEndsTheRun) {
    // "92x0" fails when it is converted to a number, before any connection, so this test needs
    // neither a started server nor a sign-on answer.
    TfDeskTop form({"S=127.0.0.1", "P=92x0"});
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"'92x0' is not a valid integer value"});
    EXPECT_TRUE(Application().Terminated);
    EXPECT_TRUE(starts.BrowserStarts.empty());
}

TEST_F(DeskTopRun, WindowIsBorderlessWithoutSizeAndHoldsItsComponents) {
    // The bad port ends the run early, yet the form is fully built, so its window and components
    // can be examined without a server.
    TfDeskTop form({"S=127.0.0.1", "P=92x0"});
    EXPECT_EQ(form.windowTitle(), "JOVR3 Desk Top Application");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    // Set to 0 x 0; the window's limits keep 5 x 5 of it.
    EXPECT_EQ(form.size(), QSize(5, 5));
    EXPECT_EQ(form.minimumWidth(), 5);
    EXPECT_EQ(form.minimumHeight(), 5);
    EXPECT_EQ(form.maximumHeight(), 240);
    EXPECT_EQ(form.pos(), QPoint(456, 257));
    EXPECT_FALSE(form.isVisible());

    // Looked up by object name, so this also checks that the button carries the name Button1.
    auto* button = form.findChild<QPushButton*>("Button1");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Button1");
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(button->focusPolicy() & Qt::TabFocus);

    // The casts to the common base give the list one element type, so that one loop can check that
    // both components use the form's single broker.
    for (TVQAccess* c : {static_cast<TVQAccess*>(form.VQGets1), static_cast<TVQAccess*>(form.VQLister1)}) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ZUZIrezav(), form.ZUZIrezav1) << c->Name();
    }
    EXPECT_EQ(form.VQGets1->FileNumber(), "200");
    EXPECT_EQ(form.VQLister1->FileNumber(), "200");
    // Text() ends each entry with a line break, so a list holding only .01 reads ".01\r\n".
    EXPECT_EQ(form.VQGets1->FieldNumbers().Text(), ".01\r\n");
    EXPECT_EQ(form.VQLister1->FieldNumbers().Text(), ".01\r\n");
}

// S= takes an IPv6 address, bare or in brackets; a server that cannot be reached there is
// written to the failure log as [address]:port.
TEST_F(DeskTopRun, AnIPv6ServerOfTheCommandLine) {
    server->Start(0, "::1");
    for (const char* address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        NewRun();
        starts.BrowserStarts.clear();
        SignOnWith("SMITH1", "SMITH1PW!");
        TfDeskTop form({std::string("S=") + address, "P=" + std::to_string(server->Port())});
        EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
        ASSERT_EQ(starts.BrowserStarts.size(), 1u);
        EXPECT_EQ(form.ZUZIrezav1->PZKWinsock->ServerAddress().Text(), "::1");
    }

    QTemporaryDir state;
    ::setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    SetFailureLogProgram("JOVR3DeskTop");
    const TRefusedPort closed;
    NewRun();
    {
        TfDeskTop form({"S=[::1]", "P=" + closed.Text()});
        // The box names the server as the user gave it, and where the failure log is.
        EXPECT_EQ(boxes.Texts().back(), std::string(MSG_NO_CONNECTION) + "\r\n\r\nServer ::1 port " + closed.Text() +
                                            ". Failure log: " + state.path().toStdString() + "/orvel/orvel.log");
    }
    SetFailureLogProgram("");
    QFile log(state.path() + "/orvel/orvel.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const std::string line = log.readAll().toStdString();
    EXPECT_NE(line.find("JOVR3DeskTop server=\"[::1]:" + closed.Text() + "\" action=\"connect\""), std::string::npos)
        << line;
}
