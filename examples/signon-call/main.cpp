// signon-call SERVER PORT CODES_FILE: signs on to an M server with the access and verify codes
// of CODES_FILE (one line "access;verify"), creates the context "LUMQ JOVR3", calls "ZZ ECHO"
// with one literal and prints the result lines.
#include <orvel/OrvelVersion.h>
#include <orvel/Trpcb.h>
#include <orvel/TrpcbError.h>

#include <QCoreApplication>

#include <fstream>
#include <iostream>
#include <string>

using namespace orvel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::cerr << "usage: signon-call SERVER PORT CODES_FILE\n";
        return 2;
    }
    std::ifstream codesFile(argv[3]);
    std::string codes;
    if (!std::getline(codesFile, codes) || codes.find(';') == std::string::npos) {
        std::cerr << "signon-call: " << argv[3] << " must hold \"access;verify\" on its first line\n";
        return 2;
    }

    TZUZIrezav broker(nullptr);
    broker.SetKernelLogIn(false);  // no sign-on window: the codes come from the file
    broker.SetAccessVerifyCodes(codes);
    broker.SetServer(argv[1]);
    broker.SetListenerPort(std::stoi(argv[2]));
    try {
        broker.SetConnected(true);
        if (!broker.CreateContext("LUMQ JOVR3")) {
            std::cerr << "signon-call: the context \"LUMQ JOVR3\" was not granted\n";
            return 1;
        }
        broker.SetRemoteProcedure("ZZ ECHO");
        broker.Param()[0].PType = literal;
        broker.Param()[0].Value = "hello from ORVEL " ORVEL_VERSION;
        std::cout << broker.strCall();
        broker.SetConnected(false);
    } catch (const EBrokerError& e) {
        std::cerr << "signon-call: " << e.Message << "\n";
        return 1;
    }
    return 0;
}
