// The sign-on flow, the division routines and the application context against the simulated
// server.
#include "BrokerServer.h"
#include "FormHooks.h"
#include "RpcSLogin.h"
#include "SelDiv.h"

#include <QTimer>

using namespace orvel;

namespace {

using BrokerSignon = BrokerServerTest;

// MakeBroker without an argument supplies the codes "abc;def", so the sign-on runs without a
// window. The expected call list is compared whole, so an extra call, a missing one or a changed
// order fails the test.
TEST_F(BrokerSignon, SilentSignOnWithCodes) {
    auto b = MakeBroker();
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    // Without divisions the user's data is read once, by the broker information step.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KVY SIGNON SETUP", "KVY AV CODE", "KVY DIVISION GET",
                                                 "KVY GET USER INFO", "PZK GET BROKER INFO", "PZK CREATE CONTEXT"}));
    EXPECT_TRUE(b->KernelLogIn());  // the codes held for this sign-on only
    EXPECT_EQ(b->LogIn().DUZ, "77");
    EXPECT_EQ(b->LogIn().DomainName, "DOMAIN.EXAMPLE");
    EXPECT_TRUE(b->LogIn().IsProductionAccount);
    // The codes taken from AccessVerifyCodes are gone from the login; the program's value stays.
    EXPECT_TRUE(b->LogIn().AccessCode.Empty());
    EXPECT_TRUE(b->LogIn().VerifyCode.Empty());
    EXPECT_EQ(b->AccessVerifyCodes(), "abc;def");
    EXPECT_EQ(b->User().DUZ, "77");
    EXPECT_EQ(b->User().Name, "DOE,JANE");
    EXPECT_EQ(b->User().ServiceSection, "MEDICINE");
    EXPECT_EQ(b->User().Vpid, "");
    EXPECT_EQ(b->CurrentContext(), "");
    // The codes travel encoded.
    for (const TMLoggedRequest& r : server.CallLog())
        if (r.procedure == "KVY AV CODE") {
            ASSERT_EQ(r.params.size(), 1u);
            // Two checks are needed: the value must differ from the plain codes, and decrypting it
            // must give them back. The first alone would pass for garbage, the second alone for
            // text sent unencoded.
            EXPECT_NE(r.params[0].value, "abc;def");
            EXPECT_EQ(server.DecryptText(r.params[0].value), "abc;def");
        }
}

// A fresh broker is made for each row, while the server's reply for "abc;def" is replaced. The
// last row's reply, a refusal without a reason, stays in force after the loop, which is why the
// raised error there carries only the general message.
TEST_F(BrokerSignon, RefusalsFailTheConnectWithTheReason) {
    struct Case {
        const char* what;
        std::vector<std::string> avReply;
        std::string errorText;
    };
    // The rows pin which line of the reply decides the text. A "1" in the third line gives the
    // fixed expired-code text, a "1" in the second passes the server's fourth line through, and a
    // user of 0 with neither flag gives the fixed invalid-codes text. A reply cut short after its
    // first line gives no text at all.
    const Case cases[] = {
        {"an expired verify code", {"0", "0", "1", "Verify code must be changed"}, "Expired Verify Code"},
        {"codes refused", {"0", "0", "0", "Not a valid pair"}, "Invalid Access/Verify Codes"},
        {"the server's own reason", {"", "1", "0", "User may not sign on now"}, "User may not sign on now"},
        {"a missing line: a refusal without a reason", {"0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Change([&](SignonReplies& r) { r.av["abc;def"] = c.avReply; });
        auto b = MakeBroker();
        // In quiet mode SetConnected returns and leaves the failure in RPCBError. Without this
        // line it would raise, as the last part of this test relies on, and the checks below would
        // not be reached.
        b->SetShowErrorMsgs(semQuiet);
        b->SetConnected(true);
        EXPECT_FALSE(b->Connected());
        EXPECT_EQ(b->Socket(), 0);
        EXPECT_EQ(b->LogIn().ErrorText, c.errorText);
        // The reason follows the general message on a line of its own. With no reason the message
        // stands alone, without a trailing line break.
        EXPECT_EQ(b->RPCBError, c.errorText.empty() ? SignOnFailedMessage() : SignOnFailedMessage() + "\n" + c.errorText);
        ExpectNothingLeftOpen();
        // A refusal raised by the login leaves the sign-on's settings in the broker.
        EXPECT_EQ(b->RemoteProcedure(), "KVY AV CODE");
    }
    // Raised, the error carries code 20004 with an empty action.
    auto b = MakeBroker();
    const EBrokerError e = BrokerErrorOf([&] { b->SetConnected(true); });
    EXPECT_EQ(e.Code, kBrokerSignonNotCompleted);
    EXPECT_EQ(e.Action, "");
    EXPECT_EQ(e.Mnemonic, "Sign-on was not completed.");
}

// The brokers here have no codes and KernelLogIn off, so the login's Mode decides how the user is
// identified. The replies are keyed by handle, and their first line is the user: "12" signs on,
// "0" is refused with a text, and "twelve" is refused without one.
TEST_F(BrokerSignon, ApplicationHandleAndTokenModes) {
    Change([](SignonReplies& r) {
        r.av["HANDLE-OK"] = {"12", "0", "0", ""};
        r.av["HANDLE-ZERO"] = {"0", "0", "0", ""};
        r.av["HANDLE-TEXT"] = {"twelve", "0", "0", ""};
    });
    const struct {
        const char* what;
        const char* handle;
        bool ok;
    } cases[] = {{"a handle the server accepts", "HANDLE-OK", true},
                 {"a handle answered with user 0", "HANDLE-ZERO", false},
                 {"a handle answered with text for the user", "HANDLE-TEXT", false}};
    for (auto [what, handle, ok] : cases) {
        SCOPED_TRACE(what);
        auto b = MakeBroker("");
        b->SetKernelLogIn(false);
        b->SetShowErrorMsgs(semQuiet);
        b->LogIn().Mode = lmAppHandle;
        b->LogIn().LogInHandle = handle;
        b->SetConnected(true);
        EXPECT_EQ(b->Connected(), ok) << handle;
        if (ok) { EXPECT_EQ(b->LogIn().DUZ, "12"); }
        // The handle is a C string, so it is wrapped in std::string to compare the text. A bare ==
        // would compare pointers.
        if (std::string(handle) == "HANDLE-ZERO") { EXPECT_EQ(b->LogIn().ErrorText, "Invalid Access/Verify Codes"); }
        if (std::string(handle) == "HANDLE-TEXT") { EXPECT_EQ(b->LogIn().ErrorText, ""); }
    }
    // The log is emptied so that the zero count of KVY AV CODE below speaks for the token attempt
    // alone and not for the handle sign-ons before it.
    server.ClearCallLog();
    auto b = MakeBroker("");
    b->SetKernelLogIn(false);
    b->SetShowErrorMsgs(semQuiet);
    b->LogIn().Mode = lmNTToken;
    b->LogIn().NTToken = "token";
    b->SetConnected(true);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->LogIn().ErrorText, "");
    EXPECT_EQ(Count("KVY AV CODE"), 0);
    EXPECT_EQ(b->RPCBError, SignOnFailedMessage());
}

TEST_F(BrokerSignon, ServerThatSignsOnWithoutCodes) {
    // A "1" in the sixth line of the setup reply tells the broker that the server has signed the
    // user on already. The login mode is then not consulted, so even a mode that would fail does
    // no harm.
    Change([](SignonReplies& r) { r.setup[5] = "1"; });
    auto b = MakeBroker("");
    b->SetKernelLogIn(false);
    b->LogIn().Mode = lmNTToken;  // would be refused if asked
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
    EXPECT_EQ(Count("KVY AV CODE"), 0);
    EXPECT_EQ(b->User().Name, "DOE,JANE");
}

TEST_F(BrokerSignon, SilentDivisionChoice) {
    // The first line is the count and the rows follow, their fields split by ^. The third field is
    // what goes to the server as the division: naming 512A picks the ANNEX row.
    Change([](SignonReplies& r) { r.divisions = {"2", "1^MAIN^512^0", "2^ANNEX^512A^1"}; });
    {  // no division named and no prompt: refused
        auto b = MakeBroker();
        b->SetShowErrorMsgs(semQuiet);
        b->SetConnected(true);
        EXPECT_FALSE(b->Connected());
        EXPECT_EQ(b->LogIn().ErrorText, "No Division Selected");
        EXPECT_TRUE(b->LogIn().MultiDivision);
        // Three lines for two divisions, because the list keeps the count line in front of the
        // rows.
        EXPECT_EQ(b->LogIn().DivList().Count(), 3);
    }
    {  // a named division is sent
        auto b = MakeBroker();
        b->LogIn().Division = "512A";
        b->SetConnected(true);
        EXPECT_TRUE(b->Connected());
        // The list covers the whole test so far, so the single entry also shows that the refused
        // sign-on in the block above sent no division.
        EXPECT_EQ(DivisionsSent(), (std::vector<std::string>{"512A"}));
    }
    {  // the server refuses it
        Change([](SignonReplies& r) { r.divisionSet = "0"; });
        auto b = MakeBroker();
        b->SetShowErrorMsgs(semQuiet);
        b->LogIn().Division = "999";
        b->SetConnected(true);
        EXPECT_FALSE(b->Connected());
        EXPECT_EQ(b->LogIn().ErrorText, "Invalid Division");
    }
    {  // a prompt without the windows library: as a closed window
        auto b = MakeBroker();
        b->SetShowErrorMsgs(semQuiet);
        b->LogIn().PromptDivision = true;
        b->SetConnected(true);
        EXPECT_FALSE(b->Connected());
        EXPECT_EQ(b->LogIn().ErrorText, "Invalid Division");
    }
}

TEST_F(BrokerSignon, NonNumericDivisionCountIsARefusal) {
    // A count that is not a number must end the sign-on as a refusal without a reason, so
    // RPCBError is the general message with nothing after it.
    Change([](SignonReplies& r) { r.divisions = {"many"}; });
    auto b = MakeBroker();
    b->SetShowErrorMsgs(semQuiet);
    b->SetConnected(true);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->RPCBError, SignOnFailedMessage());
}

// The sign-on makes its calls through the same broker object and so uses the caller's procedure,
// version, parameters, results and clear flags. These are filled beforehand with recognisable
// values, and each must read the same after connecting.
TEST_F(BrokerSignon, SignOnRestoresTheBrokersState) {
    auto b = MakeBroker();
    b->SetClearParameters(false);
    b->SetClearResults(false);
    b->SetRemoteProcedure("ECHO");
    b->SetRpcVersion("3");
    SetLiteralParam(b->Param(), 0, "mine");
    b->Results() = TStringList(std::vector<std::string>{"before 1", "before 2"});
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected());
    EXPECT_FALSE(b->ClearParameters());
    EXPECT_FALSE(b->ClearResults());
    EXPECT_EQ(b->RemoteProcedure(), "ECHO");
    EXPECT_EQ(b->RpcVersion(), "3");
    ASSERT_EQ(b->Param().GetCount(), 1);
    EXPECT_EQ(b->Param()[0].Value, "mine");
    EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"before 1", "before 2"}));
    // The sign-on's calls went without the caller's parameter.
    for (const TMLoggedRequest& r : server.CallLog())
        if (r.procedure == "KVY SIGNON SETUP" || r.procedure == "KVY GET USER INFO") { EXPECT_TRUE(r.params.empty()); }
}

TEST_F(BrokerSignon, FailedLoginEventIsCalledAndTheErrorRaisedAllTheSame) {
    // With no reply stored for the codes, the server refuses them. ShowErrorMsgs is left as
    // MakeBroker sets it, so the refusal is raised once the event has run.
    Change([](SignonReplies& r) { r.av.clear(); });
    auto b = MakeBroker();
    int events = 0;
    b->LogIn().OnFailedLogin = [&](TOrvelLogin& login) {
        // The handler must receive the broker's own login object. Comparing addresses rules out a
        // copy, whose changes the broker would not see.
        EXPECT_EQ(&login, &b->LogIn());
        ++events;
    };
    b->SetRemoteProcedure("ECHO");
    EXPECT_EQ(BrokerErrorOf([&] { b->SetConnected(true); }).Code, kBrokerSignonNotCompleted);
    EXPECT_EQ(events, 1);
    // With a handler set, the caller's procedure name is back by the time the error arrives. The
    // quiet refusals tested above, which set no handler, leave KVY AV CODE there instead.
    EXPECT_EQ(b->RemoteProcedure(), "ECHO");  // restored before the raise
    EXPECT_TRUE(WaitOpenConnections(0));
}

TEST_F(BrokerSignon, WindowSignOnWithoutTheWindowsLibraryFailsLikeAClosedWindow) {
    // Empty codes with KernelLogIn left alone lead to the window path. No hook is installed to
    // create a window, so the sign-on ends before codes are sent.
    auto b = MakeBroker("");
    b->SetShowErrorMsgs(semQuiet);
    b->SetConnected(true);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->RPCBError, SignOnFailedMessage());
    EXPECT_EQ(Count("KVY AV CODE"), 0);
}

// Stand-ins for the windows library, recording how the flow drives them.
struct FakeSignonWindow : ISignonWindow {
    // A reference to the fixture's log, because the destructor still writes "destroy" to it. The
    // fixture must therefore outlive the window.
    std::vector<std::string>& log;
    std::string label;
    // What ShowModal returns: 1 stands for an accepted window, 0 for a closed one.
    int result;
    explicit FakeSignonWindow(std::vector<std::string>& l, std::string lbl, int r) : log(l), label(std::move(lbl)), result(r) {}
    ~FakeSignonWindow() override { log.push_back("destroy"); }
    // On the window path the setup call is made from here. The accepted-window test expects KVY
    // SIGNON SETUP exactly once, so the flow does not make it a second time.
    void PrepareSignonForm(TZUZIrezav& broker) override {
        log.push_back("prepare");
        broker.SetRemoteProcedure("KVY SIGNON SETUP");
        broker.Call();
    }
    bool SetUpSignOn() override {
        log.push_back("setup");
        return true;
    }
    std::string ServerLabel() const override { return label; }
    int ShowModal() override {
        log.push_back("show");
        return result;
    }
    void BringToFront() override { log.push_back("front"); }
};

// The choice is handed over through the process-wide DivSel and not through a return value. The
// constructor empties it, so a choice from an earlier window cannot pass for this one's, and an
// empty choice acts as a cancel.
struct FakeSelDivWindow : ISelDivWindow {
    std::string choice;
    explicit FakeSelDivWindow(std::string c) : choice(std::move(c)) { DivSel.clear(); }
    void BringToFront() override {}
    void ShowModal() override { DivSel = choice; }
};

class WindowSignon : public BrokerServerTest {
protected:
    // The hooks and DivSel belong to the process and not to the fixture. The hooks also capture
    // this, so they must go before the fixture does, and later tests without a windows library
    // count on finding none.
    void TearDown() override {
        FormHooks() = TFormHooks{};
        DivSel.clear();
        BrokerServerTest::TearDown();
    }
    // Label, result and division are captured by value because the hooks run later, during
    // SetConnected, when these arguments are gone. Only the log is reached through the fixture.
    // Calling Install again replaces the hooks and leaves the log as it is.
    void Install(std::string label, int result, std::string division) {
        FormHooks().CreateSignonWindow = [this, label, result] {
            return std::unique_ptr<ISignonWindow>(new FakeSignonWindow(log, label, result));
        };
        FormHooks().CreateSelDivWindow = [this, division] {
            log.push_back("division window");
            return std::unique_ptr<ISelDivWindow>(new FakeSelDivWindow(division));
        };
        FormHooks().ShowException = [this](const std::exception&) { log.push_back("error window"); };
        FormHooks().SaveForegroundWindow = [this] {
            log.push_back("remember");
            // The hook returns a second function, which the flow calls when the windows are done.
            // The log can thus tell the moment of remembering from the moment of bringing back.
            return std::function<void()>([this] { log.push_back("bring back"); });
        };
    }
    std::vector<std::string> log;
};

TEST_F(WindowSignon, AcceptedWindowThenDivisionChoice) {
    Install("SRV", 1, "(512A) ANNEX");
    Change([](SignonReplies& r) { r.divisions = {"2", "1^MAIN^512^0", "2^ANNEX^512A^1"}; });
    // Cleared so that the sign-on finds no handler of the application's and the broker's own stays
    // in place, which the end of this test checks.
    Application().OnException = nullptr;
    auto b = MakeBroker("");
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    // The order matters: the division window opens while the sign-on window still exists, the
    // former foreground window comes back after both, and the sign-on window is destroyed last.
    EXPECT_EQ(log, (std::vector<std::string>{"remember", "front", "prepare", "setup", "show", "division window",
                                             "bring back", "destroy"}));
    // The window's choice reads "(512A) ANNEX", but only the text between the parentheses is sent.
    EXPECT_EQ(DivisionsSent(), (std::vector<std::string>{"512A"}));
    EXPECT_EQ(b->User().Division, "512A");
    EXPECT_EQ(CntDiv, 2);
    EXPECT_EQ(DivArray.Count(), 3);
    // User and broker information are read twice, before the division is chosen and again after it
    // is set. KVY AV CODE is absent because the fake window sends no codes itself.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KVY SIGNON SETUP", "KVY GET USER INFO", "PZK GET BROKER INFO",
                                                 "KVY DIVISION GET", "KVY DIVISION SET", "KVY GET USER INFO",
                                                 "PZK GET BROKER INFO", "PZK CREATE CONTEXT"}));
    // The application had no handler of its own: the broker's error window stays installed.
    ASSERT_TRUE(Application().OnException);
    Application().OnException(std::runtime_error("x"));
    EXPECT_EQ(log.back(), "error window");
    Application().OnException = nullptr;
}

TEST_F(WindowSignon, ApplicationsOwnHandlerIsPutBack) {
    Install("SRV", 1, "");
    int own = 0;
    // Unlike the test above, the application has a handler before the sign-on. Calling OnException
    // afterwards must reach it, so the broker's handler may only stand in during the sign-on.
    Application().OnException = [&](const std::exception&) { ++own; };
    auto b = MakeBroker("");
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
    Application().OnException(std::runtime_error("x"));
    EXPECT_EQ(own, 1);
    Application().OnException = nullptr;
}

TEST_F(WindowSignon, ClosedWindowEmptyLabelOrNoDivisionFailTheSignOn) {
    struct Case {
        const char* what;
        std::string label;
        int result;
        std::vector<std::string> divisions;
        std::string division, errorText;
        bool shown;
    };
    // The first two rows fail before a division is asked for and leave no reason. The third
    // accepts the window and then makes no choice, which fails with a text of its own even though
    // the server offers a single division.
    const Case cases[] = {
        {"the window closed", "SRV", 0, {"0"}, "", "", true},
        {"no server label: the window is never shown", "", 1, {"0"}, "", "", false},
        {"no division chosen", "SRV", 1, {"1", "1^MAIN^512^1"}, "", "Failed to select Division", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log belongs to the fixture and is shared by the rows. Without clearing it, the count
        // of "show" would include earlier rows.
        log.clear();
        Install(c.label, c.result, c.division);
        Change([&](SignonReplies& r) { r.divisions = c.divisions; });
        auto b = MakeBroker("");
        b->SetShowErrorMsgs(semQuiet);
        b->SetConnected(true);
        EXPECT_FALSE(b->Connected());
        EXPECT_EQ(b->LogIn().ErrorText, c.errorText);
        EXPECT_EQ(std::count(log.begin(), log.end(), "show"), c.shown ? 1 : 0);
        EXPECT_EQ(log.back(), "destroy");
        EXPECT_TRUE(WaitOpenConnections(0));
    }
    Application().OnException = nullptr;
}

TEST_F(WindowSignon, ExceptionFromTheWindowDestroysItAndFailsTheConnect) {
    FormHooks().CreateSignonWindow = [this] {
        struct Throwing : FakeSignonWindow {
            using FakeSignonWindow::FakeSignonWindow;
            // The error leaves the modal window in the middle of the sign-on. In quiet mode its
            // message reaches RPCBError unchanged, without the general sign-on message in front.
            int ShowModal() override { throw EBrokerError("intro failed", "recv", kWsaConnReset, "WSAECONNRESET"); }
        };
        return std::unique_ptr<ISignonWindow>(new Throwing(log, "SRV", 1));
    };
    auto b = MakeBroker("");
    b->SetShowErrorMsgs(semQuiet);
    b->SetConnected(true);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->RPCBError, "intro failed");
    EXPECT_EQ(log.back(), "destroy");
    EXPECT_TRUE(WaitOpenConnections(0));
    b->SetConnected(true);  // the broker is not stuck connecting
    EXPECT_EQ(log.back(), "destroy");
    // Two destroyed windows show that the second SetConnected really got as far as a window. Had
    // the first failure left the broker marked as connecting, the count would have stayed at 1.
    EXPECT_EQ(std::count(log.begin(), log.end(), "destroy"), 2);
}

// The broker signs on with codes first, so the division routines can be called directly on an open
// connection. The steps build on each other: server replies and hooks stay in force until a later
// step replaces them.
TEST_F(WindowSignon, ChooseDivisionRoutines) {
    auto b = MakeBroker();
    b->SetConnected(true);
    b->SetClearParameters(true);
    b->SetClearResults(true);
    // No divisions: true without a window and without a set.
    Change([](SignonReplies& r) { r.divisions = {"0"}; });
    DivSel.clear();
    EXPECT_TRUE(ChooseDiv("", *b));
    EXPECT_TRUE(DivisionsSent().empty());
    // Cancel: no choice.
    Install("SRV", 1, "");
    Change([](SignonReplies& r) { r.divisions = {"2", "1^MAIN^512^0", "2^ANNEX^512A^1"}; });
    EXPECT_FALSE(ChooseDiv("", *b));
    EXPECT_FALSE(SelectDivision(b->LogIn().DivList(), *b));
    EXPECT_EQ(b->LogIn().ErrorText, "Invalid Division");
    // A refused division still lets the sign-on go on.
    Install("SRV", 1, "(512) MAIN");
    Change([](SignonReplies& r) { r.divisionSet = "0"; });
    // A recognisable old value shows that User().Division changes only when the server accepts the
    // division. ChooseDiv still returns true on a refusal, so its result cannot tell the two
    // apart.
    b->User().Division = "old";
    EXPECT_TRUE(ChooseDiv("", *b));
    EXPECT_EQ(b->User().Division, "old");
    EXPECT_EQ(b->LogIn().ErrorText, "Invalid Division");
    // A user id is sent with the list request.
    server.ClearCallLog();
    EXPECT_TRUE(ChooseDiv("42", *b));
    const auto calls = server.CallLog();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].params.size(), 1u);
    EXPECT_EQ(calls[0].params[0].value, "42");
    // A given list is not read again; the count read last holds.
    TStringList given;
    // Code 9 is not among the divisions the server lists at this point, so finding it in
    // User().Division and these lines in DivArray shows that the given list was used.
    given = TStringList(std::vector<std::string>{"1", "1^ONLY^9^1"});
    server.ClearCallLog();
    Change([](SignonReplies& r) { r.divisionSet = "1"; });
    Install("SRV", 1, "(9) ONLY");
    EXPECT_TRUE(SelectDivision(given, *b));
    EXPECT_EQ(Count("KVY DIVISION GET"), 0);
    EXPECT_EQ(b->User().Division, "9");
    EXPECT_EQ(DivArray.Lines(), given.Lines());
    // A choice made earlier in the process is not sent again when the server lists no
    // divisions, neither by ChooseDiv nor by the silent sign-on's routines.
    Change([](SignonReplies& r) { r.divisions = {"0"}; });
    b->User().Division = "old";
    b->LogIn().ErrorText.clear();
    // The number sent so far is noted because the log already holds the set calls of earlier
    // steps. The three routines below must not add to it.
    const size_t sent = DivisionsSent().size();
    EXPECT_TRUE(ChooseDiv("", *b));
    // With no divisions MultDiv answers false, meaning there is nothing to choose, while ChooseDiv
    // and SelectDivision answer true so that the sign-on goes on.
    EXPECT_FALSE(MultDiv(*b));
    TStringList none;
    EXPECT_TRUE(SelectDivision(none, *b));
    EXPECT_EQ(DivisionsSent().size(), sent);
    EXPECT_EQ(b->User().Division, "old");
    EXPECT_EQ(b->LogIn().ErrorText, "");
    EXPECT_EQ(CntDiv, 0);
}

// Two sign-ons of one process: the division chosen at the first is not sent at the second,
// whose user has no divisions.
TEST_F(WindowSignon, ALaterSignOnOfAUserWithoutDivisionsSendsNone) {
    Install("SRV", 1, "(512A) ANNEX");
    Change([](SignonReplies& r) { r.divisions = {"2", "1^MAIN^512^0", "2^ANNEX^512A^1"}; });
    auto first = MakeBroker("");
    first->SetConnected(true);
    ASSERT_TRUE(first->Connected()) << first->RPCBError;
    first->SetConnected(false);
    EXPECT_EQ(DivisionsSent(), std::vector<std::string>{"512A"});

    Install("SRV", 1, "");
    Change([](SignonReplies& r) {
        r.divisions = {"0"};
        // The server would refuse a division sent now. Since a refusal does not stop the sign-on,
        // being connected proves little; the empty ErrorText and the unchanged count of set calls
        // below show that none was sent.
        r.divisionSet = "0";
    });
    auto second = MakeBroker("");
    second->SetConnected(true);
    ASSERT_TRUE(second->Connected()) << second->RPCBError;
    EXPECT_EQ(DivisionsSent(), std::vector<std::string>{"512A"});
    EXPECT_EQ(Count("KVY DIVISION SET"), 1);
    EXPECT_EQ(second->LogIn().ErrorText, "");
    // The log is not cleared between the two sign-ons, so the single entry is the first user's
    // window and the second user was never asked.
    EXPECT_EQ(std::count(log.begin(), log.end(), "division window"), 1);
    Application().OnException = nullptr;
}

TEST_F(BrokerSignon, CreateContextAcceptedRefusedOrAnsweredZero) {
    auto b = MakeBroker();
    b->SetConnected(true);
    EXPECT_TRUE(b->CreateContext("LUMQ JOVR3"));
    EXPECT_EQ(b->CurrentContext(), "LUMQ JOVR3");
    EXPECT_TRUE(b->Connected());
    ASSERT_TRUE(BrokerConnections);
    EXPECT_EQ(BrokerConnections->size(), 1u);  // the temporary broker is gone
    EXPECT_EQ(BrokerConnections->begin()->second, b.get());
    EXPECT_EQ(b->Components().size(), 1u);  // only its parameter list
    // One connection in total: the temporary broker that creates the context works over this
    // broker's socket.
    EXPECT_EQ(Count("connect"), 1);

    // A refusal also drops the context held before, so CurrentContext never names an option the
    // server did not grant. A plain zero answer, tested with "ZERO", has the same effect.
    EXPECT_FALSE(b->CreateContext("NOPE"));
    EXPECT_EQ(b->CurrentContext(), "");
    EXPECT_NE(b->RPCBError.find("does not have access to option"), std::string::npos);
    EXPECT_TRUE(b->CreateContext("LUMQ JOVR3"));
    EXPECT_FALSE(b->CreateContext("ZERO"));
    EXPECT_EQ(b->CurrentContext(), "");

    // An error from the server is raised in the default mode, unlike the refusal of "NOPE", which
    // only returns false. In quiet mode it returns false too, and the message is kept in
    // RPCBError.
    EXPECT_THROW(b->CreateContext("BROKEN"), EBrokerError);
    EXPECT_EQ(b->CurrentContext(), "");
    b->SetShowErrorMsgs(semQuiet);
    EXPECT_FALSE(b->CreateContext("BROKEN"));
    EXPECT_EQ(b->RPCBError, "Context file is locked");
    EXPECT_TRUE(b->Connected());
    EXPECT_EQ(server.OpenConnections(), 1);
    // The temporary brokers share the socket and must leave it open when they are destroyed, even
    // after a failed context.
    EXPECT_EQ(Count("close"), 0);
    // The name travels encoded, the empty one too (the two row markers alone).
    std::vector<std::string> names;
    for (const TMLoggedRequest& r : server.CallLog())
        if (r.procedure == "PZK CREATE CONTEXT") {
            EXPECT_NE(r.params.at(0).value, "LUMQ JOVR3");
            names.push_back(server.DecryptText(r.params.at(0).value));
            if (names.back().empty()) { EXPECT_EQ(r.params.at(0).value.size(), 2u); }
        }
    ASSERT_GE(names.size(), 2u);
    // The empty name comes from the sign-on, whose last call creates an empty context. The names
    // asked for by this test follow it.
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[1], "LUMQ JOVR3");
}

TEST_F(WindowSignon, CreateContextAfterAQuietlyFailedConnectUsesAConnectionOfItsOwn) {
    auto b = MakeBroker("wrong;codes");
    b->SetShowErrorMsgs(semQuiet);
    b->SetConnected(true);
    ASSERT_FALSE(b->Connected());
    // The temporary broker has no socket: it connects and signs on (with the window) itself.
    Install("SRV", 1, "");
    // This empties the call log but not the tally of connections, so the count of connects below
    // still includes the failed attempt.
    server.ClearCallLog();
    EXPECT_TRUE(b->CreateContext("LUMQ JOVR3"));
    EXPECT_EQ(b->CurrentContext(), "LUMQ JOVR3");
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_EQ(Count("connect"), 2);  // the broker's own failed attempt, then the temporary one's
    EXPECT_EQ(std::count(log.begin(), log.end(), "show"), 1);
    EXPECT_EQ(Count("close"), 2);  // the refused one, and the temporary broker's with it
    ExpectNothingLeftOpen();
    Application().OnException = nullptr;
}

TEST_F(BrokerSignon, CreateContextConnectsFirst) {
    auto b = MakeBroker();
    EXPECT_TRUE(b->CreateContext("LUMQ JOVR3"));
    EXPECT_TRUE(b->Connected());
    // A single KVY AV CODE shows that the temporary broker relied on the sign-on just made and did
    // not send the codes again.
    EXPECT_EQ(Count("KVY AV CODE"), 1);
    EXPECT_EQ(b->CurrentContext(), "LUMQ JOVR3");
}

} // namespace
