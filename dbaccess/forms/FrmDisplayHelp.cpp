/*
 * Builds the help window from the shared display parts and shows one help text in its read-only
 * memo.
 */
#include "FrmDisplayHelp.h"

#include "FrmDisplayParts.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace orvel {

TFrmDisplayHelp::TFrmDisplayHelp(QWidget* owner) : QDialog(owner) {
    SetUpDisplayWindow(this, "FrmDisplayHelp", QRect(199, 108, 320, 148));

    memHelp = CreateLinesMemo(this, "memHelp", QRect(4, 4, 305, 81));

    btnOk = CreateOkButton(this, QRect(64, 91, 75, 25));

    btnPrint = new QPushButton("&Print", this);
    btnPrint->setObjectName("btnPrint");
    btnPrint->setGeometry(176, 91, 75, 25);
}

void TFrmDisplayHelp::ShowHelp(const TStringList& text) { ShowLines(memHelp, text); }

// Moves the focus to OK at each showing, so that the keyboard acts on the button and not on the
// memo.
void TFrmDisplayHelp::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    btnOk->setFocus();
}

}  // namespace orvel
