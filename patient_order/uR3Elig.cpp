/*
 * Lets the user propose an eligibility for a patient and turns the choice into a text request. One
 * fixed table feeds both the drop-down list and the tooltips, tied together by list index. On
 * submit, the picked entry and the comments become lines in a memo window owned by the caller, and
 * the send callback then passes them on. The order is fixed: fill the memo, send, disconnect the
 * broker, end the program. A submit without a pick stops early and leaves the window open.
 */
#include "uR3Elig.h"

#include "Application.h"
#include "CopyUtil.h"
#include "FormSupport.h"
#include "MFunStr.h"
#include "MessageBox.h"
#include "Trpcb.h"
#include "WidgetPlatform.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>

#include <utility>

using namespace orvel;

// Built on the first call and kept for the program's life, so the returned reference stays valid.
// The order is also the list index used by EligibilityHelp. Each Entry must begin with its code
// and a blank, because RequestLines cuts the code out of the shown text.
const std::vector<TEligibilityCode>& EligibilityCodes() {
    static const std::vector<TEligibilityCode> codes = {
    {"SC", "SC        Service Connected for Hearing Loss",
     "Based on DX codes: 6016,6200-6110\r\n6199-6211,61150-6263,6277-6299"},
    {"COM", "COM    10 to 100 PerCent Service Connected Disability",
     "Must be Service Connected and\r\nhave total disability of 10% or greater"},
    {"EP3", "EP3      Enrollment Priority Group 3 (PH, etc.)",
     "Priority Group 3 veterans which include:\r\nFormer POWs\r\nVeterans awarded the Purple Heart\r\nVeterans discharged for a disability\r\nthat was incurred or aggravated in\r\nthe line of duty\r\nVeterans receiving benefits under 38 U.S.C. 1151\r\n(benefits for individuals disabled by treatment\r\n or vocational rehabilitation)"},
    {"POW", "POW    Prisoner of War",
     "Patients having the POW status indicator"},
    {"AAA", "AAA      Aid and Attendance",
     "Veterans receiving Aid and Attendance benefits"},
    {"HB", "HB        Housebound",
     "Veterans receiving Housebound benefits"},
    {"0CA", "0CA      0 PerCent SC and (Priority Group 5 or 7a)",
     "Veterans with a 0% Service Connected\r\ndisability and in either Priority Group 5\r\n(income below QOR Means Test thresholds or\r\nreceiving QOR pension benefits or eligible\r\nfor Medicaid benefits) or Priority Group 7a\r\n(Veterans who agree to pay specified co-payments\r\nwith income and/or net worth above the QOR Means\r\nTest threshold and income below the HUD geographic index)."},
    {"NCA", "NCA      Prioity Groups 5 and (NSC or NSC_Pension)",
     "Patient is in Priority Group 5 and has a Primary Eligibility\r\nof NSC or NSC,QOR PENSION."},
    {"SCV", "SCV      Special Category Veterans in Priority Group 6",
     "Special Category Priority Group 6 Veterans which include:\r\nWWI veterans\r\nMexican Border War Veterans\r\nVeterans solely seeking care for disorders associated with \r\na) exposure to herbicides while serving in Vietnam,\r\nb) exposure to ionizing radiation during atmospheric\r\n   testing during the occupation of Hiroshima and Nagasaki\r\nc) disorders associated with service in the Gulf War\r\nd) any illness associated with service in combat in a war\r\n   after the Gulf War or during a period of hostility after\r\n   November 11,1998\r\nor Compensable 0% Service-Connected Veterans."},
    {"CAN", "CAN      Canadian Vet",
     "Service Connected Veteran listed in the PATIENT file\r\nwith an AGENCY/ALLIED COUNTRY of Canada.\r\nMust have current documents on file at the MIROV."},
    {"BRI", "BRI       Great Britain Vet",
     "Service Connected Veteran listed in the PATIENT file\r\nwith an AGENCY/ALLIED COUNTRY of Great Britain.\r\nMust have current documents on file at the MIROV."},
    {"WWI", "WWI     World War I or Mexican Border War",
     "Veteran having a Period of Service during WWI or\r\nthe Mexican Border War"},
    {"NSC", "NSC      NSC and Priority Group 7c or Undetermined Eligibility",
     "Patient is not service-connected veteran, but qualifies\r\nin Priority Group 7c which includes:\r\nVeterans who agree to pay specified co-payments with\r\nincome and/or net worth above the QOR Means Test\r\nthreshold and income below the HUD geographic index"},
    {"BLR", "BLR      Blind Rehab",
     "Blind Rehabilitation patient."},
    {"VOC", "VOC      Vocational Rehab",
     "Vocational Rehabilitation patient"},
    {"OGA", "OGA     Other Approved Federal Agencies",
     "Patient having a Secondary Eligibility that includes\r\nOTHER FEDERAL AGENCY"},
    {"PG8", "PG8      Priority Group 8",
     "Patient is in Priority Group 8 and agrees to make a copayment."},
    {"PG4", "PG4      Catastrophic Disability and Priority Group 4",
     "Patient is in Priority Group 4 and has a Catastrophic Disability."},
    };
    return codes;
}

// The list reports index -1 while nothing is picked, which gets the fallback text. The size is
// cast to int so that the comparison with a negative index stays signed.
std::string EligibilityHelp(int index) {
    const auto& codes = EligibilityCodes();
    if (index < 0 || index >= static_cast<int>(codes.size())) return "No valid selection made";
    return codes[static_cast<size_t>(index)].Help;
}

// The code is whatever stands before the first blank of the entry: "POW    Prisoner of War" gives
// "POW".
std::vector<std::string> RequestLines(const std::string& NM, const std::string& SSN, const std::string& entry,
                                      const std::string& comments) {
    std::vector<std::string> lines = {
        "Please approve the following eligibility:",
        "Patient: " + NM,
        "SSN: " + SSN,
        "Suggested Eligibility: " + Piece(entry, " ", 1),
        Piece(entry, " ", 2),
        "  ",
    };
    // Split at each CR LF, CR or LF; what follows the last break is a line of its own.
    size_t start = 0;
    // For "a\r\nb" the CR at index 1 stores "a", the LF is skipped and start becomes 3, so "b" is
    // left for the push after the loop.
    for (size_t i = 0; i < comments.size(); ++i) {
        if (comments[i] == '\r' || comments[i] == '\n') {
            lines.push_back(comments.substr(start, i - start));
            // Takes CR LF as one break; otherwise the LF would add an empty line after each line
            // of comments.
            if (comments[i] == '\r' && i + 1 < comments.size() && comments[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Runs even when nothing is left, so empty comments still give one empty line. Text from
    // Memo1Text ends in CR LF and therefore always ends the request with an empty line.
    lines.push_back(comments.substr(start));
    return lines;
}

// The memo and the broker are held by reference and must outlive this window. The child widgets
// have the window as parent, so Qt deletes them with it.
TfR3Elig::TfR3Elig(std::string NM, std::string SSN, TfMemoForm& memo, std::function<void()> send, TZUZIrezav& broker,
                   QWidget* owner)
    : QDialog(owner), FNM(std::move(NM)), FSSN(std::move(SSN)), FMemo(memo), FSend(std::move(send)), FBroker(broker) {
    setObjectName("fR3Elig");
    setWindowTitle("You must select a proposed eligibility");
    SetDesignFont(this, "MS Sans Serif", 11);
    SetOuterSize(this, CaptionFitWidth(windowTitle(), 388), 282);
    CenterOnScreen(this);

    Label1 = new QLabel("JOVR3 &Eligibilities:", this);
    Label1->setObjectName("Label1");
    Label1->move(40, 24);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setGeometry(40, 40, 313, 21);
    ComboBox1->setEditable(false);
    ComboBox1->setMaxVisibleItems(18);
    // Entries are added in table order, so the list's index can be used directly in
    // EligibilityHelp.
    for (const auto& c : EligibilityCodes()) ComboBox1->addItem(QStr(c.Entry));
    // Qt selects the first entry added to an empty list. Clearing that makes the user choose, and
    // the submit check relies on the text being empty until then.
    ComboBox1->setCurrentIndex(-1);
    ShowEntriesWhole(ComboBox1);  // the longest entry is wider than the box
    Label1->setBuddy(ComboBox1);
    ComboBox1->setAccessibleName("JOVR3 Eligibilities");
    // The activated signal comes only from a user's choice, so the setCurrentIndex call above does
    // not trigger it.
    connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Click(); });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(40, 80, 313, 121);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The heading and the blank lines are ordinary text and go out with the request. Left
    // unchanged, ten line breaks make 11 lines here, 12 in RequestLines with the final empty one,
    // and 18 together with the six fixed lines.
    Memo1->setPlainText(QString("Comments: ") + QString(10, '\n'));
    TabLeavesTextBox(Memo1);
    Memo1->setAccessibleName("Comments");

    bSubmitQELS = new QPushButton("&Submit to QELS", this);
    bSubmitQELS->setObjectName("bSubmitQELS");
    bSubmitQELS->setGeometry(40, 216, 129, 25);
    // Push buttons in a QDialog are auto-default, so Enter could otherwise submit the request from
    // another field.
    bSubmitQELS->setAutoDefault(false);
    connect(bSubmitQELS, &QPushButton::clicked, this, [this] { bSubmitQELSClick(); });
}

// A tip still on screen belongs to the earlier choice, so it is hidden before the new text is set.
void TfR3Elig::ComboBox1Click() {
    QToolTip::hideText();
    ComboBox1->setToolTip(QStr(EligibilityHelp(ComboBox1->currentIndex())));
}

// Qt separates the lines with a bare LF; going through TStringList gives the CR LF form. An empty
// box still yields one empty line.
std::string TfR3Elig::Memo1Text() const {
    TStringList lines;
    for (const QString& l : Memo1->toPlainText().split('\n')) lines.Add(StdStr(l));
    return lines.Text();
}

// If the send callback throws, the steps after it do not run: the window stays open and the broker
// is not disconnected here.
void TfR3Elig::bSubmitQELSClick() {
    const std::string picked = StdStr(ComboBox1->currentText());
    const std::string withoutBlanks = Translate(picked, " ", "");
    // Cleared before the check, so a refused submit leaves the memo empty and a later one does not
    // add to old lines.
    FMemo.Clear();
    if (withoutBlanks.empty()) {
        ShowMessage(NO_ELIGIBILITY_PICKED);
        return;
    }
    for (const std::string& line : RequestLines(FNM, FSSN, picked, Memo1Text())) FMemo.Add(line);
    // The callback sends what the memo holds, so it must come after the filling and before the
    // broker is disconnected.
    if (FSend) FSend();
    bSubmitQELS->hide();
    FBroker.SetConnected(false);
    Application().Terminate();
    done(QDialog::Accepted);
}
