// JOVR3DeskTop, the desktop launcher: JOVR3DeskTop S=server P=port
#include "Application.h"
#include "BrokerForms.h"
#include "DbAccessForms.h"
#include "DeskTopApp.h"
#include "OrderSite.h"
#include "ProgramGuard.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <memory>

using namespace orvel;

int main(int argc, char** argv) {
    TProgramApplication app(argc, argv, "JOVR3DeskTop", "orvel-jovr3desktop");
    return RunGuarded("JOVR3DeskTop", [] {
        InstallWidgetPlatform();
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
