// The pure parts of R3Main: the program-wide values, the cleanings of the demographics, the
// eligibility gate's decision and messages, the scrambling and the ordering site's URL.
#include "R3Main.h"

#include "Exceptions.h"
#include "MFunStr.h"

namespace R3Main {
std::string DFN, DUZ, UN, SN, STN, SC, TI, L5;
std::string NM, SSN, DOB, DOD, L1, L2, L3, CI, ST, ZP, TS, TE, PN, ED, EL, ES, SR, ER, PR, GP, ICN;

void ClearValues() {
    for (std::string* v : {&DFN, &DUZ, &UN, &SN, &STN, &SC, &TI, &L5, &NM, &SSN, &DOB, &DOD, &L1, &L2, &L3, &CI, &ST,
                           &ZP, &TS, &TE, &PN, &ED, &EL, &ES, &SR, &ER, &PR, &GP, &ICN})
        v->clear();
}
} // namespace R3Main

// ---- Demographics -------------------------------------------------------------------------

std::string CleanAddress(const std::string& text) { return Translate(text, "@#&/\\", ""); }
std::string CleanPhone(const std::string& text) { return Translate(text, "@?%#&\\/", ""); }
std::string CleanPR(const std::string& text) { return Translate(text, "%&", ""); }

std::string LineOrEmpty(const TStringList& lines, int i) {
    return i >= 0 && i < lines.Count() ? lines.Strings(i) : std::string();
}

void StoreDemographics(const TStringList& r) {
    using namespace R3Main;
    DOD = LineOrEmpty(r, 0);
    NM = LineOrEmpty(r, 1);
    SSN = LineOrEmpty(r, 2);
    DOB = LineOrEmpty(r, 3);
    L1 = CleanAddress(LineOrEmpty(r, 4));
    L2 = CleanAddress(LineOrEmpty(r, 5));
    L3 = CleanAddress(LineOrEmpty(r, 6));
    CI = LineOrEmpty(r, 7);
    ST = LineOrEmpty(r, 8);
    ZP = LineOrEmpty(r, 9);
    TS = LineOrEmpty(r, 10);
    TE = LineOrEmpty(r, 11);
    PN = CleanPhone(LineOrEmpty(r, 12));
    ED = LineOrEmpty(r, 13);
    EL = LineOrEmpty(r, 14);
    ES = LineOrEmpty(r, 15);
    SR = LineOrEmpty(r, 16);
    PR = CleanPR(LineOrEmpty(r, 18));
    GP = LineOrEmpty(r, 19);
    ICN = LineOrEmpty(r, 20);
}

// ---- Eligibility gate ---------------------------------------------------------------------

bool NeedsApproval(const std::string& code) {
    for (const char* c : {"", "NSC", "BLR", "VOC", "PG4", "0CA", "NCA", "OGA", "PG8"})
        if (code == c) return true;
    return false;
}

TGateDecision DecideGate(const std::string& EL) {
    TGateDecision d;
    d.Code = Translate(Piece(EL, "^", 1), " ", "");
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

std::string DisapprovedMessage(const std::string& EL, const std::string& NM) {
    auto p = [&](int i) { return Piece(EL, "^", i); };
    return "Order Eligibility: " + p(6) + " for: " + NM + "\r\n" + "was disapproved by " + p(3) + " on: " + p(7) +
           "\r\n" + "Requested by: " + p(4) + " on: " + p(5);
}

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

std::string FirstPiece(const std::string& text) { return text.substr(0, text.find('^')); }

std::string MixIT(const std::string& Nums, int N5, const TScrambleAlphabets& alphabets) {
    if (N5 < 0 || N5 > 9) throw ERangeError("MixIT: alphabet " + std::to_string(N5) + " does not exist");
    return MixDigits(Nums, alphabets[static_cast<size_t>(N5)]);
}

std::string MixIT(const std::string& Nums, int N5) {
    TScrambleAlphabets alphabets;
    std::string message;
    if (!ReadScrambleAlphabets(alphabets, message)) throw Exception(message);
    return MixIT(Nums, N5, alphabets);
}

bool ScrambleSSN(const std::string& ssn, const TScrambleAlphabets& alphabets, std::string& scrambled) {
    if (ssn.size() < 4 || ssn[3] < '0' || ssn[3] > '9') return false;
    const char QU = ssn[3];
    scrambled = QU + MixIT(ssn, QU - '0', alphabets);
    return true;
}

std::string PatientOrderURL(const std::string& siteBase) {
    using namespace R3Main;
    return BuildSiteURL(siteBase, PATIENT_URL_PATH,
                        {{"DZ", DUZ}, {"L5", L5}, {"SN", SN}, {"SSN", SSN}, {"ST", ST}, {"ZP", ZP},
                         {"TS", FirstPiece(TS)}, {"TE", FirstPiece(TE)}, {"NM", NM}, {"DOB", FirstPiece(DOB)},
                         {"L1", L1}, {"L2", L2}, {"L3", L3}, {"CI", CI}, {"PN", PN}, {"SR", SR},
                         {"EL", FirstPiece(EL)}, {"ES", ES}, {"PR", PR}, {"GP", GP}, {"ED", FirstPiece(ED)},
                         {"DD", FirstPiece(DOD)}, {"ICN", ICN}});
}
