// The verify-code change window, run by TVCEdit over a connected broker.
#include "BrokerForms.h"
#include "ModalDriver.h"
#include "SignonServer.h"
#include "Trpcb.h"
#include "VCEdit.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <memory>

using namespace orvel;

namespace {
using Lines = std::vector<std::string>;

// Runs the verify-code change window against a live broker and a simulated server, and checks the
// message boxes, the edits and what reached the server. A test hands its script to WhenModal first
// and then calls ChangeVC, which runs the window and returns once the script has closed it. The
// broker needs the server's port, so the server member comes first; members are destroyed in
// reverse order, so the broker also goes before the server it is connected to.
struct Connected {
    SignonServer server;
    std::unique_ptr<TZUZIrezav> broker;
    MessageBoxRecorder boxes;
    Connected() {
        RegisterBrokerForms();
        broker = std::make_unique<TZUZIrezav>(nullptr);
        broker->SetServer("127.0.0.1");
        broker->SetListenerPort(server.Port());
        // Access and verify code are joined by a semicolon. The tests type other old codes, such
        // as old1, and the simulated server still accepts the change.
        broker->SetAccessVerifyCodes("ABC;DEF");
        broker->SetConnected(true);
    }
};

// Start of the refusal boxes. The reason follows with a carriage return of its own, so a refusal
// without a reason ends in two of them.
const std::string NotChanged = "Your VERIFY code was not changed.\r";

// A null QString leaves its edit as it is, while an empty but non-null one would still be typed.
// Fill(v, QString(), "new2", "new2") thus keeps the old code entered earlier.
void Fill(TfrmVCEdit* v, const QString& oldVC, const QString& newVC, const QString& confirmVC) {
    if (!oldVC.isNull()) Type(Control<QLineEdit>(v, "edtOldVC"), oldVC);
    if (!newVC.isNull()) Type(Control<QLineEdit>(v, "edtNewVC"), newVC);
    if (!confirmVC.isNull()) Type(Control<QLineEdit>(v, "edtConfirmVC"), confirmVC);
}
void OK(TfrmVCEdit* v) { Click(Control<QPushButton>(v, "btnOK")); }
void Cancel(TfrmVCEdit* v) { Click(Control<QPushButton>(v, "btnCancel")); }
} // namespace

TEST(VerifyCodeWindow, HasItsDesign) {
    Connected c;
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        EXPECT_EQ(v->windowTitle(), "Change ORVEL Verify Code");
        for (const char* name : {"edtOldVC", "edtNewVC", "edtConfirmVC"}) {
            auto* e = Control<QLineEdit>(v, name);
            EXPECT_EQ(e->echoMode(), QLineEdit::Password);
            // The edit is passed to its own style, so a style set on this one widget is taken into
            // account.
            EXPECT_EQ(e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, e), '*');
            EXPECT_EQ(e->size(), QSize(121, 21));
        }
        // ChangeVC asks for the old code; the edit is disabled when ChangeVCKnowOldVC supplies it.
        EXPECT_TRUE(v->edtOldVC->isEnabled());
        Cancel(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    EXPECT_FALSE(vc.ChangeVC());
}

TEST(VerifyCodeWindow, ThreeMismatchesAskToTryAgainTheFourthEmptiesBoth) {
    Connected c;
    std::vector<std::pair<QString, QString>> after;  // new, confirm after each OK
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        Fill(v, "old1", "new1", "x");
        for (int i = 0; i < 4; ++i) {
            // A mismatch empties the confirmation, so later rounds must type it again; the first
            // round uses the "x" from Fill.
            if (i > 0) Type(v->edtConfirmVC, "y");
            EXPECT_FALSE(v->btnOK->isDefault() && v->edtConfirmVC->text().isEmpty());
            OK(v);
            after.emplace_back(v->edtNewVC->text(), v->edtConfirmVC->text());
        }
        QFocusEvent out(QEvent::FocusOut);
        // Leaving the new-code edit that only the window emptied keeps the count.
        QCoreApplication::sendEvent(v->edtNewVC, &out);
        // The new code is empty here, so "q" is a fifth mismatch. As the count was kept, its box
        // has no "Try again".
        Type(v->edtConfirmVC, "q");
        OK(v);
        // Editing the new code and leaving it starts the count again.
        Type(v->edtNewVC, "new2");
        v->edtConfirmVC->setFocus();
        // The event is sent by hand because Qt delivers real focus events only to an active
        // window, which a test run may not have.
        QCoreApplication::sendEvent(v->edtNewVC, &out);
        Type(v->edtConfirmVC, "z");
        OK(v);
        after.emplace_back(v->edtNewVC->text(), v->edtConfirmVC->text());
        Cancel(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    EXPECT_FALSE(vc.ChangeVC());
    const std::string again = NotChanged + "The confirmation code does not match.  Try again.\r";
    // Six boxes for six clicks on OK: three retries, the fourth mismatch, the "q" with the count
    // kept, and the "z" after the restart.
    EXPECT_EQ(c.boxes.Texts(),
              (std::vector<std::string>{again, again, again, NotChanged + "The confirmation code does not match.\r",
                                        NotChanged + "The confirmation code does not match.\r", again}));
    ASSERT_EQ(after.size(), 5u);
    // Index 3 is the fourth mismatch, which empties both edits. In the other entries the new code
    // stays and the confirmation alone is emptied; index 4 is the first mismatch after the
    // restart.
    for (int i : {0, 1, 2, 4}) {
        EXPECT_FALSE(after[i].first.isEmpty()) << i;
        EXPECT_TRUE(after[i].second.isEmpty()) << i;
    }
    EXPECT_TRUE(after[3].first.isEmpty());
    EXPECT_TRUE(after[3].second.isEmpty());
    // Mismatches are settled in the window, so no change request was sent.
    EXPECT_TRUE(c.server.CVCDecoded().empty());
}

TEST(VerifyCodeWindow, TheSameCodeIsRefusedByTheClient) {
    Connected c;
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        Fill(v, "same1", "same1", "same1");
        OK(v);
        EXPECT_TRUE(v->edtNewVC->text().isEmpty());
        EXPECT_TRUE(v->edtConfirmVC->text().isEmpty());
        // focusWidget gives the child that holds the focus within the window, even when the window
        // itself is not active.
        EXPECT_EQ(v->focusWidget(), v->edtNewVC);
        Cancel(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    vc.ChangeVC();
    EXPECT_EQ(c.boxes.Texts(), (std::vector<std::string>{NotChanged + "The new code is the same as the current one.\r"}));
    EXPECT_TRUE(c.server.CVCDecoded().empty());
}

// The client compares old and new with case, so abc12 and ABC12 count as different and pass.
// Upper-casing comes after that check, which is why the server receives three equal lines.
TEST(VerifyCodeWindow, CodesDifferingInCaseAreSentInUpperCase) {
    Connected c;
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        Fill(v, "abc12", "ABC12", "ABC12");
        // No Cancel is needed: an accepted change closes the window.
        OK(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    EXPECT_TRUE(vc.ChangeVC());
    EXPECT_EQ(c.server.CVCDecoded(), (std::vector<Lines>{{"ABC12", "ABC12", "ABC12"}}));
    EXPECT_EQ(c.boxes.Texts(), (std::vector<std::string>{"Your VERIFY CODE has been changed"}));
}

TEST(VerifyCodeWindow, ServerRefusalWithAndWithoutReason) {
    Connected c;
    // One answer is used per request, in this order: refused with a reason, refused without one,
    // accepted.
    c.server.CVC = {{"1", "The code was used before."}, {"1"}, {"0"}};
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        Fill(v, "old1", "new1", "new1");
        OK(v);
        EXPECT_TRUE(v->isVisible());
        EXPECT_TRUE(v->edtNewVC->text().isEmpty());
        EXPECT_TRUE(v->edtConfirmVC->text().isEmpty());
        Fill(v, QString(), "new2", "new2");
        OK(v);
        Fill(v, QString(), "new3", "new3");
        OK(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    EXPECT_TRUE(vc.ChangeVC());
    EXPECT_EQ(c.boxes.Texts(), (std::vector<std::string>{NotChanged + "The code was used before.\r", NotChanged + "\r",
                                                         "Your VERIFY CODE has been changed"}));
    // Unlike a mismatch or an unchanged code, these refusals come from the server, so all three
    // attempts reached it.
    EXPECT_EQ(c.server.CVCDecoded().size(), 3u);
}

TEST(VerifyCodeWindow, HelpAskedTwiceCallsTheServerOnce) {
    Connected c;
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        Click(Control<QPushButton>(v, "btnHelp"));
        Click(Control<QPushButton>(v, "btnHelp"));
        Cancel(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    vc.ChangeVC();
    const std::string help = "Enter your current verify code first.\r\nEnter a new verify code and then confirm it.\r\r"
                             "Your code must be 8 to 20 characters.";
    EXPECT_EQ(c.boxes.Texts(), (std::vector<std::string>{help, help}));
    EXPECT_EQ(c.server.AVHelpCalls(), 1);
}

TEST(VerifyCodeWindow, KnownOldCodeIsShownDisabledAndLeftOutOfTheHelp) {
    Connected c;
    // The script copies these out while the window is open; they are compared after the call has
    // returned.
    bool disabled = false;
    QString shown;
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        disabled = !v->edtOldVC->isEnabled();
        shown = v->edtOldVC->text();
        Click(Control<QPushButton>(v, "btnHelp"));
        Cancel(v);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    EXPECT_FALSE(vc.ChangeVCKnowOldVC("known1"));
    // The flag is down again after the call, even though the window was cancelled.
    EXPECT_FALSE(vc.FOldVCSet);
    EXPECT_TRUE(disabled);
    EXPECT_EQ(shown, "known1");
    EXPECT_EQ(c.boxes.Texts(), (std::vector<std::string>{"Enter a new verify code and then confirm it.\r\r"
                                                         "Your code must be 8 to 20 characters."}));
}

// The OK button becomes the default button once the three edits hold text, and Return works
// through that. The first Return comes with an empty confirmation and must send nothing; the
// second acts as OK and closes the window, so the server sees one request.
TEST(VerifyCodeWindow, EnterDoesNothingUntilAllThreeHoldText) {
    Connected c;
    std::vector<bool> defaults;
    WhenModal<TfrmVCEdit>([&](TfrmVCEdit* v) {
        defaults.push_back(v->btnOK->isDefault());
        Type(v->edtOldVC, "old1");
        Type(v->edtNewVC, "new1");
        defaults.push_back(v->btnOK->isDefault());
        PressKey(v->edtNewVC, Qt::Key_Return);
        Type(v->edtConfirmVC, "new1");
        defaults.push_back(v->btnOK->isDefault());
        PressKey(v->edtConfirmVC, Qt::Key_Return);
    });
    TVCEdit vc(nullptr);
    vc.ZUZIrezav = c.broker.get();
    EXPECT_TRUE(vc.ChangeVC());
    EXPECT_EQ(defaults, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(c.server.CVCDecoded().size(), 1u);
}
