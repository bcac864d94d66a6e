/*
 * Drives the broker's windows through widgets looked up by object name, so renaming one breaks
 * these steps. SignOn acts at once on an open window; CloseNextErrorWindow merely queues a handler
 * and must be called before the error appears.
 */
#include "SignonDriving.h"

#include "Loginfrm.h"
#include "ModalDriver.h"
#include "WidgetPlatform.h"
#include "fRPCBErrMsg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace orvel;

void SignOn(TfrmSignon* w, const QString& access, const QString& verify, bool changeVC) {
    Type(Control<QLineEdit>(w, "accessCode"), access);
    Type(Control<QLineEdit>(w, "verifyCode"), verify);
    // A click toggles the box, so it must start unticked.
    if (changeVC) Click(Control<QCheckBox>(w, "cbxChangeVerifyCode"));
    Click(Control<QPushButton>(w, "btnOk"));
}

void CloseNextErrorWindow(std::string* text, std::string* caption) {
    // The pointers are kept until the window appears, so their strings must live that long.
    WhenModal<TfrmErrMsg>([text, caption](TfrmErrMsg* e) {
        if (text) *text = StdStr(Control<QPlainTextEdit>(e, "mmoErrorMessage")->toPlainText());
        if (caption) *caption = StdStr(e->windowTitle());
        Click(Control<QPushButton>(e, "Button1"));
    });
}
