// The server's texts in the real sign-on windows, on Qt's offscreen platform, against the
// simulated server in this process: the introductory text ("KVY INTRO MSG") in the sign-on
// window and the greeting of the "KVY AV CODE" reply in its window, each with a web link on
// every line. Measured: from the connect to the sign-on window painted, and from OK to the
// greeting window painted; the floor is the same sign-on with texts of one line, in the same run.
//
// Targets: 5,000 lines within 1 s of the floor, 100,000 lines within 5 s. Prints each figure
// with its target; exits non-zero when one is missed.
#include "BrokerForms.h"
#include "Loginfrm.h"
#include "MServer.h"
#include "ProcedureGroups.h"
#include "Trpcb.h"
#include "frmSignonMessage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace orvel;

namespace {

struct TFigures {
    double intro = -1;     // seconds from the connect to the sign-on window painted
    double greeting = -1;  // seconds from OK to the greeting window painted
};

QJsonArray Lines(int n, const char* what) {
    QJsonArray lines;
    for (int i = 0; i < n; ++i)
        lines.append(QString("%1 line %2: the notes are at https://orvel.test/notes/%2 and www.orvel.test.").arg(what).arg(i));
    return lines;
}

// One sign-on through the windows with texts of n lines.
TFigures SignOn(int n) {
    QJsonObject user{{"duz", "7"},          {"accessCode", "BENCH123"}, {"verifyCode", "BENCH123!"},
                     {"name", "BENCH,USER"}, {"dtime", "300"},         {"greeting", Lines(n, "greeting")}};
    QJsonObject fixture{{"intro", Lines(n, "intro")}, {"users", QJsonArray{user}}};
    MServer server(fixture, ProcedureGroups());
    server.Start(0);
    TZUZIrezav broker(nullptr);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(server.Port());

    TFigures f;
    QElapsedTimer clock;
    double okAt = -1;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* w = dynamic_cast<TfrmSignon*>(modal); w && okAt < 0) {
            w->grab();  // painted: laid out as far as it shows
            f.intro = clock.nsecsElapsed() / 1e9;
            w->findChild<QLineEdit*>("accessCode")->setText("BENCH123");
            w->findChild<QLineEdit*>("verifyCode")->setText("BENCH123!");
            okAt = clock.nsecsElapsed() / 1e9;  // (the queued click follows at once)
            // Clicked from the event loop: the greeting's own loop then runs outside this slot.
            QMetaObject::invokeMethod(w->findChild<QPushButton*>("btnOk"), "click", Qt::QueuedConnection);
        } else if (auto* m = dynamic_cast<TfrmSignonMsg*>(modal); m && f.greeting < 0) {
            m->grab();
            f.greeting = clock.nsecsElapsed() / 1e9 - okAt;
            QMetaObject::invokeMethod(m->findChild<QPushButton*>("btnClose"), "click", Qt::QueuedConnection);
        }
    });
    watch.start();
    clock.start();
    broker.SetConnected(true);
    watch.stop();
    if (!broker.Connected() || f.greeting < 0) {
        std::fprintf(stderr, "the sign-on with %d lines did not go through its windows\n", n);
        std::exit(2);
    }
    broker.SetConnected(false);
    server.Stop();
    return f;
}

bool Report(const char* what, int n, double seconds, double floor, double target) {
    const bool met = seconds - floor <= target;
    std::printf("%-9s %6d lines: %7.3f s (floor %.3f s, above it %.3f s; target %.1f s) %s\n", what, n, seconds, floor,
                seconds - floor, target, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterBrokerForms();

    const TFigures floor = SignOn(1);
    bool met = true;
    for (const auto& [n, target] : {std::pair{5000, 1.0}, std::pair{100000, 5.0}}) {
        const TFigures f = SignOn(n);
        met = Report("intro", n, f.intro, floor.intro, target) && met;
        met = Report("greeting", n, f.greeting, floor.greeting, target) && met;
    }
    return met ? 0 : 1;
}
