// JOVR3, the patient-order program: JOVR3 S=server P=port DFN=patient DUZ=user
#include "Application.h"
#include "BrokerForms.h"
#include "ProgramGuard.h"
#include "R3Main.h"
#include "SplOrvel.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <new>

int main(int argc, char** argv) {
    TProgramApplication app(argc, argv, "JOVR3", "orvel-jovr3");
    return RunGuarded("JOVR3", [] {
        InstallWidgetPlatform();
        RegisterBrokerForms();
        SplashOpen();
        Application().Title = APPLICATION_TITLE;

        std::unique_ptr<TfMainForm> form;
        try {
            form = std::make_unique<TfMainForm>(ProgramArguments());
            SetMainWindow(form.get());
        } catch (const std::bad_alloc&) {
            throw;  // no message of the program's own: the guard's "out of memory" and status 1
        } catch (const std::exception& e) {
            Application().HandleException(e);
            Application().Terminate();
        }
        SplashClose(3000);
        if (Application().Terminated || !form) return 0;

        form->show();
        form->activateWindow();
        const int rc = QApplication::exec();
        SetMainWindow(nullptr);
        return rc;
    });
}
