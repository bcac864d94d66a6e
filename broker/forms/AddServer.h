// The "Add Server" window: an address and a port number, OK and Cancel. OK closes it only when
// the port is a port number (a message says so otherwise and the window stays open); the
// "Connect To" dialog reads the two fields after OK.
#pragma once
#include "PortNumber.h"

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvel {

inline const char* const PORT_NUMBER_REQUIRED = "The port number must be a whole number from 1 to 65535.";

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
