/*
 * Runs one patient order from start to end. The constructor calls FormCreate, which reads the
 * command line, connects the broker, checks the context and fills RunData with the user. The first
 * activation of the window then loads the demographics and starts bPatientOrderClick, which
 * decides by eligibility whether to stop, offer a request by mail or open the ordering site in a
 * browser. The steps share RunData and the one broker, so their order matters.
 * Application().Terminate() does not leave the running method: each step that ends the program
 * also has to return.
 */
#include "R3Main.h"

#include "Application.h"
#include "CopyUtil.h"
#include "Exceptions.h"
#include "FormSupport.h"
#include "MFunStr.h"
#include "MessageBox.h"
#include "PortNumber.h"
#include "ProgramFailure.h"
#include "Rpcconf1.h"
#include "Trpcb.h"
#include "WidgetPlatform.h"
#include "uR3Elig.h"

#include <QAction>
#include <QDate>
#include <QEvent>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QTime>

using namespace orvel;

// Set at the start of the constructor, before FormCreate runs, and cleared when that fails or the
// window is destroyed.
TfMainForm* fMainForm = nullptr;

namespace {
const char* const NO_PATIENT_NUMBER =
    "The application was unable to identify the internal\r\npatient number. This can often be resolved by simply\r\n"
    "returning to the HELVO Toolbar and selecting the JOVR\r\noption again. If this message consistently reappears,\r\n"
    "contact your local ZEDRA Service to verify that the command\r\nstring for this option is configured correctly in "
    "HELVO.\r\n(Instructions in Step 6 of the Installation Guide)";
const char* const MAIL_GROUP = "G.LUMQ JOVR UPDATES (QELS)";
const char* const MAIL_SUBJECT = "JOVR Eligibility Request";
// The design-time server of the window's broker; start-up always replaces it.
const char* const DESIGN_SERVER = "localhost";
} // namespace

TfMainForm::TfMainForm(const std::vector<std::string>& arguments, QWidget* parent) : QMainWindow(parent) {
    fMainForm = this;
    setObjectName("fMainForm");
    setWindowTitle("JOVR3 Patient Order");
    SetDesignFont(this, "MS Sans Serif", 11);
#ifdef _WIN32
    SetOuterSize(this, 170, 112);  // Windows shortens a caption that does not fit
#else
    SetOuterSize(this, CaptionFitWidth(windowTitle(), 170), 112);  // the designed width cuts the caption
#endif
    CenterOnScreen(this);

    mExit = menuBar()->addAction("E&Xit");
    mExit->setObjectName("mExit");
    mExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(mExit, &QAction::triggered, this, [this] { mExitClick(); });

    auto* client = new QWidget(this);
    setCentralWidget(client);
    bPatientOrder = new QPushButton("Patient &Order", client);
    bPatientOrder->setObjectName("bPatientOrder");
    bPatientOrder->setGeometry(88, 32, 75, 25);
    bPatientOrder->hide();
    connect(bPatientOrder, &QPushButton::clicked, this, [this] { bPatientOrderClick(); });

    // The broker as the window's stored description has it.
    FComponents = std::make_unique<TComponent>();
    // FComponents owns the broker; ZUZIrezav1 is a plain pointer that is valid as long as
    // FComponents is.
    ZUZIrezav1 = CreateStoredBroker(FComponents.get(), 9200, "1.1", DESIGN_SERVER);

    // The destructor does not run for an object whose constructor throws, so the global pointer
    // has to be cleared here.
    try {
        FormCreate(arguments);
    } catch (...) {
        // The window is not made (a port that is no number): nothing may refer to it.
        fMainForm = nullptr;
        throw;
    }
}

TfMainForm::~TfMainForm() {
    FComponents.reset();  // the broker closes its connection
    if (fMainForm == this) fMainForm = nullptr;
}

// FormActivate is queued rather than called, because it opens message boxes and may close the
// window; this way it starts from the event loop after the activation has been handled. With this
// window as the context object, Qt drops the call if the window is gone by then.
bool TfMainForm::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
    return QMainWindow::event(e);
}

// Runs inside the constructor. Most failures are logged, shown and end in Terminate with a normal
// return, so the window still exists afterwards and FormActivate has to check Terminated.
void TfMainForm::FormCreate(const std::vector<std::string>& arguments) {
    TR3RunData& r = RunData;
    r.DUZ.clear();
    r.DFN.clear();
    const TCommandLine commandLine(arguments);
    r.DFN = commandLine.Value("DFN");
    r.DUZ = commandLine.Value("DUZ");
    if (r.DFN.empty()) {
        LogProgramFailure(nullptr, "The command line gives no patient number (DFN=).");
        ShowMessage(NO_PATIENT_NUMBER);
        mExitClick();
        return;
    }

    std::string server = commandLine.Value("S");
    std::string port = commandLine.Value("P");
    // Both S= and P= are needed to skip GetServerInfo. Its result 2 ends the program without a
    // message or log entry from here.
    if (server.empty() || port.empty()) {
        if (GetServerInfo(server, port) == 2) {
            Application().Terminate();
            return;
        }
    }
    ZUZIrezav1->SetServer(server);
    // A port that is no number raises here, outside the try blocks below, and so reaches the
    // constructor's handler.
    ZUZIrezav1->SetListenerPort(StrToPort(port));

    hide();
    try {
        ZUZIrezav1->SetConnected(true);
    } catch (const EBrokerError& e) {
        LogProgramFailure(ZUZIrezav1, "", &e);
        ShowMessage("Connection to Broker Server: " + server + "\r\n" + "could not be established");
        Application().Terminate();
        return;
    }

    // A refusal that is answered and one that is raised both end with allowed false; each is
    // logged once where it happens, and the user sees one message for both.
    bool allowed = false;
    try {
        allowed = ZUZIrezav1->CreateContext(JOVR3_CONTEXT);
        if (!allowed) LogProgramFailure(ZUZIrezav1, std::string("The server refused the context ") + JOVR3_CONTEXT + ".");
    } catch (const EBrokerError& e) {
        allowed = false;  // a refusal raised instead of answered: the same for the user
        LogProgramFailure(ZUZIrezav1, "", &e);
    }
    if (!allowed) {
        ShowMessage("You are not authorized to use this option");
        Disconnect();
        Application().Terminate();
        return;
    }

    TOrvelUser& user = ZUZIrezav1->User();
    // The DUZ of the signed-on user replaces the one from the command line.
    r.DUZ = user.DUZ;
    r.UN = user.Name;
    // Division holds pieces joined by "^": for "12^CITY^500", SN is "500" and STN is taken from
    // "CITY".
    r.SN = Piece(user.Division, "^", 3);
    r.SC = Translate(user.ServiceSection, "&@#", " ");
    r.L5 = Short(r.UN);
    r.STN = Translate(Piece(user.Division, "^", 2), "@#&", " ");
    r.TI = Translate(user.Title, "&@#", " ");
}

void TfMainForm::FormActivate() {
    // The demographics and the gate run once per run: the gate's own message boxes make the
    // window active again when they close.
    if (FGateRan || RunData.DFN.empty() || Application().Terminated) return;
    // Set before the work, not after it: a message box runs its own event loop, in which another
    // queued FormActivate could start the gate a second time.
    FGateRan = true;
    GetDemog(RunData.DFN);
    bPatientOrderClick();
}

// Can be called again after the connection is closed, which happens when mExitClick runs twice in
// one run.
void TfMainForm::Disconnect() {
    try {
        if (ZUZIrezav1->Connected()) ZUZIrezav1->SetConnected(false);
    } catch (const EBrokerError&) {
        // The connection is gone either way.
    }
}

// After a request is sent this runs from SendMsg inside the request window, and again in
// bPatientOrderClick once that window has closed.
void TfMainForm::mExitClick() {
    Disconnect();
    close();
    Application().Terminate();
}

void TfMainForm::GetDemog(const std::string& DFN) {
    ZUZIrezav1->SetRemoteProcedure("LUMQDEMOG");
    ZUZIrezav1->Param()[0].Value = DFN;
    ZUZIrezav1->Param()[0].PType = literal;
    TStringList reply;
    try {
        ZUZIrezav1->Call();
        reply = ZUZIrezav1->Results();
    } catch (const EBrokerError& e) {
        LogProgramFailure(ZUZIrezav1, "", &e);
        ShowMessage("Could not retrieve necessary patient information");
    }
    // Index 17 is the reply's 18th line. A text there means that the server refused: nothing is
    // stored, and bPatientOrderClick, which FormActivate calls next, checks for missing data
    // itself.
    RunData.ER = LineOrEmpty(reply, 17);
    if (!RunData.ER.empty()) {
        // The server's text may speak of the patient: it is shown, not logged.
        LogProgramFailure(ZUZIrezav1, "The server answered LUMQDEMOG with an error text (line 18 of its reply).");
        ShowMessage(RunData.ER);
        return;
    }
    StoreDemographics(reply, RunData);
}

// exec returns only when the window closes, so the references to the memo, the broker and this
// object stay valid throughout. fMemo must exist before the call.
void TfMainForm::ShowRequestWindow() {
    TfR3Elig window(RunData.NM, RunData.SSN, *fMemo, [this] { SendMsg(); }, *ZUZIrezav1, this);
    window.exec();
}

// Each case of the gate either ends the program and returns or breaks out of the switch to the
// hand-off below. Only Approved, after OK, and HandOff get that far.
void TfMainForm::bPatientOrderClick() {
    TR3RunData& r = RunData;
    raise();
    activateWindow();

    const std::string missing = MissingDataMessage(r.NM, r.SSN, r.DOB);
    if (!missing.empty()) {
        LogProgramFailure(ZUZIrezav1, missing);
        ShowMessage(missing);
        mExitClick();
        return;
    }

    // The memo has both a Qt parent and the smart pointer as owner. The member is destroyed before
    // the QWidget base deletes its children, and a deleted child leaves its parent's list, so it
    // is deleted once.
    if (!fMemo) fMemo = std::make_unique<TfMemoForm>(this);
    fMemo->setEnabled(true);

    const TGateDecision decision = DecideGate(r.EL);
    // The alert does not depend on the outcome and comes before that outcome's own message.
    if (decision.AlliedAlert) ShowMessage(AlliedAgencyMessage());
    switch (decision.Outcome) {
    case TGateOutcome::ApprovalNeeded:
        ShowMessage(ApprovalNeededMessage(decision.Code, r.GP));
        ShowRequestWindow();
        mExitClick();
        return;
    case TGateOutcome::Disapproved:
        ShowMessage(DisapprovedMessage(r.EL, r.NM));
        if (ShowMessageBox(NEW_REQUEST_QUESTION, "", mbYesNo, TMsgKind::Confirmation) == mrYes) ShowRequestWindow();
        mExitClick();
        return;
    case TGateOutcome::Approved:
        // Closing the box by any way other than OK counts as stopping, and no browser is started.
        if (ShowMessageBox(ApprovedMessage(r.EL, r.NM), "", mbOK, TMsgKind::Information) != mrOk) {
            mExitClick();
            return;
        }
        break;
    case TGateOutcome::Pending:
        ShowMessage(PendingMessage(r.EL));
        r.EL.clear();
        mExitClick();
        return;
    case TGateOutcome::HandOff:
        break;
    }

    // Cut only now, because DecideGate and the messages above are given the whole eligibility
    // text. From here on these fields hold just their first piece, as the URL takes them.
    for (std::string* v : {&r.TS, &r.TE, &r.ED, &r.DOB, &r.DOD, &r.SSN, &r.EL}) *v = FirstPiece(*v);
    if (r.EL.empty()) {
        LogProgramFailure(ZUZIrezav1, INVALID_ELIGIBILITY);
        ShowMessage(INVALID_ELIGIBILITY);
        mExitClick();
        return;
    }

    // An SSN leaves the program only scrambled.
    TScrambleAlphabets alphabets;
    std::string problem;
    std::string scrambled;
    if (!ReadScrambleAlphabets(alphabets, problem)) {
        LogProgramFailure(ZUZIrezav1, problem);
        ShowMessageBox(problem, "", mbOK, TMsgKind::Error);
        mExitClick();
        return;
    }
    // The result goes into a separate string, so r.SSN keeps its plain digits until scrambling has
    // succeeded.
    if (!ScrambleSSN(r.SSN, alphabets, scrambled)) {
        LogProgramFailure(ZUZIrezav1, SSN_NOT_SCRAMBLED);
        ShowMessageBox(SSN_NOT_SCRAMBLED, "", mbOK, TMsgKind::Error);
        mExitClick();
        return;
    }

    showMinimized();
    // The server connection is closed before the browser starts. The broker object stays, so
    // ReportNoBrowser can still name its server and port.
    Disconnect();
    // Must come before PatientOrderURL, which builds the address from r.
    r.SSN = scrambled;
    std::string tried;
    if (StartBrowsers(PatientOrderURL(r, SiteBase()), &tried)) {
        // Called only once a browser has started; the endings above leave without it, apart from a
        // request that SendMsg has delivered.
        Application().Succeeded();
    } else {
        ReportNoBrowser("JOVR3", ZUZIrezav1, tried);
        ShowMessageBox(BROWSER_FAILED, "", mbOK, TMsgKind::Error);
    }
    close();
    Application().Terminate();
}

// The request window calls this back to mail the memo's lines. The first three parameters are the
// sender's DUZ, the mail group and the subject; the fourth is the text as a list.
void TfMainForm::SendMsg() {
    TParams& params = ZUZIrezav1->Param();
    params[0].Value = RunData.DUZ;
    params[0].PType = literal;
    params[1].Value = MAIL_GROUP;
    params[1].PType = literal;
    params[2].Value = MAIL_SUBJECT;
    params[2].PType = literal;
    params[3].PType = list;
    int subscript = 1;
    if (fMemo)
        for (std::string_view line : fMemo->Lines())
            params[3].Mult().SetFMultiple(std::to_string(subscript++), std::string(line));
    // Subscripts start at 1, and an empty entry closes the list: two lines become 1 and 2, with ""
    // at 3. Without any lines the list is just an empty entry 1.
    params[3].Mult().SetFMultiple(std::to_string(subscript), "");
    ZUZIrezav1->SetRemoteProcedure("LUMQ ELIG MSG");
    try {
        ZUZIrezav1->Call();
    } catch (const EBrokerError& e) {
        LogProgramFailure(ZUZIrezav1, "", &e);
        ShowMessage("Message to QELS not sent - error encountered!");
        // Returns without mExitClick, so a failed call does not end the program from here.
        return;
    }
    // The first line of the reply is the message number. When it is empty nothing is shown and the
    // run does not count as succeeded, but the program still ends.
    const std::string number = LineOrEmpty(ZUZIrezav1->Results(), 0);
    if (!number.empty()) {
        const QLocale locale;
        const std::string sent = StdStr(locale.toString(QDate::currentDate(), QLocale::ShortFormat) + " " +
                                        locale.toString(QTime::currentTime(), QLocale::LongFormat));
        Application().Succeeded();
        ShowMessage("Message number to QELS and User is: " + number + "\r\n" + "Sent: " + sent);
    }
    mExitClick();
}
