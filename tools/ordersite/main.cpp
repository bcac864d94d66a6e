// orvel-ordersite [--port N]: the stand-in ordering site on 127.0.0.1 (port 0: a free port).
//   Prints "orvel-ordersite listening on port N" once it listens, then a summary of every
//   hand-off it receives.
// orvel-ordersite --open URL: a minimal "browser" for machines without one: fetches URL and
//   reports the answer.
// orvel-ordersite --show URL: the same, and shows the fetched page in a window until it is
//   closed (needs a display).
#include "OrderSiteServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTextBrowser>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {
// Fetches url (30 s at the most), reports it on the terminal and returns the page; a null
// page when it could not be fetched.
QByteArray Fetch(const QString& url) {
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(url)));
    QTimer::singleShot(30000, reply, &QNetworkReply::abort);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "orvel-ordersite: %s: %s\n", qPrintable(url), qPrintable(reply->errorString()));
        return QByteArray();
    }
    QByteArray page = reply->readAll();
    if (page.isNull()) page = QByteArray("");
    std::printf("opened %s (HTTP %d, %lld bytes)\n", qPrintable(url),
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), static_cast<long long>(page.size()));
    std::fflush(stdout);
    return page;
}

int Show(const QString& url) {
    const QByteArray page = Fetch(url);
    if (page.isNull()) return 1;
    QTextBrowser window;
    window.setWindowTitle("JOVR ordering site (stand-in)");
    window.setOpenLinks(false);
    window.setHtml(QString::fromUtf8(page));
    window.resize(760, 820);
    window.show();
    return QApplication::exec();
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--show") {
        QApplication app(argc, argv);
        return Show(QApplication::arguments()[2]);
    }
    QCoreApplication app(argc, argv);
    int port = 0;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == "--open") return Fetch(args[2]).isNull() ? 1 : 0;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            bool ok = false;
            port = args[++i].toInt(&ok);
            if (!ok || port < 0 || port > 65535) {
                std::fprintf(stderr, "orvel-ordersite: not a port: %s\n", qPrintable(args[i]));
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: orvel-ordersite [--port N] | orvel-ordersite --open URL | orvel-ordersite --show URL\n");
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
