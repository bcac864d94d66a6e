/*
 * Gives tests an X display of their own: it starts Xvfb, if asked also openbox, and works the
 * windows through command-line tools whose text output it parses. The tools and the programs under
 * test find the display through Environment(), so name_ must be known before any of them runs. The
 * constructor stops at the first failure with the reason in problem_, and sets ok_ only at its
 * end. Waits are polling loops with a deadline. The functions at the end run built programs and
 * record what a program passes to a browser, using a shell script in the browser's place.
 */
#include "XDisplay.h"

#include "ForwardPage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <vector>

namespace {
// Waiting for a condition: checked every few milliseconds up to a generous deadline.
constexpr int kPollMs = 25;

bool HasTool(const char* name) { return !QStandardPaths::findExecutable(name).isEmpty(); }
} // namespace

TXDisplay::TXDisplay(const TXDisplayOptions& options) {
    std::vector<const char*> tools = {"Xvfb", "xdotool", "xclip"};
    if (options.windowManager) tools.insert(tools.end(), {"openbox", "xprop"});
    // Checked before anything is started, so that a missing tool is reported by name and not as a
    // later timeout.
    for (const char* tool : tools)
        if (!HasTool(tool)) {
            problem_ = QString("%1 is not installed (scripts/deps.sh installs it)").arg(tool);
            return;
        }
    // Xvfb picks a free display itself and writes its number to the given file descriptor.
    xvfb_ = std::make_unique<QProcess>();
    // The display number arrives on standard output, so the server's messages must stay apart on
    // standard error.
    xvfb_->setProcessChannelMode(QProcess::SeparateChannels);
    // A screen of "1280x1024" gives the size 1280 by 1024; the "x24" added below is the colour
    // depth.
    const QStringList wh = options.screen.split('x');
    screenSize_ = QSize(wh.value(0).toInt(), wh.value(1).toInt());
    // Descriptor 1 is standard output, read below. Without -noreset the server would reset
    // whenever its last client left, and the tools here connect and leave all the time.
    xvfb_->start("Xvfb", {"-displayfd", "1", "-screen", "0", options.screen + "x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb_->waitForStarted(10000)) {
        problem_ = "Xvfb did not start";
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(20000);
    // The number is complete only with its newline: a single read might bring just the "1" of
    // "12".
    while (!out.contains('\n') && !deadline.hasExpired() && xvfb_->state() == QProcess::Running) {
        xvfb_->waitForReadyRead(kPollMs * 4);
        out += xvfb_->readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        problem_ = "Xvfb gave no display: " + QString::fromLocal8Bit(xvfb_->readAllStandardError());
        return;
    }
    name_ = ":" + QString::fromLatin1(out.trimmed());
    if (options.windowManager) {
        windowManager_ = std::make_unique<QProcess>();
        windowManager_->setProcessEnvironment(Environment());
        windowManager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager_->setStandardOutputFile(QProcess::nullDevice());
        windowManager_->start("openbox", {"--sm-disable"});
        // Ready once it has announced itself on the root window.
        QDeadlineTimer wmDeadline(20000);
        bool ready = false;
        while (!ready && !wmDeadline.hasExpired() && windowManager_->state() != QProcess::NotRunning) {
            // Until the property is set, xprop's answer lacks these words.
            ready = Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
            if (!ready) QThread::msleep(kPollMs);
        }
        if (!ready) {
            problem_ = "openbox did not come up";
            return;
        }
    }
    ok_ = true;
}

// The window manager is a client of the display, so it is stopped before the server. Each process
// gets 5 seconds to end by itself before it is killed.
TXDisplay::~TXDisplay() {
    if (windowManager_ && windowManager_->state() != QProcess::NotRunning) {
        windowManager_->terminate();
        if (!windowManager_->waitForFinished(5000)) {
            windowManager_->kill();
            windowManager_->waitForFinished(5000);
        }
    }
    if (xvfb_ && xvfb_->state() != QProcess::NotRunning) {
        xvfb_->terminate();
        if (!xvfb_->waitForFinished(5000)) {
            xvfb_->kill();
            xvfb_->waitForFinished(5000);
        }
    }
}

// The tests themselves may run on the offscreen platform, so xcb is set explicitly for programs
// that must show real windows. XAUTHORITY is dropped because it belongs to the caller's display,
// not to this one.
QProcessEnvironment TXDisplay::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("XAUTHORITY");
    return env;
}

// Returns the standard output only after a normal exit with code 0, otherwise an empty string; ok
// tells a failure from an empty answer. The start and the run may each take timeoutMs.
QString TXDisplay::Tool(const QString& program, const QStringList& args, bool* ok, int timeoutMs) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, args);
    bool good = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit &&
                p.exitCode() == 0;
    // Still running here means that the time ran out; the tool is killed so that it does not
    // linger on the display.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
        good = false;
    }
    if (ok) *ok = good;
    return good ? QString::fromLocal8Bit(p.readAllStandardOutput()) : QString();
}

// Searches at least once, even with a timeout of 0. With several matches the last id listed is
// returned, and an empty string when none appeared in time.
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
    // The pattern "." needs at least one character, so windows with an empty name are left out. A
    // window that closes before its name is asked for gives an empty title.
    const QString ids = Tool("xdotool", {"search", "--onlyvisible", "--name", "."});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts))
        titles << Tool("xdotool", {"getwindowname", id.trimmed()}).trimmed();
    return titles;
}

bool TXDisplay::Focus(const QString& window) const {
    bool ok = false;
    // With --sync the call returns once the window has the focus; otherwise the first keys sent
    // next could reach another window.
    Tool("xdotool", {"windowfocus", "--sync", window}, &ok);
    return ok;
}

bool TXDisplay::Type(const QString& window, const QString& text) const {
    if (!Focus(window)) return false;
    bool ok = false;
    // At 10 ms a key, 1000 characters take about 10 seconds, hence the longer limit.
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
    // The whole step is repeated, key press included, because a box that has just opened may miss
    // the first ctrl+c.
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

namespace {
// The window ids of an xprop line "NAME(WINDOW): window id # 0x400007, 0x60000a", in decimal.
QStringList WindowIds(const QString& xpropLine) {
    QStringList ids;
    const int hash = xpropLine.indexOf('#');
    // A property that is not set has no '#' in its line and gives an empty list.
    if (hash < 0) return ids;
    for (const QString& part : xpropLine.mid(hash + 1).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        // Base 16 accepts the "0x" prefix: 0x400007 becomes 4194311, the decimal form in which
        // xdotool prints ids, so ids from both tools can be compared. Id 0 stands for no window
        // and is dropped.
        const qulonglong id = part.trimmed().toULongLong(&ok, 16);
        if (ok && id != 0) ids << QString::number(id);
    }
    return ids;
}
} // namespace

// The window manager maintains this property, as it does the active window below; on a display
// without one both results are empty.
QStringList TXDisplay::StackingOrder() const {
    return WindowIds(Tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
}

QString TXDisplay::ActiveWindow() const { return WindowIds(Tool("xprop", {"-root", "_NET_ACTIVE_WINDOW"})).value(0); }

QString TXDisplay::WindowName(const QString& window) const {
    const QString line = Tool("xprop", {"-id", window, "_NET_WM_NAME"}).trimmed();
    const int eq = line.indexOf("= \"");
    if (eq < 0 || !line.endsWith('"')) return {};
    // In _NET_WM_NAME(UTF8_STRING) = "Save" the sign is at 26 of 34 characters: the name starts at
    // 29, after the sign, a space and the quote, and is 34 - 26 - 4 = 4 long, without the closing
    // quote.
    QString name = line.mid(eq + 3, line.size() - eq - 4);
    name.replace("\\\"", "\"").replace("\\\\", "\\");
    return name;
}

QRect TXDisplay::OuterGeometry(const QString& window) const {
    QRect inner;
    for (const QString& line : Tool("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "X") inner.moveLeft(value.toInt());
        else if (key == "Y") inner.moveTop(value.toInt());
        else if (key == "WIDTH") inner.setWidth(value.toInt());
        else if (key == "HEIGHT") inner.setHeight(value.toInt());
    }
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const QString extents = Tool("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}).section('=', 1);
    const QStringList e = extents.split(',', Qt::SkipEmptyParts);
    // An inner area of 200x50 at 100,100 with extents 1, 1, 24, 4 becomes 202x78 at 99,76. Without
    // the property the inner area is returned as it is.
    if (e.size() == 4)
        return inner.adjusted(-e[0].trimmed().toInt(), -e[2].trimmed().toInt(), e[1].trimmed().toInt(),
                              e[3].trimmed().toInt());
    return inner;
}

// Unlike Type, leaves the focus alone, so the text goes where the program itself has put the
// focus.
bool TXDisplay::TypeFocused(const QString& text) const {
    bool ok = false;
    Tool("xdotool", {"type", "--delay", "20", text}, &ok, 30000);
    return ok;
}

bool TXDisplay::KeyFocused(const QString& keys) const {
    bool ok = false;
    // Keys are separated by spaces and sent in order: "Tab Tab Return" is three key presses.
    Tool("xdotool", QStringList{"key", "--delay", "30"} + keys.split(' ', Qt::SkipEmptyParts), &ok);
    return ok;
}

// Sends the keys again about every second until the active window's title equals caption, so they
// must be keys that do no harm when repeated. The deadline is checked only between rounds, and the
// last round may run past it.
bool TXDisplay::KeyFocusedUntilActive(const QString& keys, const QString& caption, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    do {
        if (!KeyFocused(keys)) return false;
        QDeadlineTimer step(1000);
        while (!step.hasExpired()) {
            if (WindowName(ActiveWindow()) == caption) return true;
            QThread::msleep(kPollMs);
        }
    } while (!deadline.hasExpired());
    return false;
}

bool TXDisplay::Screenshot(const QString& pngPath) const {
    if (!HasTool("xwd") || !HasTool("convert")) return false;
    // The root window's picture shows the frames; the contents of the windows inside them are
    // read from each window and laid over it, bottom to top of the stacking list.
    QStringList layers;
    int n = 0;
    auto grab = [&](const QStringList& which, const QString& to) {
        bool ok = false;
        Tool("xwd", QStringList{"-silent", "-out", to} + which, &ok);
        return ok;
    };
    const QString root = pngPath + ".root.xwd";
    if (!grab({"-root"}, root)) return false;
    QStringList args{"xwd:" + root};
    QStringList files{root};
    for (const QString& id : StackingOrder()) {
        const QString info = Tool("xwininfo", {"-id", id});
        // Windows that are not mapped, such as minimised ones, have no picture to read.
        if (!info.contains("IsViewable")) continue;
        const QString file = pngPath + "." + QString::number(n++) + ".xwd";
        // A window may close after the list was read; it is left out and the rest of the picture
        // is still made.
        if (!grab({"-id", id}, file)) continue;
        files << file;
        int x = 0, y = 0;
        for (const QString& line : info.split('\n')) {
            const QString l = line.trimmed();
            if (l.startsWith("Absolute upper-left X:")) x = l.section(':', 1).trimmed().toInt();
            if (l.startsWith("Absolute upper-left Y:")) y = l.section(':', 1).trimmed().toInt();
        }
        // Each window is laid at its own position over the result so far, so the order of args
        // decides which window covers which.
        args << "xwd:" + file << "-geometry" << QString("+%1+%2").arg(x).arg(y) << "-composite";
    }
    bool ok = false;
    Tool("convert", args << pngPath, &ok, 60000);
    // The intermediate pictures go whether or not convert succeeded.
    for (const QString& f : files) QFile::remove(f);
    return ok;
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
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}

QString TProgramRun::Output() {
    // readAll empties the process's buffer, so the text is gathered in output_ and each call
    // returns everything since the start.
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
    f.write(QString("#!/bin/sh\n"
                    "for a in \"$@\"; do case $a in file://*) cat \"${a#file://}\" > '%1.page' ;; esac; done\n"
                    "printf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                .arg(record)
                .toLocal8Bit());
    f.close();
    // The script is started like a program and needs the execute permission.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

QStringList WaitForBrowserRecord(const QString& folder, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    const QString record = BrowserRecordFile(folder);
    do {
        QFile f(record);
        if (f.open(QIODevice::ReadOnly)) {
            QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
            QFile page(record + ".page");
            for (QString& line : lines)
                if (line.startsWith("file://") && page.open(QIODevice::ReadOnly))
                    line = QString::fromStdString(orvel::ForwardTarget(page.readAll().toStdString()));
            return lines;
        }
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return {};
}

std::string BrowserArgumentTarget(const std::string& argument) {
    if (argument.rfind("file://", 0) != 0) return argument;
    QFile page(QFile::decodeName(argument.substr(7).c_str()));
    return page.open(QIODevice::ReadOnly) ? orvel::ForwardTarget(page.readAll().toStdString()) : std::string();
}
