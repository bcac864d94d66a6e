/*
 * Runs one GET to its end in a local event loop, directly and without a proxy; a network error
 * also gives an empty result.
 */
#include "SiteVisit.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

QByteArray OpenAtSite(const QString& address, int timeoutMs) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(address, QUrl::StrictMode))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // A reply that has already finished emits no further signal, and the loop would run until the
    // time-out.
    if (!reply->isFinished()) loop.exec();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) return {};
    return reply->readAll();
}
