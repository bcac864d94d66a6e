// orvel-rpc over IPv6 against the simulated server on ::1: a call in both modes by the address
// bare and in brackets, --check's lines, the server list's IPv6 entries, and a malformed
// address.
#include "CliRun.h"
#include "RpcStatus.h"
#include "SettingsText.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Runs the command line client against a simulated server that listens on the IPv6 loopback
// address, and compares its exit status and text. The fixture starts a server for each test on
// port 0, so the system picks a free port; Port() has to be read after that start and is handed on
// as -p or written into the server list. Tests of a refused handshake set the server's faults
// before they run the client.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RpcIPv6 : public ::testing::Test {
protected:
    void SetUp() override { server.Start(0, "::1"); }
    void TearDown() override { server.Stop(); }
    std::string Port() const { return std::to_string(server.Port()); }
    // The fixture text is an empty object, and the tests that call ZZ ECHO give no codes and no
    // context.
    MServer server{ParseFixture("{}"), ProcedureGroups()};
};

TEST_F(RpcIPv6, CallsInBothModesByTheAddressBareAndInBrackets) {
    for (const char* address : {"::1", "[::1]"}) {
        for (const char* mode : {"--single-only", "--callback"}) {
            SCOPED_TRACE(std::string(address) + " " + mode);
            const CliResult r = RunCli({"-s", address, "-p", Port(), mode, "ZZ ECHO", "literal:six"});
            ASSERT_EQ(r.rc, 0) << r.err;
            // ZZ ECHO describes the parameter it received, so this line shows that the argument
            // arrived whole in either mode.
            EXPECT_EQ(r.out, "literal \"six\"\n");
        }
    }
}

TEST_F(RpcIPv6, CheckSaysWhatItFoundOverIPv6) {
    const CliResult r = RunCli({"--check", "-s", "[::1]", "-p", Port()});
    EXPECT_EQ(r.rc, kExitOk) << r.out;
    // Each search starts where the last match ended, so the lines must come in this order, though
    // other text may stand between them.
    size_t at = 0;
    for (const std::string& line : {"server [::1] port " + Port() + " (from -s and -p)\n",
                                    std::string("  name lookup: ok: ::1 is an address\n"),
                                    "  TCP connect: ok: ::1 port " + Port() + " accepts connections\n",
                                    std::string("  handshake, single connection: ok: accepted\n"),
                                    std::string("  handshake, callback: ok: accepted, and the server connected back\n"),
                                    std::string("Every step passed.\n")}) {
        const size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "\"" << line << "\" (in order) in:\n" << r.out;
        // After a miss the position stays where it was, so one absent line does not make the later
        // ones fail too.
        if (found != std::string::npos) at = found + line.size();
    }

    // A server that does not take the IPv6 address in its handshake.
    TMFaults faults;
    faults.handshakeAnswer = "bad client address";
    server.SetFaults(faults);
    const CliResult refused = RunCli({"--check", "-s", "::1", "-p", Port(), "--single-only"});
    EXPECT_NE(refused.rc, kExitOk);
    // The expected text stops at the opening quote of the reply; the server's own words are looked
    // for separately below.
    EXPECT_TRUE(Has(refused.out, "  handshake, single connection: FAILED: the server did not accept the handshake over "
                                 "IPv6 (the reply was \""))
        << refused.out;
    EXPECT_TRUE(Has(refused.out, "bad client address")) << refused.out;
    EXPECT_TRUE(Has(refused.out, "reach it by its IPv4 address")) << refused.out;
}

// A handshake not accepted over IPv6 is no broker's answer, as over IPv4: the words its action
// adds about IPv6 do not make it an M error of a call.
TEST_F(RpcIPv6, AHandshakeNotAcceptedIsNoBrokersAnswer) {
    TMFaults faults;
    faults.handshakeAnswer = "bad client address";
    server.SetFaults(faults);
    // With --json the failure is reported on standard output, so the checks read r.out and not
    // r.err.
    const CliResult r = RunCli({"--json", "-s", "::1", "-p", Port(), "--single-only", "ZZ ECHO"});
    EXPECT_EQ(r.rc, kExitOther) << r.out;
    EXPECT_TRUE(Has(r.out, "\"mnemonic\":\"NOT_A_BROKER\"")) << r.out;
    // The action still begins with NetCall but goes on with the words about IPv6, so a comparison
    // of the whole action with "NetCall" would miss this failure.
    EXPECT_TRUE(Has(r.out, "\"action\":\"NetCall (over IPv6: the server did not accept")) << r.out;
}

TEST_F(RpcIPv6, TheServerListsIPv6EntriesAreChecked) {
    // An entry is a value whose name is "address,port", here with nothing after the equals sign.
    // The run below passes no -s, so its server has to come from this list.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker\\Servers]\n::1," + Port() + "=\n");
    const CliResult r = RunCli({"--check", "--single-only"});
    EXPECT_EQ(r.rc, kExitOk) << r.out;
    EXPECT_TRUE(Has(r.out, "server ::1 port " + Port() + " (server list entry 1 of 1)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  handshake, single connection: ok: accepted\n")) << r.out;
}

TEST_F(RpcIPv6, AMalformedAddressIsNotLookedUp) {
    // The first address has a letter that is no hexadecimal digit, the second an opening bracket
    // without its closing one.
    for (const char* address : {"::g", "[::1"}) {
        SCOPED_TRACE(address);
        const CliResult call = RunCli({"-s", address, "-p", Port(), "ZZ ECHO"});
        EXPECT_EQ(call.rc, kExitUnknownHost);
        EXPECT_TRUE(Has(call.err, "\"" + std::string(address) + "\" is not a valid address")) << call.err;

        const CliResult check = RunCli({"--check", "-s", address, "-p", Port()});
        EXPECT_EQ(check.rc, kExitUnknownHost);
        EXPECT_TRUE(Has(check.out, "  name lookup: FAILED: \"" + std::string(address) + "\" is not a valid address"))
            << check.out;
    }
    // Port() names a running server, so the empty log shows that neither the calls nor the checks
    // got a request through to it.
    EXPECT_TRUE(server.CallLog().empty());
}

}  // namespace
