// JOVR3DeskTop, the desktop launcher: JOVR3DeskTop S=server P=port
#include "Application.h"
#include "BrokerForms.h"
#include "CoreDumps.h"
#include "DbAccessForms.h"
#include "DeskTopApp.h"
#include "OrderSite.h"
#include "ProgramGuard.h"
#include "Pzkut1.h"
#include "WidgetPlatform.h"
#include "WindowProgram.h"

#include <QApplication>

#include <memory>

using namespace orvel;

namespace {
const char* const USAGE =
    "Usage: JOVR3DeskTop S=server P=port\n"
    "The desktop launcher: signs the user on to the hospital's M server and opens the ordering\n"
    "site's home page in the web browser.\n"
    "\n"
    "  S=server     the M server's name or address\n"
    "  P=port       its broker listener's port (1-65535)\n"
    "Keys may be given in any case. Without S= or P= the server comes from the server list\n"
    "(Software\\Orvel\\Broker\\Servers), with the \"Connect To\" dialog when it holds several.\n";
const char* const EXIT_STATUS = "0 when the ordering site was opened, else 1.";
} // namespace

int main(int argc, char** argv) {
    return RunWindowProgram(argc, argv, {"JOVR3DeskTop", "orvel-jovr3desktop", USAGE, EXIT_STATUS, CoreDumpsAllowed}, [] {
        InstallWidgetPlatform();
        // A machine settings file that cannot be used (it may ask for TLS) ends the program here,
        // before any connection, with its message box and failure-log line.
        RequireMachineSettings();
        RegisterBrokerForms();
        RegisterDbAccessForms();
        Application().Title = DESKTOP_APPLICATION_TITLE;
        // No application display name: Qt would append it to every window's caption.

        // The window's creation runs the whole launch and ends the application in every path. A
        // window that cannot be created (its broker reads a setting that is no number) is reported.
        std::unique_ptr<TfDeskTop> form = CreateMainWindow<TfDeskTop>(ProgramArguments());
        if (!Application().Terminated) QApplication::exec();
        SetMainWindow(nullptr);
        form.reset();  // the broker disconnects with the window
        return Application().ExitCode;
    });
}
