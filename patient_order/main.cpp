// JOVR3, the patient-order program: JOVR3 S=server P=port DFN=patient DUZ=user
#include "Application.h"
#include "BrokerForms.h"
#include "ProgramGuard.h"
#include "R3Main.h"
#include "SplOrvel.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <memory>

using namespace orvel;

int main(int argc, char** argv) {
    TProgramApplication app(argc, argv, "JOVR3", "orvel-jovr3");
    return RunGuarded("JOVR3", [] {
        InstallWidgetPlatform();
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
