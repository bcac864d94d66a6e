// The "Add Server" window: an address and a port number, OK and Cancel. OK closes it only when
// the port is a port number and the address no malformed address literal ("::g", "[::1"; a
// message says so otherwise and the window stays open); the "Connect To" dialog reads the two
// fields after OK.
#pragma once
#include "PortNumber.h"

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvel {

inline const char* const PORT_NUMBER_REQUIRED = "The port number must be a whole number from 1 to 65535.";
// Follows the reason ("\"::g\" is not a valid address") of an address that cannot be used.
inline const char* const ADDRESS_FORMS =
    "Enter a server name, an IPv4 address (10.1.2.3) or an IPv6 address (fd00::17, or [fd00::17]).";

class TfrmAddServer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddServer(QWidget* parent = nullptr);

    QLabel* lblAddress;
    QLabel* lblPortNumber;
    QLineEdit* edtAddress;
    QLineEdit* edtPortNumber;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    void btnOkClick();
};

}  // namespace orvel
