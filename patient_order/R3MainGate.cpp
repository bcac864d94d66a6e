// The pure parts of R3Main over one run's data: demographics, the gate, the scrambling, the URL.
#include "R3MainGate.h"

#include "Exceptions.h"
#include "MFunStr.h"

using namespace orvel;

// ---- Demographics -------------------------------------------------------------------------

std::string CleanAddress(const std::string& text) { return Translate(text, "@#&/\\", ""); }
// Unlike CleanAddress this also drops ? and %, while blanks, dashes and brackets stay:
// "555/123-4567 #8" becomes "555123-4567 8".
std::string CleanPhone(const std::string& text) { return Translate(text, "@?%#&\\/", ""); }
std::string CleanPR(const std::string& text) { return Translate(text, "%&", ""); }

// The bounds test lets StoreDemographics ask for fixed line numbers without first checking how
// long the reply is.
std::string LineOrEmpty(const TStringList& lines, int i) {
    return i >= 0 && i < lines.Count() ? lines.Strings(i) : std::string();
}

void StoreDemographics(const TStringList& r, TR3RunData& run) {
    run.DOD = LineOrEmpty(r, 0);
    run.NM = LineOrEmpty(r, 1);
    run.SSN = LineOrEmpty(r, 2);
    run.DOB = LineOrEmpty(r, 3);
    run.L1 = CleanAddress(LineOrEmpty(r, 4));
    run.L2 = CleanAddress(LineOrEmpty(r, 5));
    run.L3 = CleanAddress(LineOrEmpty(r, 6));
    run.CI = LineOrEmpty(r, 7);
    run.ST = LineOrEmpty(r, 8);
    run.ZP = LineOrEmpty(r, 9);
    run.TS = LineOrEmpty(r, 10);
    run.TE = LineOrEmpty(r, 11);
    run.PN = CleanPhone(LineOrEmpty(r, 12));
    run.ED = LineOrEmpty(r, 13);
    run.EL = LineOrEmpty(r, 14);
    run.ES = LineOrEmpty(r, 15);
    run.SR = LineOrEmpty(r, 16);
    run.PR = CleanPR(LineOrEmpty(r, 18));
    run.GP = LineOrEmpty(r, 19);
    run.ICN = LineOrEmpty(r, 20);
}

// ---- Eligibility gate ---------------------------------------------------------------------

bool NeedsApproval(const std::string& code) {
    // The comparison is exact, so the code must arrive with its blanks removed, as DecideGate
    // passes it.
    for (const char* c : {"", "NSC", "BLR", "VOC", "PG4", "0CA", "NCA", "OGA", "PG8"})
        if (code == c) return true;
    return false;
}

// Piece 2 holds the state of a request, and the code from piece 1 matters for the outcome only
// while that state is empty. So "NSC^" gives ApprovalNeeded, "NSC^1" gives Approved and "SC^"
// gives HandOff. An empty record has an empty code and an empty state and needs approval. A state
// other than 0, 1 or 2 ends in HandOff, whatever the code.
TGateDecision DecideGate(const std::string& EL) {
    TGateDecision d;
    d.Code = Translate(Piece(EL, "^", 1), " ", "");
    // The alert is independent of the outcome: "CAN^2" sets it and is Pending as well.
    d.AlliedAlert = d.Code == "CAN" || d.Code == "BRI";
    const std::string state = Piece(EL, "^", 2);
    if (NeedsApproval(d.Code) && state.empty())
        d.Outcome = TGateOutcome::ApprovalNeeded;
    else if (state == "0")
        d.Outcome = TGateOutcome::Disapproved;
    else if (state == "1")
        d.Outcome = TGateOutcome::Approved;
    else if (state == "2")
        d.Outcome = TGateOutcome::Pending;
    else
        d.Outcome = TGateOutcome::HandOff;
    return d;
}

// Only the first gap is reported, in the order name, SSN, date of birth, so a user with several
// gaps sees them one at a time.
std::string MissingDataMessage(const std::string& NM, const std::string& SSN, const std::string& DOB) {
    if (NM.empty()) return "Cannot connect to JOVR without a Patient Name";
    if (SSN.empty()) return "Cannot connect to JOVR without a Patient SSN";
    if (DOB.empty()) return "Cannot connect to JOVR without a Patient Date of Birth";
    return "";
}

std::string AlliedAgencyMessage() { return "**Alert** Allied Agency Agreement \r\nmust be on record at the TAVRIK"; }

std::string ApprovalNeededMessage(const std::string& code, const std::string& GP) {
    return "Cannot order with eligibility: " + (code.empty() ? std::string("None") : code) + "\r\n" +
           "Ordering requires QELS Approval." + "\r\n" +
           "Patient is in Enrollment Priority Group : " + (GP.empty() ? std::string("Undetermined") : GP);
}

// Piece 6 is the eligibility asked for, 4 and 5 tell who asked and when, 3 and 7 who decided and
// when.
std::string DisapprovedMessage(const std::string& EL, const std::string& NM) {
    auto p = [&](int i) { return Piece(EL, "^", i); };
    return "Order Eligibility: " + p(6) + " for: " + NM + "\r\n" + "was disapproved by " + p(3) + " on: " + p(7) +
           "\r\n" + "Requested by: " + p(4) + " on: " + p(5);
}

// Names the eligibility from piece 1, the current code, where the disapproved and pending messages
// take piece 6.
std::string ApprovedMessage(const std::string& EL, const std::string& NM) {
    auto p = [&](int i) { return Piece(EL, "^", i); };
    return "Eligibility: " + p(1) + " for: " + NM + "\r\n" + "was approved by " + p(3) + " on: " + p(7) + "\r\n" +
           "Request was by: " + p(4) + " on: " + p(5);
}

std::string PendingMessage(const std::string& EL) {
    auto p = [&](int i) { return Piece(EL, "^", i); };
    return "Requested eligibility: " + p(6) + "\r\n" + "was submitted by: " + p(4) + "\r\n" + "on " + p(5) + " and " +
           "\r\n" + "has not been processed.";
}

// Without a "^" find returns npos, and substr then takes the whole text.
std::string FirstPiece(const std::string& text) { return text.substr(0, text.find('^')); }

std::string MixIT(const std::string& Nums, int N5, const TScrambleAlphabets& alphabets) {
    // Checked before the cast to size_t, which would turn a negative number into a huge index.
    if (N5 < 0 || N5 > 9) throw ERangeError("MixIT: alphabet " + std::to_string(N5) + " does not exist");
    return MixDigits(Nums, alphabets[static_cast<size_t>(N5)]);
}

// Reads the settings again on each call; a caller that already holds the alphabets uses the other
// overload.
std::string MixIT(const std::string& Nums, int N5) {
    TScrambleAlphabets alphabets;
    std::string message;
    if (!ReadScrambleAlphabets(alphabets, message)) throw Exception(message);
    return MixIT(Nums, N5, alphabets);
}

// The fourth character picks the alphabet and is put in front, so the receiver can tell which one
// was used. For "123456789" that is alphabet 4, and the result is "4" followed by the nine
// scrambled characters. On false, scrambled is left untouched.
bool ScrambleSSN(const std::string& ssn, const TScrambleAlphabets& alphabets, std::string& scrambled) {
    if (ssn.size() < 4 || ssn[3] < '0' || ssn[3] > '9') return false;
    const char QU = ssn[3];
    scrambled = QU + MixIT(ssn, QU - '0', alphabets);
    return true;
}

// Fields that may hold several "^" pieces are cut to their first one. The SSN goes in just as the
// run holds it, since no scrambling is done here.
std::string PatientOrderURL(const TR3RunData& r, const std::string& siteBase) {
    return BuildSiteURL(siteBase, PATIENT_URL_PATH,
                        {{"DZ", r.DUZ}, {"L5", r.L5}, {"SN", r.SN}, {"SSN", r.SSN}, {"ST", r.ST}, {"ZP", r.ZP},
                         {"TS", FirstPiece(r.TS)}, {"TE", FirstPiece(r.TE)}, {"NM", r.NM}, {"DOB", FirstPiece(r.DOB)},
                         {"L1", r.L1}, {"L2", r.L2}, {"L3", r.L3}, {"CI", r.CI}, {"PN", r.PN}, {"SR", r.SR},
                         {"EL", FirstPiece(r.EL)}, {"ES", r.ES}, {"PR", r.PR}, {"GP", r.GP}, {"ED", FirstPiece(r.ED)},
                         {"DD", FirstPiece(r.DOD)}, {"ICN", r.ICN}});
}
