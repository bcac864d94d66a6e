// The patient-order program end to end, in-process: the main window is created from a command
// line, signs on through the real sign-on window to the simulated server, reads the patient and
// runs the gate; message boxes are answered by a recorder, the browser start is recorded, and
// the request window is driven through its controls.
#include "Application.h"
#include "BrokerForms.h"
#include "CopyUtil.h"
#include "Exceptions.h"
#include "Loginfrm.h"
#include "MServer.h"
#include "ModalDriver.h"
#include "XDisplay.h"
#include "OrderSite.h"
#include "ProcedureGroups.h"
#include "ProceduresLumq.h"
#include "ProgramStart.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "RefusedPort.h"
#include "R3Main.h"
#include "Rpcconf1.h"
#include "Trpcb.h"
#include "WidgetPlatform.h"
#include "uR3Elig.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace orvel;

namespace {
using Lines = std::vector<std::string>;

// The patient number picks the path through the gate. EL is cut at "^": eligibility, state (0
// disapproved, 1 approved, 2 not processed), who decided, who asked, date of the request,
// eligibility asked for, date of the decision. Patient 3 is NSC; CLERK,D asked for BLR on 3240105
// and CHIEF,P refused it on 3240110. Patient 1 carries &, #, / and % to show what is stripped
// before the URL is built.
const char* const kFixture = R"({
  "contexts": {"LUMQ JOVR3": ["LUMQDEMOG", "LUMQ ELIG MSG"]},
  "users": [
    {"duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!", "name": "SMITH,JOHN",
     "title": "CHIEF & HEAD", "service": "SURGERY & ANESTHESIA", "dtime": "300",
     "divisions": [{"ien": "1", "name": "SOUTH@CLINIC", "id": "500", "default": true}],
     "contexts": ["LUMQ JOVR3"]},
    {"duz": "105", "accessCode": "GUEST123", "verifyCode": "GUEST123!", "name": "GUEST,EVE",
     "dtime": "300", "divisions": [{"ien": "1", "name": "MAIN", "id": "512", "default": true}],
     "contexts": []}
  ],
  "patients": {
    "1": {"DOD": "3240101^JAN 1", "NM": "DOE,JOHN A", "SSN": "123456789", "DOB": "2500101^x", "L1": "12 MAIN ST #4 & 5",
          "L2": "L/2", "L3": "", "CI": "SPRING FIELD", "ST": "IL", "ZP": "62701", "TS": "3240101^a", "TE": "T E",
          "PN": "(555) 123/4567", "ED": "3100101^b", "EL": "SC^^^^^^", "ES": "VERIFIED", "SR": "MAIN",
          "ER": "", "PR": "50% & MORE", "GP": "1", "ICN": "10V1"},
    "2": {"NM": "ROE,MARY", "SSN": "987654321", "DOB": "2600202", "EL": "NSC^^^^^^", "GP": ""},
    "3": {"NM": "POE,EDGAR", "SSN": "111223333", "DOB": "2450303",
          "EL": "NSC^0^CHIEF,P^CLERK,D^3240105^BLR^3240110", "GP": "7"},
    "4": {"NM": "LAKE,ANNE", "SSN": "222334444", "DOB": "2350404", "EL": "C A N^1^CHIEF,P^CLERK,D^3240201^CAN^3240202"},
    "5": {"NM": "HILL,TOM", "SSN": "333445555", "DOB": "2400505", "EL": "VOC^2^^CLERK,D^3240301^VOC^"},
    "6": {"NM": "DOE,JANE", "SSN": "", "DOB": "2700606", "EL": "SC"},
    "7": {"NM": "GREY,SAM", "SSN": "444556666", "DOB": "2800707", "EL": "SC", "ER": "Patient record is locked"},
    "8": {"lines": ["", "SHORT,REPLY"]},
    "9": {"NM": "ODD,ONE", "SSN": "123X56789", "DOB": "2900909", "EL": "SC"},
    "10": {"NM": "EMPTY,CODE", "SSN": "555667777", "DOB": "2901010", "EL": "^1^CHIEF,P^CLERK,D^1^X^2"},
    "11": {"NM": "NO,BIRTH", "SSN": "555667777", "DOB": "", "EL": "SC"},
    "12": {"NM": "", "SSN": "555667777", "DOB": "1", "EL": "SC"}
  }
})";

// One run of the program against its own simulated server.
struct ProgramRun {
    MServer server;
    MessageBoxRecorder boxes;
    std::vector<ProgramStartRequest> started;
    // How many of the next browser starts fail. 2 makes both browsers of one hand-off fail; 0 lets
    // the first one start.
    int browserFailures = 0;
    // Kept after Run so that a test can still read RunData and the state of the connection. It is
    // null while the window's constructor runs.
    std::unique_ptr<TfMainForm> form;
    bool requestWindowShown = false;

    explicit ProgramRun(const QJsonObject& fixture = ParseFixture(kFixture)) : server(fixture, ProcedureGroups()) {
        RegisterBrokerForms();
        // The server is started with port 0 and Args asks it for the port it got, so runs do not
        // depend on a fixed port.
        server.Start(0);
        SetProgramStarter([this](const ProgramStartRequest& r) {
            // Other programs are reported as started and left out of the list, so the counts in
            // the tests are browser starts alone.
            if (r.Program != "browser-one" && r.Program != "browser-two") return 0;  // the client agent
            started.push_back(r);
            // The browser is given a page that forwards to the URL, while it lives.
            for (std::string& a : started.back().Arguments) a = BrowserArgumentTarget(a);
            return browserFailures-- > 0 ? 2 : 0;
        });
        WriteSetting(Settings::SiteBase, "https://site.test");
        WriteSetting(Settings::Browser1, "browser-one");
        WriteSetting(Settings::Browser2, "browser-two");
    }
    ~ProgramRun() {
        // The window goes first because its broker may still hold a connection to the server. The
        // starter is cleared before the members it writes to are destroyed.
        form.reset();
        SetProgramStarter({});
        server.Stop();
    }

    std::vector<std::string> Args(const std::string& dfn) const {
        // 999 belongs to no user of the fixture, so a DUZ of 101 in a result can only have come
        // from the sign-on.
        return {"S=127.0.0.1", "P=" + std::to_string(server.Port()), "DFN=" + dfn, "DUZ=999"};
    }

    // Signs on with these codes when the sign-on window comes up.
    void SignOnWith(const QString& access, const QString& verify) {
        // Has to be registered before Run creates the main window, since the sign-on comes up
        // while Run is at work. The codes are copied because the handler fires after this method
        // has returned.
        WhenModal<TfrmSignon>([=](TfrmSignon* w) {
            Type(Control<QLineEdit>(w, "accessCode"), access);
            Type(Control<QLineEdit>(w, "verifyCode"), verify);
            Click(Control<QPushButton>(w, "btnOk"));
        });
    }

    // Creates the main window (start-up), shows it like the message loop does and lets it run
    // until the program ends.
    void Run(const std::vector<std::string>& args, bool signOn = true) {
        // Terminated stays set from an earlier run in the same process and would end this one at
        // once. The exit code begins at 1, so a 0 afterwards proves that the program set it.
        Application().Terminated = false;
        Application().ExitCode = 1;
        if (signOn) SignOnWith("DOC1234", "PASS1234!");
        form = std::make_unique<TfMainForm>(args);
        // Start-up may already have ended the program, for instance without a patient number; the
        // window is then neither shown nor activated.
        if (!Application().Terminated) {
            form->show();
            form->activateWindow();
            // Activation is what sets off reading the patient and running the gate. The event is
            // sent by hand so that the run does not depend on the window system delivering one.
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(form.get(), &activate);
        }
        QElapsedTimer t;
        t.start();
        while (!Application().Terminated && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(Application().Terminated) << "the program did not end";
        // Ending the application stops every message loop until the main loop runs again (as a
        // terminated program's modal windows close at once); run it once so the next run starts
        // like a fresh program.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // The server's count of open connections once the closes it was sent have reached it.
    int OpenConnections() const {
        // Returns as soon as the count is 0. A connection that stays open costs five seconds, and
        // then the remaining count is returned for the test to report.
        QElapsedTimer t;
        t.start();
        while (server.OpenConnections() != 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return server.OpenConnections();
    }

    // The server refuses every call of procedure with text.
    void Refuse(const std::string& procedure, const std::string& text) {
        TMFaults faults;
        faults.refuse = text;
        faults.procedure = procedure;
        server.SetFaults(faults);
    }

    // The parameter types of the first call of procedure.
    std::vector<TMParamType> ParamTypes(const std::string& procedure) const {
        std::vector<TMParamType> types;
        for (const auto& r : server.CallLog())
            if (r.procedure == procedure) {
                for (const auto& p : r.params) types.push_back(p.type);
                break;
            }
        return types;
    }

    int Calls(const std::string& procedure) const {
        int n = 0;
        for (const auto& r : server.CallLog()) n += r.procedure == procedure;
        return n;
    }
    std::vector<std::string> Texts() const { return boxes.Texts(); }
};

std::string Scrambled(const std::string& ssn) {
    TScrambleAlphabets a;
    std::string m, s;
    // Uses the program's own functions and the alphabets stored at the time, so a comparison shows
    // that the URL carries the scrambled number, not that the scrambling itself is right.
    EXPECT_TRUE(ReadScrambleAlphabets(a, m));
    EXPECT_TRUE(ScrambleSSN(ssn, a, s));
    return s;
}

// Picks list index pick (or nothing with -1) in the request window and submits it.
void SubmitRequest(ProgramRun& run, int pick, const QString& comments = QString()) {
    // run is held by reference because the handler fires later, inside Run; pick and comments are
    // copied since they end with this call.
    WhenModal<TfR3Elig>([&run, pick, comments](TfR3Elig* w) {
        run.requestWindowShown = true;
        auto* box = Control<QComboBox>(w, "ComboBox1");
        if (pick >= 0) {
            // setCurrentIndex alone does not emit activated, which Qt sends for a user's choice,
            // so it is emitted by hand for the window to notice the pick.
            box->setCurrentIndex(pick);
            emit box->activated(pick);
        }
        // A null string leaves the preset text of the memo alone; an empty but non-null one would
        // clear it.
        if (!comments.isNull()) Control<QPlainTextEdit>(w, "Memo1")->setPlainText(comments);
        Click(Control<QPushButton>(w, "bSubmitQELS"));
    });
}
} // namespace

TEST(ProgramFlow, HandOffStartsTheBrowserWithTheExactUrlAfterDisconnecting) {
    ProgramRun run;
    run.Run(run.Args("1"));
    EXPECT_EQ(run.Texts(), Lines{});
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].Program, "browser-one");
    // Derived from patient 1 and the signed-on user. Patient values are cut at the first "^", and
    // &, #, / and % are dropped before encoding: "50% & MORE" becomes 50 and MORE with two blanks
    // between them, and "L/2" becomes L2. L5 comes from the user's name SMITH,JOHN, and SN is the
    // id of the division. L3 is empty in the fixture and still has its key in the URL.
    const std::string expected =
        "https://site.test/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=101&L5=SMITH&SN=500&SSN=" +
        Scrambled("123456789") +
        "&ST=IL&ZP=62701&TS=3240101&TE=T%20E&NM=DOE%2CJOHN%20A&DOB=2500101&L1=12%20MAIN%20ST%204%20%205&L2=L2&L3="
        "&CI=SPRING%20FIELD&PN=%28555%29%201234567&SR=MAIN&EL=SC&ES=VERIFIED&PR=50%20%20MORE&GP=1&ED=3100101"
        "&DD=3240101&ICN=10V1";
    EXPECT_EQ(run.started[0].Arguments, Lines{expected});
    EXPECT_EQ(run.Calls("LUMQDEMOG"), 1);
    EXPECT_FALSE(run.form->ZUZIrezav1->Connected());
    const TR3RunData& data = run.form->RunData;
    EXPECT_EQ(data.DUZ, "101");  // the signed-on user's number replaced the command line's
    // User and division texts are treated differently from patient values: a special character
    // becomes a blank instead of vanishing, so an & between two blanks turns into three blanks.
    EXPECT_EQ(data.STN, "SOUTH CLINIC");
    EXPECT_EQ(data.SC, "SURGERY   ANESTHESIA");
    EXPECT_EQ(data.TI, "CHIEF   HEAD");
    EXPECT_EQ(run.OpenConnections(), 0);
}

TEST(ProgramFlow, ASecondMainWindowHasNoneOfTheFirstsRunData) {
    ProgramRun run;
    run.Run(run.Args("1"));
    ASSERT_EQ(run.started.size(), 1u);
    const TR3RunData& first = run.form->RunData;
    EXPECT_EQ(first.NM, "DOE,JOHN A");
    // The first run left the flag set; without the reset the second window would start in a
    // program that has already ended.
    Application().Terminated = false;
    TfMainForm second({});  // no patient: start-up stops after its message
    EXPECT_EQ(second.RunData.NM, "");
    EXPECT_EQ(second.RunData.DUZ, "");
    EXPECT_EQ(second.RunData.L5, "");
    // Its gate sees no patient, although the first window still holds one.
    Application().Terminated = false;
    second.bPatientOrder->click();
    EXPECT_EQ(run.Texts().back(), "Cannot connect to JOVR without a Patient Name");
    EXPECT_EQ(run.started.size(), 1u);
    EXPECT_EQ(first.NM, "DOE,JOHN A");
    EXPECT_EQ(first.DUZ, "101");
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST(ProgramFlow, ActivatingAgainDoesNotRepeatTheDemographicsOrTheGate) {
    ProgramRun run;
    run.browserFailures = 2;  // the gate stops at the failure box; re-activate while it is up
    int reactivated = 0;
    run.boxes.OnBox = [&](const MessageBoxRequest&) {
        // form is still null while the constructor runs, so a box shown during start-up is passed
        // over.
        if (!run.form) return;
        run.form->activateWindow();
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(run.form.get(), &activate);
        // A repeated call or gate would be set off here, while the box is still up, and would show
        // in the counts below.
        QCoreApplication::processEvents();
        ++reactivated;
    };
    run.Run(run.Args("1"));
    EXPECT_EQ(reactivated, 1);
    EXPECT_EQ(run.Texts(), Lines{"Failed to connect to Pellus."});
    EXPECT_EQ(run.boxes.Boxes[0].Kind, TMsgKind::Error);
    EXPECT_EQ(run.started.size(), 2u);
    EXPECT_EQ(run.started[1].Program, "browser-two");
    EXPECT_EQ(run.Calls("LUMQDEMOG"), 1);
}

TEST(ProgramFlow, ApprovalNeededShowsTheRequestWindowWhoseSubmissionReachesTheServer) {
    ProgramRun run;
    SubmitRequest(run, 12);
    run.Run(run.Args("2"));
    EXPECT_TRUE(run.requestWindowShown);
    EXPECT_TRUE(run.started.empty());
    const auto texts = run.Texts();
    ASSERT_EQ(texts.size(), 2u);
    // Patient 2 has an empty GP, which the message words as Undetermined, while RunData keeps it
    // empty.
    EXPECT_EQ(texts[0],
              "Cannot order with eligibility: NSC\r\nOrdering requires QELS Approval.\r\n"
              "Patient is in Enrollment Priority Group : Undetermined");
    const std::string today = StdStr(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    // Searching backwards from position 0 makes rfind a starts-with test. What follows the date is
    // left open, so the comparison ends at the blank behind it.
    EXPECT_EQ(texts[1].rfind("Message number to QELS and User is: 5001\r\nSent: " + today + " ", 0), 0u) << texts[1];
    EXPECT_EQ(run.form->RunData.GP, "");

    const auto messages = LumqMessages(run.server);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].DUZ, "101");
    EXPECT_EQ(messages[0].MailGroup, "G.LUMQ JOVR UPDATES (QELS)");
    EXPECT_EQ(messages[0].Subject, "JOVR Eligibility Request");
    // Six fixed lines come first, then the comments. The window's preset text is "Comments: " and
    // ten line breaks, and one more break is added on sending: that makes twelve comment lines, 7
    // to 18, before the closing entry 19. The SSN goes out here as it is, not scrambled as in the
    // URL.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "Please approve the following eligibility:"},
        {"2", "Patient: ROE,MARY"},
        {"3", "SSN: 987654321"},
        {"4", "Suggested Eligibility: NSC"},
        {"5", ""},
        {"6", "  "},
        {"7", "Comments: "},
    };
    for (int i = 8; i <= 18; ++i) expected.emplace_back(std::to_string(i), "");  // eleven empty comment lines
    expected.emplace_back("19", "");                                              // the closing empty entry
    EXPECT_EQ(messages[0].Text, expected);
    using T = TMParamType;
    EXPECT_EQ(run.ParamTypes("LUMQ ELIG MSG"), (std::vector<T>{T::Literal, T::Literal, T::Literal, T::List}));
    EXPECT_EQ(run.ParamTypes("LUMQDEMOG"), std::vector<T>{T::Literal});
    EXPECT_FALSE(run.form->ZUZIrezav1->Connected());
}

TEST(ProgramFlow, RequestWithoutAPickStaysOpenAndSendsNothing) {
    ProgramRun run;
    std::vector<std::string> whileOpen;
    WhenModal<TfR3Elig>([&](TfR3Elig* w) {
        run.requestWindowShown = true;
        // The first click comes with nothing picked: the program warns and must leave the window
        // open, with no message built in fMemo.
        Click(Control<QPushButton>(w, "bSubmitQELS"));
        whileOpen = run.Texts();
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->bSubmitQELS->isVisible());
        EXPECT_TRUE(run.form->fMemo->Lines().Empty());
        auto* box = w->ComboBox1;
        box->setCurrentIndex(0);
        emit box->activated(0);
        w->Memo1->setPlainText("Seen by Dr. X\nurgent");
        Click(w->bSubmitQELS);
    });
    run.Run(run.Args("2"));
    ASSERT_EQ(whileOpen.size(), 2u);
    EXPECT_EQ(whileOpen[1], "You must select an eligibility\r\nfrom the drop-down list first");
    const auto messages = LumqMessages(run.server);
    ASSERT_EQ(messages.size(), 1u);
    // Six fixed lines, the two comment lines, the empty one behind the added line break and the
    // closing entry make ten.
    ASSERT_EQ(messages[0].Text.size(), 10u);
    EXPECT_EQ(messages[0].Text[3].second, "Suggested Eligibility: SC");
    EXPECT_EQ(messages[0].Text[6].second, "Seen by Dr. X");
    EXPECT_EQ(messages[0].Text[7].second, "urgent");
    EXPECT_EQ(messages[0].Text[8], (std::pair<std::string, std::string>{"9", ""}));  // after the last line break
    EXPECT_EQ(messages[0].Text[9], (std::pair<std::string, std::string>{"10", ""}));
}

TEST(ProgramFlow, ClosingTheRequestWindowWithoutSubmittingEndsTheProgram) {
    ProgramRun run;
    WhenModal<TfR3Elig>([&run](TfR3Elig* w) {
        run.requestWindowShown = true;
        w->reject();
    });
    run.Run(run.Args("2"));
    EXPECT_TRUE(run.requestWindowShown);
    EXPECT_EQ(run.Texts().size(), 1u);  // the approval-needed message only
    EXPECT_TRUE(LumqMessages(run.server).empty());
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(run.OpenConnections(), 0);
}

TEST(ProgramFlow, RequestThatFailsOrGetsNoNumberStillEndsTheProgram) {
    {
        ProgramRun run;
        run.Refuse("LUMQ ELIG MSG", "Mail group unknown");
        SubmitRequest(run, 12);
        run.Run(run.Args("2"));
        ASSERT_EQ(run.Texts().size(), 2u);
        EXPECT_EQ(run.Texts()[1], "Message to QELS not sent - error encountered!");
        EXPECT_FALSE(run.form->ZUZIrezav1->Connected());
    }
    {
        auto fixture = ParseFixture(kFixture);
        // Here the server takes the message, as the one entry in LumqMessages shows, but returns
        // no number; the program then ends without a further box.
        fixture["lumqNoNumber"] = true;
        ProgramRun run(fixture);
        SubmitRequest(run, 12);
        run.Run(run.Args("2"));
        EXPECT_EQ(run.Texts().size(), 1u);  // the approval-needed message only
        EXPECT_EQ(LumqMessages(run.server).size(), 1u);
        EXPECT_FALSE(run.form->ZUZIrezav1->Connected());
    }
}

TEST(ProgramFlow, FailedDemographicsCallEndsWithTheMissingNameMessage) {
    ProgramRun run;
    run.Refuse("LUMQDEMOG", "Record busy");
    run.Run(run.Args("1"));
    // The failed call leaves the patient name empty, and the gate still runs afterwards, so its
    // own check adds the second message.
    EXPECT_EQ(run.Texts(), (Lines{"Could not retrieve necessary patient information",
                                  "Cannot connect to JOVR without a Patient Name"}));
    EXPECT_TRUE(run.started.empty());
}

TEST(ProgramFlow, DisapprovedAsksForANewRequest) {
    for (const bool yes : {true, false}) {
        ProgramRun run;
        // The answers go to the boxes in order: OK for the notice of the refusal, then Yes or No
        // for the question.
        run.boxes.Answers = {mrOk, yes ? mrYes : mrNo};
        // With No the request window does not come up, so a handler registered for it would be
        // left waiting.
        if (yes) SubmitRequest(run, 13);
        run.Run(run.Args("3"));
        const auto texts = run.Texts();
        ASSERT_GE(texts.size(), 2u);
        // Built from the pieces of patient 3's EL: BLR is the eligibility asked for, the sixth
        // piece, not the NSC in the first.
        EXPECT_EQ(texts[0],
                  "Order Eligibility: BLR for: POE,EDGAR\r\nwas disapproved by CHIEF,P on: 3240110\r\n"
                  "Requested by: CLERK,D on: 3240105");
        EXPECT_EQ(texts[1], "Would you like to submit a new Request?");
        EXPECT_EQ(run.boxes.Boxes[1].Buttons, mbYesNo);
        EXPECT_EQ(run.requestWindowShown, yes);
        EXPECT_EQ(LumqMessages(run.server).size(), yes ? 1u : 0u);
        EXPECT_EQ(Application().ExitCode, yes ? 0 : 1);  // 0 only after the request was sent
        EXPECT_TRUE(run.started.empty());
        EXPECT_EQ(run.OpenConnections(), 0);
    }
}

// The approval box is the real message box: only its OK hands the patient off; Escape and the
// window's close button end the program.
TEST(ProgramFlow, AlliedAgencyApprovedHandsOffAfterOkOnly) {
    enum class Answer { Ok, Escape, Close };
    for (const Answer answer : {Answer::Ok, Answer::Escape, Answer::Close}) {
        SCOPED_TRACE(static_cast<int>(answer));
        const bool ok = answer == Answer::Ok;
        ProgramRun run;
        // The first box, the agreement alert, is answered by the recorder; the second is shown as
        // a real QMessageBox, which the handler below then answers.
        run.boxes.Answers = {mrOk, ShowRealBox};
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            if (answer == Answer::Ok) Click(box->button(QMessageBox::Ok));
            else if (answer == Answer::Escape) PressKey(box, Qt::Key_Escape);
            else box->close();
        });
        run.Run(run.Args("4"));
        const auto texts = run.Texts();
        ASSERT_EQ(texts.size(), 2u);
        // The alert comes up ahead of the approval notice for patient 4, whose eligibility is C A
        // N; patient 10, also approved, gets none.
        EXPECT_EQ(texts[0], "**Alert** Allied Agency Agreement \r\nmust be on record at the TAVRIK");
        EXPECT_EQ(texts[1],
                  "Eligibility: C A N for: LAKE,ANNE\r\nwas approved by CHIEF,P on: 3240202\r\n"
                  "Request was by: CLERK,D on: 3240201");
        EXPECT_EQ(run.boxes.Boxes[1].Kind, TMsgKind::Information);
        ASSERT_EQ(run.started.size(), ok ? 1u : 0u);
        EXPECT_EQ(Application().ExitCode, ok ? 0 : 1);
        if (ok) {
            const std::string url = run.started[0].Arguments.at(0);
            EXPECT_NE(url.find("&SSN=" + Scrambled("222334444") + "&"), std::string::npos) << url;
            // EL carries the first piece, C A N with its blanks, not the CAN of the sixth piece.
            EXPECT_NE(url.find("&EL=C%20A%20N&"), std::string::npos) << url;
        }
    }
}

TEST(ProgramFlow, RefusalsEndWithTheirMessageAndNoBrowser) {
    // Patient 7 has a name in the fixture, yet its ER text is shown and the patient then counts as
    // having no name. Patient 8 answers with two lines, the second being the name, so the SSN is
    // what is found missing; the absent lines read as empty instead of failing.
    struct Case {
        const char* what;
        const char* dfn;
        Lines texts;
    } cases[] = {
        {"a request not yet processed", "5", {"Requested eligibility: VOC\r\nwas submitted by: CLERK,D\r\non 3240301 and \r\nhas not been processed."}},
        {"no SSN", "6", {"Cannot connect to JOVR without a Patient SSN"}},
        {"a locked record", "7", {"Patient record is locked", "Cannot connect to JOVR without a Patient Name"}},
        {"a reply of two lines", "8", {"Cannot connect to JOVR without a Patient SSN"}},
        {"no date of birth", "11", {"Cannot connect to JOVR without a Patient Date of Birth"}},
        {"no name", "12", {"Cannot connect to JOVR without a Patient Name"}},
        {"an unknown patient", "99", {"Patient 99 not found", "Cannot connect to JOVR without a Patient Name"}},
        {"an SSN that cannot be scrambled", "9", {SSN_NOT_SCRAMBLED}},
        {"approved without an eligibility code", "10", {"Eligibility:  for: EMPTY,CODE\r\nwas approved by CHIEF,P on: 2\r\nRequest was by: CLERK,D on: 1",
                "Invalid eligibility for TAVRIK connection"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run;
        run.Run(run.Args(c.dfn));
        EXPECT_EQ(run.Texts(), c.texts) << c.dfn;
        EXPECT_TRUE(run.started.empty()) << c.dfn;
        EXPECT_FALSE(run.requestWindowShown);
        EXPECT_EQ(run.OpenConnections(), 0) << c.dfn;
        EXPECT_EQ(Application().ExitCode, 1) << c.dfn;
    }
}

TEST(ProgramFlow, MalformedAlphabetsGiveAClearMessageAndNoHandOff) {
    ProgramRun run;
    WriteSetting(Settings::ScrambleAlphabets, "abc;def");
    run.Run(run.Args("1"));
    const auto texts = run.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("ScrambleAlphabets"), std::string::npos);
    EXPECT_TRUE(run.started.empty());
}

TEST(ProgramStart, FailuresOfTheStartUpEndTheProgram) {
    {  // no patient number: the long message, no connection
        ProgramRun run;
        run.Run({"S=127.0.0.1", "P=" + std::to_string(run.server.Port()), "DUZ=1"}, false);
        ASSERT_EQ(run.Texts().size(), 1u);
        EXPECT_EQ(run.Texts()[0].rfind("The application was unable to identify the internal\r\npatient number.", 0), 0u);
        EXPECT_NE(run.Texts()[0].find("(Instructions in Step 6 of the Installation Guide)"), std::string::npos);
        EXPECT_EQ(run.server.CallLog().size(), 0u);
    }
    {  // the context is refused
        ProgramRun run;
        // This user signs on successfully but has no contexts in the fixture, so the refusal comes
        // from the context and not from the codes.
        run.SignOnWith("GUEST123", "GUEST123!");
        run.Run(run.Args("1"), false);
        EXPECT_EQ(run.Texts(), Lines{"You are not authorized to use this option"});
        EXPECT_EQ(run.Calls("LUMQDEMOG"), 0);
        EXPECT_FALSE(run.form->ZUZIrezav1->Connected());
    }
    {  // nobody listens
        ProgramRun run;
        const TRefusedPort refused;
        const int port = refused.Port();
        run.Run({"S=127.0.0.1", "P=" + std::to_string(port), "DFN=1"}, false);
        ASSERT_FALSE(run.Texts().empty());
        EXPECT_EQ(run.Texts().back(), "Connection to Broker Server: 127.0.0.1\r\ncould not be established");
    }
}

TEST(ProgramStart, APortThatIsNoNumberFailsTheStartWithTheConversionError) {
    MessageBoxRecorder boxes;
    Application().Terminated = false;
    // The port is converted in the constructor, so the exception leaves it and there is no window
    // object. fMainForm must not be left pointing to the half-built one.
    EXPECT_THROW(TfMainForm({"S=127.0.0.1", "P=92x0", "DFN=1"}), EConvertError);
    EXPECT_EQ(fMainForm, nullptr);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST(ProgramStart, WithoutBothServerAndPortTheServerListSupplies) {
    ProgramRun run;
    // Added after the server has started, since the entry needs its port. It is the one entry in
    // the list, so it is used without asking.
    AddSettingEntry(Settings::MachineServers, "127.0.0.1," + std::to_string(run.server.Port()));
    // A server without a port is not half used: the given name is dropped and both values come
    // from the list. Names under .invalid do not resolve, so using it would fail the run.
    run.Run({"s=unused.invalid", "dfn=1", "duz=5"});
    EXPECT_EQ(run.form->ZUZIrezav1->Server(), "127.0.0.1");
    EXPECT_EQ(run.form->ZUZIrezav1->ListenerPort(), run.server.Port());
    EXPECT_EQ(run.started.size(), 1u);
}

TEST(ProgramStart, CancelledServerChoiceEndsWithoutAMessage) {
    ProgramRun run;
    // Two entries leave a choice open, so the window asks; a single entry, as in the test before,
    // is taken directly.
    AddSettingEntry(Settings::MachineServers, "127.0.0.1," + std::to_string(run.server.Port()));
    AddSettingEntry(Settings::MachineServers, "other.invalid,9200");
    bool asked = false;
    WhenModal<TrpcConfig>([&](TrpcConfig* w) {
        asked = true;
        Click(Control<QPushButton>(w, "btnCancel"));
    });
    // A port without a server counts as neither being given, so 9200 does not matter here.
    run.Run({"P=9200", "DFN=1"}, false);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(run.Texts().empty());
    EXPECT_EQ(run.server.CallLog().size(), 0u);
    EXPECT_TRUE(run.started.empty());
}

TEST(RequestWindow, DesignEntriesAndTooltips) {
    TfMemoForm memo;
    TZUZIrezav broker(nullptr);
    TfR3Elig w("DOE,JOHN", "123456789", memo, [] {}, broker);
    EXPECT_EQ(w.windowTitle(), "You must select a proposed eligibility");
    EXPECT_EQ(w.ComboBox1->count(), 18);
    EXPECT_EQ(w.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(w.ComboBox1->maxVisibleItems(), 18);
    EXPECT_TRUE(w.ComboBox1->toolTip().isEmpty());
    EXPECT_EQ(w.Memo1->toPlainText(), "Comments: \n\n\n\n\n\n\n\n\n\n");
    EXPECT_EQ(w.bSubmitQELS->text(), "&Submit to QELS");
    EXPECT_EQ(w.ComboBox1->itemText(5), "HB        Housebound");
    w.ComboBox1->setCurrentIndex(5);
    emit w.ComboBox1->activated(5);
    EXPECT_EQ(w.ComboBox1->toolTip(), "Veterans receiving Housebound benefits");
    EXPECT_EQ(EligibilityHelp(18), "No valid selection made");
    EXPECT_EQ(EligibilityHelp(-1), "No valid selection made");
    for (int i = 0; i < 18; ++i) {
        const std::string entry = StdStr(w.ComboBox1->itemText(i));
        // RequestLines gets the whole list entry and has to cut the code out of it: the entry with
        // HB and Housebound gives HB. The loop also proves that the list and EligibilityCodes are
        // in the same order.
        const auto lines = RequestLines("N", "S", entry, "");
        EXPECT_EQ(lines[3], std::string("Suggested Eligibility: ") + EligibilityCodes()[static_cast<size_t>(i)].Code);
        EXPECT_EQ(lines[4], "") << entry;
    }
    // Six fixed lines and then the comments split at line breaks: a, b and the empty rest behind
    // the last break make nine, a single a makes seven.
    EXPECT_EQ(RequestLines("N", "S", "X", "a\r\nb\r\n").size(), 9u);
    EXPECT_EQ(RequestLines("N", "S", "X", "a").size(), 7u);
}

TEST(MainWindow, DesignAndTheBrokersStoredSettings) {
    MessageBoxRecorder boxes;
    Application().Terminated = false;
    TfMainForm form({});  // no DFN: start-up stops after its message, before any connection
    EXPECT_EQ(fMainForm, &form);
    EXPECT_EQ(form.windowTitle(), "JOVR3 Patient Order");
    ASSERT_NE(form.mExit, nullptr);
    EXPECT_EQ(form.mExit->objectName(), "mExit");
    EXPECT_EQ(form.mExit->text(), "E&Xit");
    EXPECT_EQ(form.mExit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(form.bPatientOrder->text(), "Patient &Order");
    EXPECT_EQ(form.bPatientOrder->geometry(), QRect(88, 32, 75, 25));
    EXPECT_TRUE(form.bPatientOrder->isHidden());
    TZUZIrezav& b = *form.ZUZIrezav1;
    EXPECT_EQ(b.Name(), "ZUZIrezav1");
    EXPECT_TRUE(b.ClearParameters());
    EXPECT_TRUE(b.ClearResults());
    EXPECT_FALSE(b.Connected());
    EXPECT_EQ(b.ListenerPort(), 9200);
    EXPECT_EQ(b.RpcVersion(), "1.1");
    EXPECT_TRUE(b.KernelLogIn());
    EXPECT_EQ(b.LogIn().Mode, lmAVCodes);
    EXPECT_FALSE(b.LogIn().PromptDivision);
    EXPECT_FALSE(b.OldConnectionOnly());
    EXPECT_TRUE(Application().Terminated);
    // Cleared so that the next check shows the menu entry setting it, and not the value left by
    // the start-up.
    Application().Terminated = false;
    form.mExit->trigger();
    EXPECT_TRUE(Application().Terminated);
    // The hidden button runs the gate: without a patient it ends with the missing-name message.
    Application().Terminated = false;
    form.bPatientOrder->click();
    EXPECT_EQ(boxes.Texts().back(), "Cannot connect to JOVR without a Patient Name");
    EXPECT_TRUE(Application().Terminated);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST(LumqFixture, UnusablePatientsAreRefusedWithTheReason) {
    const struct {
        const char* what;
        const char* json;
        const char* reason;
    } cases[] = {
        {"patients as a list", R"({"patients": []})", "\"patients\" is not an object"},
        {"a patient as text", R"({"patients": {"1": "x"}})", "patient 1 is not an object"},
        {"an unknown field", R"({"patients": {"1": {"NAME": "x"}}})", "unknown field \"NAME\""},
        {"a field as a number", R"({"patients": {"1": {"NM": 5}}})", "\"NM\" is not a text"},
        {"a line as a number", R"({"patients": {"1": {"lines": [1]}}})", "a line is not a text"},
    };
    for (const auto& [what, json, reason] : cases) {
        SCOPED_TRACE(what);
        try {
            // The fixture is checked while the server is constructed, so the server does not need
            // to be started.
            MServer s(ParseFixture(json), ProcedureGroups());
            ADD_FAILURE() << json;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.Message).find(reason), std::string::npos) << e.Message;
        }
    }
}
