// The yes/no question window of the sign-on settings.
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace orvel {

class TfrmSignonDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSignonDialog(QWidget* owner = nullptr);

    QLabel* lblQuestion;
    QPushButton* btnOK;
    QPushButton* btnNo;

    // Esc and the close box answer NO.
    void reject() override;
};

}  // namespace orvel
