/*
 * Shows a text in a small topmost window and blocks the caller in a modal loop until the user
 * closes it.
 */
#include "fDebugInfo.h"

#include "FormSupport.h"
#include "Trpcb.h"
#include "WidgetPlatform.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

namespace orvel {

TfrmDebugInfo* frmDebugInfo = nullptr;

TfrmDebugInfo::TfrmDebugInfo(QWidget* owner) : QDialog(owner) {
    setObjectName("frmDebugInfo");
    setWindowTitle("ZUZIrezav Debug Info");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetDesignFont(this, "MS Sans Serif", 11);
    SetOuterSize(this, 329, 217);
    PlaceWindow(this, 255, 107);

    lblDebugInfo = new QLabel(this);
    lblDebugInfo->setObjectName("lblDebugInfo");
    lblDebugInfo->setGeometry(44, 16, 233, 105);
    lblDebugInfo->setWordWrap(true);
    lblDebugInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text keeps Qt from interpreting the message as markup.
    lblDebugInfo->setTextFormat(Qt::PlainText);

    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(123, 144, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void ShowDebugInfo(const std::string& text) {
    auto window = std::make_unique<TfrmDebugInfo>(MainWindow());
    frmDebugInfo = window.get();
    // Declared after window and therefore destroyed before it, so frmDebugInfo is null by the time
    // the window is deleted, also when an exception leaves the function.
    struct Clear {
        ~Clear() { frmDebugInfo = nullptr; }
    } clear;
    QString t = QStr(text);
    t.replace("\r\n", "\n");
    window->lblDebugInfo->setText(t);
    // Has to come before exec, which does not return until the window is closed.
    ShowApplicationAndFocusOK(Application());
    window->exec();
}

}  // namespace orvel
