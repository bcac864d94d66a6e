// The last line of defence of the window programs: an exception that nobody caught, from the
// program's start or from any event handler, ends the program with a clear message (on standard
// error, and in a message box when there is a display) and exit status 1, never in an abort.
#pragma once
#include "Application.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace orvel {

// The message for an exception: "out of memory" for std::bad_alloc, the text of any other
// std::exception, "unknown exception" for anything else.
std::string ExceptionText(std::exception_ptr e);

// Reports the exception as the program's fatal error: "<program>: <text>" on standard error and
// in the failure log, and the text in an error message box (when a QApplication exists).
void ReportFatalException(const std::string& program, std::exception_ptr e);

// The programs' application object: it also sets their icon and desktop entry
// (SetProgramIdentity) and delivers every event under the guard.
class TProgramApplication : public QApplication {
public:
    TProgramApplication(int& argc, char** argv, const char* program, const char* desktopFileName);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::string FProgram;
};

// Writes the error that kept the main window from being made to the failure log.
void LogWindowNotMade(const std::exception& e);

// Runs main's body: its result, or 1 after ReportFatalException when it throws.
int RunGuarded(const std::string& program, const std::function<int()>& body);

// Creates the program's main window and makes it the main window of the message boxes. A window
// whose creation fails with an error is reported through the application's handler and the
// application ends (nullptr then); running out of memory goes on to the guard.
template <class TWindow, class... Args>
std::unique_ptr<TWindow> CreateMainWindow(Args&&... args) {
    try {
        auto form = std::make_unique<TWindow>(std::forward<Args>(args)...);
        SetMainWindow(form.get());
        return form;
    } catch (const std::bad_alloc&) {
        throw;  // no message of the program's own: the guard's "out of memory" and status 1
    } catch (const std::exception& e) {
        LogWindowNotMade(e);
        Application().HandleException(e);
        Application().Terminate();
        return nullptr;
    }
}

}  // namespace orvel
