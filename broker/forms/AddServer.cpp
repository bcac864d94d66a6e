#include "AddServer.h"

#include "FormSupport.h"
#include "MessageBox.h"
#include "WidgetPlatform.h"
#include "WsockcAddress.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvel {

TfrmAddServer::TfrmAddServer(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAddServer");
    setWindowTitle("Add Server");
    setModal(true);
    AsksTheUser(this);  // above the stay-on-top "Connect To"
    // The size includes the window frame, which SetOuterSize takes off before it resizes.
    // setFixedSize locks the size reached here, so it has to follow.
    SetOuterSize(this, 343, 147);
    setFixedSize(size());
    SetDesignFont(this, "MS Sans Serif", 11);
    const QFont bold = DesignFont("MS Sans Serif", 11, true);
    lblAddress = new QLabel("&Address:", this);
    lblAddress->setObjectName("lblAddress");
    lblAddress->setFont(bold);
    lblAddress->setGeometry(16, 18, 90, 16);
    lblPortNumber = new QLabel("&Port Number:", this);
    lblPortNumber->setObjectName("lblPortNumber");
    lblPortNumber->setFont(bold);
    lblPortNumber->setGeometry(16, 50, 90, 16);

    // The hints describe the fields; they are not shown as tooltips.
    edtAddress = new QLineEdit(this);
    edtAddress->setObjectName("edtAddress");
    edtAddress->setGeometry(112, 15, 207, 21);
    edtAddress->setStatusTip("Enter Server Address, either as Server Name or IP Address");
    edtPortNumber = new QLineEdit(this);
    edtPortNumber->setObjectName("edtPortNumber");
    edtPortNumber->setGeometry(112, 47, 97, 21);
    edtPortNumber->setStatusTip("Enter the Port Number to use for this server");
    // The "&" in a label's text needs a buddy to act on: Alt+A then moves the focus to the address
    // and Alt+P to the port.
    lblAddress->setBuddy(edtAddress);
    lblPortNumber->setBuddy(edtPortNumber);
    edtAddress->setAccessibleName("Address");
    edtAddress->setAccessibleDescription(edtAddress->statusTip());
    edtPortNumber->setAccessibleName("Port Number");
    edtPortNumber->setAccessibleDescription(edtPortNumber->statusTip());

    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(152, 84, 75, 25);
    // Enter in either field presses this button, so it meets the same check as a click.
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(244, 84, 75, 25);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmAddServer::btnOkClick() {
    const TServerAddress address = ParseServerAddress(StdStr(edtAddress->text()));
    if (address.Kind == TServerAddress::TKind::Invalid) {
        ShowMessageBox(address.Why + ".\r\n" + ADDRESS_FORMS, "Add Server", mbOK, TMsgKind::Warning);
        edtAddress->setFocus();
        edtAddress->selectAll();
        return;
    }
    if (!IsPortNumber(StdStr(edtPortNumber->text()))) {
        ShowMessageBox(PORT_NUMBER_REQUIRED, "Add Server", mbOK, TMsgKind::Warning);
        edtPortNumber->setFocus();
        edtPortNumber->selectAll();
        return;
    }
    accept();
}

}  // namespace orvel
