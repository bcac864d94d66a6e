// orvel-mserver: the simulated M server as a program. Runs until SIGINT or SIGTERM.
#include "MServer.h"
#include "MServerTls.h"

#include "Exceptions.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: orvel-mserver [OPTIONS]\n"
    "The simulated M server: a broker listener with remote procedures over fixture data.\n"
    "\n"
    "  --port N               listener port (default 9200; 0: a free port the system picks)\n"
    "  --bind ADDRESS         listen on this IPv4 address (default 127.0.0.1)\n"
    "  --fixture FILE         fixture data (JSON); without it the server has no users and\n"
    "                         asks for no sign-on\n"
    "  --verbose              log connections and calls on standard error (procedure names and\n"
    "                         parameter counts only)\n"
    "  --tls-cert FILE        serve over TLS with this certificate chain (PEM, the server's\n"
    "                         certificate first); single-connection mode only: callback\n"
    "                         handshakes are refused\n"
    "  --tls-key FILE         the certificate's private key (PEM); needed with --tls-cert\n"
    "  -h, --help             this text\n"
    "\n"
    "Faults:\n"
    "  --callback-only        drop single-connection handshakes (close without an answer)\n"
    "  --handshake TEXT       answer handshakes with TEXT instead of \"accept\"\n"
    "  --u411 N               answer the next N calls with the application segment \"U411\"\n"
    "  --m-error TEXT         answer calls with the M error TEXT\n"
    "  --refuse TEXT          refuse calls with TEXT in the security segment\n"
    "  --delay MS             wait MS milliseconds before each call reply\n"
    "  --close-mid-reply      send half of each call reply, then close the connection\n"
    "  --fault-procedure NAME the call faults apply only to the procedure NAME\n"
    "  --fault-calls N        the call faults (m-error, refuse, delay, close-mid-reply) apply\n"
    "                         to the next N matching calls only\n"
    "\n"
    "After it listens it prints \"orvel-mserver listening on port N\" on standard output.\n";

[[noreturn]] void Usage(const std::string& message) {
    std::cerr << "orvel-mserver: " << message << "\n" << "Try 'orvel-mserver --help'.\n";
    std::exit(2);
}

int Number(const std::string& option, const std::string& text, int low, int high) {
    const int n = StrToIntDef(text, low - 1);
    if (n < low || n > high)
        Usage("the value of " + option + " must be a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ": '" + text + "'");
    return n;
}

} // namespace

int main(int argc, char** argv) {
    int port = 9200;
    std::string bind = "127.0.0.1", fixtureFile;
    bool verbose = false;
    std::string tlsCert, tlsKey;
    TMFaults faults;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) Usage("the option " + a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--port") port = Number(a, value(), 0, 65535);
        else if (a == "--bind") bind = value();
        else if (a == "--fixture") fixtureFile = value();
        else if (a == "--verbose") verbose = true;
        else if (a == "--tls-cert") tlsCert = value();
        else if (a == "--tls-key") tlsKey = value();
        else if (a == "--callback-only") faults.callbackOnly = true;
        else if (a == "--handshake") {
            faults.handshakeAnswer = value();
            if (faults.handshakeAnswer.empty()) Usage("the value of --handshake must not be empty");
        } else if (a == "--u411") faults.u411 = Number(a, value(), 0, 1000000);
        else if (a == "--m-error") faults.mError = value();
        else if (a == "--refuse") faults.refuse = value();
        else if (a == "--delay") faults.delayMs = Number(a, value(), 0, 3600000);
        else if (a == "--close-mid-reply") faults.closeMidReply = true;
        else if (a == "--fault-procedure") faults.procedure = value();
        else if (a == "--fault-calls") faults.calls = Number(a, value(), 0, 1000000000);
        else Usage("unknown argument '" + a + "'");
    }
    if (tlsCert.empty() != tlsKey.empty()) Usage("--tls-cert and --tls-key go together");

    // The listener and connection threads inherit this mask, so only sigwait sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        MServer server(fixtureFile.empty() ? QJsonObject{} : LoadFixture(fixtureFile));
        server.SetFaults(faults);
        if (verbose) server.SetLogSink([](const std::string& line) { std::cerr << "orvel-mserver: " << line << std::endl; });
        if (!tlsCert.empty()) server.SetConnectionLayer(std::make_unique<TMTlsLayer>(tlsCert, tlsKey));
        server.Start(port, bind);
        std::cout << "orvel-mserver listening on port " << server.Port() << std::endl;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (verbose) std::cerr << "orvel-mserver: stopping" << std::endl;
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "orvel-mserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
