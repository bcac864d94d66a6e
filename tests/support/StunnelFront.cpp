/*
 * Runs stunnel4 as a child process on a configuration written into a temporary folder, and learns
 * its port by polling the log. The constructor does the whole start and blocks until the log names
 * the bound address, the process ends or 30 seconds pass. A nonzero port_ is the sign of success;
 * otherwise log_ holds the reason. The destructor stops the process before its temporary folder is
 * removed.
 */
#include "StunnelFront.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

QString Program() { return QStandardPaths::findExecutable("stunnel4"); }

} // namespace

bool StunnelFront::Available() { return !Program().isEmpty(); }

StunnelFront::StunnelFront(int backendPort, const std::string& certFile, const std::string& keyFile,
                           const std::string& acceptAddress, const std::string& protocols) {
    const QString config = dir_.filePath("stunnel.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) {
        log_ = "cannot write " + config.toStdString();
        return;
    }
    // Port 0: the system picks a free port, which stunnel names in its log at level "info".
    f.write(QStringLiteral("foreground = yes\n"
                           "pid =\n"
                           "syslog = no\n"
                           "debug = info\n"
                           "output = %4\n"
                           "[orvel]\n"
                           "accept = %5:0\n"
                           "connect = 127.0.0.1:%1\n"
                           "cert = %2\n"
                           "key = %3\n"
                           "%6")
                .arg(backendPort)
                .arg(QString::fromStdString(certFile), QString::fromStdString(keyFile), dir_.filePath("stunnel.log"),
                     QString::fromStdString(acceptAddress), QString::fromStdString(protocols))
                .toUtf8());
    // Closed before the start, so that the buffered text is on disk when stunnel reads it.
    f.close();

    // Its log goes to a file, read as it grows: nothing waits for a reader of a pipe.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(dir_.filePath("stunnel.err"));
    process_.start(Program(), {config});
    const QRegularExpression bound("bound to " + QRegularExpression::escape(QString::fromStdString(acceptAddress)) +
                                   R"(:(\d+))");
    QDeadlineTimer deadline(30000);
    // Each pass reads the whole log again; the 20 ms wait is the pause between passes and also
    // notices an early exit.
    while (!deadline.hasExpired() && port_ == 0) {
        const auto m = bound.match(QString::fromStdString(Log()));
        if (m.hasMatch()) port_ = m.captured(1).toInt();
        else if (process_.state() == QProcess::NotRunning) break;
        else process_.waitForFinished(20);
    }
    if (port_ == 0) log_ = "stunnel4 did not start listening: " + process_.errorString().toStdString();
}

std::string StunnelFront::Log() const {
    std::string text = log_;
    // A file that cannot be opened yet adds nothing, so the constructor can call this while
    // stunnel is still starting.
    for (const char* name : {"stunnel.log", "stunnel.err"}) {
        QFile f(dir_.filePath(name));
        if (f.open(QIODevice::ReadOnly)) text += f.readAll().toStdString();
    }
    return text;
}

StunnelFront::~StunnelFront() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}
