// The sign-on flow and the division routines need no broker component: they run against a
// stand-in for the broker that answers each procedure from a table and records the calls.
#include "FormHooks.h"
#include "Hash.h"
#include "SignonBroker.h"
#include "WsockcErrors.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

using namespace orvel;

namespace {

// Takes the place of the broker behind ISignonBroker. CallProcedure looks the procedure up in
// Replies and notes it in Calls, so a test sets the answers first, runs the flow, and then reads
// the calls and the changed login, user and settings. A procedure without an entry fails like a
// connection that was reset, so a call the table does not foresee cannot pass unnoticed as an
// empty reply.
class FakeBroker : public ISignonBroker {
public:
    std::map<std::string, std::vector<std::string>> Replies;
    std::vector<std::pair<std::string, std::vector<std::string>>> Calls;
    std::string Codes;
    bool Kernel = true;
    // Starts at -1, a value no reply in the table supplies, so a timeout that was never set
    // differs from one that was.
    int TimeOut = -1;
    int Disconnects = 0;

    const TStringList& CallProcedure(const std::string& remoteProcedure,
                                     const std::vector<std::string>& literals) override {
        // Noted before the lookup, so a call that ends in the exception below is in the list too.
        Calls.emplace_back(remoteProcedure, literals);
        const auto it = Replies.find(remoteProcedure);
        if (it == Replies.end()) throw EBrokerError("no reply to " + remoteProcedure, "NetCall", kWsaConnReset, "");
        // The result is kept in a member because the caller gets a reference to it. The next call
        // overwrites it, so lines needed later must be copied first.
        FResults = TStringList(it->second);
        return FResults;
    }
    TOrvelLogin& LogIn() override { return FLogIn; }
    TOrvelUser& User() override { return FUser; }
    void SetKeepAliveTimeOut(int serverTimeOutSeconds) override { TimeOut = serverTimeOutSeconds; }
    // A view into Codes, valid only as long as that string is neither changed nor destroyed.
    std::string_view AccessVerifyCodes() const override { return Codes; }
    bool KernelLogIn() const override { return Kernel; }
    void SetKernelLogIn(bool value) override { Kernel = value; }
    void SetClearParameters(bool) override {}
    void SetClearResults(bool) override {}
    // Only KernelLogIn is saved and put back, as it is the one call setting this class keeps.
    void SaveCallSettings(TCallSettings& settings) override { settings.KernelLogIn = Kernel; }
    void RestoreCallSettings(TCallSettings& settings) override { Kernel = settings.KernelLogIn; }
    void NetworkDisconnect() override { ++Disconnects; }
    void NetError(const std::string& action, int code) override {
        throw EBrokerError("sign-on error", action, code, "");
    }
    // Not an EBrokerError, so the handler in the refusal test does not take it for a refused
    // sign-on.
    TZUZIrezav& Broker() override { throw std::logic_error("the sign-on window is not part of this test"); }

    std::vector<std::string> ProcedureNames() const {
        std::vector<std::string> names;
        for (const auto& c : Calls) names.push_back(c.first);
        return names;
    }

private:
    TStringList FResults;
    TOrvelLogin FLogIn;
    TOrvelUser FUser;
};

// A stand-in that signs on with codes, one user with two divisions.
std::unique_ptr<FakeBroker> MakeFake() {
    auto fake = std::make_unique<FakeBroker>();
    fake->Codes = "doc1;pass1";
    // The defaults describe a sign-on that succeeds, and a test replaces single entries. The
    // set-up reply needs all eight lines: with seven, the domain and the production flag at its
    // end would not be read.
    fake->Replies = {
        {"KVY SIGNON SETUP", {"SRV", "VOL", "UCI", "9200", "", "0", "example.org", "1"}},
        {"KVY AV CODE", {"42", "0", "0", "", "", "0"}},
        {"KVY DIVISION GET", {"2", "1^MAIN^512^0", "2^ANNEX^512A^1"}},
        {"KVY DIVISION SET", {"1"}},
        {"KVY GET USER INFO", {"42", "DOE,JANE", "Jane Doe", "512A", "NURSE", "WARD", "EN", "300", "V1"}},
        {"PZK GET BROKER INFO", {"180"}},
    };
    return fake;
}

class SignonBroker : public ::testing::Test {
protected:
    // The hooks are global to the process, so they are cleared before and after each test to keep
    // one test's hooks out of the next.
    void SetUp() override { FormHooks() = TFormHooks{}; }  // no windows: none is ever shown
    void TearDown() override { FormHooks() = TFormHooks{}; }
};

TEST_F(SignonBroker, SilentSignOnWithAGivenDivisionRunsOnTheInterfaceAlone) {
    auto owned = MakeFake();
    FakeBroker& fake = *owned;
    // With two divisions on offer the flow needs a choice. Giving it beforehand takes the place of
    // the selection window.
    fake.LogIn().Division = "512A";
    AuthenticateUser(fake);

    // The whole sequence is compared, so an extra, missing or reordered call fails, and the user
    // information is expected twice.
    EXPECT_EQ(fake.ProcedureNames(),
              (std::vector<std::string>{"KVY SIGNON SETUP", "KVY AV CODE", "KVY DIVISION GET", "KVY DIVISION SET",
                                        "KVY GET USER INFO", "KVY GET USER INFO", "PZK GET BROKER INFO"}));
    // Stops the test here if there is no parameter, since the next line reads the first one.
    ASSERT_EQ(fake.Calls[1].second.size(), 1u);
    // The codes travel encoded, with table rows picked at random, so only the decoded text can be
    // compared.
    EXPECT_EQ(Decrypt(fake.Calls[1].second[0]), "doc1;pass1");
    EXPECT_TRUE(fake.Calls[2].second.empty());
    EXPECT_EQ(fake.Calls[3].second, std::vector<std::string>{"512A"});
    EXPECT_EQ(fake.LogIn().DUZ, "42");
    EXPECT_EQ(fake.LogIn().DomainName, "example.org");
    EXPECT_TRUE(fake.LogIn().IsProductionAccount);
    EXPECT_TRUE(fake.LogIn().MultiDivision);
    // Three for two divisions: the list keeps the count line of the reply as well.
    EXPECT_EQ(fake.LogIn().DivList().Count(), 3);
    EXPECT_EQ(fake.User().Name, "DOE,JANE");
    EXPECT_EQ(fake.User().Vpid, "V1");
    EXPECT_EQ(fake.TimeOut, 180);
    EXPECT_TRUE(fake.KernelLogIn());  // the codes held for this sign-on only
    EXPECT_EQ(fake.Disconnects, 0);
}

TEST_F(SignonBroker, RefusalsEndInTheSignOnErrorWithTheirReason) {
    struct Case {
        const char* what;
        std::map<std::string, std::vector<std::string>> replies;
        std::string division;
        bool failureEvent;
        std::string errorText;
    };
    // Each case lists only the replies that differ from MakeFake. The second changes none: it
    // fails because two divisions are offered and no division is given.
    const Case cases[] = {
        {"refused codes", {{"KVY AV CODE", {"0", "0", "0", ""}}}, "512A", false, "Invalid Access/Verify Codes"},
        {"no division chosen", {}, "", false, "No Division Selected"},
        {"division refused", {{"KVY DIVISION SET", {"0"}}}, "999", true, "Invalid Division"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto owned = MakeFake();
        FakeBroker& fake = *owned;
        for (const auto& [procedure, reply] : c.replies) fake.Replies[procedure] = reply;
        fake.LogIn().Division = c.division;
        int events = 0;
        if (c.failureEvent) fake.LogIn().OnFailedLogin = [&](TOrvelLogin&) { ++events; };
        try {
            AuthenticateUser(fake);
            // Reached only when the sign-on returned without an exception, which would otherwise
            // let the case pass the handler unseen.
            ADD_FAILURE() << c.what << ": signed on";
        } catch (const EBrokerError& e) {
            EXPECT_EQ(e.Code, kBrokerSignonNotCompleted) << c.what;
        }
        EXPECT_EQ(fake.LogIn().ErrorText, c.errorText) << c.what;
        // With the failure event the flow closes the connection itself and puts the settings back.
        EXPECT_EQ(events, c.failureEvent ? 1 : 0) << c.what;
        EXPECT_EQ(fake.Disconnects, c.failureEvent ? 1 : 0) << c.what;
        // Without the event nothing is undone: there is no disconnect, and KernelLogIn is still
        // false, as the sign-on with codes left it.
        EXPECT_EQ(fake.KernelLogIn(), c.failureEvent) << c.what;
    }
}

} // namespace
