// JOVR3DeskTop, the desktop launcher: JOVR3DeskTop S=server P=port
#include "Application.h"
#include "BrokerForms.h"
#include "DeskTopApp.h"
#include "OrderSite.h"
#include "ProgramGuard.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <new>

int main(int argc, char** argv) {
    TProgramApplication app(argc, argv, "JOVR3DeskTop", "orvel-jovr3desktop");
    return RunGuarded("JOVR3DeskTop", [] {
        InstallWidgetPlatform();
        RegisterBrokerForms();
        Application().Title = DESKTOP_APPLICATION_TITLE;
        QApplication::setApplicationDisplayName(QStr(DESKTOP_APPLICATION_TITLE));

        // The window's creation runs the whole launch and ends the application in every path. A
        // window that cannot be created (its broker reads a setting that is no number) is reported.
        std::unique_ptr<TfDeskTop> form;
        try {
            form = std::make_unique<TfDeskTop>(ProgramArguments());
            SetMainWindow(form.get());
        } catch (const std::bad_alloc&) {
            throw;  // no message of the program's own: the guard's "out of memory" and status 1
        } catch (const std::exception& e) {
            Application().HandleException(e);
            Application().Terminate();
        }
        int rc = 0;
        if (!Application().Terminated) rc = QApplication::exec();
        SetMainWindow(nullptr);
        form.reset();  // the broker disconnects with the window
        return rc;
    });
}
