// Sign-on through the real windows against the simulated server's own sign-on procedures:
// the server keeps the users, checks the codes and stores a changed verify code.
#include "BrokerForms.h"
#include "Loginfrm.h"
#include "MServer.h"
#include "ModalDriver.h"
#include "SelDivForm.h"
#include "SignonDriving.h"
#include "Trpcb.h"
#include "TrpcbError.h"
#include "VCEdit.h"
#include "frmSignonMessage.h"
#include "ProcedureGroups.h"
#include "PZKRich20.h"
#include "WidgetPlatform.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <memory>

using namespace orvel;

namespace {
// Each user stands for one course of sign-on: 101 has a greeting, 102 an expired verify code, 103
// is refused despite correct codes, and 104 must choose between two divisions, of which the second
// is the default. The codes are stored in capitals while the tests type small letters, so the
// sign-ons also show that case does not matter.
const char* Fixture = R"({
  "server": {"name": "ORVEL-TEST", "volume": "ROU", "uci": "VAH", "domain": "TEST.ORVEL.ORG"},
  "intro": ["Test server"],
  "verifyCode": {"minLength": 8},
  "contexts": {"LUMQ JOVR3": ["ZZ ECHO"]},
  "users": [
    {"duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!", "name": "DOCTOR,ALICE", "dtime": "300",
     "contexts": ["LUMQ JOVR3"], "greeting": ["Good day.", "Second line."]},
    {"duz": "102", "accessCode": "NURSE123", "verifyCode": "OLDPASS1!", "name": "NURSE,BOB", "dtime": "300",
     "verifyCodeExpired": true, "contexts": ["LUMQ JOVR3"]},
    {"duz": "103", "accessCode": "LOCKED12", "verifyCode": "LOCKED12!", "name": "FORMER,CAROL",
     "maySignOn": false, "refusalText": "Your account is locked."},
    {"duz": "104", "accessCode": "MULTI123", "verifyCode": "MULTI123!", "name": "CLERK,DAVID", "dtime": "300",
     "contexts": ["LUMQ JOVR3"],
     "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": false},
                   {"ien": "2", "name": "ORVEL ANNEX", "id": "512A", "default": true}]}
  ]
})";

// Each test builds its own server from the fixture, so a verify code changed in one test is still
// the old one in the next. Declare the Demo before its brokers: locals are destroyed in reverse
// order, so the brokers go before the server stops.
struct Demo {
    MServer server{ParseFixture(Fixture), ProcedureGroups()};
    Demo() {
        RegisterBrokerForms();
        server.Start(0);
    }
    ~Demo() { server.Stop(); }
    std::unique_ptr<TZUZIrezav> Broker() {
        auto b = std::make_unique<TZUZIrezav>(nullptr);
        b->SetServer("127.0.0.1");
        // The port is read from the running server, because Start was given 0 and not a fixed
        // number.
        b->SetListenerPort(server.Port());
        return b;
    }
    // Signs on without the window; true when the server accepted the codes.
    bool Silent(const std::string& codes) {
        // A fresh broker keeps the result independent of the session the test has just closed. A
        // false answer stands for any EBrokerError, so the tests pair it with a true answer for
        // the new code on the same server.
        auto b = Broker();
        b->SetAccessVerifyCodes(codes);
        try {
            b->SetConnected(true);
        } catch (const EBrokerError&) {
            return false;
        }
        return b->Connected();
    }
};

// Only queues the handler, so call it before the step that opens the change window. The code is
// captured by value because the handler runs after this function has returned.
void ChangeTo(const QString& code) {
    WhenModal<TfrmVCEdit>([=](TfrmVCEdit* v) {
        Type(Control<QLineEdit>(v, "edtNewVC"), code);
        Type(Control<QLineEdit>(v, "edtConfirmVC"), code);
        Click(Control<QPushButton>(v, "btnOK"));
    });
}
} // namespace

// SetConnected runs the windows and comes back when sign-on is over, so the handlers must be in
// place before it is called. The handler for the change window is queued before SignOn presses OK,
// since that press leads on to the change.
TEST(DemoServerSignon, ForcedChangeStoresTheNewCodeOnTheServer) {
    Demo demo;
    MessageBoxRecorder boxes;
    auto b = demo.Broker();
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        ChangeTo("newpass22!");
        SignOn(w, "nurse123", "oldpass1!");
    });
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected());
    EXPECT_EQ(b->User().Name, "NURSE,BOB");
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"You must change your VERIFY CODE at this time.",
                                                       "Your VERIFY CODE has been changed"}));
    // The session ends first; then two silent sign-ons ask the server itself which code it now
    // holds. The new code was typed as "newpass22!" and is accepted as "NEWPASS22!", and the
    // expired one no longer works.
    b->SetConnected(false);
    EXPECT_TRUE(demo.Silent("NURSE123;NEWPASS22!"));
    EXPECT_FALSE(demo.Silent("NURSE123;OLDPASS1!"));
}

// User 101's code has not expired, so the change happens because SignOn ticks the check box
// through its last argument. Both the change window and the greeting have their handlers queued
// before OK is pressed.
TEST(DemoServerSignon, VoluntaryChangeWithGreeting) {
    Demo demo;
    MessageBoxRecorder boxes;
    auto b = demo.Broker();
    std::vector<std::string> greeting;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        ChangeTo("Better99?");
        WhenModal<TfrmSignonMsg>([&](TfrmSignonMsg* m) {
            // The lines are copied out before Close is clicked, as the window may not outlive the
            // click.
            greeting = Control<TPZKRichEdit>(m, "mmoMsg")->Lines();
            Click(Control<QPushButton>(m, "btnClose"));
        });
        SignOn(w, "doc1234", "pass1234!", true);
    });
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected());
    EXPECT_EQ(greeting, (std::vector<std::string>{"Good day.", "Second line."}));
    b->SetConnected(false);
    EXPECT_TRUE(demo.Silent("DOC1234;BETTER99?"));
    EXPECT_FALSE(demo.Silent("DOC1234;PASS1234!"));
}

// Both attempts use the same window pointer, so a wrong code must leave the sign-on window open
// and usable. The handler for the division window is queued between the attempts, because the
// second one is expected to get that far.
TEST(DemoServerSignon, RefusalRetryAndDivisionChoice) {
    Demo demo;
    auto b = demo.Broker();
    std::string refusal;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        CloseNextErrorWindow(&refusal);
        SignOn(w, "multi123", "wrong!!!");
        WhenModal<TSelDivForm>([&](TSelDivForm* d) {
            d->DivListBox->setCurrentRow(0);  // (512) ORVEL MAIN instead of the default
            Click(Control<QPushButton>(d, "btnOK"));
        });
        SignOn(w, "multi123", "multi123!");
    });
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected());
    EXPECT_FALSE(refusal.empty());
    // The choice reached the server, which reports the user's division as ien^name^id.
    std::vector<std::string> sent;
    // Procedures without parameters are skipped before params[0] is read. Comparing the whole list
    // also proves that the division was set exactly once, with the id "512" and not the list row
    // or the ien.
    for (const auto& r : demo.server.CallLog())
        if (r.procedure == "KVY DIVISION SET" && !r.params.empty()) sent.push_back(r.params[0].value);
    EXPECT_EQ(sent, (std::vector<std::string>{"512"}));
    // The three pieces come from the chosen entry of the fixture: ien 1, name ORVEL MAIN, id 512.
    EXPECT_EQ(b->User().Division, "1^ORVEL MAIN^512");
}

TEST(DemoServerSignon, ARefusedUserSeesTheServersTextInTheErrorWindow) {
    Demo demo;
    auto b = demo.Broker();
    std::string refusal;
    WhenModal<TfrmSignon>([&](TfrmSignon* w) {
        CloseNextErrorWindow(&refusal);
        SignOn(w, "locked12", "locked12!");
    });
    // User 103's codes are correct, but the account may not sign on. Unlike a mistyped code, which
    // allows another try in the same window, this refusal ends the attempt with an exception
    // although the handler never cancels the window.
    EXPECT_THROW(b->SetConnected(true), EBrokerError);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(refusal, "Your account is locked.");
}
