// orvel-ordersite [--port N]: the stand-in ordering site on 127.0.0.1 (port 0: a free port).
//   Prints "orvel-ordersite listening on port N" once it listens, then a summary of every
//   hand-off it receives.
// orvel-ordersite --open URL: a minimal "browser" for machines without one: fetches URL and
//   reports the answer.
#include "OrderSiteServer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {
int Open(const QString& url) {
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(url)));
    QTimer::singleShot(30000, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "orvel-ordersite --open: %s\n", qPrintable(reply->errorString()));
        return 1;
    }
    std::printf("opened %s (HTTP %d, %lld bytes)\n", qPrintable(url), status,
                static_cast<long long>(reply->readAll().size()));
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == "--open") return Open(args[2]);
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            bool ok = false;
            port = args[++i].toInt(&ok);
            if (!ok || port < 0 || port > 65535) {
                std::fprintf(stderr, "orvel-ordersite: not a port: %s\n", qPrintable(args[i]));
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: orvel-ordersite [--port N] | orvel-ordersite --open URL\n");
            return 2;
        }
    }
    TOrderSiteServer site;
    site.OnHandOff = [](const THandOff& h) {
        std::fputs(HandOffSummary(h).c_str(), stdout);
        std::fflush(stdout);
    };
    const int listening = site.Start(port);
    if (listening == 0) {
        std::fprintf(stderr, "orvel-ordersite: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("orvel-ordersite listening on port %d\n", listening);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
