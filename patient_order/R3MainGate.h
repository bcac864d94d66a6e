// The pure parts of R3Main: one run's data, the cleanings of the demographics, the eligibility
// gate's decision and messages, the scrambling of the SSN and the ordering site's URL. No window
// and no connection: the main window (R3Main.h) runs them over the data it owns.
#pragma once
#include "OrderSite.h"
#include "StringList.h"

#include <string>

// One run's data: the user's values from the command line and the sign-on, and the patient's
// demographics and eligibility record; all text, empty meaning "not known".
struct TR3RunData {
    std::string DFN, DUZ, UN, SN, STN, SC, TI, L5;
    std::string NM, SSN, DOB, DOD, L1, L2, L3, CI, ST, ZP, TS, TE, PN, ED, EL, ES, SR, ER, PR, GP, ICN;
};

inline constexpr const char* PATIENT_URL_PATH = "/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=";

// ---- Demographics -------------------------------------------------------------------------

// Address lines: @ # & / \ are removed.
std::string CleanAddress(const std::string& text);
// Phone number: @ ? % # & \ / are removed.
std::string CleanPhone(const std::string& text);
// Line 18: % and & are removed.
std::string CleanPR(const std::string& text);
// Line i of a reply, empty when the reply has fewer lines.
std::string LineOrEmpty(const orvel::TStringList& lines, int i);
// Stores lines 0-16 and 18-20 of a demographics reply in the run's data, cleaned.
void StoreDemographics(const orvel::TStringList& lines, TR3RunData& run);

// ---- Eligibility gate ---------------------------------------------------------------------

enum class TGateOutcome { ApprovalNeeded, Disapproved, Approved, Pending, HandOff };
struct TGateDecision {
    bool AlliedAlert = false;  // "CAN" or "BRI": the allied-agency alert comes first
    TGateOutcome Outcome = TGateOutcome::HandOff;
    std::string Code;          // piece 1 of the eligibility record, blanks removed
};
// Codes whose ordering needs the approval of QELS (an empty code included).
bool NeedsApproval(const std::string& code);
// The gate's decision for an eligibility record (steps 4 to 6).
TGateDecision DecideGate(const std::string& EL);

// The message for missing required data (name, SSN, date of birth), empty when all are there.
std::string MissingDataMessage(const std::string& NM, const std::string& SSN, const std::string& DOB);
std::string AlliedAgencyMessage();
std::string ApprovalNeededMessage(const std::string& code, const std::string& GP);
std::string DisapprovedMessage(const std::string& EL, const std::string& NM);
std::string ApprovedMessage(const std::string& EL, const std::string& NM);
std::string PendingMessage(const std::string& EL);
inline constexpr const char* NEW_REQUEST_QUESTION = "Would you like to submit a new Request?";
inline constexpr const char* INVALID_ELIGIBILITY = "Invalid eligibility for TAVRIK connection";
inline constexpr const char* BROWSER_FAILED = "Failed to connect to Pellus.";
// For an SSN that the scrambling has no rule for.
inline constexpr const char* SSN_NOT_SCRAMBLED =
    "The patient's SSN cannot be sent to the ordering site:\r\n"
    "it must have at least four characters and its fourth character must be a digit.";

// The text before the first "^" (the whole text when there is none).
std::string FirstPiece(const std::string& text);

// Alphabet N5 replaces every decimal digit d of Nums by its character at position d.
std::string MixIT(const std::string& Nums, int N5, const TScrambleAlphabets& alphabets);
// The same with the alphabets of the settings; raises Exception when the setting is malformed.
std::string MixIT(const std::string& Nums, int N5);
// The scrambled SSN as the site receives it: the fourth character in clear, then the scrambled
// number. False when the SSN has fewer than four characters or its fourth is not a digit.
bool ScrambleSSN(const std::string& ssn, const TScrambleAlphabets& alphabets, std::string& scrambled);
// The ordering site's URL from the run's data, keys in the site's order.
std::string PatientOrderURL(const TR3RunData& run, const std::string& siteBase);
