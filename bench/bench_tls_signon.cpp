// One orvel-rpc run as a user starts it: connect, sign on, one call, the program's whole life,
// over TLS with the machine's trust store (TLSCAFile empty) against the same run without TLS,
// both against the simulated server in this process. The site's CA is installed into a private
// hashed certificate folder (openssl rehash) that SSL_CERT_DIR names, as a site installs its CA
// into the system's store; the system's CA bundle stays where it is.
//
// Medians of 9 runs of each, the two taking turns (and turns at going first); prints both, the
// ratio and the target (TLS at most 1.5 times the plain run); exits non-zero when it is missed.
// Beside them, in the same turns, the machine's floor for TLS: a bare OpenSSL client that only
// starts the library, makes its context and runs the handshake against the same server, less an
// empty program. The plain run plus that floor is the least ratio any TLS client here can reach,
// printed with what the broker adds over it.
#include "BenchProcess.h"
#include "BenchResponder.h"
#include "MServer.h"
#include "MServerTls.h"
#include "ProcedureGroups.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>


namespace {

constexpr double kTarget = 1.5;

const char* const kFixture = R"({
  "server": {"name": "BENCHSRV", "volume": "VOL", "uci": "UCI", "domain": "BENCH.ORVEL.ORG", "timeout": 300},
  "contexts": {"ZZ BENCH": ["ZZ ECHO"]},
  "users": [{"duz": "7", "accessCode": "BENCH123", "verifyCode": "BENCH123!", "name": "BENCH,USER",
             "divisions": [{"ien": "1", "name": "MAIN", "id": "512"}], "contexts": ["ZZ BENCH"]}]
})";

// Runs a program with args, its output into the file out; returns its exit status and the wall
// time from start to end.
int Run(const std::vector<std::string>& args, double& seconds, const char* out = "/dev/null") {
    const double t0 = BenchSeconds();
    const pid_t pid = BenchSpawn(args, out);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    seconds = BenchSeconds() - t0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Must(const std::vector<std::string>& args) {
    double ignored = 0;
    if (Run(args, ignored) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(2);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    qputenv("ORVEL_SETTINGS_DIR", (d + "/settings").c_str());

    // The site's CA and the server's certificate for 127.0.0.1, made with the openssl program.
    const std::string ca = d + "/ca.crt", caKey = d + "/ca.key", cert = d + "/server.crt", key = d + "/server.key";
    std::ofstream(d + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
    Must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", caKey,
          "-out", ca, "-days", "2", "-subj", "/O=ORVEL Bench/CN=ORVEL Bench CA", "-addext",
          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out",
          d + "/server.csr", "-subj", "/O=ORVEL Bench/CN=localhost"});
    Must({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
          cert, "-days", "2", "-extfile", d + "/server.ext"});
    const std::string store = d + "/store";
    Must({"mkdir", store});
    Must({"cp", ca, store + "/orvel-bench-ca.pem"});
    Must({"openssl", "rehash", store});
    qputenv("SSL_CERT_DIR", store.c_str());

    MServer plain(ParseFixture(kFixture), ProcedureGroups()), tls(ParseFixture(kFixture), ProcedureGroups());
    tls.SetConnectionLayer(std::make_unique<TMTlsLayer>(cert, key));
    plain.Start(0);
    tls.Start(0);
    {
        std::ofstream(d + "/av") << "BENCH123;BENCH123!\n";
        ::chmod((d + "/av").c_str(), 0600);  // a codes file only its owner may read
    }
    auto args = [&](const MServer& s, bool withTls) {
        std::vector<std::string> a{ORVEL_RPC_PROGRAM, "-s", "127.0.0.1", "-p", std::to_string(s.Port()),
                                   "-a",              d + "/av", "--context", "ZZ BENCH"};
        if (withTls) a.push_back("--tls");
        a.push_back("ZZ ECHO");
        a.push_back("literal:x");
        return a;
    };
    const auto plainRun = args(plain, false), tlsRun = args(tls, true);
    auto once = [&](const std::vector<std::string>& a) {
        double s = 0;
        if (Run(a, s, (d + "/out").c_str()) != 0) {
            std::ifstream in(d + "/out");
            std::fprintf(stderr, "orvel-rpc failed: %s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            std::exit(2);
        }
        return s;
    };
    once(plainRun);  // warm-up: the program and its libraries in the page cache
    once(tlsRun);

    const std::vector<std::string> floorRun{ORVEL_TLS_FLOOR_PROGRAM, std::to_string(tls.Port())},
        emptyRun{ORVEL_EMPTY_PROGRAM};
    once(floorRun);

    constexpr int kRuns = 9;
    std::vector<double> p, t, f, e;
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2) {
            t.push_back(once(tlsRun));
            p.push_back(once(plainRun));
            f.push_back(once(floorRun));
            e.push_back(once(emptyRun));
        } else {
            e.push_back(once(emptyRun));
            f.push_back(once(floorRun));
            p.push_back(once(plainRun));
            t.push_back(once(tlsRun));
        }
    }
    plain.Stop();
    tls.Stop();
    const double ratio = BenchMedian(t) / BenchMedian(p);
    const bool pass = ratio <= kTarget;
    std::printf("orvel-rpc connect, sign-on and one call: TLS with the machine's trust store %.1f ms, plain %.1f ms, "
                "ratio %.2f (target <= %.1f) %s\n",
                BenchMedian(t) * 1e3, BenchMedian(p) * 1e3, ratio, kTarget, pass ? "ok" : "MISSED");
    const double floorCost = std::max(0.0, BenchMedian(f) - BenchMedian(e));
    std::printf("floor: a bare OpenSSL client's handshake %.1f ms, an empty program %.1f ms: TLS itself adds %.1f ms, "
                "so the least ratio here is %.2f; the broker's TLS adds %.1f ms beyond it\n",
                BenchMedian(f) * 1e3, BenchMedian(e) * 1e3, floorCost * 1e3, (BenchMedian(p) + floorCost) / BenchMedian(p),
                (BenchMedian(t) - BenchMedian(p) - floorCost) * 1e3);
    return pass ? 0 : 1;
}
