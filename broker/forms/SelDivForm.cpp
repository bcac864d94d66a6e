/*
 * Builds the division prompt in its constructor and turns one list choice into the shared DivSel.
 * ListDivisions converts DivArray and CntDiv into the rows and the default entry. The OK button
 * and a double-click both go through btnOKClick, which accepts only a selected row; Cancel goes
 * straight to reject. ShowModal returns nothing, so the outcome has to be read from DivSel
 * afterwards.
 */
#include "SelDivForm.h"

#include "FormSupport.h"
#include "MessageBox.h"
#include "SelDiv.h"
#include "WidgetPlatform.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace orvel {

TSelDivForm::TSelDivForm(QWidget* owner) : QDialog(owner) {
    setObjectName("SelDivForm");
    setWindowTitle("Select Division");
    SetDesignFont(this, "MS Sans Serif", 16, true);
    SetOuterSize(this, 445, 213);
    PlaceWindow(this, 368, 193);
    setSizeGripEnabled(true);
    AsksTheUser(this);

    lblMustSelect = new QLabel("Must Select &Division To Continue Signon!", this);
    lblMustSelect->setObjectName("lblMustSelect");
    lblMustSelect->setFont(DesignFont("System", 13, true));
    lblMustSelect->move(16, 8);
    lblMustSelect->adjustSize();

    DivListBox = new QListWidget(this);
    DivListBox->setObjectName("DivListBox");
    DivListBox->setGeometry(16, 32, 401, 90);
    DivListBox->setFont(DesignFont("System", 13, true));
    DivListBox->setUniformItemSizes(true);
    DivListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    DivListBox->setAccessibleName("Division");
    lblMustSelect->setBuddy(DivListBox);
    connect(DivListBox, &QListWidget::itemDoubleClicked, this, [this] { btnOKClick(); });

    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(96, 136, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(181, 136, 75, 25);
    // Without auto-default, Cancel and Help do not take over the default role when focused in the
    // dialog, so OK stays the default button.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    btnHelp = new QPushButton("&Help", this);
    btnHelp->setObjectName("btnHelp");
    btnHelp->setGeometry(266, 136, 75, 25);
    btnHelp->setAutoDefault(false);
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });

    // Cleared before the user can act, so a cancelled window leaves DivSel empty.
    DivSel.clear();
    const TDivisionListing listing = ListDivisions(DivArray, CntDiv);
    QListWidgetItem* defaultItem = nullptr;
    for (const auto& entry : listing.Entries) {
        auto* item = new QListWidgetItem(QStr(entry), DivListBox);
        item->setSizeHint(QSize(0, 16));
        // The first match wins when the default's text occurs twice; an empty default selects no
        // row.
        if (!defaultItem && !listing.Default.empty() && entry == listing.Default) defaultItem = item;
    }
    if (defaultItem) DivListBox->setCurrentItem(defaultItem);
    else DivListBox->setCurrentRow(-1);
    DivListBox->setFocus();
}

void TSelDivForm::BringToFront() { orvel::BringToFront(this); }

void TSelDivForm::ShowModal() { exec(); }

void TSelDivForm::btnOKClick() {
    QListWidgetItem* item = DivListBox->currentItem();
    // The current item can be unselected (Ctrl+click removes the selection but keeps the item
    // current), so both are tested.
    if (!item || !item->isSelected()) {
        ShowMessage("A Division was not selected!");
        return;
    }
    DivSel = StdStr(item->text());
    accept();
}

void TSelDivForm::btnHelpClick() {
    ShowMessage("Select a division from the list and click OK.  A division must be selected in order to continue "
                "with your signon.  To abort process click on Cancel but signon will NOT be completed.");
}

}  // namespace orvel
