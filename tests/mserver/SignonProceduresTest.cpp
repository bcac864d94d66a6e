// The broker and sign-on procedures of the simulated server: reply layouts, the security
// rules, verify-code changes, over a fixture of users.
#include "Hash.h"
#include "MServer.h"
#include "ProcedureGroups.h"
#include "RawClient.h"
#include "SignonFixture.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvel;

namespace {

// One single-connection session with the server.
class Session {
public:
    // Finishes the connect exchange first, so the next reply read belongs to the first call.
    // Sign-on and context belong to the connection, so a test that needs a fresh state opens
    // another Session.
    explicit Session(MServer& s) {
        EXPECT_TRUE(c_.Connect(s.Port()));
        EXPECT_TRUE(c_.Send(raw::SingleConnect()));
        EXPECT_EQ(c_.Read().data, "accept");
    }
    // Sends the literals in the order given; with none, SingleCall writes the lone empty item that
    // stands for no parameters.
    raw::Reply Call(const std::string& name, const std::vector<std::string>& literals = {}) {
        std::string items;
        for (const auto& l : literals) items += raw::Lit(l);
        EXPECT_TRUE(c_.Send(raw::SingleCall(name, items)));
        return c_.Read();
    }
    // For calls that must pass the security check: text in the security segment fails the test.
    // Where a refusal is expected, use Call and look at the reply itself.
    std::vector<std::string> Lines(const std::string& name, const std::vector<std::string>& literals = {}) {
        const raw::Reply r = Call(name, literals);
        EXPECT_EQ(r.security, "") << name;
        return TStringList::SplitLines(r.data);
    }
    // The two codes are joined by a semicolon and encoded as one string, not one by one. The
    // returned lines start with the user's number when the sign-on is accepted.
    std::vector<std::string> SignOn(const std::string& access, const std::string& verify) {
        return Lines("KVY AV CODE", {Encrypt(access + ";" + verify)});
    }

private:
    raw::Client c_;
};

class SignonProcedures : public ::testing::Test {
protected:
    void SetUp() override { server.Start(0); }
    // gtest builds a new fixture object for each test, so a verify code changed in one test does
    // not reach the next. Port 0 in SetUp lets the system pick a free port, which Session asks the
    // server for.
    MServer server{ParseFixture(kSignonFixture), ProcedureGroups()};
};

} // namespace

TEST_F(SignonProcedures, SetupIntroAndBrokerInfoLayouts) {
    Session s(server);
    EXPECT_EQ(s.Lines("KVY SIGNON SETUP"), (std::vector<std::string>{"TESTSRV", "VOL", "UCI", std::to_string(server.Port()),
                                                                       "0", "0", "TEST.ORVEL.ORG", "1"}));
    EXPECT_EQ(s.Lines("KVY INTRO MSG"),
              (std::vector<std::string>{"Welcome to the test server.", "Help: https://help.orvel.example/signon"}));
    EXPECT_EQ(s.Lines("KVY AV HELP").size(), 1u);
    s.SignOn("DOC1234", "PASS1234!");
    EXPECT_EQ(s.Lines("PZK GET BROKER INFO"), (std::vector<std::string>{"240"}));
    EXPECT_EQ(s.Call("PZK IM HERE").data, "1");
}

TEST_F(SignonProcedures, AccessAndVerifyCodeReplies) {
    struct Case {
        const char* what;
        std::string access, verify;
        std::vector<std::string> reply;
    };
    const std::vector<Case> cases = {
        {"accepted, with greeting", "DOC1234", "PASS1234!", {"101", "0", "0", "", "0", "2", "Good day.", "Two lines."}},
        {"wrong verify code", "DOC1234", "PASS1234?", {"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair.", "0", "0"}},
        {"codes compared as sent: lower case is refused", "doc1234", "pass1234!",
         {"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair.", "0", "0"}},
        {"unknown access code", "NOBODY", "PASS1234!", {"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair.", "0", "0"}},
        {"may not sign on", "GONE1234", "GONE1234!", {"", "1", "0", "Your account is disabled.", "0", "0"}},
        {"expired verify code", "NURSE01", "OLDCODE1!",
         {"0", "0", "1", "VERIFY CODE must be changed before continued use.", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new connection for each case keeps an accepted sign-on from carrying over to the next
        // one.
        Session s(server);
        // A string comparison: "101" sorts after "0", while "0" and the empty line of the disabled
        // account do not, so both count as refused.
        EXPECT_EQ(s.SignOn(c.access, c.verify), c.reply);
        // Only the accepted sign-on lets a signed-on procedure run.
        EXPECT_EQ(s.Call("KVY GET USER INFO").security.empty(), c.reply[0] > "0");
    }
}

TEST_F(SignonProcedures, ApplicationHandleSignsOnUnchanged) {
    Session s(server);
    // The encoded handle is refused and the plain one accepted on the same connection, so a failed
    // try does not block a later one.
    EXPECT_EQ(s.Lines("KVY AV CODE", {Encrypt("XHANDLE101")})[0], "0");  // a handle is not encoded
    EXPECT_EQ(s.Lines("KVY AV CODE", {"XHANDLE101"})[0], "101");
    EXPECT_EQ(s.Lines("KVY GET USER INFO")[0], "101");
}

TEST_F(SignonProcedures, SecurityRulesBeforeSignOnAndOutsideTheContext) {
    Session s(server);
    // Creating a context needs a sign-on too, so the order is sign-on, context, then application
    // procedures.
    for (const char* proc : {"ZZ ECHO", "KVY GET USER INFO", "PZK CREATE CONTEXT", "KVY DIVISION GET"})
        EXPECT_EQ(s.Call(proc).security, "Remote procedure '" + std::string(proc) + "' cannot be run before sign-on.");
    s.SignOn("DOC1234", "PASS1234!");
    EXPECT_EQ(s.Call("ZZ ECHO").security, "Application context has not been created!");

    EXPECT_EQ(s.Call("PZK CREATE CONTEXT", {Encrypt("")}).data, "1");
    // ZZ OTHER is refused with a message about the user's access; for NO SUCH any refusal will do.
    const raw::Reply refused = s.Call("PZK CREATE CONTEXT", {Encrypt("ZZ OTHER")});
    EXPECT_NE(refused.security.find("does not have access to option ZZ OTHER"), std::string::npos) << refused.security;
    EXPECT_NE(s.Call("PZK CREATE CONTEXT", {Encrypt("NO SUCH")}).security, "");

    // The earlier refusals leave the session usable. This context admits ZZ ECHO but not ZZ BYTES,
    // so the check is made for each procedure, not just for having a context.
    EXPECT_EQ(s.Call("PZK CREATE CONTEXT", {Encrypt("LUMQ JOVR3")}).data, "1");
    EXPECT_EQ(s.Lines("ZZ ECHO", {"x"}), (std::vector<std::string>{"literal \"x\""}));
    EXPECT_EQ(s.Call("ZZ BYTES", {"5"}).security, "Remote procedure 'ZZ BYTES' is not registered to the option LUMQ JOVR3.");
    // Broker and sign-on procedures run in any context.
    EXPECT_EQ(s.Call("PZK IM HERE").data, "1");
    EXPECT_EQ(s.Lines("KVY GET USER INFO")[0], "101");
}

TEST_F(SignonProcedures, UserInfoAndDivisions) {
    Session s(server);
    s.SignOn("DOC1234", "PASS1234!");
    EXPECT_EQ(s.Lines("KVY GET USER INFO"),
              (std::vector<std::string>{"101", "DOCTOR,ALICE", "Alice Doctor", "2^ANNEX^512A", "PHYSICIAN", "MEDICINE", "EN",
                                        "300", "V101"}));
    // The first line is the count, and the last piece of each division marks the default, here
    // ANNEX, which is also the one in the user info before a choice is made.
    EXPECT_EQ(s.Lines("KVY DIVISION GET"), (std::vector<std::string>{"2", "1^MAIN^512^0", "2^ANNEX^512A^1"}));
    EXPECT_EQ(s.Lines("KVY DIVISION SET", {"999"}), (std::vector<std::string>{"0"}));
    EXPECT_EQ(s.Lines("KVY DIVISION SET", {"512"}), (std::vector<std::string>{"1"}));
    EXPECT_EQ(s.Lines("KVY GET USER INFO")[3], "1^MAIN^512");
}

TEST_F(SignonProcedures, VerifyCodeChangeRulesAndTheStoredCode) {
    auto change = [](Session& s, const std::string& o, const std::string& n, const std::string& c) {
        return s.Lines("KVY CVC", {Encrypt(o) + "^" + Encrypt(n) + "^" + Encrypt(c)});
    };
    Session s(server);
    EXPECT_EQ(change(s, "PASS1234!", "NEWCODE9!", "NEWCODE9!"), (std::vector<std::string>{"1", "You are not signed on."}));
    s.SignOn("DOC1234", "PASS1234!");
    const struct {
        const char* what;
        std::vector<std::string> codes;
        std::string why;
    } refusals[] = {
        {"a wrong current code", {"WRONG123!", "NEWCODE9!", "NEWCODE9!"}, "The current VERIFY code is not correct."},
        {"the same code again", {"PASS1234!", "PASS1234!", "PASS1234!"},
         "The new VERIFY code must be different from the current one."},
        {"too short", {"PASS1234!", "SHORT1", "SHORT1"}, "The VERIFY code must be at least 8 characters long."},
        {"letters only", {"PASS1234!", "LETTERSONLY", "LETTERSONLY"},
         "The VERIFY code must contain letters and numbers or punctuation."},
        {"another confirmation", {"PASS1234!", "NEWCODE9!", "NEWCODE8!"},
         "The confirmation does not match the new VERIFY code."},
    };
    for (const auto& [what, codes, why] : refusals) {
        SCOPED_TRACE(what);
        EXPECT_EQ(change(s, codes[0], codes[1], codes[2]), (std::vector<std::string>{"1", why})) << why;
    }
    EXPECT_EQ(change(s, "PASS1234!", "NEWCODE9!", "NEWCODE9!"), (std::vector<std::string>{"0"}));

    Session next(server);
    EXPECT_EQ(next.SignOn("DOC1234", "PASS1234!")[0], "0");
    EXPECT_EQ(next.SignOn("DOC1234", "NEWCODE9!")[0], "101");
}

TEST_F(SignonProcedures, ExpiredVerifyCodeSignsOnOnlyAfterTheChange) {
    Session s(server);
    EXPECT_EQ(s.SignOn("NURSE01", "OLDCODE1!")[2], "1");
    EXPECT_NE(s.Call("KVY GET USER INFO").security, "");
    // The refused sign-on still tells the server whose code is to be changed. A successful change
    // completes that sign-on, so the user info below answers without a second KVY AV CODE.
    EXPECT_EQ(s.Lines("KVY CVC", {Encrypt("OLDCODE1!") + "^" + Encrypt("FRESH123!") + "^" + Encrypt("FRESH123!")}),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(s.Lines("KVY GET USER INFO")[1], "NURSE,BOB");
    EXPECT_EQ(s.Lines("KVY DIVISION GET"), (std::vector<std::string>{"0"}));  // one division: nothing to choose

    Session next(server);
    EXPECT_EQ(next.SignOn("NURSE01", "FRESH123!")[0], "102");
}

TEST_F(SignonProcedures, CodesNeverReachTheCallLog) {
    Session s(server);
    const std::string encoded = Encrypt("DOC1234;PASS1234!");
    s.Lines("KVY AV CODE", {encoded});
    // Looks for both the encoded string and the plain verify code, as either one would disclose
    // it.
    for (const auto& e : server.CallLog())
        for (const auto& p : e.params) {
            EXPECT_EQ(p.value.find(encoded), std::string::npos);
            EXPECT_EQ(p.value.find("PASS1234"), std::string::npos);
        }
    // Proves that the call was logged with its parameter replaced, so the loop above did not pass
    // merely for lack of entries.
    EXPECT_EQ(server.CallLog().back().params.at(0).value, "(hidden)");
}

TEST(SignonFixtures, UserSignedOnWithoutCodes) {
    MServer server(ParseFixture(R"({"autoSignOn": "7", "users": [{"duz": "7", "name": "AUTO,USER"}],
                                    "contexts": {"ZZ TEST": ["*"]}})"), ProcedureGroups());
    server.Start(0);
    Session s(server);
    EXPECT_EQ(s.Lines("KVY SIGNON SETUP").at(5), "1");
    EXPECT_EQ(s.Lines("KVY GET USER INFO").at(1), "AUTO,USER");
    // Signing on automatically grants no context: the fixture defines ZZ TEST, but the user does
    // not list it.
    EXPECT_NE(s.Call("PZK CREATE CONTEXT", {Encrypt("ZZ TEST")}).security.find("does not have access to option"),
              std::string::npos);
}

// The fixture is UTF-8; every text goes out in Latin-1, one byte per character.
TEST(SignonFixtures, TextsGoOutInLatin1) {
    // The user lists ZZ TEST, and that context names only "*", which is enough for LUMQDEMOG to
    // run below.
    MServer server(ParseFixture(R"({"autoSignOn": "7", "contexts": {"ZZ TEST": ["*"]},
        "users": [{"duz": "7", "name": "MÜLLER,JÜRGEN", "service": "CHIRURGIE Ü", "contexts": ["ZZ TEST"],
                   "divisions": [{"ien": "1", "name": "SÜD", "id": "512"}, {"ien": "2", "name": "NORD", "id": "513"}]}],
        "patients": {"100": {"NM": "MÜLLER,ÜRSULA", "CI": "MÜNCHEN"}}})"), ProcedureGroups());
    server.Start(0);
    Session s(server);
    EXPECT_EQ(s.Lines("KVY SIGNON SETUP").at(5), "1");
    const auto info = s.Lines("KVY GET USER INFO");
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info[1], "M\xDCLLER,J\xDCRGEN");
    // Ü is the single byte DC in Latin-1. The literal is split because the D after it is a hex
    // digit and would be read into the escape.
    EXPECT_EQ(s.Lines("KVY DIVISION GET").at(1), "1^S\xDC""D^512^0");
    EXPECT_EQ(s.Call("PZK CREATE CONTEXT", {Encrypt("ZZ TEST")}).data, "1");
    const auto demographics = s.Lines("LUMQDEMOG", {"100"});
    // Searches all lines, so the test checks the encoding without fixing the position of each
    // field.
    EXPECT_NE(std::find(demographics.begin(), demographics.end(), "M\xDCLLER,\xDCRSULA"), demographics.end());
    EXPECT_NE(std::find(demographics.begin(), demographics.end(), "M\xDCNCHEN"), demographics.end());
}

TEST(SignonFixtures, ServerWithoutUsersAsksForNoSignOn) {
    // With an empty fixture the sign-on and context checks fall away: ZZ ECHO runs as the first
    // call, and any context name is accepted.
    MServer server{QJsonObject{}, ProcedureGroups()};
    server.Start(0);
    Session s(server);
    EXPECT_EQ(s.Lines("ZZ ECHO", {"a"}), (std::vector<std::string>{"literal \"a\""}));
    EXPECT_EQ(s.Lines("KVY SIGNON SETUP").at(5), "1");
    EXPECT_EQ(s.Call("PZK CREATE CONTEXT", {Encrypt("ANY CONTEXT")}).data, "1");
}

TEST(SignonFixtures, BadFixturesNameTheFault) {
    const struct {
        const char* what;
        std::string json, fault;
    } cases[] = {
        {"a user without a duz", R"({"users": [{"name": "X"}]})", "has no \"duz\""},
        {"a duz twice", R"({"users": [{"duz": "1"}, {"duz": "1"}]})", "repeats the duz 1"},
        {"an automatic sign-on of no user", R"({"autoSignOn": "9", "users": [{"duz": "1"}]})", "names no user"},
        {"contexts as a list", R"({"contexts": ["LUMQ JOVR3"]})", "\"contexts\""},
        {"a user's name beyond Latin-1", R"({"users": [{"duz": "1", "name": "EURO,€"}]})", "cannot send"},
        {"a patient's name beyond Latin-1", R"({"patients": {"1": {"NM": "EURO,€"}}})", "cannot send"},
    };
    for (const auto& [what, json, fault] : cases) {
        SCOPED_TRACE(what);
        try {
            MServer server(ParseFixture(json), ProcedureGroups());
            ADD_FAILURE() << "accepted: " << json;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(fault), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ParseFixture("{not json"), std::exception);
}

TEST(SignonFixtures, DemoUsersBehaveAsTheReadmeSays) {
    MServer server(LoadFixture(raw::SourcePath("tools/mserver/fixtures/demo.json")), ProcedureGroups());
    server.Start(0);
    struct Case {
        const char* what;
        std::string access, verify, line0, line1, line2;
        bool context;
    };
    const std::vector<Case> cases = {
        {"the doctor", "DOC1234", "PASS1234!", "101", "0", "0", true},
        {"the user of several divisions", "MULTI123", "MULTI123!", "104", "0", "0", true},
        {"the nurse, whose verify code expired", "NURSE123", "OLDPASS1!", "0", "0", "1", false},
        {"the locked user", "LOCKED12", "LOCKED12!", "", "1", "0", false},
        {"the guest, without the programs' context", "GUEST123", "GUEST123!", "105", "0", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(server);
        const auto reply = s.SignOn(c.access, c.verify);
        EXPECT_EQ(reply.at(0), c.line0);
        EXPECT_EQ(reply.at(1), c.line1);
        EXPECT_EQ(reply.at(2), c.line2);
        if (c.line0 > "0") {
            EXPECT_EQ(s.Call("PZK CREATE CONTEXT", {Encrypt("LUMQ JOVR3")}).data == "1", c.context);
        }
    }
    Session multi(server);
    multi.SignOn("MULTI123", "MULTI123!");
    EXPECT_EQ(multi.Lines("KVY DIVISION GET").at(0), "3");
}
