// JOVR3, the patient-order program: JOVR3 S=server P=port DFN=patient DUZ=user
#include "Application.h"
#include "BrokerForms.h"
#include "R3Main.h"
#include "SplOrvel.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <exception>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallWidgetPlatform();
    RegisterBrokerForms();
    SplashOpen();
    Application().Title = APPLICATION_TITLE;

    std::unique_ptr<TfMainForm> form;
    try {
        form = std::make_unique<TfMainForm>(ProgramArguments());
        SetMainWindow(form.get());
    } catch (const std::exception& e) {
        Application().HandleException(e);
        Application().Terminate();
    }
    SplashClose(3000);
    if (Application().Terminated || !form) return Application().ExitCode;

    form->show();
    form->activateWindow();
    QApplication::exec();
    SetMainWindow(nullptr);
    return Application().ExitCode;
}
