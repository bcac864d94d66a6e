// Running a program of the build as a process of its own on a private X display (Xvfb), and
// driving its windows from the test with xdotool, as a user would: find a window by its title,
// type into it, press keys, and read a message box's text (Ctrl+C copies it to the clipboard,
// read back with xclip).
//
//   TXDisplay x;                                   // starts Xvfb on a display it picks
//   if (!x.Ok()) GTEST_SKIP() << x.Problem();      // (the tools are installed by scripts/deps.sh)
//   TProgramRun run(x, BuildProgram("desktop/JOVR3DeskTop"), {"S=127.0.0.1", "P=9200"});
//   const QString w = x.WaitForWindow("^ORVEL Sign-on");
//   x.Type(w, "CODE"); x.Key(w, "Tab"); ...
//   run.WaitForExit();
#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

// With a window manager (openbox) the display also answers what the window manager knows: its
// stacking list (_NET_CLIENT_LIST_STACKING, bottom to top), the active window and the captions
// it shows (_NET_WM_NAME); keys then go to the focused window only, as a person types.
struct TXDisplayOptions {
    QString screen = "1280x1024";
    bool windowManager = false;
};

class TXDisplay {
public:
    TXDisplay() : TXDisplay(TXDisplayOptions{}) {}
    explicit TXDisplay(const TXDisplayOptions& options);
    ~TXDisplay();
    TXDisplay(const TXDisplay&) = delete;
    TXDisplay& operator=(const TXDisplay&) = delete;

    // False when Xvfb or one of the tools is missing or the display did not come up.
    bool Ok() const { return ok_; }
    const QString& Problem() const { return problem_; }
    // ":N"
    const QString& Name() const { return name_; }
    // This process's environment with DISPLAY set to the display and Qt on its X platform.
    QProcessEnvironment Environment() const;

    // The id of a visible window whose title matches the regular expression, as soon as there is
    // one; empty when none came up within timeoutMs (the test then fails with a clear message).
    QString WaitForWindow(const QString& titleRegex, int timeoutMs = 30000) const;
    // The titles of the visible windows (for failure messages).
    QStringList VisibleWindowTitles() const;
    // Gives the window the keyboard focus, then types the text / presses the keys (xdotool key
    // names such as "Tab", "Return", "Escape", "ctrl+c").
    bool Type(const QString& window, const QString& text) const;
    bool Key(const QString& window, const QString& keys) const;
    // The text of the message box window: its caption, text and buttons as Ctrl+C copies them.
    QString MessageBoxText(const QString& window) const;

    // Window manager views (ids as xdotool gives them, in decimal).
    QStringList StackingOrder() const;              // managed windows, bottom to top
    QString ActiveWindow() const;                   // empty when none
    QString WindowName(const QString& window) const;  // _NET_WM_NAME
    // The window's outer rectangle (frame included) on the screen.
    QRect OuterGeometry(const QString& window) const;
    QSize ScreenSize() const { return screenSize_; }
    // Types into / presses keys (blank-separated xdotool key names) in whichever window has the
    // keyboard focus.
    bool TypeFocused(const QString& text) const;
    bool KeyFocused(const QString& keys) const;
    // Presses the keys in the focused window until the window captioned exactly caption is the
    // active one (a key that comes before a menu has opened is pressed again); false when it
    // did not come up within timeoutMs.
    bool KeyFocusedUntilActive(const QString& keys, const QString& caption, int timeoutMs = 30000) const;
    // Saves the whole screen as a PNG (xwd and ImageMagick's convert); false without them.
    bool Screenshot(const QString& pngPath) const;

    // Runs a tool on the display; its standard output, or empty with ok false.
    QString Tool(const QString& program, const QStringList& args, bool* ok = nullptr, int timeoutMs = 10000) const;

private:
    bool Focus(const QString& window) const;

    bool ok_ = false;
    QString problem_;
    QString name_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> windowManager_;
    QSize screenSize_;
};

// A program of the build: ORVEL_BUILD_DIR (the test main sets it) + "/" + relativePath.
QString BuildProgram(const QString& relativePath);

// One run of a program on the display. The destructor ends a program that is still running.
class TProgramRun {
public:
    TProgramRun(const TXDisplay& display, const QString& program, const QStringList& arguments);
    ~TProgramRun();
    bool Started() const { return started_; }
    // True when the program ended within timeoutMs.
    bool WaitForExit(int timeoutMs = 30000);
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    int ExitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process_.exitStatus(); }
    // What the program wrote to standard error (and output).
    QString Output();

private:
    QProcess process_;
    bool started_ = false;
    QString output_;
};

// A stand-in browser program in folder: a script that writes each of its arguments on a line of
// the file RecordFile(folder), and keeps a copy of a page it is given (a file:// address) beside
// it. Returns the script's path.
QString WriteBrowserRecorder(const QString& folder);
QString BrowserRecordFile(const QString& folder);
// The lines recorded by the stand-in browser, waiting up to timeoutMs for the file to appear
// (the browser runs detached); empty when it never started. A page's address is given as the
// address the page forwards to (what a browser would open).
QStringList WaitForBrowserRecord(const QString& folder, int timeoutMs);
// A browser's argument as a browser would follow it: the address a page forwards to (the page is
// read now), any other argument as it is.
std::string BrowserArgumentTarget(const std::string& argument);
