// The verify-code change: TVCEdit owns the exchange with the server, TfrmVCEdit is the window in
// which the user types the current code, the new code and the new code again. The client
// checks only that the new code differs from the current one and that the confirmation
// matches; every other rule is the server's.
#pragma once
#include "Component.h"
#include "Secret.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvel {
class TZUZIrezav;
class TfrmVCEdit;

constexpr int MAX_CONFIRM_FAIL = 3;

class TVCEdit : public TComponent {
public:
    explicit TVCEdit(TComponent* owner);
    std::string ClassName() const override { return "TVCEdit"; }

    TZUZIrezav* ZUZIrezav = nullptr;
    TSecret FOldVC;  // wiped when the change ends
    bool FOldVCSet = false;
    int FConfirmFailCnt = 0;
    std::string FHelp;

    bool ChangeVCKnowOldVC(std::string_view strOldVC);
    // Shows the window; true exactly when the server confirmed the change.
    bool ChangeVC();
    void NoChange(const std::string& reason);
};

class TfrmVCEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmVCEdit(QWidget* owner = nullptr);
    // The codes typed go with the window.
    ~TfrmVCEdit() override;

    TVCEdit* FVCEdit = nullptr;
    QLabel* lblOldVC;
    QLabel* lblNewVC;
    QLabel* lblConfirmVC;
    QLineEdit* edtOldVC;
    QLineEdit* edtNewVC;
    QLineEdit* edtConfirmVC;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EditChange();
    void edtNewVCExit();
    void btnOKClick();
    void btnHelpClick();
};

}  // namespace orvel
