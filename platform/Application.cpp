/*
 * Keeps the single application object through which windows and start-up share the exit code, the
 * end-of-program flag and error reporting.
 */
#include "Application.h"

#include "MessageBox.h"

#include <QCoreApplication>

namespace orvel {

TApplication& Application() {
    static TApplication app;
    return app;
}

void TApplication::HandleException(const std::exception& e) {
    if (OnException) {
        OnException(e);
        return;
    }
    ShowMessageBox(e.what(), Title, mbOK, TMsgKind::Error);
}

void TApplication::ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The flag records the request even before the event loop runs, when Qt's exit does nothing.
void TApplication::Terminate() {
    Terminated = true;
    if (QCoreApplication::instance()) QCoreApplication::exit(ExitCode);
}

}  // namespace orvel
