// orvel-rpc --check against what a site meets: the simulated server, a closed port, stunnel4 in
// front of the server with TLS off and on, a certificate for another name, a listener that is
// no broker listener, a callback-only listener, a name that does not resolve, the sign-on, and
// the server list as the window programs read it. One line per step, in words; no code shows.
#include "CliRun.h"
#include "MServerTls.h"
#include "Pzkut1.h"
#include "RawAnswerListener.h"
#include "RpcStatus.h"
#include "SettingsText.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// The path starts at the source directory set at build time, so the fixture is found whatever
// directory the tests run from.
std::string DemoFixture() { return std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test its own running simulated server, its own certificates and an empty folder for
// codes files. Tests that need a server with TLS or with faults set up a second one and stop it
// themselves; demo stays plain, so it can serve as the working case beside them.
class RpcCheck : public ::testing::Test {
protected:
    // The server is started with port 0, and the port in use is read back with Port(). Tests must
    // therefore build their arguments from Port(demo) after this has run, and not assume a number.
    void SetUp() override { demo.Start(0); }
    void TearDown() override { demo.Stop(); }

    std::string Port(const MServer& s) const { return std::to_string(s.Port()); }
    // Writes the codes to a new file and returns its path, ready to follow --av. The counter goes
    // up before it is used, so the first file is codes1 and the next codes2; several cases of one
    // table can each keep their own file until the loop runs them.
    std::string Codes(const std::string& codes) {
        return WriteCodesFile(dir.filePath(QString("codes%1").arg(++codesFiles)).toStdString(), codes);
    }

    // Holds the codes files. It is removed with the fixture object, so their paths stay valid for
    // the whole test.
    QTemporaryDir dir;
    int codesFiles = 0;
    TlsCertificates certs;
    MServer demo{LoadFixture(DemoFixture()), ProcedureGroups()};
};

// Runs a table of checks against listeners that are all set up beforehand, then looks for the
// expected report lines in order. A step that is skipped is not a failure: the first case skips
// TLS and the sign-on and still ends in "Every step passed."
TEST_F(RpcCheck, EachStepSaysWhatItFoundAndTheStatusIsTheFirstFailure) {
    // Skips the whole table, including the cases that do not need stunnel4, because the front is
    // built before the cases are.
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    // stunnel listens on its own port and passes connections on to demo. The same front serves two
    // cases: without --tls-ca the handshakes fail, and with the site's CA the sign-on reaches
    // ALICE in demo.
    StunnelFront front(demo.Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();
    MServer otherName{LoadFixture(DemoFixture()), ProcedureGroups()};
    // The TLS layer is set before Start, so every connection to this server meets it. Its
    // certificate does not name localhost, which is the name the case connects to; the CA file
    // given is the same as in the passing case, so the name is what differs.
    otherName.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.OtherName().Cert, certs.OtherName().Key));
    otherName.Start(0);
    MServer callbackOnly{LoadFixture(DemoFixture()), ProcedureGroups()};
    TMFaults faults;
    // With this fault the listener takes callback mode only. Two cases use it: by default the
    // single connection step fails and the callback step passes, while with --callback only the
    // second mode is tried and the whole check passes.
    faults.callbackOnly = true;
    callbackOnly.SetFaults(faults);
    callbackOnly.Start(0);
    // Answers with an HTTP reply in place of a broker's. The report must quote that reply on one
    // line, with each carriage return and line feed written as \x0d and \x0a.
    RawAnswerListener web("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const TRefusedPort refused;
    const std::string closed = refused.Text();
    const std::string stunnel = std::to_string(front.Port());

    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The exit status belongs to the first step that failed, even when more follow. With
        // stunnel4 and TLS off, both handshakes fail and the report counts 2 steps, but the status
        // is the one of the first, kExitTlsHandshake.
        int status;
        // A part that begins with two spaces and ends in a line feed fixes the whole line. A part
        // without the line feed leaves the rest open where it may vary, as "  TLS: ok: TLSv1."
        // does for the protocol version.
        std::vector<std::string> lines;  // parts of the report, in this order
    } cases[] = {
        {"the simulated server",
         {"-s", "127.0.0.1", "-p", Port(demo)},
         kExitOk,
         {"server 127.0.0.1 port " + Port(demo) + " (from -s and -p)\n", "  name lookup: ok: 127.0.0.1 is an address\n",
          "  TCP connect: ok: 127.0.0.1 port " + Port(demo) + " accepts connections\n", "  TLS: skipped: not used",
          "  handshake, single connection: ok: accepted\n",
          "  handshake, callback: ok: accepted, and the server connected back\n",
          "  sign-on: skipped: no codes were given", "Every step passed.\n"}},
        {"the simulated server, signing on",
         {"-s", "localhost", "-p", Port(demo), "--av", Codes("DOC1234;PASS1234!"), "--context", "LUMQ JOVR3"},
         kExitOk,
         {"  name lookup: ok: localhost is 127.0.0.1\n", "  sign-on: ok: signed on as DOCTOR,ALICE\n",
          "  context \"LUMQ JOVR3\": ok: granted\n", "Every step passed.\n"}},
        {"wrong codes",
         {"-s", "127.0.0.1", "-p", Port(demo), "--av", Codes("DOC1234;WRONG1234!")},
         kExitSignonRefused,
         {"  handshake, callback: ok", "  sign-on: FAILED: refused: ", "1 step failed.\n"}},
        {"a closed port",
         {"-s", "127.0.0.1", "-p", closed},
         kExitRefused,
         {"  TCP connect: FAILED: refused: nothing listens on 127.0.0.1:" + closed, "  the other steps: skipped",
          "1 step failed.\n"}},
        {"a name that does not resolve",
         {"-s", "no-such-host.invalid", "-p", "9200"},
         kExitUnknownHost,
         {"  name lookup: FAILED: \"no-such-host.invalid\" is not known", "  the other steps: skipped"}},
        {"stunnel4 with TLS off",
         {"-s", "127.0.0.1", "-p", stunnel},
         kExitTlsHandshake,
         {"  TCP connect: ok", "  handshake, single connection: FAILED: the server answered with TLS: set TLS=required\n",
          "  handshake, callback: FAILED: the server answered with TLS: set TLS=required\n",
          "2 steps failed.\n"}},
        {"stunnel4 with TLS on, signing on",
         {"-s", "localhost", "-p", stunnel, "--tls-ca", certs.SiteCa(), "--av", Codes("DOC1234;PASS1234!")},
         kExitOk,
         {"  TLS: ok: TLSv1.", ", certificate CN=localhost,O=ORVEL Test Site, verified: it chains to the CA file " +
                                  certs.SiteCa() + " and names localhost\n",
          "  handshake, single connection: ok: accepted\n", "  handshake, callback: skipped: with TLS required",
          "  sign-on: ok: signed on as DOCTOR,ALICE\n", "Every step passed.\n"}},
        {"a certificate for another name",
         {"-s", "localhost", "-p", Port(otherName), "--tls-ca", certs.SiteCa()},
         kExitTlsCertificate,
         {"  TLS: FAILED: certificate for another name: it does not name \"localhost\"", "  the other steps: skipped"}},
        {"a web server",
         {"-s", "127.0.0.1", "-p", std::to_string(web.Port()), "--single-only"},
         kExitOther,
         {"  handshake, single connection: FAILED: not a broker listener: the reply was \"HTTP/1.1 400 Bad "
          "Request\\x0d\\x0aContent-Length: 0\\x0d\\x0a\\x0d\\x0a\"\n",
          "  sign-on: skipped: no codes were given", "1 step failed.\n"}},
        {"a callback-only listener",
         {"-s", "127.0.0.1", "-p", Port(callbackOnly)},
         kExitOther,
         {"  handshake, single connection: FAILED: the listener ended the connection without an answer: it may take "
          "callback mode only",
          "  handshake, callback: ok: accepted, and the server connected back\n", "1 step failed.\n"}},
        {"a callback-only listener, callback mode only",
         {"-s", "127.0.0.1", "-p", Port(callbackOnly), "--callback"},
         kExitOk,
         {"  handshake, callback: ok", "Every step passed.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.rc, c.status) << r.out << r.err;
        // The report, failures included, belongs on standard output; a failed step must not write
        // to standard error as well.
        EXPECT_TRUE(r.err.empty()) << r.err;
        // The search for each part starts where the last one found ended, so the parts must come
        // in the order listed. For wrong codes, the sign-on line is only looked for behind the
        // callback handshake line.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "\"" << line << "\" (in order) in:\n" << r.out;
            // A part that is missing leaves the position as it was, so the parts after it are
            // still checked and the output shows every one that is absent.
            if (found != std::string::npos) at = found + line.size();
        }
        // The codes are looked for without their "!", so a report that repeated only part of a
        // code would be caught too. This runs for every case, also those without codes.
        for (const char* secret : {"DOC1234", "PASS1234", "WRONG1234"}) EXPECT_FALSE(Has(r.out, secret)) << r.out;
    }
    // The web server case runs with --single-only, so exactly one connection may have been
    // answered. A second would mean that the check tried again or went on to another mode.
    EXPECT_EQ(web.Answered(), 1);
    otherName.Stop();
    callbackOnly.Stop();
}

// Entries come from the machine's and the user's settings together. The demo server is listed in
// both but checked once, and the broken entry is reported but not numbered, which leaves two: demo
// as 1 of 2 and the closed port as 2 of 2.
TEST_F(RpcCheck, WithoutServerAndPortItChecksEveryEntryOfTheServerListAndWritesNothing) {
    const TRefusedPort refused;
    const std::string closed = refused.Text();
    // Kept as a variable because the same text is compared with the settings after the run, to
    // show that the check wrote nothing there.
    const std::string machine = "[Software\\Orvel\\Broker\\Servers]\n127.0.0.1," + Port(demo) + "=\nbroken,notaport=\n";
    WriteSettingsText(HKLM, machine);
    // The user's list names the closed port first and then repeats the machine's good entry. The
    // repeated entry must not appear as a third server.
    WriteSettingsText(HKCU, "[Software\\Orvel\\Broker\\Servers]\n127.0.0.1," + closed + "=\n127.0.0.1," + Port(demo) +
                                "=\n");
    // The real program, as IT runs it on the machine, with -s alone (which the programs ignore too).
    QProcess p;
    // This is a separate process, so it sees the lists only as they were stored by
    // WriteSettingsText. With -s but no -p the server named is not used, and the report has to say
    // so before it goes through the list.
    p.start(qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc", {"--check", "-s", "elsewhere"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), kExitOther) << out;  // the entry left out is the first failure
    // The broken entry comes before the servers in the report, although it is the second line of
    // the machine's list. Together with the refused connection of entry 2 it makes the "2 steps
    // failed." at the end.
    size_t at = 0;
    for (const std::string& line :
         {std::string("-s alone is not used"),
          std::string("  server list entry \"broken,notaport\": FAILED: the window programs leave it out"),
          "server 127.0.0.1 port " + Port(demo) + " (server list entry 1 of 2)\n",
          std::string("  handshake, callback: ok"),
          "server 127.0.0.1 port " + closed + " (server list entry 2 of 2)\n",
          "  TCP connect: FAILED: refused: nothing listens on 127.0.0.1:" + closed, std::string("2 steps failed.\n")}) {
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "\"" << line << "\" (in order) in:\n" << out;
        if (found != std::string::npos) at = found + line.size();
    }
    // The whole text is compared, so even a reordered or tidied list would show as a change. The
    // broken entry must still be there, as written.
    EXPECT_EQ(ReadSettingsText(HKLM), machine);

    // An empty list: the default entry is checked, and not written.
    WriteSettingsText(HKLM, "");
    // Both lists have to be empty for the default entry to be used; an entry left in the user's
    // settings would be checked in its place.
    WriteSettingsText(HKCU, "");
    // The exit status is not compared here: the check goes to port 9200 of the machine that runs
    // the test, and whether something listens there is not under the test's control.
    const CliResult empty = RunCli({"--check"});
    EXPECT_TRUE(Has(empty.out, "The server list is empty: the window programs would add localhost,9200")) << empty.out;
    EXPECT_TRUE(Has(empty.out, "server localhost port 9200 (the default entry of an empty server list)\n")) << empty.out;
    EXPECT_EQ(ReadSettingsText(HKLM), "");
}

// Each kind of failure, as a script meets it: the step line and the status in plain form, the
// status alone with -q, and with --json one object per step (a failure with its action, code
// and short name) and a summary that repeats the first failure and the status.
TEST_F(RpcCheck, EachFailureIsAStepWithItsStatusInPlainQuietAndJsonForm) {
    // Speaks TLS from the first byte, so a check without TLS options reaches the port but fails in
    // the handshake. Here the server has the TLS layer itself, so this table needs no stunnel4.
    MServer tlsOnly{LoadFixture(DemoFixture()), ProcedureGroups()};
    tlsOnly.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
    tlsOnly.Start(0);
    const TRefusedPort refused;
    const std::string good = Codes("DOC1234;PASS1234!");
    // Mode 0644 lets the group and others read the file. The codes in it are the valid ones, so
    // the refusal can only come from the permissions.
    const std::string readable = WriteCodesFile(dir.filePath("readable").toStdString(), "DOC1234;PASS1234!", 0644);
    // The same codes with the separator left out. This ends in the usage status, while the
    // readable file ends in kExitOther, although both fail in the step "codes file".
    const std::string noSemicolon = WriteCodesFile(dir.filePath("nosemicolon").toStdString(), "DOC1234PASS1234!");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string step;      // the step that fails first
        // A number where the failure has one, such as 10061 for a refused connection; QJsonValue()
        // is a JSON null, for failures known by their short name alone.
        QJsonValue code;       // its code
        const char* mnemonic;  // its short name
        std::string line;      // part of its line in plain form
    } cases[] = {
        {"a closed port", {"-s", "127.0.0.1", "-p", refused.Text()}, kExitRefused, "TCP connect", 10061,
         "WSAECONNREFUSED", "  TCP connect: FAILED: refused: nothing listens"},
        {"a name that does not resolve", {"-s", "no-such-host.invalid", "-p", "9200"}, kExitUnknownHost, "name lookup",
         11001, "WSAHOST_NOT_FOUND", "  name lookup: FAILED: \"no-such-host.invalid\" is not known"},
        {"a TLS port reached without TLS", {"-s", "127.0.0.1", "-p", Port(tlsOnly), "--single-only"},
         kExitTlsHandshake, "handshake, single connection", QJsonValue(), "TLS_PORT",
         "  handshake, single connection: FAILED: the server answered with TLS: set TLS=required"},
        {"wrong codes", {"-s", "127.0.0.1", "-p", Port(demo), "--av", Codes("DOC1234;WRONG1234!")},
         kExitSignonRefused, "sign-on", 20004, "SIGNON_REFUSED", "  sign-on: FAILED: refused: "},
        {"a context that does not exist",
         {"-s", "127.0.0.1", "-p", Port(demo), "--av", good, "--context", "NO SUCH"}, kExitContextRefused,
         "context \"NO SUCH\"", QJsonValue(), "CONTEXT_REFUSED",
         "  context \"NO SUCH\": FAILED: the server refused it: The context 'NO SUCH' does not exist on server."},
        {"a context the user lacks",
         {"-s", "127.0.0.1", "-p", Port(demo), "--av", Codes("GUEST123;GUEST123!"), "--context", "LUMQ JOVR3"},
         kExitContextRefused, "context \"LUMQ JOVR3\"", QJsonValue(), "CONTEXT_REFUSED",
         "  context \"LUMQ JOVR3\": FAILED: "},
        {"a codes file others may read", {"-s", "127.0.0.1", "-p", Port(demo), "--av", readable}, kExitOther,
         "codes file", QJsonValue(), "CODES_FILE", "  codes file: FAILED: the codes file \"" + readable +
         "\" can be read by others"},
        {"a codes file without \";\"", {"-s", "127.0.0.1", "-p", Port(demo), "--av", noSemicolon}, kExitUsage,
         "codes file", QJsonValue(), "USAGE", "  codes file: FAILED: the codes file \"" + noSemicolon +
         "\" must hold access code, \";\" and verify code on its first line"},
    };
    // Each case runs three times with the same arguments: plain, with -q and with --json. The
    // status must be the same each time, so a script can change the form of the output without
    // changing how it reads the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--check"};
        args.insert(args.end(), c.args.begin(), c.args.end());

        const CliResult plain = RunCli(args);
        EXPECT_EQ(plain.rc, c.status) << plain.out << plain.err;
        EXPECT_TRUE(Has(plain.out, c.line)) << c.line << " in:\n" << plain.out;
        // The text fits both "1 step failed." and "2 steps failed.", so the table need not give
        // the number of failures.
        EXPECT_TRUE(Has(plain.out, " failed.\n")) << plain.out;
        EXPECT_TRUE(plain.err.empty()) << plain.err;

        std::vector<std::string> quiet = args;
        quiet.push_back("-q");
        const CliResult q = RunCli(quiet);
        EXPECT_EQ(q.rc, c.status);
        // Quiet means both streams: the status is all that is left to tell what happened.
        EXPECT_EQ(q.out + q.err, "");

        std::vector<std::string> json = args;
        json.push_back("--json");
        const CliResult j = RunCli(json);
        EXPECT_EQ(j.rc, c.status) << j.out;
        EXPECT_TRUE(j.err.empty()) << j.err;
        // Trimming takes off the last line feed. Without it the split would end in an empty
        // element, and lines.back() would be that and not the summary.
        const QList<QByteArray> lines = QByteArray::fromStdString(j.out).trimmed().split('\n');
        // Stops the test when there is not at least one step and the summary, because the code
        // below reads the last line as the summary and those before it as steps.
        ASSERT_GE(lines.size(), 2) << j.out;
        QJsonObject failed;
        // The bound i + 1 leaves out the last line, which is the summary: of 5 lines, 0 to 3 are
        // read as steps.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject step = QJsonDocument::fromJson(lines[i]).object();
            EXPECT_TRUE(step.contains("step") && step.contains("result") && step.contains("text")) << lines[i].data();
            // Only the first failed step is kept, as an object already filled is not replaced. If
            // no step failed, it stays empty and the comparison with the expected step below
            // fails.
            if (failed.isEmpty() && step["result"] == "failed") failed = step;
        }
        EXPECT_EQ(failed["action"].toString().toStdString(), c.step) << j.out;
        EXPECT_EQ(failed["step"], failed["action"]);
        EXPECT_EQ(failed["code"], c.code.isUndefined() ? QJsonValue(QJsonValue::Null) : c.code) << j.out;
        EXPECT_EQ(failed["mnemonic"].toString().toStdString(), c.mnemonic) << j.out;
        EXPECT_FALSE(failed["text"].toString().isEmpty());
        const QJsonObject summary = QJsonDocument::fromJson(lines.back()).object()["summary"].toObject();
        EXPECT_EQ(summary["ok"], false) << lines.back().data();
        EXPECT_EQ(summary["exit"], c.status);
        // The summary must repeat the first failure exactly. It is a const object, so a key it
        // lacks reads as undefined, which is not equal to null: leaving "code" out is caught even
        // where the step's code is null.
        for (const char* key : {"action", "code", "mnemonic", "text"}) EXPECT_EQ(summary[key], failed[key]) << key;
        for (const char* secret : {"DOC1234", "PASS1234", "WRONG1234", "GUEST123"})
            EXPECT_FALSE(Has(j.out, secret) || Has(plain.out, secret)) << j.out << plain.out;
    }
    tlsOnly.Stop();

    // Every step passed: the summary says so, with the status 0.
    const CliResult ok = RunCli({"--check", "--json", "-s", "127.0.0.1", "-p", Port(demo), "--av", good});
    EXPECT_EQ(ok.rc, kExitOk) << ok.out;
    // Only the last line of the output is parsed, as that is where the summary stands after the
    // step lines.
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(ok.out).trimmed().split('\n').back()).object()["summary"].toObject();
    EXPECT_EQ(summary["ok"], true) << ok.out;
    EXPECT_EQ(summary["exit"], 0);
    // The key must be present with the value null. A summary without it would read as undefined
    // here and fail the comparison.
    EXPECT_EQ(summary["mnemonic"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(RunCli({"--check", "-q", "-s", "127.0.0.1", "-p", Port(demo)}).rc, kExitOk);
}

// A time limit below the broker's smallest (30 s) governs the check's own steps as given; the
// calls wait up to 30 s all the same, and standard error says so.
TEST_F(RpcCheck, ATimeLimitBelowTheSmallestOfACallIsSaid) {
    const std::string codes = Codes("DOC1234;PASS1234!");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Whether the notice is expected. It depends on a call being made and not on -t alone: a
        // check with --av signs on and so gets the notice, the same check without codes does not,
        // and -q keeps it back.
        bool said;
    } cases[] = {
        {"a call", {"-s", "127.0.0.1", "-p", Port(demo), "-t", "3", "--av", codes, "--context", "LUMQ JOVR3", "ZZ ECHO",
                    "literal:x"},
         true},
        {"a call at the smallest", {"-s", "127.0.0.1", "-p", Port(demo), "-t", "30", "--av", codes, "--context", "LUMQ JOVR3",
                                    "ZZ ECHO"},
         false},
        {"a check that signs on", {"--check", "-s", "127.0.0.1", "-p", Port(demo), "-t", "3", "--av", codes}, true},
        {"a check without a call", {"--check", "-s", "127.0.0.1", "-p", Port(demo), "-t", "3"}, false},
        {"a quiet check", {"--check", "-q", "-s", "127.0.0.1", "-p", Port(demo), "-t", "3", "--av", codes}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = RunCli(c.args);
        // The notice is no failure: with -t 3 the calls and checks still succeed and end with
        // status 0.
        EXPECT_EQ(r.rc, kExitOk) << r.out << r.err;
        EXPECT_EQ(Has(r.err, "orvel-rpc: -t 3 is below the broker's smallest time limit of a call, 30 s"), c.said)
            << r.err;
    }
}

// None of these cases names a server, and each must end in the usage status because of how its
// options are combined.
TEST_F(RpcCheck, UsageErrors) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* told;
    } cases[] = {
        {"--check with a procedure", {"--check", "ZZ ECHO"}, "--check makes no call"},
        {"--check with --raw", {"--check", "--raw"}, "--raw does not go with it"},
        {"--check -q with --json", {"--check", "-q", "--json"}, "-q writes nothing"},
        {"-q without --check", {"-q", "ZZ ECHO"}, "-q goes with --check only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.rc, kExitUsage);
        // The message is accepted on either stream; the test fixes what is said and the status,
        // not where it is written.
        EXPECT_TRUE(Has(r.err, c.told) || Has(r.out, c.told)) << r.err << r.out;
    }
}

} // namespace

namespace {

// A machine file an administrator broke: a line without "=", a server list entry and a port
// setting that are no port. The real program, run as the README runs it, names the file (and the
// line the reader could not read) on standard error or in the step; it never goes on with a
// default in silence.
TEST(RpcBrokenMachineFile, IsNamedWithItsLineNeverASilentDefault) {
    // The value 92x0 stands in two places because two paths read it: --check meets it in the
    // server list, and a call without -s and -p meets it as ListenerPort.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker\\Servers]\n127.0.0.1,92x0=\nno equals sign here\n"
                            "[Software\\Orvel\\Broker]\nListenerPort=92x0\n");
    const std::string file = SettingsFilePath(HKLM);
    // Starts the real program anew for each set of arguments, so each run reads the machine file
    // for itself, and returns status and output in the same form as RunCli.
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc", args);
        p.waitForFinished(60000);
        return CliResult{p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    };
    const std::string unreadLine = file + ":3: this settings line cannot be read and is ignored";
    const CliResult check = run({"--check", "-t", "2"});
    EXPECT_EQ(check.rc, kExitOther) << check.out;
    EXPECT_TRUE(Has(check.err, unreadLine)) << check.err;
    EXPECT_TRUE(Has(check.out, "  server list entry \"127.0.0.1,92x0\": FAILED: the window programs leave it out: its "
                               "port is not a number from 1 to 65535; correct the entry in [Software\\Orvel\\Broker\\"
                               "Servers] of " + file + "\n"))
        << check.out;
    // No server is given, so the port has to come from the settings. The call must end with the
    // file and the bad value named, and not go on to some other port.
    const CliResult call = run({"ZZ ECHO"});
    EXPECT_EQ(call.rc, kExitOther);
    EXPECT_TRUE(Has(call.err, unreadLine)) << call.err;
    EXPECT_TRUE(Has(call.err, "orvel-rpc: " + file + ": '92x0' is not a valid integer value")) << call.err;
    EXPECT_FALSE(Has(call.err, "unexpected error")) << call.err;
    // With --json the same failure is an object on standard output, whose text must still name the
    // file to correct.
    const CliResult json = run({"--json", "ZZ ECHO"});
    const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["error"].toObject();
    EXPECT_EQ(error["action"], "settings") << json.out;
    EXPECT_TRUE(error["text"].toString().contains(QString::fromStdString(file))) << json.out;
}

} // namespace
