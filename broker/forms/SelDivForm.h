// The division selection window: lists the divisions of DivArray (SelDiv.h) and stores the
// chosen entry in DivSel.
#pragma once
#include "FormHooks.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace orvel {

class TSelDivForm : public QDialog, public ISelDivWindow {
    Q_OBJECT
public:
    // Clears DivSel and lists lines 1..CntDiv of DivArray, the default entry selected.
    explicit TSelDivForm(QWidget* owner = nullptr);

    void BringToFront() override;
    void ShowModal() override;

    QLabel* lblMustSelect;
    QListWidget* DivListBox;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

private:
    void btnOKClick();
    void btnHelpClick();
};

}  // namespace orvel
