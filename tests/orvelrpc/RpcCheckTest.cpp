// orvel-rpc --check against what a site meets: the simulated server, a closed port, stunnel4 in
// front of the server with TLS off and on, a certificate for another name, a listener that is
// no broker listener, a callback-only listener, a name that does not resolve, the sign-on, and
// the server list as the window programs read it. One line per step, in words; no code shows.
#include "CliRun.h"
#include "MServerTls.h"
#include "RawAnswerListener.h"
#include "RpcStatus.h"
#include "SettingsText.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// The path starts from the source directory fixed at build time, not from the directory the tests
// are started in.
std::string DemoFixture() { return std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test its own temporary directory, certificates and running demo server. The server is
// declared last, so it is destroyed before the other members.
class RpcCheck : public ::testing::Test {
protected:
    // Port(demo) and the stunnel front need the port the server is listening on, so it is started
    // before the test body runs.
    void SetUp() override { demo.Start(0); }
    void TearDown() override { demo.Stop(); }

    std::string Port(const MServer& s) const { return std::to_string(s.Port()); }
    // The counter gives each call a file of its own. The case table is built in full before the
    // first run, so with one shared name the last codes written would be used in all the sign-on
    // cases.
    std::string Codes(const std::string& codes) {
        return WriteCodesFile(dir.filePath(QString("codes%1").arg(++codesFiles)).toStdString(), codes);
    }

    QTemporaryDir dir;
    int codesFiles = 0;
    TlsCertificates certs;
    MServer demo{LoadFixture(DemoFixture()), ProcedureGroups()};
};

// Runs --check in-process against one listener per situation and compares the exit status and the
// report. When several steps fail, the status belongs to the first: stunnel4 with TLS off fails
// both handshakes and ends with kExitTlsHandshake. A later success does not clear it, as the
// callback-only listener shows.
TEST_F(RpcCheck, EachStepSaysWhatItFoundAndTheStatusIsTheFirstFailure) {
    // The skip leaves the whole test, including the cases that do not go through stunnel4, because
    // they share one table.
    if (!StunnelFront::Available()) GTEST_SKIP() << "stunnel4 is not installed (scripts/deps.sh installs it)";
    StunnelFront front(demo.Port(), certs.Server().Cert, certs.Server().Key);
    ASSERT_TRUE(front.Started()) << front.Log();
    // This server speaks TLS itself, with a certificate for a different name, so the connection
    // gets as far as the certificate check. The layer is set before Start, so that it is in place
    // for the first connection.
    MServer otherName{LoadFixture(DemoFixture()), ProcedureGroups()};
    otherName.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.OtherName().Cert, certs.OtherName().Key));
    otherName.Start(0);
    MServer callbackOnly{LoadFixture(DemoFixture()), ProcedureGroups()};
    TMFaults faults;
    faults.callbackOnly = true;
    callbackOnly.SetFaults(faults);
    callbackOnly.Start(0);
    // A well-formed HTTP answer stands for a service that replies, but not as a broker. The report
    // has to quote it with its line ends written as \x0d\x0a, which keeps the step on one line.
    RawAnswerListener web("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const TRefusedPort refused;
    const std::string closed = refused.Text();
    const std::string stunnel = std::to_string(front.Port());

    // Each text in lines is a part of the report, not a whole line: one ending in \n fixes how the
    // line ends, one without leaves the rest open. "TLSv1." stops before the minor version, so the
    // case does not depend on which one is negotiated. Skipped steps are not counted as failures,
    // so the closed port gives "1 step failed." although the steps after it never ran.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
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
        EXPECT_TRUE(r.err.empty()) << r.err;
        // The search resumes behind the last match, which enforces the order and keeps one line of
        // the report from satisfying two expectations. After a miss the position stays where it
        // was, so the remaining parts are still looked for and reported.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "\"" << line << "\" (in order) in:\n" << r.out;
            if (found != std::string::npos) at = found + line.size();
        }
        // Checked in each case, whether sign-on succeeds, is refused or is not tried: neither the
        // access code nor the verify code may appear in the report.
        for (const char* secret : {"DOC1234", "PASS1234", "WRONG1234"}) EXPECT_FALSE(Has(r.out, secret)) << r.out;
    }
    // Only the web server case uses this listener, and with --single-only it makes one handshake,
    // so one answer is expected for the whole table.
    EXPECT_EQ(web.Answered(), 1);
    // The two servers started in this test are stopped here; demo is left to TearDown.
    otherName.Stop();
    callbackOnly.Stop();
}

// The list is put together from the HKLM and HKCU settings. Four entries are written: demo and a
// malformed one for the machine, a closed port and demo again for the user. The malformed entry is
// reported but not numbered and the repeated one is checked once, which leaves "1 of 2" for demo
// and "2 of 2" for the closed port.
TEST_F(RpcCheck, WithoutServerAndPortItChecksEveryEntryOfTheServerListAndWritesNothing) {
    const TRefusedPort refused;
    const std::string closed = refused.Text();
    // An entry is a key of the form host,port with an empty value; "notaport" is no port number,
    // so that entry cannot be used.
    const std::string machine = "[Software\\Orvel\\Broker\\Servers]\n127.0.0.1," + Port(demo) + "=\nbroken,notaport=\n";
    WriteSettingsText(HKLM, machine);
    WriteSettingsText(HKCU, "[Software\\Orvel\\Broker\\Servers]\n127.0.0.1," + closed + "=\n127.0.0.1," + Port(demo) +
                                "=\n");
    // The real program, as IT runs it on the machine, with -s alone (which the programs ignore too).
    QProcess p;
    p.start(qEnvironmentVariable("ORVEL_BUILD_DIR") + "/tools/orvel-rpc/orvel-rpc", {"--check", "-s", "elsewhere"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    // The refused connection comes later in the report, so kExitRefused here would mean that the
    // malformed entry had not counted.
    EXPECT_EQ(p.exitCode(), kExitOther) << out;  // the entry left out is the first failure
    size_t at = 0;
    // The final count of two is made up of the malformed entry and the refused connection; the
    // demo entry between them passes.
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
    // Comparing the whole text shows that the check neither removed the malformed entry nor added
    // anything to the machine's settings.
    EXPECT_EQ(ReadSettingsText(HKLM), machine);

    // An empty list: the default entry is checked, and not written.
    WriteSettingsText(HKLM, "");
    WriteSettingsText(HKCU, "");
    // The exit status is not compared, because it depends on whether something listens on port
    // 9200 of the machine running the test. Only the choice of the default entry is checked.
    const CliResult empty = RunCli({"--check"});
    EXPECT_TRUE(Has(empty.out, "The server list is empty: the window programs would add localhost,9200")) << empty.out;
    EXPECT_TRUE(Has(empty.out, "server localhost port 9200 (the default entry of an empty server list)\n")) << empty.out;
    // The settings must still be empty, although the report names the entry that the window
    // programs would add.
    EXPECT_EQ(ReadSettingsText(HKLM), "");
}

// --check cannot be combined with a procedure or with an option that changes how results are
// printed. Each combination has to end with kExitUsage and say why.
TEST_F(RpcCheck, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* told;
    } cases[] = {
        {{"--check", "ZZ ECHO"}, "--check makes no call"},
        {{"--check", "--json"}, "--check writes its report as lines"},
        {{"--check", "--raw"}, "--check writes its report as lines"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.rc, kExitUsage);
        // The explanation may arrive on either stream; the test fixes its wording and the status,
        // not where it is written.
        EXPECT_TRUE(Has(r.err, c.told) || Has(r.out, c.told)) << r.err << r.out;
    }
}

} // namespace
