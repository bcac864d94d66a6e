#include "XDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {
// Waiting for a condition: checked every few milliseconds up to a generous deadline.
constexpr int kPollMs = 25;

bool HasTool(const char* name) { return !QStandardPaths::findExecutable(name).isEmpty(); }
} // namespace

TXDisplay::TXDisplay() {
    for (const char* tool : {"Xvfb", "xdotool", "xclip"})
        if (!HasTool(tool)) {
            problem_ = QString("%1 is not installed (scripts/deps.sh installs it)").arg(tool);
            return;
        }
    // Xvfb picks a free display itself and writes its number to the given file descriptor.
    xvfb_ = std::make_unique<QProcess>();
    xvfb_->setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb_->waitForStarted(10000)) {
        problem_ = "Xvfb did not start";
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && !deadline.hasExpired() && xvfb_->state() == QProcess::Running) {
        xvfb_->waitForReadyRead(kPollMs * 4);
        out += xvfb_->readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        problem_ = "Xvfb gave no display: " + QString::fromLocal8Bit(xvfb_->readAllStandardError());
        return;
    }
    name_ = ":" + QString::fromLatin1(out.trimmed());
    ok_ = true;
}

TXDisplay::~TXDisplay() {
    if (xvfb_ && xvfb_->state() != QProcess::NotRunning) {
        xvfb_->terminate();
        if (!xvfb_->waitForFinished(5000)) {
            xvfb_->kill();
            xvfb_->waitForFinished(5000);
        }
    }
}

QProcessEnvironment TXDisplay::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("XAUTHORITY");
    return env;
}

QString TXDisplay::Tool(const QString& program, const QStringList& args, bool* ok, int timeoutMs) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, args);
    bool good = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit &&
                p.exitCode() == 0;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
        good = false;
    }
    if (ok) *ok = good;
    return good ? QString::fromLocal8Bit(p.readAllStandardOutput()) : QString();
}

QString TXDisplay::WaitForWindow(const QString& titleRegex, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    do {
        bool ok = false;
        const QString ids = Tool("xdotool", {"search", "--onlyvisible", "--name", titleRegex}, &ok);
        const QStringList found = ids.split('\n', Qt::SkipEmptyParts);
        if (ok && !found.isEmpty()) return found.last().trimmed();
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return {};
}

QStringList TXDisplay::VisibleWindowTitles() const {
    QStringList titles;
    const QString ids = Tool("xdotool", {"search", "--onlyvisible", "--name", "."});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts))
        titles << Tool("xdotool", {"getwindowname", id.trimmed()}).trimmed();
    return titles;
}

bool TXDisplay::Focus(const QString& window) const {
    bool ok = false;
    Tool("xdotool", {"windowfocus", "--sync", window}, &ok);
    return ok;
}

bool TXDisplay::Type(const QString& window, const QString& text) const {
    if (!Focus(window)) return false;
    bool ok = false;
    Tool("xdotool", {"type", "--delay", "10", text}, &ok, 30000);
    return ok;
}

bool TXDisplay::Key(const QString& window, const QString& keys) const {
    if (!Focus(window)) return false;
    bool ok = false;
    Tool("xdotool", {"key", keys}, &ok);
    return ok;
}

QString TXDisplay::MessageBoxText(const QString& window) const {
    // The box's owner serves the clipboard while the box is open; wait for its answer.
    QDeadlineTimer deadline(10000);
    do {
        if (Key(window, "ctrl+c")) {
            bool ok = false;
            const QString text = Tool("xclip", {"-o", "-selection", "clipboard"}, &ok, 5000);
            if (ok && !text.isEmpty()) return text;
        }
        QThread::msleep(kPollMs * 4);
    } while (!deadline.hasExpired());
    return {};
}

QString BuildProgram(const QString& relativePath) {
    return qEnvironmentVariable("ORVEL_BUILD_DIR") + "/" + relativePath;
}

TProgramRun::TProgramRun(const TXDisplay& display, const QString& program, const QStringList& arguments) {
    process_.setProcessEnvironment(display.Environment());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    started_ = process_.waitForStarted(10000);
}

TProgramRun::~TProgramRun() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool TProgramRun::WaitForExit(int timeoutMs) {
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}

QString TProgramRun::Output() {
    output_ += QString::fromLocal8Bit(process_.readAll());
    return output_;
}

QString BrowserRecordFile(const QString& folder) { return folder + "/browser-arguments.txt"; }

QString WriteBrowserRecorder(const QString& folder) {
    const QString script = folder + "/browser.sh";
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    // Written to a temporary name and moved, so the test never reads half a record.
    const QString record = BrowserRecordFile(folder);
    f.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(record).toLocal8Bit());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

QStringList WaitForBrowserRecord(const QString& folder, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    const QString record = BrowserRecordFile(folder);
    do {
        QFile f(record);
        if (f.open(QIODevice::ReadOnly)) return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return {};
}
