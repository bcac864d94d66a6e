/*
 * Builds a small modifiable-by-caller help window: ShowHelp puts the given lines into the memo,
 * and each showing of the window moves the focus to OK.
 */
#include "FrmDisplayHelp.h"

#include "FormSupport.h"
#include "FrmDisplayParts.h"

#include <QPlainTextEdit>
#include <QPushButton>

TFrmDisplayHelp::TFrmDisplayHelp(QWidget* owner) : QDialog(owner) {
    setObjectName("FrmDisplayHelp");
    SetDesignFont(this, "MS Sans Serif", 13, true);
    SetNavyText(this);
    SetOuterSize(this, 320, 148);
    PlaceWindow(this, 199, 108);

    memHelp = CreateLinesMemo(this, "memHelp", QRect(4, 4, 305, 81));

    btnOk = CreateOkButton(this, QRect(64, 91, 75, 25));

    btnPrint = new QPushButton("&Print", this);
    btnPrint->setObjectName("btnPrint");
    btnPrint->setGeometry(176, 91, 75, 25);
}

void TFrmDisplayHelp::ShowHelp(const TStringList& text) { ShowLines(memHelp, text); }

void TFrmDisplayHelp::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Set on every show, since a reused dialog would otherwise keep the focus where the user left
    // it.
    btnOk->setFocus();
}
