// Opening a hand-off address at the stand-in ordering site the way a browser does: an HTTP GET of
// the address, from this process.
#pragma once
#include <QByteArray>
#include <QString>

// The page the address answers with, waiting up to timeoutMs (the site, when it runs in this
// process, answers while the request is waited for); empty when no answer came.
QByteArray OpenAtSite(const QString& address, int timeoutMs = 10000);
