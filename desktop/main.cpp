// JOVR3DeskTop, the desktop launcher: JOVR3DeskTop S=server P=port
#include "Application.h"
#include "BrokerForms.h"
#include "DeskTopApp.h"
#include "OrderSite.h"
#include "WidgetPlatform.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallWidgetPlatform();
    RegisterBrokerForms();
    Application().Title = DESKTOP_APPLICATION_TITLE;
    QApplication::setApplicationDisplayName(QStr(DESKTOP_APPLICATION_TITLE));

    // The window's creation runs the whole launch and ends the application in every path.
    auto form = std::make_unique<TfDeskTop>(ProgramArguments());
    SetMainWindow(form.get());
    int rc = 0;
    if (!Application().Terminated) rc = QApplication::exec();
    SetMainWindow(nullptr);
    form.reset();  // the broker disconnects with the window
    return rc;
}
