/*
 * Receives order hand-offs as HTTP requests on the loopback address, decodes them and shows what
 * arrived. For /scripts/mgwms32.dll the raw query goes through ParseQuery and ReadHandOff, which
 * also unscrambles the SSN of a patient hand-off; the result is stored, passed to OnHandOff if
 * that is set, and returned as an HTML page. The other routes read the same stored list: /handoffs
 * returns it as JSON and / shows its length.
 */
#include "OrderSiteServer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace {
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The values object holds one value per key, so the last of a repeated key wins; the keys array
// keeps the order of arrival and the repeats.
QJsonObject ToJson(const THandOff& h) {
    QJsonObject values;
    QJsonArray keys;
    for (const auto& [k, v] : h.Values) {
        values[Latin1(k)] = Latin1(v);
        keys.append(Latin1(k));
    }
    return QJsonObject{{"app", Latin1(h.App)}, {"keys", keys}, {"values", values}, {"ssn", Latin1(h.SSN)},
                       {"problem", Latin1(h.Problem)}};
}
} // namespace

// Splits before decoding, so an escaped %26 or %3D does not cut a value. "a=1&&b" gives (a, 1) and
// (b, empty): the empty item is skipped, and an item without '=' becomes a key. Later '=' signs
// belong to the value.
TUrlValues ParseQuery(const std::string& rawQuery) {
    TUrlValues out;
    size_t start = 0;
    while (start <= rawQuery.size()) {
        size_t amp = rawQuery.find('&', start);
        if (amp == std::string::npos) amp = rawQuery.size();
        const std::string item = rawQuery.substr(start, amp - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            out.emplace_back(PercentDecode(item.substr(0, eq)),
                             eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return out;
}

// The leading digit picks the alphabet that unmixes the rest, and the fourth digit of the result
// must repeat it: with a leading '7', alphabets[7] is used and ssn[3] has to be '7'. When that
// second check fails ssn is already written, so go by the return value or problem.
bool UnscrambleSSN(const std::string& scrambled, const TScrambleAlphabets& alphabets, std::string& ssn,
                   std::string& problem) {
    if (scrambled.size() < 2 || scrambled[0] < '0' || scrambled[0] > '9') {
        problem = "the SSN does not start with the digit of its alphabet";
        return false;
    }
    ssn = UnmixDigits(scrambled.substr(1), alphabets[static_cast<size_t>(scrambled[0] - '0')]);
    if (ssn.size() < 4 || ssn[3] != scrambled[0]) {
        problem = "the SSN's fourth digit does not match its alphabet";
        return false;
    }
    return true;
}

THandOff ReadHandOff(const std::string& rawQuery) {
    THandOff h;
    bool afterApp = false;
    // Pairs before wlapp are dropped. A repeated wlapp replaces App and stays out of Values.
    for (auto& [k, v] : ParseQuery(rawQuery)) {
        if (k == "wlapp") {
            h.App = v;
            afterApp = true;
        } else if (afterApp) {
            h.Values.emplace_back(k, v);
        }
    }
    if (h.App == "JOVR3PATIENT") {
        std::string scrambled;
        // The last SSN wins; without one, scrambled stays empty and UnscrambleSSN reports a
        // problem.
        for (const auto& [k, v] : h.Values)
            if (k == "SSN") scrambled = v;
        TScrambleAlphabets alphabets;
        std::string message;
        if (!ReadScrambleAlphabets(alphabets, message))
            h.Problem = message;
        else
            UnscrambleSSN(scrambled, alphabets, h.SSN, h.Problem);
    }
    return h;
}

QString HandOffPage(const THandOff& h) {
    const bool patient = h.App == "JOVR3PATIENT";
    QString page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>JOVR ordering site (stand-in)</title>"
                   "<style>body{font-family:sans-serif;margin:2em}td,th{border:1px solid #999;padding:4px 8px;"
                   "text-align:left}table{border-collapse:collapse}.ok{color:#070}.bad{color:#a00}</style></head><body>";
    page += "<h1>JOVR ordering site (stand-in)</h1>";
    if (patient)
        page += "<h2>Patient order hand-off received</h2>";
    else if (h.App == "JOVR3HOME")
        page += "<h2>Home page hand-off received</h2>";
    else
        page += "<h2>Unknown application: " + Latin1(h.App).toHtmlEscaped() + "</h2>";
    if (patient) {
        if (h.Problem.empty())
            page += "<p class=\"ok\">Patient SSN (unscrambled): <b>" + Latin1(h.SSN).toHtmlEscaped() + "</b></p>";
        else
            page += "<p class=\"bad\">The SSN could not be unscrambled: " + Latin1(h.Problem).toHtmlEscaped() + "</p>";
    }
    page += "<table><tr><th>Key</th><th>Value as received</th></tr>";
    for (const auto& [k, v] : h.Values)
        page += "<tr><td>" + Latin1(k).toHtmlEscaped() + "</td><td>" + Latin1(v).toHtmlEscaped() + "</td></tr>";
    page += "</table></body></html>";
    return page;
}

std::string HandOffSummary(const THandOff& h) {
    std::string out = "hand-off received: " + (h.App.empty() ? std::string("(no wlapp)") : h.App) + "\n";
    if (h.App == "JOVR3PATIENT")
        out += h.Problem.empty() ? "  patient SSN (unscrambled): " + h.SSN + "\n" : "  SSN not readable: " + h.Problem + "\n";
    // Empty values are left out here, though HandOffPage lists them.
    for (const auto& [k, v] : h.Values)
        if (!v.empty()) out += "  " + k + " = " + v + "\n";
    return Latin1(out).toLocal8Bit().toStdString();  // the values are Latin-1; the terminal's code page
}

TOrderSiteServer::TOrderSiteServer() : server_(std::make_unique<QHttpServer>()) {
    server_->route("/scripts/mgwms32.dll", [this](const QHttpServerRequest& request) {
        // FullyEncoded keeps the percent escapes, which ParseQuery needs to tell separators from
        // data.
        const std::string query = request.url().query(QUrl::FullyEncoded).toLatin1().toStdString();
        handOffs_.push_back(ReadHandOff(query));
        handOffs_.back().Query = query;
        if (OnHandOff) OnHandOff(handOffs_.back());
        return QHttpServerResponse("text/html; charset=utf-8", HandOffPage(handOffs_.back()).toUtf8());
    });
    server_->route("/handoffs", [this](const QHttpServerRequest&) {
        QJsonArray list;
        for (const auto& h : handOffs_) list.append(ToJson(h));
        return QHttpServerResponse(list);
    });
    server_->route("/", [this](const QHttpServerRequest&) {
        QString page = "<!DOCTYPE html><html><body><h1>JOVR ordering site (stand-in)</h1><p>" +
                       QString::number(handOffs_.size()) + " hand-off(s) received.</p></body></html>";
        return QHttpServerResponse("text/html; charset=utf-8", page.toUtf8());
    });
}

// Defined here, where QHttpServer is a complete type, as deleting it through the unique_ptr
// requires.
TOrderSiteServer::~TOrderSiteServer() = default;

// Returns the port listened on, or 0 on failure. Passing 0 lets the system pick a free port. Keep
// port within 0 to 65535: the cast keeps only the low 16 bits, so 65536 would become 0. Requests
// are answered only while a Qt event loop runs.
int TOrderSiteServer::Start(int port) {
    return server_->listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}
