// orvel-ordersite [--port N]: the stand-in ordering site on 127.0.0.1 (port 0: a free port).
// Prints "listening on port N" once it listens.
#include "OrderSiteServer.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            bool ok = false;
            port = args[++i].toInt(&ok);
            if (!ok || port < 0 || port > 65535) {
                std::fprintf(stderr, "orvel-ordersite: not a port: %s\n", qPrintable(args[i]));
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: orvel-ordersite [--port N]\n");
            return 2;
        }
    }
    TOrderSiteServer site;
    const int listening = site.Start(port);
    if (listening == 0) {
        std::fprintf(stderr, "orvel-ordersite: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("orvel-ordersite listening on port %d\n", listening);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
