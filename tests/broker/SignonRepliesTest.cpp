// Reading the sign-on and division replies, fed as lines.
#include "RpcSLogin.h"
#include "SelDiv.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

TStringList Lines(std::vector<std::string> lines) {
    TStringList l;
    l = TStringList(std::move(lines));
    return l;
}

TEST(SignonReplies, CodeCheckVerdicts) {
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        bool numeric, accepted;
        std::string duz, error;
    };
    const Case cases[] = {
        {"a user number", {"42", "0", "0", "", "", "0"}, false, true, "42", ""},
        // "0" followed by more characters comes after "0"
        {"a user number 00 (as text after 0)", {"00", "0", "0"}, false, true, "00", ""},
        {"an expired verify code", {"0", "0", "1", "change it"}, false, false, "", "Expired Verify Code"},
        {"refused codes", {"0", "0", "0", "bad"}, false, false, "", "Invalid Access/Verify Codes"},
        {"no user number: the server's reason", {"", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair."}, false,
         false, "", "Not a valid ACCESS CODE/VERIFY CODE pair."},
        {"a user number -1 (as text before 0)", {"-1", "0", "0", "refused"}, false, false, "", "refused"},
        {"read as a number: a user number", {"12"}, true, true, "12", ""},
        {"read as a number: 0 refused", {"0", "0", "0"}, true, false, "", "Invalid Access/Verify Codes"},
        {"read as a number: below 0, expired", {"-4", "0", "1"}, true, false, "", "Expired Verify Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TAVCodeVerdict v = ReadAVCodeReply(Lines(c.reply), c.numeric);
        EXPECT_EQ(v.Accepted, c.accepted) << c.reply[0];
        EXPECT_EQ(v.DUZ, c.duz) << c.reply[0];
        EXPECT_EQ(v.ErrorText, c.error) << c.reply[0];
    }
}

TEST(SignonReplies, CodeCheckFailsOnMissingLinesAndNonNumbers) {
    EXPECT_THROW(ReadAVCodeReply(Lines({}), false), EListError);
    EXPECT_THROW(ReadAVCodeReply(Lines({"0", "0"}), false), EListError);      // no line 2
    EXPECT_THROW(ReadAVCodeReply(Lines({"", "0", "0"}), false), EListError);  // no line 3
    // The whole line has to be a number: neither a letter after the digits nor a space before them
    // is tolerated.
    EXPECT_THROW(ReadAVCodeReply(Lines({"12a"}), true), EConvertError);
    EXPECT_THROW(ReadAVCodeReply(Lines({" 12"}), true), EConvertError);
}

TEST(SignonReplies, SignonWindowVerdicts) {
    using TKind = TSignonWindowVerdict::TKind;
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        TKind kind;
        std::string error;
        size_t greeting;  // lines
    };
    const Case cases[] = {
        {"refused", {"0", "1", "1", "locked"}, TKind::Refused, "locked", 0},
        {"the verify code to change", {"0", "0", "1", "expired"}, TKind::ChangeVerifyCode, "", 0},
        {"another try", {"0", "0", "0", "again"}, TKind::TryAgain, "again", 0},
        {"accepted without a greeting", {"42", "0", "0", ""}, TKind::Accepted, "", 0},
        {"a greeting of 2 of 3 lines", {"42", "0", "0", "", "", "2", "a", "b", "c"}, TKind::Accepted, "", 2},
        {"a count beyond the lines there are", {"42", "0", "0", "", "", "9", "a", "b"}, TKind::Accepted, "", 2},
        {"a count beyond 64 bits", {"42", "0", "0", "", "", "18446744073709551617", "a"}, TKind::Accepted, "", 1},
        {"a count that is no number", {"42", "0", "0", "", "", "x", "a", "b"}, TKind::Accepted, "", 2},
        {"an empty count", {"42", "0", "0", "", "", "", "a"}, TKind::Accepted, "", 1},
        {"a negative count", {"42", "0", "0", "", "", "-1", "a"}, TKind::Accepted, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSignonWindowVerdict v = ReadSignonWindowReply(Lines(c.reply));
        EXPECT_EQ(v.Kind, c.kind);
        EXPECT_EQ(v.ErrorText, c.error);
        // Checked before the loop, which would otherwise index past the end of a shorter greeting.
        ASSERT_EQ(v.Greeting.size(), c.greeting);
        for (size_t i = 0; i < c.greeting; ++i) EXPECT_EQ(v.Greeting[i], c.reply[6 + i]);
    }
    // The window met a reply without its first lines as a failure of the sign-on.
    EXPECT_THROW(ReadSignonWindowReply(Lines({"42", "0"})), EListError);
}

TEST(SignonReplies, SetUpReply) {
    const std::vector<std::string> seven = {"SRV", "VOL", "UCI", "9200", "x", "0", "DOMAIN"};
    TSignonSetupReply r = ReadSignonSetupReply(Lines(seven));
    EXPECT_EQ(r.DomainName, "");  // exactly 7 lines: lines 6 and 7 are not read
    EXPECT_FALSE(r.IsProductionAccount);
    EXPECT_FALSE(r.SignedOnWithoutCodes);

    // One line more than before, and now the domain and the production flag are read.
    r = ReadSignonSetupReply(Lines({"SRV", "VOL", "UCI", "9200", "x", "1", "DOMAIN.ORG", "1"}));
    EXPECT_EQ(r.DomainName, "DOMAIN.ORG");
    EXPECT_TRUE(r.IsProductionAccount);
    EXPECT_TRUE(r.SignedOnWithoutCodes);

    r = ReadSignonSetupReply(Lines({"SRV", "VOL", "UCI", "9200", "x", "1 ", "D", "11"}));
    EXPECT_FALSE(r.IsProductionAccount);  // exact comparisons
    EXPECT_FALSE(r.SignedOnWithoutCodes);
    // An empty reply is no error here, unlike in the code check: it reads as not signed on.
    EXPECT_FALSE(ReadSignonSetupReply(Lines({})).SignedOnWithoutCodes);
}

TEST(SignonReplies, UserInfoFillsTheFieldsItHas) {
    const std::vector<std::string> nine = {"7", "DOE,JANE", "Jane Doe", "512", "NURSE", "MEDICINE", "EN", "300", "V1"};
    // The same user goes through all four replies of 9, 8, 3 and 0 lines, so a field a shorter
    // reply does not reach shows the value of the one before.
    TOrvelUser u;
    ReadUserInfoReply(Lines(nine), u);
    EXPECT_EQ(u.DUZ, "7");
    EXPECT_EQ(u.Name, "DOE,JANE");
    EXPECT_EQ(u.StandardName, "Jane Doe");
    EXPECT_EQ(u.Division, "512");
    EXPECT_EQ(u.Title, "NURSE");
    EXPECT_EQ(u.ServiceSection, "MEDICINE");
    EXPECT_EQ(u.Language, "EN");
    EXPECT_EQ(u.DTime, "300");
    EXPECT_EQ(u.Vpid, "V1");

    // A missing Vpid is emptied, not kept, so the new user does not carry the V1 of the previous
    // one.
    ReadUserInfoReply(Lines({"8", "ROE,RICHARD", "Richard Roe", "513", "T", "S", "L", "D"}), u);
    EXPECT_EQ(u.Vpid, "");  // 8 lines: no Vpid
    EXPECT_EQ(u.DUZ, "8");

    ReadUserInfoReply(Lines({"9", "X", "Y"}), u);
    EXPECT_EQ(u.DUZ, "9");
    EXPECT_EQ(u.StandardName, "Y");
    EXPECT_EQ(u.Division, "513");  // untouched from here on
    EXPECT_EQ(u.DTime, "D");

    ReadUserInfoReply(Lines({}), u);
    EXPECT_EQ(u.DUZ, "9");
}

// A line holds pieces split by ^: the second is the name, the third the number, and a 1 in the
// fourth marks the default. So 2^ANNEX^512A^1 becomes "(512A) ANNEX" and the default.
TEST(DivisionReplies, EntriesAreSortedWithTheLastDefault) {
    const TStringList reply = Lines({"2", "1^MAIN^512^0", "2^ANNEX^512A^1"});
    TDivisionListing l = ListDivisions(reply, 2);
    EXPECT_EQ(l.Entries, (std::vector<std::string>{"(512) MAIN", "(512A) ANNEX"}));
    EXPECT_EQ(l.Default, "(512A) ANNEX");

    // Which default is last goes by the order of the reply, not of the sorted entries: B comes
    // last in the reply and wins, although C sorts after it.
    l = ListDivisions(Lines({"3", "1^C^3^1", "2^A^1^0", "3^B^2^1"}), 3);
    EXPECT_EQ(l.Entries, (std::vector<std::string>{"(1) A", "(2) B", "(3) C"}));
    EXPECT_EQ(l.Default, "(2) B");  // a later default replaces an earlier one

    l = ListDivisions(Lines({"5", "1^ONLY^9"}), 5);  // the count promises more lines than there are
    EXPECT_EQ(l.Entries, (std::vector<std::string>{"(9) ONLY"}));
    EXPECT_EQ(l.Default, "");
    EXPECT_TRUE(ListDivisions(Lines({"-2", "1^A^1"}), -2).Entries.empty());
}

// Undoes the form ListDivisions gives an entry: the text between the first opening parenthesis and
// the closing one after it. Without a complete pair the result is empty, not an error.
TEST(DivisionReplies, IdentifierOfAnEntry) {
    const struct {
        const char* what;
        const char* entry;
        const char* id;
    } cases[] = {{"a station number with a letter", "(512A) ANNEX", "512A"},
                 {"the first parentheses", "(512) MAIN (OLD)", "512"},
                 {"empty parentheses", "() NONE", ""},
                 {"no parentheses", "NO PARENS", ""},
                 {"no closing parenthesis", "(OPEN", ""}};
    for (auto [what, entry, id] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(DivisionOfEntry(entry), id) << entry;
    }
}

TEST(DivisionReplies, CountLine) {
    EXPECT_EQ(DivisionCount(Lines({"2", "x"})), 2);
    EXPECT_EQ(DivisionCount(Lines({"0"})), 0);
    // An empty reply fails as a bad number, not as a missing line, so a caller has one kind of
    // error to handle for both.
    EXPECT_THROW(DivisionCount(Lines({})), EConvertError);
    EXPECT_THROW(DivisionCount(Lines({"two"})), EConvertError);
}

} // namespace
