// The application object of the platform: title, help file, the handler for exceptions that
// nobody caught, the message loop's "process pending messages", and the main window's state.
// The widgets layer fills the window hooks; without it they report "no main window".
#pragma once
#include <exception>
#include <functional>
#include <string>

namespace orvel {

using ExceptionHandler = std::function<void(const std::exception&)>;

struct MainWindowHooks {
    std::function<bool()> Exists;
    std::function<bool()> Visible;
    std::function<bool()> Minimized;  // the application (its task-bar window) is minimised
    std::function<bool()> Restore;    // restore from minimised; true when that worked
    std::function<void()> Show;
};

class TApplication {
public:
    std::string Title;
    std::string HelpFile;

    // The exception event: empty when the application has no handler of its own.
    ExceptionHandler OnException;
    // Reports an exception that nobody caught: OnException when set, else a message box.
    void HandleException(const std::exception& e);

    // One pass of the platform's message processing.
    void ProcessMessages();

    // Ends the application: Terminated is set and every running message loop returns; a message
    // loop that has not started yet is not started (the program's main checks Terminated).
    void Terminate();
    bool Terminated = false;

    // The status the program ends with: a failure (1) until the program records that it did
    // its work (Succeeded). Every path that ends in a failure message therefore ends with 1.
    int ExitCode = 1;
    void Succeeded() { ExitCode = 0; }

    MainWindowHooks MainWindow;
};

TApplication& Application();

}  // namespace orvel
