// orvel-ordersite [--port N] (also --port=N): the stand-in ordering site on 127.0.0.1 (port 0: a free port).
//   Prints "orvel-ordersite listening on port N" once it listens, then a summary of every
//   hand-off it receives.
// orvel-ordersite --open URL: a minimal "browser" for machines without one: fetches URL and
//   reports the answer.
// orvel-ordersite --show URL: the same, and shows the fetched page in a window until it is
//   closed (needs a display).
#include "ForwardPage.h"
#include "OrderSiteServer.h"
#include "OrvelVersion.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTextBrowser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Fetches url (30 s at the most), reports it on the terminal and returns the page; a null
// page when it could not be fetched. A local page that forwards (the hand-off's) is followed, as a
// browser follows it.
QByteArray Fetch(const QString& url) {
    if (url.startsWith("file://")) {
        QFile page(QUrl(url).toLocalFile());
        const std::string target = page.open(QIODevice::ReadOnly) ? orvel::ForwardTarget(page.readAll().toStdString())
                                                                  : std::string();
        if (target.empty()) {
            std::fprintf(stderr, "orvel-ordersite: %s: no page that forwards\n", qPrintable(url));
            return QByteArray();
        }
        return Fetch(QString::fromStdString(target));
    }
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

[[noreturn]] void Usage(const QString& message) {
    std::fprintf(stderr, "orvel-ordersite: %s\nTry 'orvel-ordersite --help'.\n", qPrintable(message));
    std::exit(2);
}

struct SiteOptions {
    int port = 0;
    QString open, show;  // the URL of --open or --show
};

SiteOptions ParseOptions(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "The stand-in ordering site on 127.0.0.1: prints \"orvel-ordersite listening on port N\" once it\n"
        "listens, then a summary of every hand-off it receives. --open and --show are a minimal browser.");
    const QCommandLineOption help({"h", "help"}, "Display this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Display the version and exit.");
    const QCommandLineOption port("port", "Listen on this port (default 0: a free port the system picks).", "N");
    const QCommandLineOption open("open", "Fetch URL and report the answer (for a machine without a browser).", "URL");
    const QCommandLineOption show("show", "Fetch URL and show the page in a window until it is closed.", "URL");
    parser.addOptions({help, version, port, open, show});
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) Usage(parser.errorText());
        const QString dashes = args.filter(QRegularExpression("^--" + QRegularExpression::escape(unknown[0]) + "(=|$)")).isEmpty() ? "-" : "--";
        Usage("unknown option '" + dashes + unknown[0] + "'");
    }
    if (parser.isSet(help)) {
        std::printf("Usage: orvel-ordersite [--port N] | --open URL | --show URL\n%s",
                    qPrintable(parser.helpText().section('\n', 1)));
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("orvel-ordersite %s\n", ORVEL_VERSION);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty()) Usage("unexpected argument '" + parser.positionalArguments()[0] + "'");
    if (int(parser.isSet(port)) + int(parser.isSet(open)) + int(parser.isSet(show)) > 1)
        Usage("--port, --open and --show exclude each other");
    SiteOptions o;
    if (parser.isSet(port)) {
        bool ok = false;
        o.port = parser.value(port).toInt(&ok);
        if (!ok || o.port < 0 || o.port > 65535) Usage("not a port: " + parser.value(port));
    }
    o.open = parser.value(open);
    o.show = parser.value(show);
    return o;
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const SiteOptions o = ParseOptions(args);
    if (!o.show.isEmpty()) {
        QApplication app(argc, argv);
        return Show(o.show);
    }
    QCoreApplication app(argc, argv);
    if (!o.open.isEmpty()) return Fetch(o.open).isNull() ? 1 : 0;
    const int port = o.port;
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
