// The sign-on window, the greeting window, the division window and the verify-code window,
// driven through their controls while a broker signs on to the in-process server.
#include "BrokerForms.h"
#include "Hash.h"
#include "Loginfrm.h"
#include "ModalDriver.h"
#include "PZKRich20.h"
#include "SelDivForm.h"
#include "SignonDriving.h"
#include "SignonServer.h"
#include "Trpcb.h"
#include "TrpcbError.h"
#include "VCEdit.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "WidgetPlatform.h"
#include "fDebugInfo.h"
#include "Application.h"
#include "Exceptions.h"
#include "frmSignonMessage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <memory>
#include <optional>

using namespace orvel;

namespace {
using Lines = std::vector<std::string>;

// Signs a real broker on to an in-process server and plays the user in the windows that come up on
// the way. Connecting blocks inside modal windows, so each test first registers what to do when a
// window appears and then connects; the registered code runs inside that window's own message
// loop. A window that opens from another is registered before the click that opens it. Results are
// checked in three places: the values copied out of the windows, the broker's sign-on and user
// data, and what the server recorded.
struct Client {
    std::unique_ptr<TZUZIrezav> broker;
    explicit Client(int port) {
        RegisterBrokerForms();
        broker = std::make_unique<TZUZIrezav>(nullptr);
        broker->SetServer("127.0.0.1");
        broker->SetListenerPort(port);
        // Asks for a sign-on with codes, which brings up the window unless the codes were handed
        // to the broker beforehand. Tests that need a plain connection switch this off again.
        broker->SetKernelLogIn(true);
    }
    // Connects; the broker error's code, or 0 when connected.
    int Connect() {
        // Just EBrokerError is turned into a code. Any other exception passes through to the test,
        // so it can't be mistaken for a refused sign-on.
        try {
            broker->SetConnected(true);
        } catch (const EBrokerError& e) {
            return e.Code;
        }
        return 0;
    }
};

// Watches for greeting windows while it lives: records their lines and closes them.
struct GreetingWatch {
    // One entry for each window closed, in order of appearance. It is declared before the timer
    // and so destroyed after it, which keeps the callback from reaching a dead vector.
    std::vector<Lines> shown;
    QTimer timer;
    GreetingWatch() {
        // The greeting comes up inside the sign-on's modal loop, where the test has no code of its
        // own running. Polling from a timer works there because nested loops deliver timer events
        // too.
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The cast gives null for other modal windows and when there is none, so the watch
            // leaves the sign-on window and its dialogs alone.
            if (auto* w = dynamic_cast<TfrmSignonMsg*>(QApplication::activeModalWidget())) {
                shown.push_back(Control<TPZKRichEdit>(w, "mmoMsg")->Lines());
                Click(Control<QPushButton>(w, "btnClose"));
            }
        });
        timer.start();
    }
};
} // namespace

TEST(SignonWindow, SendsTheCodesInUpperCaseEncodedAndSignsOn) {
    SignonServer server;
    server.Setup = {"ORVELTEST", "ROU", "VAH", "9200", "", "0", "ORVEL.TEST", "1"};
    Client client(server.Port());
    QString server0, volume, intro0, accessShown;
    bool masked = false;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        // The texts are copied out here because the window is gone once Connect returns.
        server0 = Control<QLabel>(w, "lblServer")->text();
        volume = Control<QLabel>(w, "lblVolume")->text();
        intro0 = QStr(Control<TPZKRichEdit>(w, "introText")->Lines().at(0));
        auto* access = Control<QLineEdit>(w, "accessCode");
        // Starts true and is and-ed over both edits, so one edit that shows its text or uses
        // another mask character is enough to fail.
        masked = true;
        for (QLineEdit* e : {access, Control<QLineEdit>(w, "verifyCode")})
            masked = masked && e->echoMode() == QLineEdit::Password &&
                     e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, e) == '*';
        Type(access, "ab1c");
        accessShown = access->text();
        // The semicolon is typed on purpose: it also separates the two codes, so the server must
        // split at the first one and leave the rest in the verify code.
        Type(Control<QLineEdit>(w, "verifyCode"), "xy;z9");
        Click(Control<QPushButton>(w, "btnOk"));
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_TRUE(client.broker->Connected());
    EXPECT_EQ(server0, "ORVELTEST");
    EXPECT_EQ(volume, "ROU");
    EXPECT_EQ(intro0, "Welcome to the ORVEL test server");
    EXPECT_TRUE(masked);
    EXPECT_EQ(accessShown, "AB1C");
    ASSERT_EQ(server.AVCodesDecoded(), (Lines{"AB1C;XY;Z9"}));
    // The plain text has 10 characters and the encoded form 12. The next check makes sure that the
    // access code can't be read in what was sent.
    EXPECT_EQ(server.AVCodesRaw()[0].size(), std::string("AB1C;XY;Z9").size() + 2);
    EXPECT_EQ(server.AVCodesRaw()[0].find("AB1C"), std::string::npos);
    // The domain and the production flag are the seventh and eighth lines of the set-up reply
    // above.
    EXPECT_EQ(client.broker->LogIn().DomainName, "ORVEL.TEST");
    EXPECT_TRUE(client.broker->LogIn().IsProductionAccount);
    EXPECT_EQ(client.broker->User().Name, "TESTER,ONE");
    // The sign-on flow frees its window.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<TfrmSignon*>(w), nullptr);
}

TEST(SignonWindow, EachWindowServesTheBrokerHandedToItWhenAnotherIsMade) {
    SignonServer server;
    server.Setup = {"ORVELTEST", "ROU", "VAH", "9200", "", "0", "ORVEL.TEST", "1"};
    Client client(server.Port());
    // Connects without the window, so that the set-up step can be called by hand on a window made
    // here.
    client.broker->SetKernelLogIn(false);
    ASSERT_EQ(client.Connect(), 0);
    TfrmSignon first;
    first.PrepareSignonForm(*client.broker);
    // Made after the first has its broker and before the first uses it. If the windows shared one
    // broker variable, this one would disturb the first.
    TfrmSignon second;  // a window of its own, with no broker handed to it
    EXPECT_TRUE(first.SetUpSignOn());
    EXPECT_EQ(first.ServerLabel(), "ORVELTEST");
    EXPECT_EQ(client.broker->LogIn().DomainName, "ORVEL.TEST");
    EXPECT_EQ(second.ServerLabel(), "");
}

TEST(SignonWindow, RefusedCodesAllowAnotherTry) {
    SignonServer server;
    // The first line of a reply is the user number, with 0 for a refusal. In a refusal, a second
    // line of 0 allows another try and 1 ends the sign-on. A third line of 1 demands a new verify
    // code.
    server.AVCode = {{"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair."}, {"42", "0", "0", "", "", "0"}};
    Client client(server.Port());
    std::string refusal;
    // Starting from "x" makes the checks for empty text fail if the callback did not run.
    QString accessAfter = "x", verifyAfter = "x";
    bool focusOnAccess = false, stillOpen = false;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        // Must come before SignOn: the error window opens inside the click on OK, and that click
        // returns after the window has been closed.
        CloseNextErrorWindow(&refusal);
        SignOn(w, "wrong", "codes");
        accessAfter = w->accessCode->text();
        verifyAfter = w->verifyCode->text();
        focusOnAccess = w->focusWidget() == w->accessCode;
        stillOpen = w->isVisible();
        // Tag is still 0 while the sign-on is undecided; GreetingLines finds 1 there after a
        // success.
        EXPECT_EQ(w->Tag, 0);
        // Enter in an edit is OK.
        Type(w->accessCode, "right");
        Type(w->verifyCode, "codes");
        PressKey(w->verifyCode, Qt::Key_Return);
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(refusal, "Not a valid ACCESS CODE/VERIFY CODE pair.");
    EXPECT_TRUE(accessAfter.isEmpty());
    EXPECT_TRUE(verifyAfter.isEmpty());
    EXPECT_TRUE(focusOnAccess);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(server.AVCodesDecoded(), (Lines{"WRONG;CODES", "RIGHT;CODES"}));
}

TEST(SignonWindow, ARefusalOfFurtherTriesClosesTheWindow) {
    SignonServer server;
    server.AVCode = {{"0", "1", "0", "Device locked: too many invalid sign-on attempts."}};
    Client client(server.Port());
    std::string refusal;
    // Nothing here closes the sign-on window. Connect can return just because the refusal closes
    // it.
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        CloseNextErrorWindow(&refusal);
        SignOn(w, "a", "b");
    });
    EXPECT_EQ(client.Connect(), kBrokerSignonNotCompleted);
    EXPECT_FALSE(client.broker->Connected());
    EXPECT_EQ(refusal, "Device locked: too many invalid sign-on attempts.");
    EXPECT_EQ(server.AVCodesDecoded().size(), 1u);
}

TEST(SignonWindow, CancelFailsTheSignOnWithItsErrorText) {
    SignonServer server;
    Client client(server.Port());
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        Type(w->accessCode, "abc");
        Click(Control<QPushButton>(w, "btnCancel"));
    });
    EXPECT_EQ(client.Connect(), kBrokerSignonNotCompleted);
    EXPECT_EQ(client.broker->LogIn().ErrorText, "User Cancelled Login Process");
    const std::string& err = client.broker->RPCBError;
    // 29 is the line feed plus the 28 characters of the text. The broker's error may say more
    // before it, so the end alone is compared.
    EXPECT_GE(err.size(), 29u);
    EXPECT_EQ(err.substr(err.size() - 29), "\nUser Cancelled Login Process");
    EXPECT_TRUE(server.AVCodesDecoded().empty());
}

TEST(SignonWindow, EscapeIsCancel) {
    SignonServer server;
    Client client(server.Port());
    WhenModal<TfrmSignon>([&](TfrmSignon* w) { PressKey(w, Qt::Key_Escape); });
    EXPECT_EQ(client.Connect(), kBrokerSignonNotCompleted);
    EXPECT_EQ(client.broker->LogIn().ErrorText, "User Cancelled Login Process");
}

namespace {
// Runs a verify-code change window: types the new code twice, then OK or Cancel.
void AnswerVerifyChange(bool accept, QString* oldShown = nullptr, bool* oldDisabled = nullptr) {
    // Captures by value, because this function returns before the window appears. The two pointers
    // are copied as pointers, so what they point to must live until the window has been answered.
    WhenModal<TfrmVCEdit>([=](TfrmVCEdit* v) {
        if (oldShown) *oldShown = v->edtOldVC->text();
        if (oldDisabled) *oldDisabled = !v->edtOldVC->isEnabled();
        if (!accept) {
            Click(Control<QPushButton>(v, "btnCancel"));
            return;
        }
        // Typed in mixed case; the server is expected to receive NEWCODE9, so the upper-casing
        // applies to this window as well.
        Type(Control<QLineEdit>(v, "edtNewVC"), "newCode9");
        Type(Control<QLineEdit>(v, "edtConfirmVC"), "newCode9");
        Click(Control<QPushButton>(v, "btnOK"));
    });
}
} // namespace

TEST(SignonWindow, ForcedVerifyCodeChangeAccepted) {
    SignonServer server;
    // The reply asks for a change and also carries a greeting of two lines. The change takes
    // precedence, and the greeting must not appear.
    server.AVCode = {{"42", "0", "1", "", "", "2", "not shown", "not shown"}};
    Client client(server.Port());
    MessageBoxRecorder boxes;
    GreetingWatch greetings;
    QString oldShown;
    bool oldDisabled = false;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        AnswerVerifyChange(true, &oldShown, &oldDisabled);
        SignOn(w, "abc", "oldcode1");
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"You must change your VERIFY CODE at this time.",
                                                       "Your VERIFY CODE has been changed"}));
    EXPECT_EQ(boxes.Boxes[0].Kind, TMsgKind::Warning);
    // The change window gets the old code from the sign-on, already in upper case, and locks it,
    // so the user types the new code alone.
    EXPECT_EQ(oldShown, "OLDCODE1");
    EXPECT_TRUE(oldDisabled);
    EXPECT_EQ(server.CVCDecoded(), (std::vector<Lines>{{"OLDCODE1", "NEWCODE9", "NEWCODE9"}}));
    EXPECT_TRUE(greetings.shown.empty());
}

TEST(SignonWindow, ForcedVerifyCodeChangeCancelled) {
    SignonServer server;
    server.AVCode = {{"42", "0", "1", "", "", "0"}};
    Client client(server.Port());
    MessageBoxRecorder boxes;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        // Cancelling a forced change fails the whole sign-on. When the user asked for the change,
        // cancelling it still signs on; see
        // ChangeVerifyCodeTickedOpensTheChangeAndCancellingStillSignsOn.
        AnswerVerifyChange(false);
        SignOn(w, "abc", "oldcode1");
    });
    EXPECT_EQ(client.Connect(), kBrokerSignonNotCompleted);
    EXPECT_TRUE(server.CVCDecoded().empty());
}

namespace {
// A broker that records each call's procedure and whether it went out through CallWithSecret.
class SecretWatchingBroker : public TZUZIrezav {
public:
    using TZUZIrezav::TZUZIrezav;
    // Procedure name and whether the call ran inside CallWithSecret, in the order of the calls.
    std::vector<std::pair<std::string, bool>> Calls;

    // Raises the flag around the inherited method, which reaches the overridden Call below while
    // it is still up. That nesting is how Call can tell a secret call from a plain one.
    const TStringList& CallWithSecret(const std::string& remoteProcedure, const TSecret& literal) override {
        // A guard object lowers the flag even when the inherited call throws; otherwise the calls
        // after a failure would be recorded as secret.
        struct TInside {
            bool& flag;
            explicit TInside(bool& f) : flag(f) { flag = true; }
            ~TInside() { flag = false; }
        } inside(FInSecretCall);
        return TZUZIrezav::CallWithSecret(remoteProcedure, literal);
    }
    void Call() override {
        // Recorded before the call goes out, so that a call that throws is listed too.
        Calls.emplace_back(RemoteProcedure(), FInSecretCall);
        TZUZIrezav::Call();
    }

private:
    bool FInSecretCall = false;
};
} // namespace

// The codes leave the program one way only: the sign-on window's OK, its verify-code change and
// the sign-on without the window all send them through the broker's CallWithSecret.
TEST(SignonWindow, CodesGoOutOnlyThroughCallWithSecret) {
    struct Case {
        const char* what;
        Lines avReply;
        bool window;
        std::vector<std::string> withCodes;  // the calls that carry codes, in order
    } cases[] = {
        {"the window", {"42", "0", "0", "", "", "0"}, true, {"KVY AV CODE"}},
        {"the window with a forced change", {"42", "0", "1", "", "", "0"}, true, {"KVY AV CODE", "KVY CVC"}},
        {"without the window", {"42", "0", "0", "", "", "0"}, false, {"KVY AV CODE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignonServer server;
        server.AVCode = {c.avReply};
        RegisterBrokerForms();
        SecretWatchingBroker broker(nullptr);
        broker.SetServer("127.0.0.1");
        broker.SetListenerPort(server.Port());
        broker.SetKernelLogIn(true);
        // The forced change brings up message boxes, and the recorder takes them so that they
        // don't wait for a user.
        MessageBoxRecorder boxes;
        if (c.window)
            WhenModal<TfrmSignon>([&](TfrmSignon* w) {
                AnswerVerifyChange(true);
                SignOn(w, "abc", "oldcode1");
            });
        else
            broker.SetAccessVerifyCodes("ABC;OLDCODE1");
        ASSERT_NO_THROW(broker.SetConnected(true));
        std::vector<std::string> withCodes;
        // Checked in both directions: a call with codes must be marked secret, and a call without
        // codes must not be, so marking everything would fail as well.
        for (const auto& [procedure, secret] : broker.Calls) {
            const bool carriesCodes = procedure == "KVY AV CODE" || procedure == "KVY CVC";
            EXPECT_EQ(secret, carriesCodes) << procedure;
            if (carriesCodes) withCodes.push_back(procedure);
        }
        EXPECT_EQ(withCodes, c.withCodes);
        // The window case types lower case and the other passes upper case, yet the server must
        // see the same codes for all the cases.
        EXPECT_EQ(server.AVCodesDecoded(), (Lines{"ABC;OLDCODE1"}));
    }
}

TEST(SignonWindow, TheCodeEditsAreEmptyOnceTheCodesAreSent) {
    // The edits, their text and their undo history, as the window leaves them after OK: seen
    // while the window still exists, and during the verify-code change that follows a forced one.
    struct Edits {
        // These starting values are wrong on purpose: if Read is not reached, the checks for empty
        // edits and no undo fail.
        QString access = "not read", verify = "not read";
        bool undo = true;
        void Read(TfrmSignon* w) {
            access = w->accessCode->text();
            verify = w->verifyCode->text();
            undo = w->accessCode->isUndoAvailable() || w->verifyCode->isUndoAvailable();
        }
    };
    struct Case {
        const char* what;
        Lines reply;
        bool change;  // the verify-code change comes up
    };
    const Case cases[] = {
        {"accepted", {"42", "0", "0", "", "", "0"}, false},
        {"refused, another try", {"0", "0", "0", "Not a valid pair."}, false},
        {"no further tries", {"0", "1", "0", "Device locked."}, false},
        {"verify code to be changed", {"42", "0", "1", ""}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignonServer server;
        server.AVCode = {c.reply, c.reply};
        Client client(server.Port());
        MessageBoxRecorder boxes;
        Edits after, duringChange;
        WhenModal<TfrmSignon>([&](TfrmSignon* w) {
            // The replies that begin with 0 are the two refusals, and their error window would
            // otherwise block the click on OK.
            if (c.reply[0] == "0") CloseNextErrorWindow(nullptr);
            if (c.change) {
                WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
                    // The sign-on window is still alive beneath the change window, so its edits
                    // can be read through w. This shows that they are emptied before the change
                    // opens, not after it.
                    duringChange.Read(w);
                    Click(Control<QPushButton>(v, "btnCancel"));
                });
            }
            // Typed in lower case, with a mistake taken back: the undo history holds more than the codes.
            Type(w->accessCode, "doc1x");
            PressKey(w->accessCode, Qt::Key_Backspace);
            Type(w->verifyCode, "pass1");
            Click(Control<QPushButton>(w, "btnOk"));
            // Click has returned, so the reply has been dealt with, but the window object lives
            // until this callback ends.
            after.Read(w);
            // A refusal that allows another try leaves the window open. Without Cancel its modal
            // loop would go on and Connect would not return.
            if (w->isVisible()) Click(Control<QPushButton>(w, "btnCancel"));
        });
        // The result is left unchecked, since the cases differ in whether the sign-on succeeds.
        // What matters here is the state of the edits.
        client.Connect();
        EXPECT_EQ(server.AVCodesDecoded(), (Lines{"DOC1;PASS1"}));
        EXPECT_EQ(after.access, "");
        EXPECT_EQ(after.verify, "");
        EXPECT_FALSE(after.undo);
        if (c.change) {
            EXPECT_EQ(duringChange.access, "");
            EXPECT_EQ(duringChange.verify, "");
        }
    }
}

TEST(SignonWindow, AfterALostConnectionTheWindowAsksForTheCodesAgain) {
    // The broker keeps no copy of typed codes: the connect after a lost connection signs on
    // through the window again, with the codes typed then.
    SignonServer server;
    Client client(server.Port());
    WhenModal<TfrmSignon>([](TfrmSignon* w) { SignOn(w, "first1", "typed1"); });
    ASSERT_EQ(client.Connect(), 0);
    TMFaults faults;
    // The server drops the connection in the middle of one reply to ZZ ECHO. Limiting the fault to
    // one call lets the same procedure succeed after the reconnect.
    faults.closeMidReply = true;
    faults.procedure = "ZZ ECHO";
    faults.calls = 1;
    server.SetFaults(faults);
    client.broker->SetRemoteProcedure("ZZ ECHO");
    EXPECT_THROW(client.broker->Call(), EBrokerError);
    EXPECT_FALSE(client.broker->Connected());
    bool asked = false;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        asked = true;
        SignOn(w, "second2", "typed2");
    });
    client.broker->SetRemoteProcedure("ZZ ECHO");
    SetLiteralParam(client.broker->Param(), 0, "x");
    // No explicit connect comes before this: Call on a disconnected broker connects first, and
    // that is what brings the window up again.
    client.broker->Call();
    EXPECT_TRUE(asked);
    EXPECT_EQ(server.AVCodesDecoded(), (Lines{"FIRST1;TYPED1", "SECOND2;TYPED2"}));
    EXPECT_EQ(client.broker->Results().Text(), "literal \"x\"\r\n");
}

TEST(SignonWindow, ChangeVerifyCodeTickedOpensTheChangeAndCancellingStillSignsOn) {
    SignonServer server;
    Client client(server.Port());
    MessageBoxRecorder boxes;
    bool opened = false;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        // Registered before SignOn, because the change window opens while OK is still being
        // handled.
        WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
            opened = true;
            Click(Control<QPushButton>(v, "btnCancel"));
        });
        SignOn(w, "abc", "def", true);
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_TRUE(opened);
    // A change the user asked for comes without the warning box of a forced one, and cancelling it
    // reports nothing.
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST(SignonWindow, GreetingLines) {
    struct Case {
        const char* what;
        Lines reply;
        // One inner list for each greeting window expected. An empty outer list means that no
        // window may come up at all, not that an empty one does.
        std::vector<Lines> shown;
        bool cancelled;
    } cases[] = {
        {"a count of 0", {"42", "0", "0", "", "", "0", "unused"}, {}, false},
        {"no count line", {"42", "0", "0", "", ""}, {}, false},
        {"a greeting of two lines", {"42", "0", "0", "", "", "2", "Good morning", "Visit https://orvel.test/news"},
         {{"Good morning", "Visit https://orvel.test/news"}}, false},
        // The count is bounded by the lines there; a count that is no number shows them all.
        {"a count beyond the lines", {"42", "0", "0", "", "", "3", "one", "two"}, {{"one", "two"}}, false},
        {"a count below the lines", {"42", "0", "0", "", "", "1", "one", "two"}, {{"one"}}, false},
        {"the largest int", {"42", "0", "0", "", "", "2147483647", "one", "two"}, {{"one", "two"}}, false},
        {"a count beyond 64 bits", {"42", "0", "0", "", "", "99999999999999999999", "one"}, {{"one"}}, false},
        {"a count that is no number", {"42", "0", "0", "", "", "many", "one", "two"}, {{"one", "two"}}, false},
        {"a negative count", {"42", "0", "0", "", "", "-2", "one", "two"}, {}, false},
        {"a count without lines", {"42", "0", "0", "", "", "4"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignonServer server;
        // The sixth line of the reply is the count and the greeting follows it. With a count of 3
        // and the two lines "one" and "two", both are shown; with 1, just "one"; with -2, none.
        server.AVCode = {c.reply};
        Client client(server.Port());
        GreetingWatch greetings;
        // Both start with values that a successful sign-on can't leave, so a callback that did not
        // run shows up below.
        int tag = -1;
        std::string errorText = "x";
        WhenModal<TfrmSignon>([&](TfrmSignon* w) {
            SignOn(w, "abc", "def");
            tag = w->Tag;
            errorText = client.broker->LogIn().ErrorText;
        });
        ASSERT_EQ(client.Connect(), 0) << c.reply.size();
        EXPECT_EQ(tag, 1);
        EXPECT_EQ(greetings.shown, c.shown) << c.reply.size();
        EXPECT_EQ(errorText, c.cancelled ? "User Cancelled Login Process" : "");
    }
}

TEST(SignonWindow, AboutShowsTheBrokerVersion) {
    SignonServer server;
    Client client(server.Port());
    std::string caption, text, version;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        version = w->RpcbiBroker->BrokerVersion();
        // The About text is shown in the error window too, so the same helper can read and close
        // it. It has to be waiting before the action is triggered.
        CloseNextErrorWindow(&text, &caption);
        QAction* about = w->findChild<QAction*>("actAbout");
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->text(), "&About ZUZIrezav");
        EXPECT_EQ(w->findChild<QAction*>("actProperties")->text(), "&Properties...");
        ASSERT_NE(w->btnSystemMenu->menu(), nullptr);
        EXPECT_EQ(w->btnSystemMenu->menu()->actions(), (QList<QAction*>{w->findChild<QAction*>("actProperties"), about}));
        about->trigger();
        // Ends the sign-on window's loop; how the connection turns out plays no part in this test.
        Click(w->btnCancel);
    });
    client.Connect();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(caption, "About ZUZIrezav");
    EXPECT_EQ(text, "ZUZIrezav Version is " + version);
}

TEST(SignonWindow, NotShownWhenTheServerSignsOnWithoutCodes) {
    SignonServer server;
    // The sixth line is 1 here and 0 where the window comes up. No step for the window is
    // registered, so Connect must finish without one.
    server.Setup = {"ORVELTEST", "ROU", "VAH", "9200", "", "1", "DOM"};
    Client client(server.Port());
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_TRUE(server.AVCodesDecoded().empty());
    EXPECT_EQ(client.broker->LogIn().DomainName, "");
    EXPECT_FALSE(client.broker->LogIn().IsProductionAccount);
}

TEST(SignonWindow, LargeDisplayRule) {
    struct Case {
        const char* what;
        int width;
        const char* scheme;
        bool maximised;
        // Expected point size of the intro font. Without a large scheme, 640 gives 9 and 720 gives
        // 10. A large scheme gives 15 at 1024, 16 at 1150 and 19 at 1600. The word "large" counts
        // anywhere in the scheme's name and in upper or lower case.
        int size;
    } cases[] = {{"a screen below 700 pixels", 640, "", true, 9},
                 {"a screen below 750 pixels", 720, "", true, 10},
                 {"a large scheme", 1024, "Windows Large", true, 15},
                 {"\"large\" in lower case", 1024, "extra large", true, 15},
                 {"a large scheme below 1200 pixels", 1150, "LARGE", true, 16},
                 {"a large scheme on a wide screen", 1600, "large", true, 19},
                 {"a standard scheme: the design", 1024, "Windows Standard", false, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns the source it replaces, which is put back at the end of each round. The lambda
        // refers to c, so it must not stay installed beyond that.
        TScreenWidthSource old = SetSignonScreenWidthSource([&] { return c.width; });
        WriteSetting(Settings::AppearanceCurrent, c.scheme);
        {
            // The inner block destroys the window before the width source is put back, so the
            // window sees one width for its whole life.
            TfrmSignon w;
            EXPECT_EQ(w.StartsMaximized(), c.maximised) << c.width << c.scheme;
            EXPECT_EQ(w.IntroFont().Size, c.size) << c.width << c.scheme;
            // The design size stays the same even in the cases that start maximised.
            EXPECT_EQ(w.Width(), 779);
            EXPECT_EQ(w.Height(), 580);
        }
        SetSignonScreenWidthSource(old);
    }
}

TEST(SignonWindow, TheIntroTextScrollsOnlyWhenItNeedsTo) {
    TfrmSignon w;
    w.show();
    TPZKRichEdit* intro = w.introText;
    intro->SetLines({"A short welcome"});
    QCoreApplication::processEvents();
    EXPECT_FALSE(intro->verticalScrollBar()->isVisible());
    // 200 lines are far more than the window can show at its design height of 580, so the vertical
    // bar must appear.
    intro->SetLines(Lines(200, "One of many lines"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(intro->verticalScrollBar()->isVisible());
    // The vertical bar takes some width away from the text, and that must not bring up a
    // horizontal bar.
    EXPECT_FALSE(intro->horizontalScrollBar()->isVisible());
}

TEST(SignonWindow, ANarrowScreenShowsTheWindowMaximisedWithTheSmallIntroFont) {
    SignonServer server;
    Client client(server.Port());
    TScreenWidthSource old = SetSignonScreenWidthSource([] { return 640; });
    bool maximised = false;
    int pointSize = 0;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        maximised = w->isMaximized();
        pointSize = w->introText->font().pointSize();
        SignOn(w, "abc", "def");
    });
    // The result is kept and the width source restored before the ASSERT. A failing ASSERT leaves
    // the test at once, and the narrow screen would otherwise stay in force for later tests.
    const int rc = client.Connect();
    SetSignonScreenWidthSource(old);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(maximised);
    EXPECT_EQ(pointSize, 9);
}

// --- Division selection ------------------------------------------------------------------------

namespace {
struct DivisionRun {
    std::vector<QString> entries;
    // Empty when no entry is selected.
    QString selected;
};
void DoubleClickRow(QListWidget* list, int row) {
    // visualItemRect gives viewport coordinates, and the viewport is also where an item view
    // receives its mouse events, so the point can be used as it is.
    const QPoint p = list->visualItemRect(list->item(row)).center();
    // Sends the press and release that come before a double-click. The release reports no button
    // as held, as Qt does for a real one.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
        QMouseEvent e(type, p, list->viewport()->mapToGlobal(p), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &e);
    }
}
DivisionRun ReadDivisionWindow(TSelDivForm* d) {
    DivisionRun r;
    auto* list = Control<QListWidget>(d, "DivListBox");
    for (int i = 0; i < list->count(); ++i) r.entries.push_back(list->item(i)->text());
    // A list can have a current item that is not selected, so both are needed before an entry
    // counts as chosen.
    if (list->currentItem() && list->currentItem()->isSelected()) r.selected = list->currentItem()->text();
    return r;
}
} // namespace

TEST(DivisionWindow, ListsSortedSelectsTheDefaultAndSendsTheChoice) {
    SignonServer server;
    // After a line count, each line holds a sequence number, the name, the division number and a 1
    // for the default. "2^ANNEX^512A^1" becomes "(512A) ANNEX", and choosing it sends 512A, not
    // the 2.
    server.DivisionGet = {"2", "1^MAIN^512^0", "2^ANNEX^512A^1"};
    Client client(server.Port());
    DivisionRun run;
    QString caption;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        WhenModal<TSelDivForm>([&](TSelDivForm* d) {
            caption = d->windowTitle();
            run = ReadDivisionWindow(d);
            Click(Control<QPushButton>(d, "btnOK"));
        });
        SignOn(w, "abc", "def");
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(caption, "Select Division");
    EXPECT_EQ(run.entries, (std::vector<QString>{"(512) MAIN", "(512A) ANNEX"}));
    EXPECT_EQ(run.selected, "(512A) ANNEX");
    EXPECT_EQ(server.DivisionsSet(), (Lines{"512A"}));
    EXPECT_EQ(client.broker->User().Division, "512A");
}

TEST(DivisionWindow, SortsByEntryTextAndTheLaterDefaultWins) {
    SignonServer server;
    // Two lines are marked as default. Later means later in the reply: MIKE comes after ZULU there
    // and wins, although ZULU stands below it in the sorted list.
    server.DivisionGet = {"3", "1^ZULU^900^1", "2^ALPHA^100^0", "3^MIKE^500^1"};
    Client client(server.Port());
    DivisionRun run;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        WhenModal<TSelDivForm>([&](TSelDivForm* d) {
            run = ReadDivisionWindow(d);
            PressKey(d->DivListBox, Qt::Key_Return);  // Enter is OK
        });
        SignOn(w, "abc", "def");
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(run.entries, (std::vector<QString>{"(100) ALPHA", "(500) MIKE", "(900) ZULU"}));
    EXPECT_EQ(run.selected, "(500) MIKE");
    EXPECT_EQ(server.DivisionsSet(), (Lines{"500"}));
}

TEST(DivisionWindow, OKWithoutASelectionKeepsTheWindowOpen) {
    SignonServer server;
    server.DivisionGet = {"2", "1^MAIN^512^0", "2^ANNEX^512A^0"};
    Client client(server.Port());
    MessageBoxRecorder boxes;
    bool openAfterFirstOK = false;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        WhenModal<TSelDivForm>([&](TSelDivForm* d) {
            EXPECT_TRUE(ReadDivisionWindow(d).selected.isEmpty());
            // Nothing is selected, so this brings up a message box instead of closing the window.
            // The recorder takes the box and the click returns.
            Click(Control<QPushButton>(d, "btnOK"));
            openAfterFirstOK = d->isVisible();
            Click(Control<QPushButton>(d, "btnHelp"));
            // Row 0 is "(512) MAIN". The double-click both selects it and accepts, which is why
            // the server gets 512.
            DoubleClickRow(d->DivListBox, 0);  // a double-click is OK
        });
        SignOn(w, "abc", "def");
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_TRUE(openAfterFirstOK);
    // Stops here if a box is missing, because the lines below index both texts.
    ASSERT_EQ(boxes.Texts().size(), 2u);
    EXPECT_EQ(boxes.Texts()[0], "A Division was not selected!");
    EXPECT_EQ(boxes.Texts()[1],
              "Select a division from the list and click OK.  A division must be selected in order to continue with "
              "your signon.  To abort process click on Cancel but signon will NOT be completed.");
    EXPECT_EQ(server.DivisionsSet(), (Lines{"512"}));
}

TEST(DivisionWindow, CancelFailsTheSignOn) {
    SignonServer server;
    // Even a single division, marked as the default, is offered in the window, so the user can
    // still cancel.
    server.DivisionGet = {"1", "1^MAIN^512^1"};
    Client client(server.Port());
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        WhenModal<TSelDivForm>([&](TSelDivForm* d) { Click(Control<QPushButton>(d, "btnCancel")); });
        SignOn(w, "abc", "def");
    });
    EXPECT_EQ(client.Connect(), kBrokerSignonNotCompleted);
    EXPECT_EQ(client.broker->LogIn().ErrorText, "Failed to select Division");
    EXPECT_TRUE(server.DivisionsSet().empty());
}

// --- Around the window ---------------------------------------------------------------------------

TEST(SignonWindow, HelpFileIsSetWhileShownAndRestoredOnClose) {
    SignonServer server;
    // The folder that the help file's path is built from: the setting, a backslash and the file
    // name.
    WriteSetting(Settings::BrokerDr, "C:\\Orvel\\Broker");
    Application().HelpFile = "program.hlp";
    Client client(server.Port());
    std::string whileShown;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        // Read inside the callback, since the old value is back by the time Connect returns.
        whileShown = Application().HelpFile;
        SignOn(w, "abc", "def");
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(whileShown, "C:\\Orvel\\Broker\\quormet.hlp");
    EXPECT_EQ(Application().HelpFile, "program.hlp");
}

TEST(SignonWindow, AShortSetUpReplyStillShowsTheWindow) {
    SignonServer server;
    // The reply stops after the server name. The lines that are not there must give empty labels,
    // not an error, and "x" as the start value proves that the port label was read.
    server.Setup = {"ONLYNAME"};
    Client client(server.Port());
    QString serverLabel, portLabel = "x";
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        serverLabel = w->lblServer->text();
        portLabel = w->lblPort->text();
        SignOn(w, "abc", "def");
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(serverLabel, "ONLYNAME");
    EXPECT_TRUE(portLabel.isEmpty());
}

TEST(SignonWindow, AfterSignOnUncaughtExceptionsGoToTheErrorWindow) {
    SignonServer server;
    // The application object is shared by the tests, so a handler left by an earlier one is
    // removed first. The error window below then has to come from this sign-on.
    Application().OnException = nullptr;
    Client client(server.Port());
    WhenModal<TfrmSignon>([&](TfrmSignon* w) { SignOn(w, "abc", "def"); });
    ASSERT_EQ(client.Connect(), 0);
    std::string shown;
    CloseNextErrorWindow(&shown);
    // Handed over directly instead of thrown. The call returns once the waiting helper has closed
    // the error window.
    Application().HandleException(Exception("nobody caught this"));
    EXPECT_EQ(shown, "nobody caught this");
}

TEST(SignonWindow, DebugModeShowsTheCallbackAddressAndPort) {
    SignonServer server;
    // With 1 in the sixth line no codes are asked for, so the debug window is the one window to
    // answer.
    server.Setup = {"ORVELTEST", "ROU", "VAH", "9200", "", "1"};
    Client client(server.Port());
    client.broker->SetDebugMode(true);
    client.broker->SetOldConnectionOnly(true);
    QString caption, text;
    WhenModal<TfrmDebugInfo>([&](TfrmDebugInfo* d) {
        caption = d->windowTitle();
        text = Control<QLabel>(d, "lblDebugInfo")->text();
        Click(Control<QPushButton>(d, "btnOK"));
    });
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(caption, "ZUZIrezav Debug Info");
    // Compared up to "Port = " and no further, so that the test doesn't depend on which port
    // number follows.
    EXPECT_TRUE(text.startsWith("Start M job D EN^PZKTCP\nAddr = 127.0.0.1\nPort = ")) << text.toStdString();
}
