// The "Add Server" window: an address and a port number, OK and Cancel. It has no behaviour of
// its own; the "Connect To" dialog reads the two fields after OK.
#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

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
};
