// The TLS servers of the Windows tests, which run under Wine and cannot make certificates or
// start stunnel4 themselves: the test certificates (TlsCertificates) and one stunnel4 in front of
// a plain server for each server certificate.
//   orvel-tls-fronts BACKEND_PORT
// Writes, once every front listens, one line NAME=VALUE each to standard output: the CA files
// ORVEL_TLS_SITE_CA and ORVEL_TLS_OTHER_CA, and the ports of the fronts with the certificate of
// the site CA for localhost and 127.0.0.1 (ORVEL_TLS_PORT), of the other CA for the same names
// (ORVEL_TLS_OTHER_CA_PORT), of the site CA for elsewhere.example (ORVEL_TLS_OTHER_NAME_PORT)
// and expired (ORVEL_TLS_EXPIRED_PORT), and of the site CA for TLS 1.0 and 1.1 only
// (ORVEL_TLS_OLD_PROTOCOL_PORT); then "ready". Runs until SIGTERM or SIGINT, then stops
// the fronts and removes the certificates.
#include "PortNumber.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// SIGTERM and SIGINT write a byte here, and main, reading it, ends the fronts. (The signals are
// not blocked instead: stunnel4 would inherit the mask and never end.)
int stopPipe[2] = {-1, -1};

void Stop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    if (::pipe(stopPipe) != 0) return 1;
    struct sigaction action{};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    int backend = 0;
    if (argc != 2 || !orvel::ParsePortNumber(argv[1], backend)) {
        std::fprintf(stderr, "usage: orvel-tls-fronts BACKEND_PORT\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (!StunnelFront::Available()) {
        std::fprintf(stderr, "orvel-tls-fronts: stunnel4 is not installed\n");
        return 1;
    }
    const TlsCertificates certs;
    struct Front {
        const char* name;
        const TlsCertificates::Pair& pair;
        const char* protocols;
    } const fronts[] = {
        {"ORVEL_TLS_PORT", certs.Server(), StunnelFront::kModernProtocols},
        {"ORVEL_TLS_OTHER_CA_PORT", certs.OtherCaServer(), StunnelFront::kModernProtocols},
        {"ORVEL_TLS_OTHER_NAME_PORT", certs.OtherName(), StunnelFront::kModernProtocols},
        {"ORVEL_TLS_EXPIRED_PORT", certs.Expired(), StunnelFront::kModernProtocols},
        {"ORVEL_TLS_OLD_PROTOCOL_PORT", certs.Server(), StunnelFront::kOldProtocols},
    };
    std::vector<std::unique_ptr<StunnelFront>> running;
    std::printf("ORVEL_TLS_SITE_CA=%s\nORVEL_TLS_OTHER_CA=%s\n", certs.SiteCa().c_str(), certs.OtherCa().c_str());
    for (const Front& f : fronts) {
        running.push_back(std::make_unique<StunnelFront>(backend, f.pair.Cert, f.pair.Key, "127.0.0.1", f.protocols));
        if (!running.back()->Started()) {
            std::fprintf(stderr, "orvel-tls-fronts: %s\n", running.back()->Log().c_str());
            return 1;
        }
        std::printf("%s=%d\n", f.name, running.back()->Port());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}
