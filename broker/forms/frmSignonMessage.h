// The post-sign-on message window: the greeting lines that the server sends with a successful
// sign-on.
#pragma once
#include <QDialog>

class QPushButton;

namespace orvel {
class TPZKRichEdit;

class TfrmSignonMsg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSignonMsg(QWidget* owner = nullptr);

    TPZKRichEdit* mmoMsg;
    QWidget* pnlBottom;
    QPushButton* btnClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CenterCloseButton();
};

}  // namespace orvel
