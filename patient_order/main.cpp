// JOVR3, the patient-order program: JOVR3 S=server P=port DFN=patient DUZ=user
#include "Application.h"
#include "BrokerForms.h"
#include "ForwardPage.h"
#include "CoreDumps.h"
#include "ProgramGuard.h"
#include "Pzkut1.h"
#include "R3Main.h"
#include "SplOrvel.h"
#include "WidgetPlatform.h"
#include "WindowProgram.h"

#include <QApplication>

#include <memory>

using namespace orvel;

namespace {
const char* const USAGE =
    "Usage: JOVR3 S=server P=port DFN=patient DUZ=user\n"
    "The patient-order program: signs the user on to the hospital's M server, reads the patient's\n"
    "data and eligibility, and opens the ordering site in the web browser (or offers the\n"
    "eligibility request to the prosthetics service).\n"
    "\n"
    "  S=server     the M server's name or address\n"
    "  P=port       its broker listener's port (1-65535)\n"
    "  DFN=patient  the patient's internal number\n"
    "  DUZ=user     the user's number\n"
    "Keys may be given in any case. Without S= or P= the server comes from the server list\n"
    "(Software\\Orvel\\Broker\\Servers), with the \"Connect To\" dialog when it holds several.\n";
const char* const EXIT_STATUS = "0 when the ordering site was opened or the eligibility request was sent, else 1.";
} // namespace

int main(int argc, char** argv) {
    return RunWindowProgram(argc, argv, {"JOVR3", "orvel-jovr3", USAGE, EXIT_STATUS, CoreDumpsAllowed}, [] {
        InstallWidgetPlatform();
        // A machine settings file that cannot be used (it may ask for TLS) ends the program here,
        // before any connection, with its message box and failure-log line.
        RequireMachineSettings();
#ifndef _WIN32
        RemoveStaleForwardPages();  // the hand-off pages of earlier runs that were never shown
#endif
        RegisterBrokerForms();
        SplashOpen();
        Application().Title = APPLICATION_TITLE;

        std::unique_ptr<TfMainForm> form = CreateMainWindow<TfMainForm>(ProgramArguments());
        SplashClose(3000);
        if (Application().Terminated || !form) return Application().ExitCode;

        form->show();
        form->activateWindow();
        QApplication::exec();
        SetMainWindow(nullptr);
        return Application().ExitCode;
    });
}
