// orvel-mserver: the simulated M server as a program. Runs until SIGINT or SIGTERM.
#include "MServer.h"
#include "MServerTls.h"
#include "ProcedureGroups.h"

#include "Exceptions.h"
#include "OrvelVersion.h"

#include <QCommandLineParser>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

using namespace orvel;

namespace {

const char* const kDescription =
    "The simulated M server: a broker listener with remote procedures over fixture data.\n"
    "After it listens it prints \"orvel-mserver listening on port N\" on standard output and runs\n"
    "until SIGINT or SIGTERM.\n"
    "\n"
    "The fault options (--callback-only to --fault-calls) make it misbehave on purpose, for tests.";

// Ends the process with status 2, which separates a bad command line from a failure while starting
// or running (status 1). Callers rely on it not returning, since the code after a check uses the
// checked value straight away.
[[noreturn]] void Usage(const std::string& message) {
    std::cerr << "orvel-mserver: " << message << "\n" << "Try 'orvel-mserver --help'.\n";
    std::exit(2);
}

// Accepts a whole number from low to high, both included. The fallback low - 1 lies just outside
// the range, so text that is no number fails the same check as a number that is too small: for
// --port, with low 0, "abc" becomes -1 and Usage ends the program. For that, low must be above the
// smallest int.
int Number(const std::string& option, const std::string& text, int low, int high) {
    const int n = StrToIntDef(text, low - 1);
    if (n < low || n > high)
        Usage("the value of " + option + " must be a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ": '" + text + "'");
    return n;
}

// The option names as typed ("--x", "-x") for the unknown names the parser reports.
std::string Typed(const QStringList& args, const QString& name) {
    // The parser reports names without dashes or values, so the arguments are searched for the
    // form that was typed. For "--prot=9300" the name is "prot" and the whole argument is
    // returned. A letter from a cluster such as "-xy" matches nothing here and comes out as "--x".
    for (const QString& a : args)
        if (a == "--" + name || a.startsWith("--" + name + "=") || a == "-" + name) return a.toStdString();
    return "--" + name.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    int port = 9200;
    std::string bind = "127.0.0.1", fixtureFile;
    bool verbose = false;
    std::string tlsCert, tlsKey;
    TMFaults faults;

    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({"h", "help"}, "Display this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Display the version and exit.");
    auto valued = [](const char* name, const char* text, const char* valueName) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(text), QString::fromLatin1(valueName));
    };
    const QCommandLineOption oPort = valued("port", "Listener port (default 9200; 0: a free port the system picks).", "N");
    const QCommandLineOption oBind = valued("bind",
        "Listen on this IPv4 or IPv6 address (default 127.0.0.1; \"::\": every address of both families).", "ADDRESS");
    const QCommandLineOption oFixture =
        valued("fixture", "Fixture data (JSON); without it the server has no users and asks for no sign-on.", "FILE");
    const QCommandLineOption oVerbose("verbose",
        "Log connections and calls on standard error (procedure names and parameter counts only).");
    const QCommandLineOption oTlsCert = valued("tls-cert",
        "Serve over TLS with this certificate chain (PEM, the server's certificate first); single-connection mode "
        "only: callback handshakes are refused.", "FILE");
    const QCommandLineOption oTlsKey = valued("tls-key", "The certificate's private key (PEM); needed with --tls-cert.", "FILE");
    const QCommandLineOption oCallbackOnly("callback-only", "Drop single-connection handshakes (close without an answer).");
    const QCommandLineOption oHandshake = valued("handshake", "Answer handshakes with TEXT instead of \"accept\".", "TEXT");
    const QCommandLineOption oNoConnectBack("no-connect-back",
        "Answer callback handshakes with \"accept\" but make no connection back.");
    const QCommandLineOption oU411 = valued("u411", "Answer the next N calls with the application segment \"U411\".", "N");
    const QCommandLineOption oMError = valued("m-error", "Answer calls with the M error TEXT.", "TEXT");
    const QCommandLineOption oRefuse = valued("refuse", "Refuse calls with TEXT in the security segment.", "TEXT");
    const QCommandLineOption oDelay = valued("delay", "Wait MS milliseconds before each call reply.", "MS");
    const QCommandLineOption oCloseMid("close-mid-reply", "Send half of each call reply, then close the connection.");
    const QCommandLineOption oFaultProc = valued("fault-procedure", "The call faults apply only to the procedure NAME.", "NAME");
    const QCommandLineOption oFaultCalls = valued("fault-calls",
        "The call faults (m-error, refuse, delay, close-mid-reply) apply to the next N matching calls only.", "N");
    parser.addOptions({help, version, oPort, oBind, oFixture, oVerbose, oTlsCert, oTlsKey, oCallbackOnly, oHandshake, oNoConnectBack, oU411, oMError, oRefuse,
                       oDelay, oCloseMid, oFaultProc, oFaultCalls});
    // Unlike process, parse neither prints nor exits on an error, so the messages and the exit
    // status stay with Usage. Unknown options are reported first; other errors, such as a missing
    // value, come from errorText.
    if (!parser.parse(args)) {
        if (!parser.unknownOptionNames().isEmpty()) Usage("unknown option '" + Typed(args, parser.unknownOptionNames()[0]) + "'");
        Usage(parser.errorText().toStdString());
    }
    // Answered before the positional arguments and the values are checked, so "--help --port abc"
    // still prints the help. An unknown option has ended the program by then.
    if (parser.isSet(help)) {
        // helpText starts with a usage line of its own; taking the section from index 1 drops it
        // in favour of the one written here.
        std::cout << "Usage: orvel-mserver [OPTIONS]\n" << parser.helpText().section('\n', 1).toStdString();
        return 0;
    }
    if (parser.isSet(version)) {
        std::cout << "orvel-mserver " ORVEL_VERSION "\n";
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        Usage("unexpected argument '" + parser.positionalArguments()[0].toStdString() + "'");
    auto text = [&](const QCommandLineOption& o) { return parser.value(o).toStdString(); };
    auto number = [&](const QCommandLineOption& o, int low, int high) {
        return Number("--" + o.names()[0].toStdString(), text(o), low, high);
    };
    // Numbers are read only if their option is set: an unset option yields an empty text, which
    // Number would reject instead of leaving the default in place.
    if (parser.isSet(oPort)) port = number(oPort, 0, 65535);
    if (parser.isSet(oBind)) bind = text(oBind);
    if (parser.isSet(oFixture)) fixtureFile = text(oFixture);
    verbose = parser.isSet(oVerbose);
    if (parser.isSet(oTlsCert)) tlsCert = text(oTlsCert);
    if (parser.isSet(oTlsKey)) tlsKey = text(oTlsKey);
    faults.callbackOnly = parser.isSet(oCallbackOnly);
    if (parser.isSet(oHandshake)) {
        faults.handshakeAnswer = text(oHandshake);
        if (faults.handshakeAnswer.empty()) Usage("the value of --handshake must not be empty");
    }
    faults.noConnectBack = parser.isSet(oNoConnectBack);
    if (parser.isSet(oU411)) faults.u411 = number(oU411, 0, 1000000);
    if (parser.isSet(oMError)) faults.mError = text(oMError);
    if (parser.isSet(oRefuse)) faults.refuse = text(oRefuse);
    if (parser.isSet(oDelay)) faults.delayMs = number(oDelay, 0, 3600000);
    faults.closeMidReply = parser.isSet(oCloseMid);
    if (parser.isSet(oFaultProc)) faults.procedure = text(oFaultProc);
    if (parser.isSet(oFaultCalls)) faults.calls = number(oFaultCalls, 0, 1000000000);
    // True when exactly one of the two is empty. An option given with an empty value counts as
    // absent here.
    if (tlsCert.empty() != tlsKey.empty()) Usage("--tls-cert and --tls-key go together");

    // The listener and connection threads inherit this mask, so only sigwait sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A blocked signal stays pending, so a SIGTERM that arrives while the fixture loads or the
    // listener starts is not lost: sigwait then returns at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection that the peer has closed could kill the process; with
    // it the write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        MServer server(fixtureFile.empty() ? QJsonObject{} : LoadFixture(fixtureFile), ProcedureGroups());
        // Faults, log and connection layer are set before Start, so they are in place when the
        // first connection arrives.
        server.SetFaults(faults);
        if (verbose) server.SetLogSink([](const std::string& line) { std::cerr << "orvel-mserver: " << line << std::endl; });
        if (!tlsCert.empty()) server.SetConnectionLayer(std::make_unique<TMTlsLayer>(tlsCert, tlsKey));
        server.Start(port, bind);
        // Asks the server for the port, because with --port 0 the variable still holds 0 and not
        // the port the system picked. std::endl flushes, so a program reading this through a pipe
        // sees the line at once.
        std::cout << "orvel-mserver listening on port " << server.Port() << std::endl;
        int sig = 0;
        // The main thread sleeps here while the server's threads work. sigwait takes the signal
        // off the queue, so its default action does not end the process, and Stop runs as ordinary
        // code, outside a signal handler.
        sigwait(&stopSignals, &sig);
        if (verbose) std::cerr << "orvel-mserver: stopping" << std::endl;
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "orvel-mserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
