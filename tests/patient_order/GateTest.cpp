// The demographics' cleanings, the gate's decision table and messages, the scrambling and the
// ordering site's URL.
#include "Exceptions.h"
#include "MFunStr.h"
#include "OrderSite.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "R3Main.h"

#include <gtest/gtest.h>

using namespace orvel;

// Checks the path of a patient's data from the server's reply to the ordering site.
// StoreDemographics cleans the reply's lines into a TR3RunData, DecideGate reads the eligibility
// in it to choose an outcome, the message functions word that outcome, and PatientOrderURL sends
// the values on. ScrambleSSN and MixIT replace the digits of the number by letters from one of ten
// alphabets. Apart from the scrambling alphabets, which can come from a setting, the functions are
// given their input directly, so no server is needed.
TEST(Cleanings, CharactersOfEachSetAreDropped) {
    // Characters are removed and nothing is put in their place, so the blanks on both sides of the
    // "&" remain as two.
    EXPECT_EQ(CleanAddress("12 MAIN ST #4 & 5"), "12 MAIN ST 4  5");
    EXPECT_EQ(CleanAddress("A@B#C&D/E\\F"), "ABCDEF");
    // A phone number loses its slash but keeps parentheses, blank and hyphen.
    EXPECT_EQ(CleanPhone("(555) 123/4567"), "(555) 1234567");
    EXPECT_EQ(CleanPhone("@?%#&\\/5"), "5");
    EXPECT_EQ(CleanPR("50% & MORE"), "50  MORE");
    // This set is narrower than the address one: "#" and "/" stay.
    EXPECT_EQ(CleanPR("A#B/C"), "A#B/C");
}

TEST(StoreDemographics, TwentyOneLinesCleanedAndEligibilityKeptWhole) {
    TR3RunData run;
    TStringList r;
    // Lines are known by position alone, from DOD at index 0 to ICN at index 20. The empty line at
    // index 17 goes into none of the fields checked below; without it PR, GP and ICN would each be
    // read one line off.
    for (const char* l : {"DOD^x", "DOE,JOHN A", "123456789", "2500101^y", "12 MAIN ST #4 & 5", "L2/a", "L3\\b", "CITY",
                          "ST", "12345", "TS^1", "TE^2", "(555) 123/4567", "ED^3", "N S C^^a^b^c^d^e", "ES", "SR",
                          "", "50% & MORE", "7", "ICN1"})
        r.Add(l);
    StoreDemographics(r, run);
    // Values with "^" are stored whole. They are cut to their first piece only when the URL is
    // built.
    EXPECT_EQ(run.DOD, "DOD^x");
    EXPECT_EQ(run.NM, "DOE,JOHN A");
    EXPECT_EQ(run.SSN, "123456789");
    EXPECT_EQ(run.DOB, "2500101^y");
    EXPECT_EQ(run.L1, "12 MAIN ST 4  5");
    EXPECT_EQ(run.L2, "L2a");
    EXPECT_EQ(run.L3, "L3b");
    EXPECT_EQ(run.CI, "CITY");
    EXPECT_EQ(run.ST, "ST");
    EXPECT_EQ(run.ZP, "12345");
    EXPECT_EQ(run.TS, "TS^1");
    EXPECT_EQ(run.TE, "TE^2");
    EXPECT_EQ(run.PN, "(555) 1234567");
    EXPECT_EQ(run.ED, "ED^3");
    // The later pieces have to survive here, because the gate reads the status from the second and
    // the messages take names and dates from those after it.
    EXPECT_EQ(run.EL, "N S C^^a^b^c^d^e");
    EXPECT_EQ(run.ES, "ES");
    EXPECT_EQ(run.SR, "SR");
    EXPECT_EQ(run.PR, "50  MORE");
    EXPECT_EQ(run.GP, "7");
    EXPECT_EQ(run.ICN, "ICN1");
}

TEST(StoreDemographics, ShortReplyLeavesTheMissingValuesEmpty) {
    TR3RunData run;
    // A value left over from an earlier patient must be overwritten even when the reply has no
    // line for it.
    run.ICN = "stale";
    TStringList r;
    r.Add("");
    r.Add("DOE,JANE");
    StoreDemographics(r, run);
    EXPECT_EQ(run.NM, "DOE,JANE");
    EXPECT_EQ(run.SSN, "");
    EXPECT_EQ(run.ICN, "");
    // The list has two lines, so index 2 is the first one past its end; a negative index is also
    // answered with an empty string.
    EXPECT_EQ(LineOrEmpty(r, 2), "");
    EXPECT_EQ(LineOrEmpty(r, -1), "");
    // The name from the previous reply is still in run, so this shows that an empty reply clears
    // it.
    StoreDemographics(TStringList{}, run);
    EXPECT_EQ(run.NM, "");
}

TEST(DecideGate, DecisionTable) {
    struct Case {
        const char* what;
        const char* EL;
        bool alert;
        TGateOutcome outcome;
        const char* code;
    };
    using O = TGateOutcome;
    // The code is the first piece without its blanks, the status the second piece. Status 0, 1 or
    // 2 settles the outcome whatever the code: "NSC^1" is Approved. With an empty status the code
    // decides: "NSC^" needs approval, "SC" is handed off. Any other status is a hand-off even for
    // NSC, and a single blank counts as such a status, not as an empty one.
    const Case cases[] = {
        {"service connected: hand-off", "SC^^^^^^", false, O::HandOff, "SC"},
        {"non service connected: approval needed", "NSC^", false, O::ApprovalNeeded, "NSC"},
        {"a code with blanks", "N S C", false, O::ApprovalNeeded, "NSC"},
        {"no eligibility", "", false, O::ApprovalNeeded, ""},
        {"no code", "^^x", false, O::ApprovalNeeded, ""},
        {"BLR: approval needed", "BLR", false, O::ApprovalNeeded, "BLR"},
        {"VOC: approval needed", "VOC", false, O::ApprovalNeeded, "VOC"},
        {"PG4: approval needed", "PG4", false, O::ApprovalNeeded, "PG4"},
        {"0CA: approval needed", "0CA", false, O::ApprovalNeeded, "0CA"},
        {"NCA: approval needed", "NCA", false, O::ApprovalNeeded, "NCA"},
        {"OGA: approval needed", "OGA", false, O::ApprovalNeeded, "OGA"},
        {"PG8: approval needed", "PG8", false, O::ApprovalNeeded, "PG8"},
        {"a code in lower case: codes compare with their case", "nsc", false, O::HandOff, "nsc"},
        {"disapproved, with the whole request", "NSC^0^DR X^NURSE Y^3001010^NSC^3001020", false, O::Disapproved, "NSC"},
        {"service connected, disapproved", "SC^0", false, O::Disapproved, "SC"},
        {"approved", "NSC^1", false, O::Approved, "NSC"},
        {"another code approved", "COM^1", false, O::Approved, "COM"},
        {"pending", "NSC^2", false, O::Pending, "NSC"},
        {"service connected, pending", "SC^2", false, O::Pending, "SC"},
        {"a status of 3: hand-off", "NSC^3", false, O::HandOff, "NSC"},
        {"a blank status: hand-off", "NSC^ ", false, O::HandOff, "NSC"},
        {"a status of 9: hand-off", "SC^9", false, O::HandOff, "SC"},
        {"an allied agency: alert, hand-off", "CAN", true, O::HandOff, "CAN"},
        {"an allied agency approved", "C A N^1", true, O::Approved, "CAN"},
        {"an allied agency disapproved", "BRI^0", true, O::Disapproved, "BRI"},
        {"an allied agency pending", "BRI^2", true, O::Pending, "BRI"},
        {"approved without a code", "^1", false, O::Approved, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TGateDecision d = DecideGate(c.EL);
        // The alert depends on the code alone and comes in addition to the outcome: CAN and BRI
        // raise it with each status tried here.
        EXPECT_EQ(d.AlliedAlert, c.alert) << c.EL;
        EXPECT_EQ(d.Outcome, c.outcome) << c.EL;
        EXPECT_EQ(d.Code, c.code) << c.EL;
    }
}

TEST(GateMessages, ExactTexts) {
    // The first missing value in the order name, SSN, date of birth is the one named; an empty
    // message means that all three are there.
    EXPECT_EQ(MissingDataMessage("", "", ""), "Cannot connect to JOVR without a Patient Name");
    EXPECT_EQ(MissingDataMessage("N", "", ""), "Cannot connect to JOVR without a Patient SSN");
    EXPECT_EQ(MissingDataMessage("N", "S", ""), "Cannot connect to JOVR without a Patient Date of Birth");
    EXPECT_EQ(MissingDataMessage("N", "S", "D"), "");
    EXPECT_EQ(AlliedAgencyMessage(), "**Alert** Allied Agency Agreement \r\nmust be on record at the TAVRIK");
    EXPECT_EQ(ApprovalNeededMessage("NSC", ""),
              "Cannot order with eligibility: NSC\r\nOrdering requires QELS Approval.\r\n"
              "Patient is in Enrollment Priority Group : Undetermined");
    // An empty code is worded as "None", and in the case above an empty priority group as
    // "Undetermined".
    EXPECT_EQ(ApprovalNeededMessage("", "7"),
              "Cannot order with eligibility: None\r\nOrdering requires QELS Approval.\r\n"
              "Patient is in Enrollment Priority Group : 7");
    // The pieces are the current code, the status, who decided, who asked, the date of the
    // request, the code asked for and the date of the decision. The two codes and the two dates
    // differ, so a message that takes the wrong piece fails.
    const std::string el = "NSC^0^DR X^NURSE Y^3001010^BLR^3001020";
    EXPECT_EQ(DisapprovedMessage(el, "DOE,JOHN"),
              "Order Eligibility: BLR for: DOE,JOHN\r\nwas disapproved by DR X on: 3001020\r\n"
              "Requested by: NURSE Y on: 3001010");
    // Approval names the code in the first piece, NSC, whereas the disapproved and pending
    // messages name the requested one in the sixth, BLR. The status piece is 0 throughout, so
    // these functions do not look at it.
    EXPECT_EQ(ApprovedMessage(el, "DOE,JOHN"),
              "Eligibility: NSC for: DOE,JOHN\r\nwas approved by DR X on: 3001020\r\n"
              "Request was by: NURSE Y on: 3001010");
    EXPECT_EQ(PendingMessage(el),
              "Requested eligibility: BLR\r\nwas submitted by: NURSE Y\r\non 3001010 and \r\nhas not been processed.");
    EXPECT_EQ(std::string(NEW_REQUEST_QUESTION), "Would you like to submit a new Request?");
    EXPECT_EQ(std::string(INVALID_ELIGIBILITY), "Invalid eligibility for TAVRIK connection");
    EXPECT_EQ(std::string(BROWSER_FAILED), "Failed to connect to Pellus.");
}

TEST(MixIT, AlphabetN5ReplacesDigits) {
    TScrambleAlphabets a;
    // Alphabet i is the ten letters rotated left by i, so digit d becomes letter (d + i) % 10.
    // With alphabet 3, digit 0 gives D and digit 7 gives A.
    for (int i = 0; i < 10; ++i) a[static_cast<size_t>(i)] = std::string("ABCDEFGHIJ").substr(static_cast<size_t>(i)) + std::string("ABCDEFGHIJ").substr(0, static_cast<size_t>(i));
    EXPECT_EQ(MixIT("0123456789", 0, a), "ABCDEFGHIJ");
    EXPECT_EQ(MixIT("0123456789", 3, a), "DEFGHIJABC");
    // With alphabet 1 the digits 1, 2 and 3 become C, D and E; characters that are not digits pass
    // through in their places.
    EXPECT_EQ(MixIT("12-3X", 1, a), "CD-EX");
    // There are ten alphabets, 0 to 9, so 10 is the first index out of range.
    EXPECT_THROW(MixIT("1", 10, a), ERangeError);
    // Without alphabets as an argument, MixIT takes them from the setting, and MixDigits applies
    // the one it is given. This has to run before the setting is spoiled below.
    EXPECT_EQ(MixIT("123", 4), MixDigits("123", "xfduwgmzck"));
    WriteSetting(Settings::ScrambleAlphabets, "bad");
    // Alphabets that cannot be read raise an exception, so the number is not returned unscrambled.
    EXPECT_THROW(MixIT("123", 4), Exception);
}

TEST(ScrambleSSN, FourthCharacterInClearThenTheScrambledNumber) {
    TScrambleAlphabets a;
    std::string m;
    // The expected values below are built from a[4], so the test stops here if the alphabets do
    // not load.
    ASSERT_TRUE(ReadScrambleAlphabets(a, m));
    std::string s;
    ASSERT_TRUE(ScrambleSSN("123456789", a, s));
    // The fourth character, 4, picks the alphabet and is put in clear before the result, so a
    // reader knows which alphabet to undo. Nine digits thus give ten characters.
    EXPECT_EQ(s, "4" + MixDigits("123456789", a[4]));
    EXPECT_EQ(s.size(), 10u);
    for (char c : s.substr(1)) EXPECT_NE(a[4].find(c), std::string::npos);
    ASSERT_TRUE(ScrambleSSN("123456789P", a, s));
    // A trailing letter is no digit and stays as it is, which makes the result eleven characters
    // long.
    EXPECT_EQ(s.back(), 'P');
    EXPECT_EQ(s.size(), 11u);
    // The first three are too short to have a fourth character, and the next has a letter there.
    // "12345" is accepted: only the fourth character is required, not the full length.
    for (const char* bad : {"", "1", "123", "123X56789", "12345"}) {
        std::string out = "unchanged";
        const bool ok = ScrambleSSN(bad, a, out);
        if (std::string(bad) == "12345") {
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(ok) << bad;
            // On failure the output argument keeps its old value, so the caller has to look at the
            // result before using it.
            EXPECT_EQ(out, "unchanged");
        }
    }
}

TEST(PatientOrderURL, KeysInTheSiteOrderValuesEncodedAndCut) {
    TR3RunData r;
    // The SSN goes into the URL as it stands in the record; PatientOrderURL does not scramble it.
    r.DUZ = "45"; r.L5 = "SMITH"; r.SN = "500"; r.SSN = "4abc"; r.ST = "NY"; r.ZP = "10001"; r.TS = "T S"; r.TE = "TE";
    r.NM = "DOE,JOHN A"; r.DOB = "2500101"; r.L1 = "1 MAIN"; r.L2 = ""; r.L3 = "x"; r.CI = "NEW YORK"; r.PN = "(555) 1";
    r.SR = "SR"; r.EL = "N S C"; r.ES = "ES"; r.PR = "PR"; r.GP = "7"; r.ED = "ED"; r.DOD = "DD"; r.ICN = "I+1";
    // An empty value still sends its key, as "&L2=&" shows. Two keys differ from their fields: DUZ
    // is sent as DZ and DOD as DD.
    EXPECT_EQ(PatientOrderURL(r, "https://site"),
              "https://site/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=45&L5=SMITH&SN=500&SSN=4abc"
              "&ST=NY&ZP=10001&TS=T%20S&TE=TE&NM=DOE%2CJOHN%20A&DOB=2500101&L1=1%20MAIN&L2=&L3=x&CI=NEW%20YORK"
              "&PN=%28555%29%201&SR=SR&EL=N%20S%20C&ES=ES&PR=PR&GP=7&ED=ED&DD=DD&ICN=I%2B1");
    // These six values are cut at their first "^": "SC^1^x" is sent as "SC", and "^z" as an empty
    // value.
    r.TS = "a^b"; r.DOB = "d^e"; r.EL = "SC^1^x"; r.ED = "e^f"; r.DOD = "g^h"; r.TE = "^z";
    const std::string url = PatientOrderURL(r, "h");
    // The "&" at both ends makes each part match a whole value, so "&TS=a&" would not be found if
    // the rest of "a^b" were still there.
    for (const char* part : {"&TS=a&", "&DOB=d&", "&EL=SC&", "&ED=e&", "&DD=g&", "&TE=&"})
        EXPECT_NE(url.find(part), std::string::npos) << part;
}
